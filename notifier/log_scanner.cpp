#include "notifier/log_scanner.h"

#include <array>
#include <cstring>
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

// Leading blanks are skipped; anything else that is not all digits is 0.
uint16_t DecimalOrZero(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint16_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = static_cast<uint16_t>(value * 10 + (c - '0'));
  }
  return value;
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

EventDate EventDateOf(std::string_view date_text, uint16_t& month) {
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
  EventDate date;
  date.Day = DecimalOrZero(Columns(date_text, 5, 2));
  date.Month = month;
  date.Year = static_cast<uint16_t>(DecimalOrZero(Columns(date_text, 12, 2)) + 1900);
  return date;
}

bool EventQualifies(const EventDate& date, const DateTime& last_run) {
  return std::tie(date.Year, date.Month, date.Day) >=
         std::tie(last_run.Year, last_run.Month, last_run.Day);
}

ActivityLog OpenActivityLog(DosFile& file) {
  return ActivityLog(
      file, kDateHeaderMark,
      {"on-line", "Lost carrier", "Did not enter a full name", "Name not in user file"});
}

void ScanLog(ActivityLog& log, const DateTime& last_run,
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
        if (EventQualifies(EventDateOf(state.LogDateText.str(), state.EventMonth), last_run)) {
          on_event(state);
        }
        step = Step::kSeekHeader;
        break;

      case Step::kFinished:
        break;
    }
  }
}

}  // namespace hnote
