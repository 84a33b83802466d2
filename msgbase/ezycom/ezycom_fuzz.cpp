// libFuzzer target: the input becomes a base directory of fuzzed Ezycom files (area 1's
// header and text files under either spelling, the shared tables, LastComb.Bbs), opened
// as area 1, walked through the shared area walk, searched, posted to and pruned. The
// save must read back as the highest message, and deleting keeps the number: the count
// stays.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "msgbase/ezycom/ezycom_area.h"
#include "testing/fuzz_area.h"

namespace {

const char* const kNames[] = {"area1/msgh001.bbs", "area1/msgt001.bbs", "AREA1/MSGH001.BBS",
                              "AREA1/MsgT001.BBS", "msgfast.bbs",       "MsgExprt.Bbs",
                              "msgcount.bbs",      "LastComb.Bbs",      "area1/msgh002.bbs"};

void Exercise(hnote::EzycomArea& area, std::size_t largest) {
  const hnote::testing::FieldLimits limits{.name = 35, .subject = 72, .date = 8, .time = 5};
  for (uint16_t width : {1, 79, 254}) {
    if (!hnote::testing::WalkArea(area, width, largest, limits).bounded) std::abort();
  }
  for (int32_t user : {0, 3, 1000}) area.StoreLastRead(user, area.FetchLastRead(user) + 1);
  area.FindAddressedFirst("Sysop", "");
  for (int guard = 0; area.FindAddressedSucceeded(); ++guard) {
    if (guard > 70000) std::abort();
    area.FindAddressedNext();
  }
  const int32_t count = area.MessageCount();
  area.PutMailKind(hnote::kMailEcho);
  area.BeginMessage();
  area.AppendLine("fuzz");
  area.PutRecipient("Sysop");
  area.PutExportMark(true);
  if (area.SaveMessage() == hnote::kStatusOk) {
    // Records of zeros are no messages: the new one is counted and is the highest.
    if (area.MessageCount() != count + 1 || area.MessageNumber() != area.HighestNumber()) {
      std::abort();
    }
    area.LoadHeader();
    if (area.FetchRecipient() != "Sysop" || !area.HasExportMark()) std::abort();
    area.RewindText();
    if (area.NextTextLine(79) != "fuzz") std::abort();
    area.DeleteMessage();
    area.LoadHeader();
    if (!area.HasDeleted() || area.MessageCount() != count + 1) std::abort();
  }
  area.SeekFrom(1);
  if (area.SeekSucceeded()) {
    area.LoadHeader();
    area.DeleteMessage();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = hnote::testing::FuzzDirectory("ezycom");
  // LastComb.Bbs is looked for in the fuzzed directory, never where the fuzzer runs.
  static const bool settings = ::setenv("HNOTE_EZYCOM_SYSTEM_DIR", dir.c_str(), 1) == 0;
  if (!settings) std::abort();
  const std::size_t largest = hnote::testing::WriteFuzzedFiles(dir, data, size, kNames);
  ::mkdir((dir + "/area1").c_str(), 0777);  // an area directory, unless AREA1 is there
  hnote::EzycomArea area;
  area.AssignLocation("0001" + dir);
  if (area.OpenArea() != hnote::kStatusOk) return 0;
  Exercise(area, largest);
  area.CloseArea();
  return 0;
}
