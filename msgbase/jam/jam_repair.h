// `msgbase repair` for a JAM area, under the area's lock: the count of active
// messages recounted from the index, deletions stopped after they marked the header
// finished (the index record emptied), recipient checksums in the index set from the
// headers, text lengths past the end of .jdt cut to it, torn last records of .jdx and
// .jlr cut off. A header that is not where its index record points, or not whole, is
// refused: which message it is cannot be told without a loss.
#pragma once

#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status RepairJamArea(std::string_view location, bool dry_run, RepairReport& report);

}  // namespace hnote
