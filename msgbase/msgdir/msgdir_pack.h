// `msgbase pack` and `msgbase repair` for a *.MSG area. A deleted message is its file
// removed, so a pack has no space to reclaim; the only repair the format could need
// would touch the files check names (a writer's temporary file, a twin, a torn
// header), and each of those may be the one copy of a message: they are refused.
#pragma once

#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status PackMsgDirArea(std::string_view location, const PackOptions& options, PackReport& report);

}  // namespace hnote
