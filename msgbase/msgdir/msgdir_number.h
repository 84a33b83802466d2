// Number reading as the address parser does it: leading blanks, an optional sign,
// then decimal digits or "$" and hexadecimal digits, and nothing after them. The
// *.MSG base reads file names, control-line fields and date digits this way.
#pragma once

#include <cstdint>
#include <string_view>

namespace hnote {

// True and the value when the whole text is such a number within signed 32 bits;
// false and 0 otherwise.
bool ReadNumber(std::string_view text, int32_t* value);

}  // namespace hnote
