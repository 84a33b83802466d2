// What `msgbase check` knows of a *.MSG area: every file is read and each break of the
// format's rules is one finding.
#pragma once

#include <string_view>
#include <vector>

#include "msgbase/area_check.h"

namespace hnote {

// Reads every file of the area at the location (a MsgAreaId's remainder, as
// AssignLocation takes it) and appends a finding for each: a message file whose header
// or text cannot be read (unreadable, shorter than the 190-byte header), a text without
// the NUL that ends it, a number no reader counts (0, above 31999, a name ending in
// .msg that is not a number), two files for one number ("5.msg" and "5.MSG"), a
// temporary file left by a writer that was stopped (8 hexadecimal digits, no
// extension), a last-read file of an odd size. A finding's file is the name within the
// area. The status is 0 unless the area cannot be checked at all: 500 when there is no
// such directory, 3 for a location too long to keep, else the system's status for a
// directory that cannot be listed.
Status CheckMsgDirArea(std::string_view location, std::vector<CheckFinding>& findings);

}  // namespace hnote
