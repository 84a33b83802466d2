/*
 * Decides which messages a command works on. Text from the command line is first checked by
 * CheckRange and CheckSinceDate, then turned into values by ParseRange and SinceMinutes, which go
 * through the same parsers and report no error themselves. NumbersInRange then walks an area by
 * number, while MessageFilter::Matches tests one header at a time. Dates on both sides become
 * minutes since 1970-01-01, so they compare as plain integers.
 */
#include "tool/message_filter.h"

#include "msgbase/message_access.h"
#include "support/text.h"

namespace hnote::tool {

namespace {

bool ParseNumber(std::string_view text, int32_t* value) {
  // Ten digits at most keep the sum far inside int64_t; the check after the loop then turns down
  // values such as 2147483648. On failure *value is left alone.
  if (text.empty() || text.size() > 10) return false;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// A missing end keeps the default of MessageRange: "7-" runs to INT32_MAX and "-12" starts at 0. A
// lone "-" and a reversed "12-7" are refused, and so is "1-2-3", as its second part "2-3" is no
// number.
bool ParsedRange(const std::string& text, MessageRange* range) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(text, &range->first)) return false;
    range->last = range->first;
    return true;
  }
  const std::string_view first = std::string_view(text).substr(0, dash);
  const std::string_view last = std::string_view(text).substr(dash + 1);
  if (first.empty() && last.empty()) return false;
  if (!first.empty() && !ParseNumber(first, &range->first)) return false;
  if (!last.empty() && !ParseNumber(last, &range->last)) return false;
  return range->first <= range->last;
}

// Gives -1 for a character that is no digit or for a text that ends too soon, so callers must test
// for a negative result.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// Two-digit years as the formats' date texts use them: 80 to 99 are 1980 to 1999.
int FullYear(int yy) { return yy >= 80 ? 1900 + yy : 2000 + yy; }

bool ValidDate(int year, int month, int day) {
  return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

struct Date {
  int year = 0, month = 0, day = 0;
};

std::optional<Date> ParseSince(const std::string& text) {
  Date d;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    d = {Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2)};
  } else if (text.size() == 8 && text[2] == '-' && text[5] == '-') {
    d = {FullYear(Digits(text, 6, 2)), Digits(text, 0, 2), Digits(text, 3, 2)};
    // Needed because FullYear turns -1 into 1999, a year ValidDate would accept.
    if (Digits(text, 6, 2) < 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!ValidDate(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

}  // namespace

std::string CheckRange(const std::string& text) {
  MessageRange range;
  if (ParsedRange(text, &range)) return "";
  return text + " is no message number or range (N, N-M, N- or -M, e.g. 120-180)";
}

MessageRange ParseRange(const std::string& text) {
  MessageRange range;
  ParsedRange(text, &range);
  return range;
}

std::vector<int32_t> NumbersInRange(MessageArea& area, const MessageRange& range) {
  if (range.first == range.last) return {range.first};
  std::vector<int32_t> numbers;
  ForEachMessage(area, range.first, [&] {
    const int32_t number = area.MessageNumber();
    // Leaves only the callback for this message; it does not itself end the walk.
    if (number > range.last) return;
    if (area.HeaderStatus() == kStatusOk && area.HasDeleted()) return;
    numbers.push_back(number);
  });
  return numbers;
}

// Howard Hinnant's days_from_civil.
int64_t DaysFromCivil(int year, int month, int day) {
  // Counts years from March, so that a leap day comes last. For 1970-01-01 the year becomes 1969:
  // era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> WrittenMinutes(const HeaderView& view) {
  const std::string& date = view.date;
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
  const int month = Digits(date, 0, 2), day = Digits(date, 3, 2), yy = Digits(date, 6, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || yy < 0) return std::nullopt;
  int hour = Digits(view.time, 0, 2), minute = Digits(view.time, 3, 2);
  // An unreadable time counts as midnight, so the message still has a usable date.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) hour = minute = 0;
  return DaysFromCivil(FullYear(yy), month, day) * 1440 + hour * 60 + minute;
}

std::string CheckSinceDate(const std::string& text) {
  return ParseSince(text) ? "" : "a date is YYYY-MM-DD or MM-DD-YY, e.g. 2026-12-01";
}

int64_t SinceMinutes(const std::string& text) {
  const std::optional<Date> d = ParseSince(text);
  return d ? DaysFromCivil(d->year, d->month, d->day) * 1440 : 0;
}

bool MessageFilter::Matches(const HeaderView& view, bool is_deleted,
                            const std::function<Charset()>& charset_of) const {
  // The cheap tests come first, so charset_of is not called for a message already ruled out by
  // deletion or range.
  if (is_deleted && !deleted) return false;
  if (!range.Contains(view.number)) return false;
  if (to || from) {
    const Charset charset = charset_of();
    // Only the message's name is put in upper case here; *to must already be so, and the whole
    // name has to match.
    if (to && UpperUtf8(ToUtf8(view.to, charset)) != *to) return false;
    if (from && UpperUtf8(ToUtf8(view.from, charset)) != *from) return false;
  }
  if (since) {
    const std::optional<int64_t> written = WrittenMinutes(view);
    // A message without a readable date never passes a --since filter.
    if (!written || *written < *since) return false;
  }
  return true;
}

}  // namespace hnote::tool
