// `msgbase pack` for a Squish area: the free frames go and every message frame moves
// down to sit right after the one before it, each cut to the message it holds. Every
// message keeps its number (UMSGID), its reply links and its export mark, and the base
// header its limits and high-water mark; renumbered, the messages take 1, 2, ... and
// their reply links, the last-read numbers of .sql and the high-water mark move along.
//
// The new files are written beside the old ones under the area's lock (echo.sqd-new and
// so on), made durable, and only then is the pack committed by a mark in the reserved
// bytes of the old base header; then they are moved in, the data file last. A pack
// stopped before the mark leaves the old base as it was; one stopped after it is
// finished by the next opener of the area (FinishSquishPack).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status PackSquishArea(std::string_view location, const PackOptions& options, PackReport& report);

// The mark of a committed pack in the bytes of a base header (at least 256 of them).
bool SquishPackCommitted(std::span<const uint8_t> base_header);
// Moves in whatever new files a committed pack left beside the area's files, the data
// file last; called under the area's lock. Gives the first failure.
Status FinishSquishPack(std::string_view prefix);

}  // namespace hnote
