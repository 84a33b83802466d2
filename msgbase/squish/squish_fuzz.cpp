// libFuzzer target: the input becomes the files of a Squish area (data, index and
// last-read file, in any case), driven through the shared fuzzing driver.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"echo.sqd", "echo.sqi", "echo.sql", "ECHO.SQD", "ECHO.SQI"};

void ClearMessageLimit(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return;
  file.seekg(0, std::ios::end);
  if (file.tellg() < 128) return;
  file.seekp(124);
  file.write("\0\0\0\0", 4);
}

// Half the inputs (an even first byte) have their message limit taken out, so that
// the save and deletion also meet areas without one; the others keep whatever limit
// the fuzzed base header holds.
void ClearLimitOfHalf(const std::string& dir, std::span<const uint8_t> input) {
  if (input.empty() || input[0] % 2 == 0) {
    ClearMessageLimit(dir + "/echo.sqd");
    ClearMessageLimit(dir + "/ECHO.SQD");
  }
}

const hnote::testing::FuzzedFormat kSquish{
    .name = "squish",
    .files = kNames,
    // A name field holds up to 36 bytes and a subject 72, as other writers fill them.
    .limits = {.name = 36, .subject = 72, .time = 8},
    .location = [](const std::string& dir) { return dir + "/echo"; },
    .check = hnote::CheckSquishArea,
    // An area that does not open is still driven: every operation must hold up.
    .on_refusal = hnote::testing::OnRefusal::kWalk,
    .prepare = ClearLimitOfHalf,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  hnote::SquishArea area;
  return hnote::testing::FuzzOneInput(kSquish, area, data, size);
}
