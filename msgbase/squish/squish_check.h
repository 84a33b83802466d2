// `msgbase check` for Squish areas: the base header, both frame chains, the index
// against the chain and the message headers, and the last-read file.
#pragma once

#include <string_view>
#include <vector>

#include "msgbase/area_check.h"

namespace hnote {

Status CheckSquishArea(std::string_view location, std::vector<CheckFinding>& findings);

}  // namespace hnote
