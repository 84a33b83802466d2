// Making and opening a message area from its MsgAreaId: the first character picks the
// format (in any case), the rest, cut to 128 characters, is the format's location.
// The caller's reference owns the object; these operations fill and empty it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/message_area.h"

namespace hnote {

inline constexpr std::size_t kMaxLocationText = 128;

// What is wrong with an id, or empty: an empty id, or a format that numbers its areas
// within a shared base (Hudson boards, Ezycom areas) given a number that is not the
// digits it reads, which would be read as another board or another directory.
std::string IdProblem(std::string_view id);

// True when the letter is known and the object was made; it is located, not opened.
bool MakeArea(std::unique_ptr<MessageArea>& area, std::string_view id);
// True when the area was made, located and opened; on false the reference is empty.
bool OpenAreaById(std::unique_ptr<MessageArea>& area, std::string_view id);
// True when CloseArea succeeded; the object is destroyed and the reference emptied
// in any case. False, doing nothing, on an empty reference.
bool CloseAreaObject(std::unique_ptr<MessageArea>& area);
// Destroys the object, if any, without closing it.
void DisposeArea(std::unique_ptr<MessageArea>& area);

}  // namespace hnote
