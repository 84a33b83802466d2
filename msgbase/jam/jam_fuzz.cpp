// libFuzzer target: the input becomes the files of a JAM area (in either letter case,
// with a second area's files beside them), opened as an area and driven through the
// shared fuzzed-area walk with JAM's field limits.
#include <cstddef>
#include <cstdint>

#include "msgbase/jam/jam_area.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"general.jhr", "general.jdt", "general.jdx", "general.jlr",
                              "GENERAL.JHR", "GENERAL.JDX", "other.jhr",   "general.JDT"};

const hnote::testing::FieldLimits kJamLimits{.name = 65, .subject = 100, .date = 8, .time = 5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = hnote::testing::FuzzDirectory("jam");
  const std::size_t largest = hnote::testing::WriteFuzzedFiles(dir, data, size, kNames);
  hnote::JamArea area;
  area.AssignLocation(dir + "/general");
  // Most inputs are no JAM base at all; those end here.
  if (area.OpenArea() != hnote::kStatusOk) return 0;
  hnote::testing::ExerciseFuzzedArea(area, largest, kJamLimits);
  area.CloseArea();
  return 0;
}
