// The run stamp: only the file time of HNOTE.DAT in the current directory matters.
// It says from when on the next run reports lost carriers: the time of the last run
// that completed, or the time of the first call that a run could not report.
#pragma once

#include <optional>

#include "platform/dos_clock.h"

namespace hnote {

// The stamp, or none when HNOTE.DAT is missing: every call of the log is then reported.
// A stamp that is there but cannot be read ends the run (StopRun) with its path and the
// system's reason. Never creates or changes the file.
std::optional<DateTime> ReadRunStamp();

// Stamps HNOTE.DAT with `when` (to the two seconds a DOS file time keeps), creating the
// file when it is missing. Any failure ends the run (StopRun) with the file's path and
// the system's reason: a stamp that does not move would report the same calls again.
void SetRunStamp(const DateTime& when);

}  // namespace hnote
