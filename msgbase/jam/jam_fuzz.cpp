// libFuzzer target: the input becomes the files of a JAM area (in either letter case,
// with a second area's files beside them), driven through the shared fuzzing driver
// with JAM's field limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"general.jhr", "general.jdt", "general.jdx", "general.jlr",
                              "GENERAL.JHR", "GENERAL.JDX", "other.jhr",   "general.JDT"};

const hnote::testing::FuzzedFormat kJam{
    .name = "jam",
    .files = kNames,
    .limits = {.name = 65, .subject = 100, .date = 8, .time = 5},
    .location = [](const std::string& dir) { return dir + "/general"; },
    .check = hnote::CheckJamArea,
    // Most inputs are no JAM base at all; those end at the open.
    .on_refusal = hnote::testing::OnRefusal::kEnd,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  hnote::JamArea area;
  return hnote::testing::FuzzOneInput(kJam, area, data, size);
}
