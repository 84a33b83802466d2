// libFuzzer target: the input becomes a directory of message files (and perhaps a
// last-read file), driven through the shared fuzzing driver.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"1.msg",  "2.MSG",  "3.Msg",    "10.msg", "31999.msg",
                              "0.msg",  "x.msg",  "5",        "$7.msg", "LastRead",
                              "+4.msg", " 6.msg", "32000.msg"};

const hnote::testing::FuzzedFormat kMsgDir{
    .name = "msgdir",
    .files = kNames,
    .limits = {},
    .location = [](const std::string& dir) { return dir; },
    .check = hnote::CheckMsgDirArea,
    // Any directory is an area, whatever its files hold.
    .on_refusal = hnote::testing::OnRefusal::kAbort,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  hnote::MsgDirArea area;
  return hnote::testing::FuzzOneInput(kMsgDir, area, data, size);
}
