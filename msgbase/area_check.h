// What `msgbase check` asks of a format: read every file of an area and report each
// inconsistency found, so a sysop can tell after a crash or another program's run
// whether the base is whole. Each format has its own invariants (counters against
// records, index against headers, chains) and its own check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace hnote {

struct CheckFinding {
  std::string file;     // the file the problem is in (empty: the area as a whole)
  std::string problem;  // one line saying what is wrong
};

// Checks the area at a location (as MakeArea hands it to the format). Findings are
// appended; the status is not 0 only when the area could not be checked at all
// (no such area, a directory that cannot be listed).
using AreaCheck = Status (*)(std::string_view location, std::vector<CheckFinding>& findings);

}  // namespace hnote
