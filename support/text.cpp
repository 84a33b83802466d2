#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/dos_path.h"
#include "support/bounded_text.h"

namespace hnote {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
  if (i == text.size()) return false;
  // The magnitude may reach 2^31, which only the negative side holds.
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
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

std::string FormatDateTime(const DateTime& dt, std::string_view pattern) {
  std::string result(pattern);
  const std::string search = UpperText(pattern);

  const std::string day = TwoDigits(dt.Day);
  const std::string month = TwoDigits(dt.Month);
  const std::string minute = TwoDigits(dt.Minute);
  const std::string second = TwoDigits(dt.Second);
  std::string year = PadLeft(NumberToText(dt.Year), '0', 4);
  const std::string hour = PadLeft(NumberToText(dt.Hour), ' ', 2);
  const std::string month_name = MonthAbbrev(dt.Month);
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

std::string LowerText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerChar(c);
  return result;
}

std::string CapitaliseName(std::string_view text) {
  std::string result(text);
  bool word_start = true;
  for (char& c : result) {
    if (!IsAsciiLetter(c)) {
      word_start = true;
    } else if (word_start) {
      c = UpperChar(c);
      word_start = false;
    } else {
      c = LowerChar(c);
    }
  }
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

std::string PadLeft(std::string_view text, char fill, int16_t width) {
  if (width <= 0) return std::string();
  const auto wanted = static_cast<std::size_t>(width);
  if (text.size() >= wanted) return std::string(text.substr(0, wanted));
  // Filling never makes a text longer than the shared text type holds.
  const std::size_t target = std::min(wanted, kMaxText);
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

uint16_t LastCharPos(char c, std::string_view text) {
  const std::size_t pos = text.rfind(c);
  return pos == std::string_view::npos ? 0 : static_cast<uint16_t>(pos + 1);
}

void AddBackslash(std::string& text) {
  if (text.empty() || text.size() >= kMaxText || IsPathSeparator(text.back())) return;
  text.push_back(SeparatorFor(text));
}

std::string WithBackslash(std::string_view text) {
  std::string result(text);
  AddBackslash(result);
  return result;
}

std::string FixedToText(std::span<const uint8_t> field) {
  if (field.empty()) return std::string();
  const auto* begin = field.data();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(begin, 0, field.size()));
  const std::size_t length = nul == nullptr ? field.size() : static_cast<std::size_t>(nul - begin);
  return std::string(reinterpret_cast<const char*>(begin), length);
}

void TextToFixed(std::string_view text, std::span<uint8_t> field) {
  // A field of no bytes has no room even for the terminator.
  if (field.empty()) return;
  const std::size_t length = std::min(text.size(), field.size() - 1);
  if (length > 0) std::memcpy(field.data(), text.data(), length);
  field[length] = 0;
}

}  // namespace hnote
