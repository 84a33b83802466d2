#include "tool/charset.h"

#include <array>
#include <string>
#include <unordered_map>

#include "platform/console.h"

namespace hnote::tool {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The UTF-8 form of every byte from 0x80 up, taken from the console's table so that
// there is one table of the code page in the program.
const std::array<std::string, 128>& HighHalf() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (int b = 0x80; b <= 0xFF; ++b) {
      t[b - 0x80] = Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    }
    return t;
  }();
  return table;
}

const std::unordered_map<std::string, char>& InverseHighHalf() {
  static const std::unordered_map<std::string, char> inverse = [] {
    std::unordered_map<std::string, char> m;
    const auto& high = HighHalf();
    for (int b = 0x80; b <= 0xFF; ++b) {
      // The first byte that shows as a character keeps it.
      m.emplace(high[b - 0x80], static_cast<char>(b));
    }
    return m;
  }();
  return inverse;
}

// Length of the UTF-8 sequence that starts with this byte, 0 when it cannot start one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string ConvertHigh(std::string_view cp437, bool escape_controls) {
  const auto& high = HighHalf();
  std::string out;
  out.reserve(cp437.size());
  for (const char ch : cp437) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out += high[c - 0x80];
    } else if (escape_controls && IsControl(c)) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string Utf8ToCp437(std::string_view utf8) {
  const auto& inverse = InverseHighHalf();
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += utf8[i++];
      continue;
    }
    const std::size_t length = SequenceLength(lead);
    bool valid = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = next >= 0x80 && next <= 0xBF;
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    const auto found = inverse.find(std::string(utf8.substr(i, length)));
    out += found != inverse.end() ? found->second : '?';
    i += length;
  }
  return out;
}

std::string Cp437ToJson(std::string_view cp437) { return ConvertHigh(cp437, false); }

std::string ShowCp437(std::string_view cp437, bool utf8) {
  return utf8 ? ConvertHigh(cp437, true) : CaretEscaped(cp437, true);
}

}  // namespace hnote::tool
