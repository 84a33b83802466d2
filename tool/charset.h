// Area texts are code page 437 byte strings; the terminal, the arguments and JSON
// speak UTF-8. These are the only conversions the tool makes between the two.
#pragma once

#include <string>
#include <string_view>

namespace hnote::tool {

// UTF-8 to code page 437. A character the code page lacks, or a byte that is not
// part of a valid sequence, becomes '?'. Control characters only come from their
// own ASCII code points, never from the glyphs code page 437 shows for them.
std::string Utf8ToCp437(std::string_view utf8);

// Code page 437 to UTF-8, keeping ASCII (control characters included) as it is.
std::string Cp437ToJson(std::string_view cp437);

// An area text made safe to show (CaretEscaped: a message cannot drive the terminal).
// With utf8 the rest is converted to UTF-8; otherwise the bytes stay code page 437.
std::string ShowCp437(std::string_view cp437, bool utf8);

}  // namespace hnote::tool
