// `msgbase repair` for a Hudson base, all 200 boards at once: the number index and
// the recipient index rebuilt from the headers, the counters from the files, and
// what else `check` names where nothing is lost by mending it.
#pragma once

#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status RepairHudsonArea(std::string_view location, bool dry_run, RepairReport& report);

}  // namespace hnote
