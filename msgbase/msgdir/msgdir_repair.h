// `msgbase repair` for a *.MSG area: see msgdir_pack.h.
#pragma once

#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status RepairMsgDirArea(std::string_view location, bool dry_run, RepairReport& report);

}  // namespace hnote
