// The text console: PC colour attributes and screen clearing become ANSI escapes on
// a terminal, code page 437 becomes UTF-8 under a UTF-8 locale, and everything is
// written plain to files and pipes, to a terminal whose TERM is "dumb", or when
// NO_COLOR is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace hnote {

std::string Cp437ToUtf8(std::string_view text);

// Code page 437's character for a byte (ASCII below 0x80), and the byte of a character
// (none when the code page has no such character).
char32_t Cp437Character(unsigned char byte);
std::optional<unsigned char> Cp437Byte(char32_t character);

// Unicode letters and their two cases, from the C library's UTF-8 tables, whatever the
// locale in force. A character without another case comes back as it is. Without
// those tables every character beyond ASCII counts as a letter of one case.
bool IsUnicodeLetter(char32_t c);
char32_t UnicodeUpper(char32_t c);
char32_t UnicodeLower(char32_t c);

// A text from outside made safe to show: control characters become caret pairs ("^A"
// for byte 1, "^[" for ESC, "^?" for DEL) so that it cannot drive the terminal. With
// raw_high, for a terminal given the bytes as they are, 0x80 to 0x9F are escaped too
// ("M-^[" for 0x9B, which such a terminal takes for a one-byte CSI); translated to
// UTF-8 they are letters of the code page and stay.
std::string CaretEscaped(std::string_view text, bool raw_high);

// True when the character set of the locale in force is UTF-8. The first call takes
// the user's locale (LC_ALL, LC_CTYPE, LANG) unless the program has chosen one.
bool LocaleIsUtf8();
// The name of the locale's character set ("UTF-8", "ANSI_X3.4-1968" for the C locale),
// taking the user's locale as LocaleIsUtf8 does.
std::string LocaleCharsetName();

// Whether texts are shown as UTF-8. Only bytes from 0x80 up are shown differently by
// character set, so the locale (LocaleIsUtf8, which loads it) is asked the first time a
// text with such bytes comes, and a run that shows none never loads it.
class CharsetChoice {
 public:
  bool Utf8For(std::string_view text);

 private:
  std::optional<bool> utf8_;
};

class Console {
 public:
  // Looks once at the descriptor, NO_COLOR and TERM (through Host()); at the locale the
  // first time a text needs it.
  explicit Console(int fd = 1);

  // Each returns 0 or the error number of the failed write (a closed pipe is an
  // error number, never a SIGPIPE). Text is shown with CaretEscaped, so names read
  // from outside cannot send escape sequences; the LF that ends a line stays.
  Status SetAttribute(uint8_t attribute);
  Status ClearScreen();
  Status Write(std::string_view text);
  Status WriteLine(std::string_view text);

 private:
  int fd_;
  bool colour_;
  CharsetChoice charset_;
};

}  // namespace hnote
