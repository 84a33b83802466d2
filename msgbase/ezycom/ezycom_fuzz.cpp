// libFuzzer target: the input becomes a base directory of fuzzed Ezycom files (area 1's
// header and text files under either spelling, the shared tables, LastComb.Bbs), driven
// as area 1 through the shared fuzzing driver. Deleting keeps the message, marked.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"area1/msgh001.bbs", "area1/msgt001.bbs", "AREA1/MSGH001.BBS",
                              "AREA1/MsgT001.BBS", "msgfast.bbs",       "MsgExprt.Bbs",
                              "msgcount.bbs",      "LastComb.Bbs",      "area1/msgh002.bbs"};

void MakeAreaDirectory(const std::string& dir, std::span<const uint8_t> /*input*/) {
  // LastComb.Bbs is looked for in the fuzzed directory, never where the fuzzer runs.
  static const bool settings = ::setenv("HNOTE_EZYCOM_SYSTEM_DIR", dir.c_str(), 1) == 0;
  if (!settings) std::abort();
  ::mkdir((dir + "/area1").c_str(), 0777);  // an area directory, unless AREA1 is there
}

const hnote::testing::FuzzedFormat kEzycom{
    .name = "ezycom",
    .files = kNames,
    .limits = {.name = 35, .subject = 72, .date = 8, .time = 5},
    .location = [](const std::string& dir) { return "0001" + dir; },
    .check = hnote::CheckEzycomArea,
    .on_refusal = hnote::testing::OnRefusal::kEnd,
    .saves_echo = true,
    .deletion_keeps = true,
    .prepare = MakeAreaDirectory,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  hnote::EzycomArea area;
  return hnote::testing::FuzzOneInput(kEzycom, area, data, size);
}
