#include "msgbase/message_access.h"

#include <algorithm>

namespace hnote {

namespace {

// Stops a walk over a damaged area whose seeks never run out; far above any real area.
constexpr int64_t kMaxWalk = int64_t{1} << 24;

int64_t WalkLimit(MessageArea& area) {
  // A walk lands on distinct numbers no higher than the highest one.
  return std::min<int64_t>(std::max<int32_t>(area.HighestNumber(), 0) + int64_t{2}, kMaxWalk);
}

}  // namespace

bool LoadMessage(MessageArea& area, int32_t number) {
  area.SeekFrom(number);
  if (!area.SeekSucceeded()) return false;
  // Some formats answer MessageNumber from the header, so load it before asking.
  area.LoadHeader();
  return area.MessageNumber() == number;
}

bool MessageStored(MessageArea& area, int32_t number) {
  return LoadMessage(area, number) && area.HeaderStatus() == kStatusOk && !area.HasDeleted();
}

void ForEachMessage(MessageArea& area, int32_t from, const std::function<void()>& visit) {
  const int64_t limit = WalkLimit(area);
  area.SeekFrom(from);
  for (int64_t steps = 0; area.SeekSucceeded() && steps < limit; ++steps) {
    area.LoadHeader();
    // A format may pass over a message deleted meanwhile, and find none after it.
    if (!area.SeekSucceeded()) break;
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

}  // namespace hnote
