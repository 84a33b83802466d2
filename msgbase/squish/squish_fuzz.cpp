// libFuzzer target: the input becomes the files of a Squish area (data, index and
// last-read file, in any case), opened as an area and driven through the shared
// fuzzed-area walk, save and deletion.
#include <cstddef>
#include <cstdint>

#include "msgbase/squish/squish_area.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"echo.sqd", "echo.sqi", "echo.sql", "ECHO.SQD", "ECHO.SQI"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = hnote::testing::FuzzDirectory("squish");
  const std::size_t largest = hnote::testing::WriteFuzzedFiles(dir, data, size, kNames);
  hnote::SquishArea area;
  area.AssignLocation(dir + "/echo");
  // An area that does not open is still walked: every operation must hold up.
  area.OpenArea();
  hnote::testing::ExerciseFuzzedArea(area, largest, {.time = 8});
  return 0;
}
