#include "tool/area_access.h"

#include <algorithm>
#include <utility>

#include "msgbase/area_id.h"
#include "support/text.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// Stops a walk over a damaged area whose seeks never run out; far above any real area.
constexpr int64_t kMaxWalk = int64_t{1} << 24;

int64_t WalkLimit(MessageArea& area) {
  // A walk lands on distinct numbers no higher than the highest one.
  return std::min<int64_t>(std::max<int32_t>(area.HighestNumber(), 0) + int64_t{2}, kMaxWalk);
}

std::string StatusText(Status status) { return "(status " + NumberToText(status) + ")"; }

void CheckId(const std::string& id) {
  if (id.empty()) UsageError("an area id is a format letter followed by its location");
  // Cutting a longer location would quietly name another place.
  if (LocationOf(id).size() > kMaxLocationText) {
    UsageError("the location of area " + id + " is longer than " +
               NumberToText(static_cast<int32_t>(kMaxLocationText)) + " characters");
  }
}

}  // namespace

std::string FormatName(char letter) {
  switch (UpperChar(letter)) {
    case 'E':
      return "Ezycom";
    case 'F':
      return "*.MSG";
    case 'H':
      return "Hudson";
    case 'J':
      return "JAM";
    case 'S':
      return "Squish";
    default:
      return std::string("format ") + UpperChar(letter);
  }
}

std::string_view LocationOf(std::string_view id) { return id.empty() ? id : id.substr(1); }

OpenedArea::OpenedArea(std::unique_ptr<MessageArea> area, std::string id)
    : area_(std::move(area)), id_(std::move(id)) {}

OpenedArea::~OpenedArea() {
  // Errors on this path are already being reported; the close result adds nothing.
  if (area_ != nullptr) CloseAreaObject(area_);
}

void OpenedArea::Close() {
  if (area_ == nullptr) return;
  if (!CloseAreaObject(area_)) Fail("cannot close area " + id_);
}

std::unique_ptr<MessageArea> MakeAreaObject(const std::string& id) {
  CheckId(id);
  std::unique_ptr<MessageArea> area;
  if (!MakeArea(area, id)) {
    Fail("cannot open area " + id + ": no message base format has the letter " +
         std::string(1, UpperChar(id[0])));
  }
  return area;
}

namespace {

OpenedArea OpenMadeArea(std::unique_ptr<MessageArea> area, const std::string& id) {
  const Status status = area->OpenArea();
  if (status != kStatusOk) {
    DisposeArea(area);
    Fail("cannot open area " + id + " " + StatusText(status));
  }
  return OpenedArea(std::move(area), id);
}

}  // namespace

OpenedArea OpenExistingArea(const std::string& id) {
  std::unique_ptr<MessageArea> area = MakeAreaObject(id);
  if (!area->AreaExists()) Fail("cannot open area " + id + ": no such area");
  return OpenMadeArea(std::move(area), id);
}

OpenedArea OpenAreaForWriting(const std::string& id) {
  return OpenMadeArea(MakeAreaObject(id), id);
}

bool LoadMessage(MessageArea& area, int32_t number) {
  area.SeekFrom(number);
  if (!area.SeekSucceeded()) return false;
  // Some formats answer MessageNumber from the header, so load it before asking.
  area.LoadHeader();
  return area.MessageNumber() == number;
}

void LoadMessageOrFail(OpenedArea& area, int32_t number) {
  if (!LoadMessage(*area, number)) {
    Fail("area " + area.id() + " has no message " + NumberToText(number));
  }
}

bool MessageStored(MessageArea& area, int32_t number) {
  return LoadMessage(area, number) && !area.HasDeleted();
}

void ForEachMessage(MessageArea& area, int32_t from, const std::function<void()>& visit) {
  const int64_t limit = WalkLimit(area);
  area.SeekFrom(from);
  for (int64_t steps = 0; area.SeekSucceeded() && steps < limit; ++steps) {
    area.LoadHeader();
    visit();
    area.SeekForward();
  }
}

void ForEachAddressed(MessageArea& area, std::string_view name, std::string_view alias,
                      const std::function<void()>& visit) {
  const int64_t limit = WalkLimit(area);
  area.FindAddressedFirst(name, alias);
  for (int64_t steps = 0; area.FindAddressedSucceeded() && steps < limit; ++steps) {
    area.LoadHeader();
    visit();
    area.FindAddressedNext();
  }
}

}  // namespace hnote::tool
