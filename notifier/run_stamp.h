// The run stamp: only the file time of HNOTE.DAT in the current directory matters.
// It remembers when the program last ran, and is renewed before the log is read.
#pragma once

#include "platform/dos_clock.h"

namespace hnote {

// Returns the previous run's date-time (the unpacked value 0 when there was no stamp)
// and stamps the file with now; a new file gets 1980-01-01 00:00:00, so the next
// run reports everything again. Creating or closing the file is guarded (StopRun).
DateTime RenewRunStamp();

}  // namespace hnote
