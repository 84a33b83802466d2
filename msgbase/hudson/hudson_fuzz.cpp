// libFuzzer target: the input becomes a directory of Hudson base files (any of them
// in either letter case, the last-read file and the export lists), opened as board 1
// and driven through the shared fuzzed-area walk; then the check reads it all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"msginfo.bbs",  "msgidx.bbs",   "msgtoidx.bbs", "msghdr.bbs",
                              "msgtxt.bbs",   "lastread.bbs", "echomail.bbs", "netmail.bbs",
                              "MSGINFO.BBS",  "MSGHDR.BBS",   "MSGTXT.BBS"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = hnote::testing::FuzzDirectory("hudson");
  const std::size_t largest = hnote::testing::WriteFuzzedFiles(dir, data, size, kNames);
  const std::string location = "001" + dir + "/";
  std::vector<hnote::CheckFinding> findings;
  hnote::CheckHudsonArea(location, findings);
  hnote::HudsonArea area;
  area.AssignLocation(location);
  // A damaged base is refused whole; anything else opens (a missing one is made).
  const hnote::Status opened = area.OpenArea();
  if (opened == hnote::kHudsonDamaged) return 0;
  if (opened != hnote::kStatusOk) std::abort();
  hnote::testing::ExerciseFuzzedArea(area, largest, {.name = 35, .subject = 72, .date = 8, .time = 5});
  area.CloseArea();
  findings.clear();
  hnote::CheckHudsonArea(location, findings);
  return 0;
}
