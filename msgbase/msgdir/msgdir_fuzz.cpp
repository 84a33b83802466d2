// libFuzzer target: the input becomes a directory of message files (and perhaps a
// last-read file), opened as an area and driven through the shared fuzzed-area walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"1.msg",  "2.MSG",  "3.Msg",    "10.msg", "31999.msg",
                              "0.msg",  "x.msg",  "5",        "$7.msg", "LastRead",
                              "+4.msg", " 6.msg", "32000.msg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = hnote::testing::FuzzDirectory("msgdir");
  const std::size_t largest = hnote::testing::WriteFuzzedFiles(dir, data, size, kNames);
  hnote::MsgDirArea area;
  area.AssignLocation(dir);
  if (area.OpenArea() != hnote::kStatusOk) std::abort();
  hnote::testing::ExerciseFuzzedArea(area, largest);
  // The check reads whatever the files hold, and an area that is there can be checked.
  std::vector<hnote::CheckFinding> findings;
  if (hnote::CheckMsgDirArea(dir, findings) != hnote::kStatusOk) std::abort();
  return 0;
}
