// `msgbase pack` for a Hudson base: all 200 boards at once, since they share every
// file. The headers of deleted messages go with their number index and recipient
// records and their text blocks; every other message keeps its number (or, renumbered,
// takes the next one in the order of the old numbers and carries the last-read words
// and reply references along), and the export lists follow their headers to their
// new record positions.
//
// The new files are written beside the old ones under the base's lock (msghdr.bbs-new
// and so on), made durable, and the pack is committed by naming the new counters file
// msginfo.bbs-new, whole, last of all. Then the files are moved in, the counters file
// last. A pack stopped before the commit leaves the old base as it was (its leftovers
// are erased by the next pack); one stopped after it is finished by the next opener of
// the base (FinishHudsonPack), so the base is either the old one or the new one, whole.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/area_maintenance.h"
#include "msgbase/hudson/hudson_area.h"

namespace hnote {

Status PackHudsonArea(std::string_view location, const PackOptions& options, PackReport& report);

// A committed pack whose files are not all moved in yet is waiting in the directory.
bool HudsonPackCommitted(std::string_view directory);
// Under the base's lock, moves in whatever new files a committed pack left, the
// counters file last. Gives the first failure.
Status FinishHudsonPack(std::string_view directory, const HudsonSettings& settings);

}  // namespace hnote
