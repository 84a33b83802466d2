// `msgbase check` for a JAM area: the base header's counters against the headers,
// the index against the headers, the message numbers, the texts inside .jdt, and the
// size of the last-read file.
#pragma once

#include <string_view>
#include <vector>

#include "msgbase/area_check.h"

namespace hnote {

// The location is the path prefix of the four files, as JamArea takes it.
Status CheckJamArea(std::string_view location, std::vector<CheckFinding>& findings);

}  // namespace hnote
