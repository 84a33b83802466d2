/*
 * Converts addresses to text and back. ParseAddress peels the text from the outside in: what
 * follows "@" is dropped, then zone, net and point are cut off, and the rest is the node. Its
 * numbers pass through ReadAddressNumber, which checks them as 32-bit values before they are
 * narrowed to 16. An error is only remembered, so parsing goes on and all four fields get written.
 */
#include "support/fido_address.h"

#include <cstdint>

#include "support/text.h"

namespace hnote {

namespace {

std::string FieldText(uint16_t value) { return NumberToText(static_cast<int32_t>(value)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One part of an address keeps the low 16 bits of its number (so -1 is 65535).
bool ReadAddressPart(std::string_view text, uint16_t& part) {
  int32_t value = 0;
  const bool valid = ReadAddressNumber(text, value);
  // A bad number has left 0 in value, so the part becomes 0 as well. A valid 65536 also gives 0,
  // since its low 16 bits are clear.
  part = static_cast<uint16_t>(value);
  return valid;
}

}  // namespace

bool ReadAddressNumber(std::string_view text, int32_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The sign comes before the "$", so "-$10" is read as minus 16.
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Hexadecimal fills all 32 bits; decimal must fit the signed range.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    // Checking after each digit keeps magnitude within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow however long the text is.
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negating unsigned bits avoids signed overflow: for "-2147483648" the bits 0x80000000 stay the
  // same and become the lowest int32_t.
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

std::string FormatAddress(const FidoAddress& address) {
  std::string text = FormatNodeAddress(address);
  if (address.Point != 0) {
    text += '.';
    text += FieldText(address.Point);
  }
  return text;
}

std::string FormatNodeAddress(const FidoAddress& address) {
  return FieldText(address.Zone) + ":" + FieldText(address.Net) + "/" + FieldText(address.Node);
}

bool ParseAddress(std::string_view text, const FidoAddress& default_address, FidoAddress& result) {
  const FidoAddress fallback = default_address;  // result may be the same record
  std::string t = TrimBoth(UpperText(text), ' ');
  bool error = false;

  if (const std::size_t at = t.find('@'); at != std::string::npos) t.erase(at);

  // Zone and net are cut off first, so a "." before them stays in their text.
  if (const std::size_t colon = t.find(':'); colon != std::string::npos) {
    if (!ReadAddressPart(TrimBoth(t.substr(0, colon), ' '), result.Zone)) error = true;
    t.erase(0, colon + 1);
  } else {
    result.Zone = fallback.Zone;
  }

  if (const std::size_t slash = t.find('/'); slash != std::string::npos) {
    if (!ReadAddressPart(TrimBoth(t.substr(0, slash), ' '), result.Net)) error = true;
    t.erase(0, slash + 1);
  } else {
    result.Net = fallback.Net;
  }

  // A bad point number only loses the point; the node address stands.
  if (const std::size_t dot = t.find('.'); dot != std::string::npos) {
    ReadAddressPart(TrimBoth(t.substr(dot + 1), ' '), result.Point);
    t.erase(dot);
  } else {
    result.Point = 0;
  }

  const std::string node = TrimBoth(t, ' ');
  // For ".9" nothing is left here, so the default's node is used together with point 9.
  if (node.empty()) {
    result.Node = fallback.Node;
  } else if (!ReadAddressPart(node, result.Node)) {
    error = true;
  }
  return !error;
}

}  // namespace hnote
