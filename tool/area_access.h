// Opening an area for a subcommand and walking its messages, with the tool's
// messages for everything that goes wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/message_area.h"

namespace hnote::tool {

// The name of the format a letter selects, or "format X" for one the tool does not
// know by name (it is driven all the same).
std::string FormatName(char letter);
// The location part of an id, as MakeArea hands it to the format.
std::string_view LocationOf(std::string_view id);

// An open area that is closed when it goes out of scope.
class OpenedArea {
 public:
  OpenedArea(std::unique_ptr<MessageArea> area, std::string id);
  ~OpenedArea();
  OpenedArea(OpenedArea&&) = default;
  OpenedArea& operator=(OpenedArea&&) = delete;

  MessageArea& operator*() const { return *area_; }
  MessageArea* operator->() const { return area_.get(); }
  const std::string& id() const { return id_; }
  // Closes now, failing when CloseArea reports an error.
  void Close();

 private:
  std::unique_ptr<MessageArea> area_;
  std::string id_;
};

// Opens an area that must already exist: reading must never create one, as the
// formats that make a missing area on opening would.
OpenedArea OpenExistingArea(const std::string& id);
// Opens an area the way hnote does, letting the format create what it creates.
OpenedArea OpenAreaForWriting(const std::string& id);
// Makes the object without opening it (for `create`).
std::unique_ptr<MessageArea> MakeAreaObject(const std::string& id);

// Makes message number current and loads its header; false when it does not exist.
bool LoadMessage(MessageArea& area, int32_t number);
// The same for a message the user named: failing when the area has no such message.
void LoadMessageOrFail(OpenedArea& area, int32_t number);

// After SaveMessage: whether the message really is in the area under that number.
// Some formats report success for a message whose building failed.
bool MessageStored(MessageArea& area, int32_t number);

// Calls visit for every message from number `from` on, its header loaded. The
// visitor reads the current message and must not move it.
void ForEachMessage(MessageArea& area, int32_t from, const std::function<void()>& visit);
// Calls visit for every message FindAddressedFirst and FindAddressedNext land on.
void ForEachAddressed(MessageArea& area, std::string_view name, std::string_view alias,
                      const std::function<void()>& visit);

}  // namespace hnote::tool
