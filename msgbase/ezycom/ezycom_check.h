// `msgbase check` for Ezycom areas: the header file against the text file, the
// references between messages, and the shared tables against the area's messages.
#pragma once

#include <string_view>
#include <vector>

#include "msgbase/area_check.h"

namespace hnote {

Status CheckEzycomArea(std::string_view location, std::vector<CheckFinding>& findings);

}  // namespace hnote
