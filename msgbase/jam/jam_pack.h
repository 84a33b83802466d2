// `msgbase pack` for a JAM area: the headers and texts of deleted messages go, every
// other message keeps its number (or, renumbered, takes the next one and carries its
// last-read pointers and reply references along).
//
// The new files are written beside the old ones under the area's lock (general.jhr-new
// and so on), made durable, and only then is the pack committed by a mark in the old
// base header's reserved bytes; then they are moved in, the header file last. A pack
// stopped before the mark leaves the old base as it was; one stopped after it is
// finished by the next opener of the area (FinishJamPack), so the base is either the
// old one or the new one, whole.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/area_maintenance.h"
#include "msgbase/jam/jam_records.h"

namespace hnote {

Status PackJamArea(std::string_view location, const PackOptions& options, PackReport& report);

// The mark of a committed pack whose files are not all moved in yet.
bool JamPackCommitted(const JamBaseHeader& header);
// Moves in whatever new files a committed pack left beside the area's files, the
// header file last; called under the area's lock. Gives the first failure.
Status FinishJamPack(std::string_view prefix);

}  // namespace hnote
