// The program: the usage screen, or the banner, the run stamp, the log scan with its
// postings, and the exit code. main is a thin wrapper, so tests run the whole program
// in-process with their own host (clock, environment, current directory) and consoles.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace hnote {

// arguments: the command line without the program name. Returns the exit code: 0
// after a run or the help asked for, 1 after the usage screen or when RA.LOG cannot be
// opened, 2 when a notice could not be posted (the run stamp keeps it for the next
// run), otherwise the error number of a failed guarded operation. Each failure is also
// told in one line on `errors`.
int RunNotifier(const std::vector<std::string>& arguments, Console& out, Console& errors);

}  // namespace hnote
