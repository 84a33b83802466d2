// `msgbase check` for a Hudson board's base: every file read whole, each break of
// the base's invariants reported once.
#pragma once

#include <string_view>
#include <vector>

#include "msgbase/area_check.h"

namespace hnote {

// The location as the area takes it (board and directory). Checks the whole base,
// all boards, since they share every file. Status 3 for a location that cannot be
// kept, 2 when there is no base there.
Status CheckHudsonArea(std::string_view location, std::vector<CheckFinding>& findings);

}  // namespace hnote
