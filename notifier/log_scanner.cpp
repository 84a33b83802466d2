#include "notifier/log_scanner.h"

#include <tuple>

#include "support/text.h"

namespace hnote {

namespace {

// Indexes into the phrase list of OpenActivityLog.
enum Phrase : std::size_t { kOnLine, kLostCarrier, kNoFullName, kNotInUserFile };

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

bool IsDateHeader(std::string_view line) { return !line.empty() && line.front() == '-'; }

enum class Step { kSeekHeader, kTakeDate, kSeekCaller, kTakeCaller, kInCall, kEvent, kFinished };

}  // namespace

EventDate EventDateOf(std::string_view date_text, uint16_t& month) {
  const std::string_view month_text = Columns(date_text, 8, 3);
  // The log spells months as MonthAbbrev does; any other spelling keeps the month.
  for (uint16_t m = 1; m <= 12; ++m) {
    if (month_text == MonthAbbrev(m)) month = m;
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
      file, {"on-line", "Lost carrier", "Did not enter a full name", "Name not in user file"});
}

void ScanLog(ActivityLog& log, const DateTime& last_run,
             const std::function<void(const ScanState&)>& on_event) {
  ScanState state;
  Step step = Step::kSeekHeader;
  while (step != Step::kFinished) {
    switch (step) {
      case Step::kSeekHeader:
        step = Step::kFinished;
        while (log.NextLine()) {
          if (IsDateHeader(log.Line())) {
            step = Step::kTakeDate;
            break;
          }
        }
        break;

      case Step::kTakeDate:
        state.LogDateText = Columns(log.Line(), 13, 13);
        step = Step::kSeekCaller;
        break;

      case Step::kSeekCaller:
        step = Step::kFinished;
        while (log.NextLine()) {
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

      case Step::kTakeCaller: {
        const std::string_view line = log.Line();
        state.LogTimeText = Columns(line, 3, 8);
        // The name needs at least one character between column 13 and " on-line".
        const std::size_t on_line = line.find(" on-line");
        state.CallerName = on_line == std::string_view::npos || on_line < 13
                               ? std::string_view()
                               : line.substr(12, on_line - 12);
        step = Step::kInCall;
        break;
      }

      case Step::kInCall:
        step = Step::kFinished;
        while (log.NextLine()) {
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
