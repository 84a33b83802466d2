// The tool's side of reaching an area: the checks of an id it was given, and the
// opening and loading of msgbase/ with the tool's way of giving up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/message_access.h"
#include "msgbase/message_area.h"
#include "msgbase/opened_area.h"

namespace hnote::tool {

// The name of the format a letter selects, or "format X" for one no format has.
std::string FormatName(char letter);

// Opens an area that must already exist, or gives up saying why.
OpenedArea OpenExistingArea(const std::string& id);
// Opens an area the way hnote does, letting the format create what it creates.
OpenedArea OpenAreaForWriting(const std::string& id);
// Makes the object without opening it (for `create`).
std::unique_ptr<MessageArea> MakeAreaObject(const std::string& id);
// Closes, giving up when CloseArea reports an error.
void CloseOrFail(OpenedArea& area);

// Loads a message the user named: giving up when the area has no such message or
// its header cannot be read.
void LoadMessageOrFail(OpenedArea& area, int32_t number);
// What to say of a message whose header could not be read.
std::string UnreadableMessage(const OpenedArea& area, int32_t number);

}  // namespace hnote::tool
