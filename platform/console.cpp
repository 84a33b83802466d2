/*
 * Turns code page 437 text and PC colour attributes into the bytes a terminal, file or pipe
 * receives. Write asks CharsetChoice for the character set, escapes control bytes line by line,
 * translates to UTF-8 if that was chosen, and hands the result to WriteAll, which loops until the
 * bytes are out or an error becomes a status. Escaping must come before translation, because it
 * works on single code page bytes. Colours and clearing go through WriteAll too, but are dropped
 * unless the constructor found a terminal that takes them.
 */
#include "platform/console.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>

#include "platform/dos_clock.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// PC colour numbers (blue first) to ANSI ones (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kNormalAttribute = 7;

// Needs a character from 0x80 up, since a smaller one would get two bytes where UTF-8 wants one;
// the lowest entry of the table it is fed from is 0x00A0. For example 0x00FC becomes C3 BC and
// 0x2591 becomes E2 96 91.
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// A closed pipe must come back as an error number, not end the program.
void IgnoreSigpipe() {
  static const bool ignored = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)ignored;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    long n = Syscalls().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return FailureFromErrno(errno, ErrnoContext::kWrite);
    }
    // Taking 0 as progress would loop for ever on the same bytes.
    if (n == 0) return kDiskWriteError;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return kStatusOk;
}

// Bits 0 to 2 are the colour, bit 3 makes it bright and bits 4 to 6 are the background. Attribute
// 14 has colour 6, which maps to 3, and the bright bit, so 90 + 3 gives ESC[0;93m.
std::string AnsiFor(uint8_t attribute) {
  if (attribute == kNormalAttribute) return "\x1b[0m";  // the terminal's own colours
  std::string sgr = "\x1b[0;";
  int foreground = kAnsiColour[attribute & 0x07];
  sgr += std::to_string((attribute & 0x08) != 0 ? 90 + foreground : 30 + foreground);
  int background = (attribute >> 4) & 0x07;
  // Black is left out, so the terminal keeps its own background.
  if (background != 0) {
    sgr += ';';
    sgr += std::to_string(40 + kAnsiColour[background]);
  }
  sgr += 'm';
  return sgr;
}

// The C library's UTF-8 character tables, made once; null when the system lacks them.
locale_t Utf8Tables() {
  static const locale_t tables = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return tables;
}

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

char32_t Cp437Character(unsigned char byte) { return byte < 0x80 ? byte : kCp437High[byte - 0x80]; }

std::optional<unsigned char> Cp437Byte(char32_t character) {
  if (character < 0x80) return static_cast<unsigned char>(character);
  for (std::size_t i = 0; i < 128; ++i) {
    if (kCp437High[i] == character) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

bool IsUnicodeLetter(char32_t c) {
  // ASCII is settled without the tables, so plain text never loads them.
  if (c < 0x80) return IsAsciiLetter(c);
  const locale_t tables = Utf8Tables();
  return tables == static_cast<locale_t>(0) || iswalpha_l(static_cast<wint_t>(c), tables) != 0;
}

char32_t UnicodeUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  const locale_t tables = Utf8Tables();
  if (tables == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), tables));
}

char32_t UnicodeLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  const locale_t tables = Utf8Tables();
  if (tables == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), tables));
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, kCp437High[byte - 0x80]);
    }
  }
  return out;
}

std::string CaretEscaped(std::string_view text, bool raw_high) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The lowered byte is always below 0x20, so the next test adds the caret pair to the M-
    // prefix.
    if (raw_high && byte >= 0x80 && byte <= 0x9F) {
      out += "M-";
      byte = static_cast<unsigned char>(byte - 0x80);
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      // Flipping bit 6 gives the printable partner: 0x1B becomes [ and 0x7F becomes ?.
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string LocaleCharsetName() {
  // Take the user's character set unless the program has chosen a locale already.
  static const bool adopted = [] {
    // Asking with a null name changes nothing. C is the locale every program starts in, so it
    // counts as no choice made.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current == nullptr || std::strcmp(current, "C") == 0) std::setlocale(LC_CTYPE, "");
    return true;
  }();
  (void)adopted;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

bool LocaleIsUtf8() {
  const std::string codeset = LocaleCharsetName();
  return codeset == "UTF-8" || codeset == "utf8";
}

bool CharsetChoice::Utf8For(std::string_view text) {
  if (!utf8_) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        utf8_ = LocaleIsUtf8();
        break;
      }
    }
  }
  // Still undecided means the text is pure ASCII, which looks the same either way.
  return utf8_.value_or(false);
}

Console::Console(int fd) : fd_(fd) {
  IgnoreSigpipe();
  std::optional<std::string> no_color = Host().Variable("NO_COLOR");
  // A dumb terminal shows escape sequences as text.
  std::optional<std::string> term = Host().Variable("TERM");
  // An empty NO_COLOR counts as not set, and a missing TERM does not count as dumb.
  colour_ = Syscalls().is_terminal(fd) == 1 && (!no_color || no_color->empty()) && term != "dumb";
}

Status Console::SetAttribute(uint8_t attribute) {
  if (!colour_) return kStatusOk;
  return WriteAll(fd_, AnsiFor(attribute));
}

Status Console::ClearScreen() {
  if (!colour_) return kStatusOk;
  // Erasing does not move the cursor, so it is sent home first.
  return WriteAll(fd_, "\x1b[H\x1b[2J");
}

Status Console::Write(std::string_view text) {
  const bool utf8 = charset_.Utf8For(text);
  std::string shown;
  // Line by line, so that the line ends the program writes stay line ends.
  for (std::size_t start = 0; start <= text.size();) {
    // Without a further LF the piece runs to the end of the text. For "a" and an LF the pieces are
    // "a" and an empty one, so the LF is written once.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // CaretEscaped would turn an LF into ^J, so it is given pieces without one.
    shown += CaretEscaped(text.substr(start, end - start), !utf8);
    if (end == text.size()) break;
    shown += '\n';
    start = end + 1;
  }
  return WriteAll(fd_, utf8 ? Cp437ToUtf8(shown) : shown);
}

Status Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  return Write(line);
}

}  // namespace hnote
