// Finds the calls in RA.LOG that ended with a lost carrier. A date header ("-" in
// column 1) dates its section; a line containing "on-line" names the caller and the
// log-on time; a "Lost carrier" line before the next header is the event. After an
// event the rest of its section is skipped.
#pragma once

#include <cstdint>
#include <functional>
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
};

struct EventDate {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
};

// The date of an event under a header with this date text ("Sun 06 Oct 96"); the
// month comes from `month`, which a recognised abbreviation updates.
EventDate EventDateOf(std::string_view date_text, uint16_t& month);

// On or after the previous run's day; the time of day plays no part.
bool EventQualifies(const EventDate& date, const DateTime& last_run);

// The phrases the scanner asks the log about, in this order.
ActivityLog OpenActivityLog(DosFile& file);

// Reads the log to its end and calls on_event for each qualifying event.
void ScanLog(ActivityLog& log, const DateTime& last_run,
             const std::function<void(const ScanState&)>& on_event);

}  // namespace hnote
