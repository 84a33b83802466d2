// `msgbase repair` for a Squish area, under the area's lock: the index rebuilt from the
// message chain (each frame keeps the number its index record gives it; a frame no
// record names, as a save killed after linking it leaves, gets the next number that
// fits between its neighbours), recipient hashes set from the headers, the counters and
// chain ends of the base header set from the frames, back links that do not name the
// frame before mended, a free chain cut where it stops being sound (its space is left
// unused), an end of the frames that the file or a frame overruns moved, and a torn last
// number of .sql cut off. A message chain that breaks, a frame that is not a sound
// message, an index record naming a frame the chain does not hold, and numbers that do
// not rise are refused: mending them would lose or renumber messages.
#pragma once

#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status RepairSquishArea(std::string_view location, bool dry_run, RepairReport& report);

}  // namespace hnote
