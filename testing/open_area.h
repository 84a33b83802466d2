// An area of any format located and opened, for the format tests' fixtures.
#pragma once

#include <memory>
#include <string>

#include "platform/dos_error.h"

namespace hnote::testing {

// The area at the location, opened; *status is OpenArea's, for the tests where it
// matters.
template <class Area>
std::unique_ptr<Area> OpenAreaAt(const std::string& location, Status* status = nullptr) {
  auto area = std::make_unique<Area>();
  area->AssignLocation(location);
  const Status opened = area->OpenArea();
  if (status != nullptr) *status = opened;
  return area;
}

}  // namespace hnote::testing
