/*
 * Reads a whole text as one number: blanks, an optional sign, an optional $ for hexadecimal, then
 * digits to the end. A stray character or a value out of range fails the text.
 */
#include "msgbase/msgdir/msgdir_number.h"

#include <cstdint>

namespace hnote {

namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

bool ReadNumber(std::string_view text, int32_t* value) {
  *value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  // Decimal values must fit in signed 32 bits; hexadecimal ones in 32 bits, as
  // the bit pattern of the value.
  const int64_t limit =
      base == 16 ? int64_t{UINT32_MAX} : (negative ? int64_t{1} << 31 : INT32_MAX);
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) return false;
    v = v * base + d;
    // Checking after each digit keeps v within 32 bits between steps, so the 64-bit product cannot
    // overflow.
    if (v > limit) return false;
  }
  // $FFFFFFFF becomes -1 here, and a leading minus then turns it into 1.
  if (base == 16) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  *value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

}  // namespace hnote
