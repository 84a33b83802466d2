// libFuzzer target: the input becomes a directory of message files (and perhaps a
// last-read file), which is opened as an area and walked, loaded and read through
// every operation a reader uses; then a message is saved into it and deleted.
//
// Input: repeated [name index byte][16-bit little-endian length][that many bytes],
// the length cut to what is left; at most eight files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_walk.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"1.msg",  "2.MSG",  "3.Msg",    "10.msg", "31999.msg",
                              "0.msg",  "x.msg",  "5",        "$7.msg", "LastRead",
                              "+4.msg", " 6.msg", "32000.msg"};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

const std::string& AreaDirectory() {
  static const std::string path = [] {
    std::string pattern = (fs::temp_directory_path() / "hnote-msgdir-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = AreaDirectory();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);

  std::size_t pos = 0;
  std::size_t largest = 0;
  for (int files = 0; files < 8 && pos + 3 <= size; ++files) {
    const char* name = kNames[data[pos] % kNameCount];
    std::size_t length = data[pos + 1] | (std::size_t{data[pos + 2]} << 8);
    pos += 3;
    length = std::min(length, size - pos);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + pos), static_cast<std::streamsize>(length));
    largest = std::max(largest, length);
    pos += length;
  }

  hnote::MsgDirArea area;
  area.AssignLocation(dir);
  if (area.OpenArea() != hnote::kStatusOk) std::abort();
  for (uint16_t width : {1, 79, 254}) {
    if (!hnote::testing::WalkArea(area, width, largest).bounded) std::abort();
  }
  for (int32_t user : {0, 3, 1000}) {
    area.StoreLastRead(user, area.FetchLastRead(user) + 1);
  }
  area.FindAddressedFirst("Sysop", "");
  while (area.FindAddressedSucceeded()) area.FindAddressedNext();

  const int32_t count = area.MessageCount();
  area.BeginMessage();
  area.AppendLine("fuzz");
  area.PutRecipient("Sysop");
  if (area.SaveMessage() == hnote::kStatusOk) {
    area.LoadHeader();
    if (area.FetchRecipient() != "Sysop") std::abort();
    area.DeleteMessage();
    if (area.MessageCount() != count) std::abort();
  }
  area.SeekFrom(1);
  if (area.SeekSucceeded()) area.DeleteMessage();
  return 0;
}
