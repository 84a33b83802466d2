// `msgbase repair` for an Ezycom area, under the area's lock: the area's MsgFast
// records rebuilt from its headers, its count in MsgCount set to its header records,
// its export byte set when mail waits for export, a last header record cut short cut
// off (a save writes over it anyway), records of zeros at the end of the header file
// cut off and those between messages written as deleted messages (so the numbers after
// them stay), and bytes at the end of the text file that no header points at cut off.
// Texts outside the text file or overlapping, references to missing messages, more
// messages than numbers, missing or short tables and a LastComb.Bbs of no whole number
// of records are refused: nothing is written.
#pragma once

#include <string_view>

#include "msgbase/area_maintenance.h"

namespace hnote {

Status RepairEzycomArea(std::string_view location, bool dry_run, RepairReport& report);

}  // namespace hnote
