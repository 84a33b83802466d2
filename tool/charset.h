// Message texts are bytes in the character set that a message's CHRS (or CODEPAGE)
// control line names, else in the area's; the terminal and the arguments speak the
// locale's character set, JSON UTF-8. These are the tool's conversions between them,
// all made by iconv. The stored bytes never change: only what is shown is converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hnote::tool {

struct Charset {
  std::string name;        // as a CHRS line names it: "CP866", "LATIN-1", "UTF-8"
  int level = 2;           // its CHRS level: 1 seven-bit, 2 eight-bit, 4 UTF-8
  std::string iconv_name;  // "CP866", "ISO-8859-1"
};

// Whether 0x8D is a soft return in the set (dropped from what is shown), that is no
// letter: it is one in CP866 ("Н"), CP437 and CP850 ("ì") and CP1251, a C1 control in
// LATIN-1, a part of a character in UTF-8. Asked of iconv the first time it matters.
bool SoftReturnIn(const Charset& charset);

// Whether a text is all ASCII, which reads the same in every set but the seven-bit ones.
bool IsAscii(std::string_view text);

// The area's character set when neither --charset nor HNOTE_CHARSET names one.
inline constexpr char kDefaultCharset[] = "CP437";

// A character set by a CHRS identifier ("CP866", "+7_FIDO", "LATIN-1", "IBMPC") or by a
// name iconv knows ("IBM866", "ISO-8859-5"), in any letter case; nullopt when iconv
// has no such set.
std::optional<Charset> FindCharset(std::string_view name);

// The set a --charset option names (empty: none given), else HNOTE_CHARSET, else
// code page 437. An unknown name is a usage error.
Charset AreaCharset(const std::string& option);

// The identifier a control line names when it is a CHRS, CHARSET or CODEPAGE line
// ("\x01CHRS: CP866 2" gives "CP866", "\x01CODEPAGE: 866" gives "CP866").
std::optional<std::string> CharsetNameOfLine(std::string_view line);
// The set of a message text (as ReadRawText gives it): that of its first CHRS or
// CODEPAGE line that names a set iconv has, else fallback.
Charset TextCharset(std::string_view text, const Charset& fallback);
// The control line that names the set: "\x01CHRS: CP866 2".
std::string ChrsLine(const Charset& charset);

// A conversion from one set to another. What the target lacks, and bytes that are
// no character of the source, become '?'.
struct Conversion {
  std::string text;
  std::vector<std::string> lacking;  // each character the target lacks, in UTF-8
  bool invalid = false;              // the input held bytes that are no character
};
Conversion Convert(std::string_view text, std::string_view from_iconv, std::string_view to_iconv);

// An area text as UTF-8 (for JSON and the terminal).
std::string ToUtf8(std::string_view text, const Charset& charset);
// A UTF-8 text made safe to show: control characters become caret pairs ("^[" for
// ESC), the C1 controls U+0080 to U+009F "M-" and a caret pair, so that a message
// cannot drive the terminal.
std::string EscapedUtf8(std::string_view utf8);
// The number of characters of a UTF-8 text.
std::size_t Utf8Length(std::string_view utf8);
// The first `count` characters of a UTF-8 text.
std::string_view Utf8Prefix(std::string_view utf8, std::size_t count);
// A UTF-8 text with its letters in upper case, for comparing names without regard
// to case in every alphabet (ASCII only where the system has no UTF-8 locale).
std::string UpperUtf8(std::string_view utf8);

}  // namespace hnote::tool
