/*
 * Text helpers for the rest of the program: dates and numbers, case, trimming and padding, words
 * and lines, UTF-8, and fixed-size character fields. They share no state and return new strings,
 * except for those that change a text or field passed in. Plain case changes touch ASCII letters
 * only, so bytes of 0x80 and above pass through; CapitaliseName alone goes further, first deciding
 * whether its input is UTF-8 or code page 437. The UTF-8 functions rest on DecodeUtf8, whose
 * length of 0 means that no valid character starts there.
 */
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "support/bounded_text.h"

namespace hnote {

namespace {

// A number right-aligned in two places with a leading zero, as the date texts want it.
std::string TwoDigits(uint16_t value) { return PadLeft(NumberToText(value), '0', 2); }

// Optional sign and decimal digits, the whole text, within the signed 32-bit range.
bool ReadDecimal(std::string_view text, int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses an empty text and a sign with nothing after it.
  if (i == text.size()) return false;
  // The magnitude may reach 2^31, which only the negative side holds.
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    // "2147483648" passes here and is refused below, while "-2147483648" is accepted.
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  if (!negative && magnitude > INT32_MAX) return false;
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

uint32_t CurrentPackedTime() { return PackDosDateTime(Host().LocalNow()); }

std::string PackedDateText(uint32_t packed) {
  const DateTime dt = UnpackDosDateTime(packed);
  return TwoDigits(dt.Month) + "-" + TwoDigits(dt.Day) + "-" + TwoDigits(dt.Year % 100);
}

std::string PackedTimeText(uint32_t packed) {
  const DateTime dt = UnpackDosDateTime(packed);
  return TwoDigits(dt.Hour) + ":" + TwoDigits(dt.Minute) + ":" + TwoDigits(dt.Second);
}

// Writes the fields over their tokens in a copy of the pattern, in either case of letters. With
// "dd-nnn-yy", 5 March 2024 becomes "05-Mar-24". Only the first place of each token is filled, and
// other characters stay as they are.
std::string FormatDateTime(const DateTime& dt, std::string_view pattern) {
  std::string result(pattern);
  // Tokens are looked up in this unchanged copy, so a text already written, such as a month name,
  // is not taken for a token.
  const std::string search = UpperText(pattern);

  const std::string day = TwoDigits(dt.Day);
  const std::string month = TwoDigits(dt.Month);
  const std::string minute = TwoDigits(dt.Minute);
  const std::string second = TwoDigits(dt.Second);
  std::string year = PadLeft(NumberToText(dt.Year), '0', 4);
  // The hour is padded with a space, not a zero: 9 becomes " 9".
  const std::string hour = PadLeft(NumberToText(dt.Hour), ' ', 2);
  const std::string month_name = MonthAbbrev(dt.Month);
  // Without YYYY the year is cut to its last two digits, 2024 to "24". With it, the search for
  // "YY" finds the start of "YYYY" and all four digits are written from there.
  if (search.find("YYYY") == std::string::npos) year = year.substr(2, 2);

  const std::pair<const char*, const std::string*> fields[] = {
      {"DD", &day},    {"YY", &year},   {"MM", &month},       {"HH", &hour},
      {"SS", &second}, {"II", &minute}, {"NNN", &month_name},
  };
  for (const auto& [token, text] : fields) {
    const std::size_t k = search.find(token);
    if (k == std::string::npos) continue;
    // The result keeps the pattern's length: a field running past the end is cut.
    for (std::size_t j = 0; j < text->size() && k + j < result.size(); ++j) {
      result[k + j] = (*text)[j];
    }
  }
  return result;
}

std::string MonthAbbrev(uint16_t month) {
  static constexpr std::array<const char*, 12> kNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kNames[month - 1];
}

std::string NumberToText(int32_t value) { return std::to_string(value); }

// Spaces around the number are allowed, but anything else that is not part of it gives 0: " 12 "
// is 12 and "12x" is 0. A caller cannot tell such a 0, or one from a number out of range, from a
// real zero.
int32_t TextToNumber(std::string_view text) {
  int32_t value = 0;
  if (!ReadDecimal(TrimBoth(text, ' '), value)) return 0;
  return value;
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperChar(c);
  return result;
}

// Splits at LF and drops one CR before it. Empty lines inside the text are kept, but a final LF
// adds no line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The number of single-byte insertions, deletions and replacements that turn a into b, ignoring
// ASCII case: "cat" and "Cart" are 1 apart. One row of the table is enough, as each cell needs
// only its left, upper and upper-left neighbours.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's cell at j - 1, which the inner loop has overwritten by the time it
    // is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = LowerChar(a[i - 1]) == LowerChar(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string LowerText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerChar(c);
  return result;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character c = DecodeUtf8(text, at);
    // Besides marking invalid text, a length of 0 would keep the loop from advancing. An empty
    // text counts as valid.
    if (c.length == 0) return false;
    at += c.length;
  }
  return true;
}

// Names the first character only, so the bytes C3 A9 give "U+00E9". The text must not be empty,
// because its first byte is read without a check.
std::string CodePointName(std::string_view utf8) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(DecodeUtf8(utf8, 0).value));
  return name;
}

// Decodes the character that starts at `at`, which must lie inside the text. A stray continuation
// byte, a character cut short, an overlong form, a surrogate or a value above 10FFFF gives the
// empty result. E2 82 AC starts with value 2, goes to 0x82 and ends at 0x20AC with length 3.
Utf8Character DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {first, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // C0 and C1 could only begin overlong forms of ASCII, and bytes above F4 only values past
  // 10FFFF, so neither is accepted as a first byte.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, value = first & 0x07;
  } else {
    return {};
  }
  if (text.size() - at < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Indexed by length: the smallest value that needs so many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {};
  }
  return {value, length};
}

// The reverse of DecodeUtf8: E9 is below 0x800 and becomes C3 A9. The value itself is not checked,
// so c must be a valid code point.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Where a UTF-8 text ends at its last whole character: the text itself when it is
// valid UTF-8, or valid but for a last character cut short; npos otherwise.
std::size_t Utf8WholeLength(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Character c = DecodeUtf8(text, at);
    // Three continuation bytes are added to see whether the rest would then decode. For "a" and a
    // lone C3, one byte remains but the completed character has two, so the whole part ends at 1.
    if (c.length == 0) {
      // A cut may have left the first bytes of the last character.
      const bool cut_short =
          DecodeUtf8(std::string(text.substr(at)) + "\x80\x80\x80", 0).length > text.size() - at;
      return cut_short ? at : std::string_view::npos;
    }
    at += c.length;
  }
  return at;
}

// The first letter of each word upper case, the others lower case; a word is a run of
// letters. Only a case that is as long in bytes as the letter is taken, so that the
// text keeps its length.
template <typename Each>
std::string CapitaliseEach(std::string_view text, Each each) {
  // `each` supplies the characters: it calls the function given to it once for every character,
  // with the code point, its bytes in the text and a way to encode a new code point. That keeps
  // the word rule the same for both encodings.
  std::string result;
  result.reserve(text.size());
  bool word_start = true;
  each([&](char32_t c, std::string_view bytes, const auto& encode) {
    // Anything but a letter ends the word, digits and apostrophes included, so "o'neil" becomes
    // "O'Neil".
    if (!IsUnicodeLetter(c)) {
      word_start = true;
      result += bytes;
      return;
    }
    const std::optional<std::string> changed =
        encode(word_start ? UnicodeUpper(c) : UnicodeLower(c));
    result += changed && changed->size() == bytes.size() ? *changed : std::string(bytes);
    word_start = false;
  });
  return result;
}

}  // namespace

std::string CapitaliseName(std::string_view text) {
  const bool high = std::any_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // A text of ASCII alone takes the code page branch, since its bytes mean the same in both
  // encodings. So does one with high bytes that do not form UTF-8.
  const std::size_t whole = high ? Utf8WholeLength(text) : std::string_view::npos;
  if (whole == std::string_view::npos) {
    // Code page 437.
    return CapitaliseEach(text, [text](const auto& take) {
      const auto encode = [](char32_t c) -> std::optional<std::string> {
        const std::optional<unsigned char> byte = Cp437Byte(c);
        if (!byte) return std::nullopt;
        return std::string(1, static_cast<char>(*byte));
      };
      for (std::size_t i = 0; i < text.size(); ++i) {
        take(Cp437Character(static_cast<unsigned char>(text[i])), text.substr(i, 1), encode);
      }
    });
  }
  // UTF-8, as a log written on Linux has it; the bytes of a character cut short stay.
  std::string result = CapitaliseEach(text.substr(0, whole), [text, whole](const auto& take) {
    const auto encode = [](char32_t c) -> std::optional<std::string> {
      std::string bytes;
      AppendUtf8(bytes, c);
      return bytes;
    };
    // Utf8WholeLength has already decoded everything up to `whole`, so each length here is above 0
    // and the loop moves on.
    for (std::size_t at = 0; at < whole;) {
      const Utf8Character c = DecodeUtf8(text, at);
      take(c.value, text.substr(at, c.length), encode);
      at += c.length;
    }
  });
  result += text.substr(whole);
  return result;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

std::string TrimLeading(std::string_view text, char c) {
  const std::size_t first = text.find_first_not_of(c);
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimTrailing(std::string_view text, char c) {
  const std::size_t last = text.find_last_not_of(c);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string TrimBoth(std::string_view text, char c) {
  return TrimTrailing(TrimLeading(text, c), c);
}

// Makes the text exactly `width` long up to kMaxText, cutting at the right when it is longer:
// "123" in width 2 gives "12". A width of 0 or less gives an empty text.
std::string PadLeft(std::string_view text, char fill, int16_t width) {
  if (width <= 0) return std::string();
  const auto wanted = static_cast<std::size_t>(width);
  if (text.size() >= wanted) return std::string(text.substr(0, wanted));
  // Filling never makes a text longer than the shared text type holds.
  const std::size_t target = std::min(wanted, kMaxText);
  // With a width above kMaxText the text can be longer than the target, and the subtraction below
  // would then wrap.
  if (text.size() >= target) return std::string(text);
  return std::string(target - text.size(), fill) + std::string(text);
}

std::string PadRight(std::string_view text, char fill, int16_t width) {
  if (width <= 0) return std::string();
  const auto wanted = static_cast<std::size_t>(width);
  if (text.size() >= wanted) return std::string(text.substr(0, wanted));
  const std::size_t target = std::min(wanted, kMaxText);
  std::string result(text);
  if (result.size() < target) result.append(target - result.size(), fill);
  return result;
}

// Words are counted from 1, so an n of 0 or less, or past the last word, gives an empty text. A
// semicolon directly before the word is returned with it: word 3 of "copy a;b" is ";b", while in
// "copy a; b" it is "b".
std::string NthWord(std::string_view text, int16_t n) {
  auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (++count == n) {
      std::string word(text.substr(start, i - start));
      if (start > 0 && text[start - 1] == ';') word.insert(0, 1, ';');
      return word;
    }
  }
  return std::string();
}

// The position counts from 1, which leaves 0 to mean that c does not occur.
uint16_t LastCharPos(char c, std::string_view text) {
  const std::size_t pos = text.rfind(c);
  return pos == std::string_view::npos ? 0 : static_cast<uint16_t>(pos + 1);
}

void AddBackslash(std::string& text) {
  // An empty text stays empty, since a lone separator would name the root directory. A text
  // already at kMaxText has no room for one more character.
  if (text.empty() || text.size() >= kMaxText || IsPathSeparator(text.back())) return;
  text.push_back(SeparatorFor(text));
}

std::string WithBackslash(std::string_view text) {
  std::string result(text);
  AddBackslash(result);
  return result;
}

std::string FixedToText(std::span<const uint8_t> field) {
  // An empty span may have a null pointer, which memchr must not be given.
  if (field.empty()) return std::string();
  const auto* begin = field.data();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(begin, 0, field.size()));
  const std::size_t length = nul == nullptr ? field.size() : static_cast<std::size_t>(nul - begin);
  return std::string(reinterpret_cast<const char*>(begin), length);
}

void TextToFixed(std::string_view text, std::span<uint8_t> field) {
  // A field of no bytes has no room even for the terminator.
  if (field.empty()) return;
  // One byte is kept for the NUL, so "abcdef" in a field of 4 becomes "abc" and a NUL. Bytes after
  // the NUL keep their old contents, unlike in LeWriter::Fixed, which clears them.
  const std::size_t length = std::min(text.size(), field.size() - 1);
  if (length > 0) std::memcpy(field.data(), text.data(), length);
  field[length] = 0;
}

}  // namespace hnote
