// libFuzzer target: the input becomes the files of a Squish area (data, index and
// last-read file, in any case), opened as an area and driven through the shared
// fuzzed-area walk, save and deletion.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "msgbase/squish/squish_area.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"echo.sqd", "echo.sqi", "echo.sql", "ECHO.SQD", "ECHO.SQI"};

// Half the inputs (an even first byte) have their message limit taken out, so that
// the save and deletion of the shared walk also meet areas without one; the others keep
// whatever limit the fuzzed base header holds.
void ClearMessageLimit(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return;
  file.seekg(0, std::ios::end);
  if (file.tellg() < 128) return;
  file.seekp(124);
  file.write("\0\0\0\0", 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = hnote::testing::FuzzDirectory("squish");
  const std::size_t largest = hnote::testing::WriteFuzzedFiles(dir, data, size, kNames);
  if (size == 0 || data[0] % 2 == 0) {
    ClearMessageLimit(dir + "/echo.sqd");
    ClearMessageLimit(dir + "/ECHO.SQD");
  }
  hnote::SquishArea area;
  area.AssignLocation(dir + "/echo");
  // An area that does not open is still walked: every operation must hold up.
  area.OpenArea();
  // A name field holds up to 36 bytes and a subject 72, as other writers fill them.
  hnote::testing::ExerciseFuzzedArea(area, largest, {.name = 36, .subject = 72, .time = 8});
  return 0;
}
