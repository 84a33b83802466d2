// FidoNet four-part addresses and their text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hnote {

struct FidoAddress {
  uint16_t Zone = 0;
  uint16_t Net = 0;
  uint16_t Node = 0;
  uint16_t Point = 0;
  bool operator==(const FidoAddress&) const = default;
  // All four numbers 0 stands for no address at all.
  bool IsEmpty() const { return Zone == 0 && Net == 0 && Node == 0 && Point == 0; }
};

std::string FormatAddress(const FidoAddress& address);      // 2:250/102 or 2:250/102.5
std::string FormatNodeAddress(const FidoAddress& address);  // never the point
// Fills missing parts from the default (copied first, so both may be one record);
// true when every number present was valid. All four result fields are written.
bool ParseAddress(std::string_view text, const FidoAddress& default_address, FidoAddress& result);

// One number as the address parser reads it: leading blanks, an optional sign, then
// decimal digits or "$" and hexadecimal digits, and nothing after them. Decimal must
// fit the signed 32-bit range; hexadecimal fills all 32 bits ("$FFFFFFFF" is -1).
// False, with 0 stored, when the text is not such a number.
bool ReadAddressNumber(std::string_view text, int32_t& value);

}  // namespace hnote
