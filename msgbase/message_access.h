// Loading one message or each message in turn, for any program that reads an area.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "msgbase/message_area.h"

namespace hnote {

// Makes message `number` current and loads its header. False when the area has no
// such message; true when it has, and then HeaderStatus() tells whether its header
// could be read.
bool LoadMessage(MessageArea& area, int32_t number);

// After SaveMessage: whether the message really is in the area under that number,
// readable and not deleted. Some formats report success for a message whose
// building failed.
bool MessageStored(MessageArea& area, int32_t number);

// Calls visit for every message from number `from` on, its header loaded (the
// visitor looks at HeaderStatus()). The visitor reads the current message and must
// not move it. A damaged area whose seeks never run out is walked no further than
// its highest number allows.
void ForEachMessage(MessageArea& area, int32_t from, const std::function<void()>& visit);
// Calls visit for every message FindAddressedFirst and FindAddressedNext land on.
void ForEachAddressed(MessageArea& area, std::string_view name, std::string_view alias,
                      const std::function<void()>& visit);

}  // namespace hnote
