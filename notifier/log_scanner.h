// Finds the calls in RA.LOG that ended with a lost carrier. A date header ("-" in
// column 1) dates its section; a line containing "on-line" names the caller and the
// log-on time; a "Lost carrier" line before the next header is the event, timed by
// that line. After an event the search for callers goes on in the same section: a
// BBS that stays loaded writes one header a day for all of that day's calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "notifier/activity_log.h"
#include "platform/dos_clock.h"
#include "support/bounded_text.h"

namespace hnote {

// What the scan knows at an event; the posting reads it.
struct ScanState {
  BoundedText<13> LogDateText;  // columns 13 to 25 of the last date header
  BoundedText<8> LogTimeText;   // columns 3 to 10 of the caller line
  BoundedText<255> CallerName;  // from column 13 up to " on-line"
  // The month of the last event; a date text without a known month keeps it.
  uint16_t EventMonth = 0;
  // When the carrier was lost (EventTimeOf).
  DateTime EventTime;
};

// When an event under a header with this date text ("Sun 06 Oct 96") happened: on the
// header's day at the lost-carrier line's time (columns 3 to 10, "23:45:00"), or on the
// next day when that time is earlier than the log-on time (the call ran past
// midnight). Two-digit years 80 to 99 are 1980 to 1999 and 00 to 79 are 2000 to 2079,
// the range of DOS dates; a year that is not a number is 1900, before every stamp.
// The month comes from `month`, which a recognised abbreviation updates. A lost-carrier
// time that is not a time gives the log-on time, and failing that midnight.
DateTime EventTimeOf(std::string_view date_text, std::string_view logon_time,
                     std::string_view lost_time, uint16_t& month);

// Which events a run reports: those at or after the previous run's stamp (every one
// when there is none) and before this run's stamp, which the next run starts from, so
// that no call is reported twice or missed between two runs.
struct RunWindow {
  std::optional<DateTime> from;
  std::optional<DateTime> until;
  bool Holds(const DateTime& event) const;
};

// Whether a is earlier than b, date and time of day.
bool Earlier(const DateTime& a, const DateTime& b);

// The phrases the scanner asks the log about, in this order.
ActivityLog OpenActivityLog(DosFile& file);

// Reads the log to its end and calls on_event for each event the window holds.
void ScanLog(ActivityLog& log, const RunWindow& window,
             const std::function<void(const ScanState&)>& on_event);

}  // namespace hnote
