#include "notifier/log_scanner.h"

#include <array>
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
    if (month_text == kMonths[m - 1]) month = m;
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
  return ActivityLog(file, kDateHeaderMark,
                     {"on-line", "Lost carrier", "Did not enter a full name",
                      "Name not in user file"});
}

void ScanLog(ActivityLog& log, const DateTime& last_run,
             const std::function<void(const ScanState&)>& on_event) {
  ScanState state;
  // Most calls end without an event, so the header and caller lines are kept as they
  // are and taken apart into the state only at one.
  std::string header_date;  // columns 13 to 25 of the last header
  std::string caller_line;  // the line of the current caller
  caller_line.reserve(ActivityLog::kMaxLine);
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
        header_date.assign(Columns(log.Line(), 13, 13));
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
        caller_line.assign(log.Line());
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
        state.LogDateText = header_date;
        TakeCaller(caller_line, state);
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
