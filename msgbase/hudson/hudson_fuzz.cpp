// libFuzzer target: the input becomes a directory of Hudson base files (any of them
// in either letter case, the last-read file and the export lists), driven as board 1
// through the shared fuzzing driver.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"msginfo.bbs", "msgidx.bbs",   "msgtoidx.bbs", "msghdr.bbs",
                              "msgtxt.bbs",  "lastread.bbs", "echomail.bbs", "netmail.bbs",
                              "MSGINFO.BBS", "MSGHDR.BBS",   "MSGTXT.BBS"};

const hnote::testing::FuzzedFormat kHudson{
    .name = "hudson",
    .files = kNames,
    .limits = {.name = 35, .subject = 72, .date = 8, .time = 5},
    .location = [](const std::string& dir) { return "001" + dir + "/"; },
    .check = hnote::CheckHudsonArea,
    // A damaged base is refused whole; anything else opens (a missing one is made).
    .on_refusal = hnote::testing::OnRefusal::kAbort,
    .damaged = hnote::kHudsonDamaged,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  hnote::HudsonArea area;
  return hnote::testing::FuzzOneInput(kHudson, area, data, size);
}
