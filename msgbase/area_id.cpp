#include "msgbase/area_id.h"

#include <new>
#include <utility>

#include "msgbase/area_factory.h"
#include "msgbase/format_table.h"
#include "support/text.h"

namespace hnote {

namespace {

AreaFactory& InstalledFactory() {
  static AreaFactory factory;
  return factory;
}

// A letter whose format is not in the format table is an unknown letter.
std::unique_ptr<MessageArea> ConstructFormat(char letter) {
  const AreaFormat* format = FindAreaFormat(letter);
  return format != nullptr ? format->make() : nullptr;
}

}  // namespace

ScopedAreaFactory::ScopedAreaFactory(AreaFactory factory)
    : previous_(std::exchange(InstalledFactory(), std::move(factory))) {}

ScopedAreaFactory::~ScopedAreaFactory() { InstalledFactory() = std::move(previous_); }

bool MakeArea(std::unique_ptr<MessageArea>& area, std::string_view id) {
  area.reset();
  if (id.empty()) return false;
  const char letter = UpperChar(id[0]);
  try {
    std::unique_ptr<MessageArea> made =
        InstalledFactory() ? InstalledFactory()(letter) : ConstructFormat(letter);
    if (made == nullptr) return false;
    made->AssignLocation(id.substr(1, kMaxLocationText));
    area = std::move(made);
    return true;
  } catch (const std::bad_alloc&) {
    // Out of memory for the private records: whatever was made is already freed.
    return false;
  }
}

bool OpenAreaById(std::unique_ptr<MessageArea>& area, std::string_view id) {
  if (!MakeArea(area, id)) return false;
  if (area->OpenArea() != kStatusOk) {
    // It did not open, so there is nothing to close.
    DisposeArea(area);
    return false;
  }
  return true;
}

bool CloseAreaObject(std::unique_ptr<MessageArea>& area) {
  if (area == nullptr) return false;
  const bool closed = area->CloseArea() == kStatusOk;
  DisposeArea(area);
  return closed;
}

void DisposeArea(std::unique_ptr<MessageArea>& area) { area.reset(); }

}  // namespace hnote
