// What every format's libFuzzer target does: the input becomes a directory of files
// with names from the format's own list, the directory is opened as an area, and the
// area is walked, searched, posted to and pruned through the interface. Any result
// that breaks a bound aborts, so the fuzzer reports it.
//
// Input: repeated [name index byte][16-bit little-endian length][that many bytes],
// the length cut to what is left; at most eight files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/message_area.h"
#include "testing/area_walk.h"

namespace hnote::testing {

// One directory per fuzzing process, emptied before every input.
inline const std::string& FuzzDirectory(std::string_view format) {
  static const std::string path = [format] {
    namespace fs = std::filesystem;
    std::string pattern =
        (fs::temp_directory_path() / ("hnote-" + std::string(format) + "-fuzz-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return path;
}

// Writes the input's files into dir (emptied first); gives the size of the largest.
inline std::size_t WriteFuzzedFiles(const std::string& dir, const uint8_t* data, std::size_t size,
                                    std::span<const char* const> names) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
  std::size_t pos = 0;
  std::size_t largest = 0;
  for (int files = 0; files < 8 && pos + 3 <= size; ++files) {
    const fs::path file = fs::path(dir) / names[data[pos] % names.size()];
    std::size_t length = data[pos + 1] | (std::size_t{data[pos + 2]} << 8);
    pos += 3;
    length = std::min(length, size - pos);
    fs::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + pos), static_cast<std::streamsize>(length));
    largest = std::max(largest, length);
    pos += length;
  }
  return largest;
}

// Every reading operation, last-read, the find, then one save that must read back
// and one deletion that must not add to the count. (A damaged base may rightly refuse
// the deletion, and a message limit may drop others at the save.)
inline void ExerciseFuzzedArea(MessageArea& area, std::size_t largest,
                               const FieldLimits& limits = FieldLimits{}) {
  for (uint16_t width : {1, 79, 254}) {
    if (!WalkArea(area, width, largest, limits).bounded) std::abort();
  }
  for (int32_t user : {0, 3, 1000}) area.StoreLastRead(user, area.FetchLastRead(user) + 1);
  area.FindAddressedFirst("Sysop", "");
  while (area.FindAddressedSucceeded()) area.FindAddressedNext();

  area.BeginMessage();
  area.AppendLine("fuzz");
  area.PutRecipient("Sysop");
  if (area.SaveMessage() == kStatusOk) {
    area.LoadHeader();
    if (area.FetchRecipient() != "Sysop") std::abort();
    const int32_t count = area.MessageCount();
    area.DeleteMessage();
    if (area.MessageCount() > count) std::abort();
  }
  area.SeekFrom(1);
  if (area.SeekSucceeded()) area.DeleteMessage();
}

}  // namespace hnote::testing
