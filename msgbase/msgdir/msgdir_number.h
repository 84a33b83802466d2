// Message file names are read with the address number rule. Only the directory scan
// still calls it by this name; new code calls ReadAddressNumber.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/fido_address.h"

namespace hnote {

inline bool ReadNumber(std::string_view text, int32_t* value) {
  return ReadAddressNumber(text, *value);
}

}  // namespace hnote
