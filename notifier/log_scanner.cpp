#include "notifier/log_scanner.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "support/text.h"

namespace hnote {

namespace {

// Indexes into the phrase list of OpenActivityLog.
enum Phrase : std::size_t { kOnLine, kLostCarrier, kNoFullName, kNotInUserFile };

constexpr char kDateHeaderMark = '-';

constexpr uint32_t Bit(Phrase phrase) { return uint32_t{1} << phrase; }

// The lines each search can stop at. Every test of a state's loop passes only on lines
// of its filter, so the lines passed over would have been read without effect.
constexpr LineFilter kHeaders{0, true};
constexpr LineFilter kCallerOrHeader{Bit(kOnLine), true};
constexpr LineFilter kCallEndOrHeader{Bit(kNoFullName) | Bit(kNotInUserFile) | Bit(kLostCarrier),
                                      true};

// Columns are counted from 1; a line shorter than the field gives what it has.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t count) {
  if (line.size() < first) return {};
  return line.substr(first - 1, count);
}

// Leading blanks are skipped; nothing when the rest is not all digits.
std::optional<uint16_t> Decimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint16_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = static_cast<uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

struct TimeOfDay {
  uint16_t Hour, Minute, Second;
  auto operator<=>(const TimeOfDay&) const = default;
};

// "HH:MM:SS", as the log writes the times of its lines.
std::optional<TimeOfDay> TimeOfDayOf(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto part = [&text](std::size_t at) -> std::optional<uint16_t> {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    return static_cast<uint16_t>((a - '0') * 10 + (b - '0'));
  };
  const auto hour = part(0), minute = part(3), second = part(6);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return TimeOfDay{*hour, *minute, *second};
}

uint16_t DaysInMonth(uint16_t year, uint16_t month) {
  static constexpr uint16_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A date that is no calendar day (day 0, an unknown month) stays as it is.
void ToNextDay(DateTime& date) {
  if (date.Month < 1 || date.Month > 12 || date.Day < 1 ||
      date.Day > DaysInMonth(date.Year, date.Month)) {
    return;
  }
  if (date.Day < DaysInMonth(date.Year, date.Month)) {
    ++date.Day;
    return;
  }
  date.Day = 1;
  if (date.Month < 12) {
    ++date.Month;
    return;
  }
  date.Month = 1;
  ++date.Year;
}

bool IsDateHeader(std::string_view line) {
  return !line.empty() && line.front() == kDateHeaderMark;
}

// LogTimeText and CallerName from a caller line.
void TakeCaller(std::string_view line, ScanState& state) {
  state.LogTimeText = Columns(line, 3, 8);
  // The name needs at least one character between column 13 and " on-line".
  const std::size_t on_line = line.find(" on-line");
  state.CallerName = on_line == std::string_view::npos || on_line < 13
                         ? std::string_view()
                         : line.substr(12, on_line - 12);
}

// Most calls end without an event, so the log keeps the lines of the last header and
// caller, and only an event takes them apart into the state.
enum KeptLine : std::size_t { kHeaderLine, kCallerLine };
static_assert(ActivityLog::kKeptLines >= 2);

enum class Step { kSeekHeader, kTakeDate, kSeekCaller, kTakeCaller, kInCall, kEvent, kFinished };

}  // namespace

DateTime EventTimeOf(std::string_view date_text, std::string_view logon_time,
                     std::string_view lost_time, uint16_t& month) {
  // The log spells months as MonthAbbrev does; any other spelling keeps the month.
  static const std::array<std::string, 12> kMonths = [] {
    std::array<std::string, 12> names;
    for (uint16_t m = 1; m <= 12; ++m) names[m - 1] = MonthAbbrev(m);
    return names;
  }();
  const std::string_view month_text = Columns(date_text, 8, 3);
  for (uint16_t m = 1; m <= 12; ++m) {
    const std::string& name = kMonths[m - 1];
    // Every name has three letters: a compare of three bytes needs no call.
    if (month_text.size() == 3 && name.size() == 3 &&
        std::memcmp(month_text.data(), name.data(), 3) == 0) {
      month = m;
    }
  }
  DateTime event;
  event.Day = Decimal(Columns(date_text, 5, 2)).value_or(0);
  event.Month = month;
  const std::optional<uint16_t> year = Decimal(Columns(date_text, 12, 2));
  event.Year = !year ? 1900 : static_cast<uint16_t>(*year + (*year >= 80 ? 1900 : 2000));

  const std::optional<TimeOfDay> logon = TimeOfDayOf(logon_time);
  std::optional<TimeOfDay> lost = TimeOfDayOf(lost_time);
  if (lost && logon && *lost < *logon) ToNextDay(event);
  if (!lost) lost = logon;
  if (lost) {
    event.Hour = lost->Hour;
    event.Minute = lost->Minute;
    event.Second = lost->Second;
  }
  return event;
}

bool Earlier(const DateTime& a, const DateTime& b) {
  return std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second) <
         std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second);
}

bool RunWindow::Holds(const DateTime& event) const {
  return (!from || !Earlier(event, *from)) && (!until || Earlier(event, *until));
}

ActivityLog OpenActivityLog(DosFile& file) {
  return ActivityLog(
      file, kDateHeaderMark,
      {"on-line", "Lost carrier", "Did not enter a full name", "Name not in user file"});
}

void ScanLog(ActivityLog& log, const RunWindow& window,
             const std::function<void(const ScanState&)>& on_event) {
  ScanState state;
  Step step = Step::kSeekHeader;
  while (step != Step::kFinished) {
    switch (step) {
      case Step::kSeekHeader:
        step = Step::kFinished;
        while (log.NextLineWith(kHeaders)) {
          if (IsDateHeader(log.Line())) {
            step = Step::kTakeDate;
            break;
          }
        }
        break;

      case Step::kTakeDate:
        log.KeepLine(kHeaderLine);
        step = Step::kSeekCaller;
        break;

      case Step::kSeekCaller:
        step = Step::kFinished;
        while (log.NextLineWith(kCallerOrHeader)) {
          // A header that also says "on-line" is a caller line.
          if (log.LineHas(kOnLine)) {
            step = Step::kTakeCaller;
            break;
          }
          if (IsDateHeader(log.Line())) {
            step = Step::kTakeDate;
            break;
          }
        }
        break;

      case Step::kTakeCaller:
        log.KeepLine(kCallerLine);
        step = Step::kInCall;
        break;

      case Step::kInCall:
        step = Step::kFinished;
        while (log.NextLineWith(kCallEndOrHeader)) {
          if (log.LineHas(kNoFullName) || log.LineHas(kNotInUserFile)) {
            step = Step::kSeekCaller;
            break;
          }
          if (log.LineHas(kLostCarrier)) {
            step = Step::kEvent;
            break;
          }
          if (IsDateHeader(log.Line())) {
            step = Step::kTakeDate;
            break;
          }
        }
        break;

      case Step::kEvent:
        state.LogDateText = Columns(log.Kept(kHeaderLine), 13, 13);
        TakeCaller(log.Kept(kCallerLine), state);
        state.EventTime = EventTimeOf(state.LogDateText.str(), state.LogTimeText.str(),
                                      Columns(log.Line(), 3, 8), state.EventMonth);
        if (window.Holds(state.EventTime)) on_event(state);
        // The other callers of the section are looked at too.
        step = Step::kSeekCaller;
        break;

      case Step::kFinished:
        break;
    }
  }
}

}  // namespace hnote
