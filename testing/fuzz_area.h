// The one driver of every format's libFuzzer target. The input becomes a directory of
// files with names from the format's own list; the format's check reads it, the
// directory is opened as an area, walked, searched, posted to and pruned through the
// interface, closed, and checked again. Any result that breaks a bound aborts, so the
// fuzzer reports it. A target only says what its format is (FuzzedFormat) and makes
// its area.
//
// Input: repeated [name index byte][16-bit little-endian length][that many bytes],
// the length cut to what is left; at most eight files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/message_area.h"
#include "testing/area_walk.h"

namespace hnote::testing {

// What a refused OpenArea means for an input.
enum class OnRefusal {
  kEnd,    // most inputs are no base of the format: the input ends there
  kWalk,   // the area is driven all the same: every operation must hold up unopened
  kAbort,  // the area opens whatever the files hold (a missing one is made): a fault
};

struct FuzzedFormat {
  std::string_view name;               // "jam": names the fuzzing directory
  std::span<const char* const> files;  // the names the input's files get
  FieldLimits limits;
  // The location the area and the check are given, from the fuzzing directory.
  std::string (*location)(const std::string& dir);
  AreaCheck check;
  OnRefusal on_refusal = OnRefusal::kEnd;
  // With kAbort: the one refusal that ends the input instead (a damaged base); 0: none.
  Status damaged = kStatusOk;
  // Saves are echo mail with the export mark set, which must read back.
  bool saves_echo = false;
  // Deleting marks the message and keeps it, and a save adds exactly one message (no
  // limit drops others); else a deletion must only not add to the count.
  bool deletion_keeps = false;
  // Readies the written files before anything reads them (may be null).
  void (*prepare)(const std::string& dir, std::span<const uint8_t> input) = nullptr;
};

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

// Runs the format's check; every finding must say what is wrong. Gives the check's
// status.
inline Status CheckFuzzedArea(const FuzzedFormat& format, const std::string& location) {
  std::vector<CheckFinding> findings;
  const Status status = format.check(location, findings);
  for (const CheckFinding& finding : findings) {
    // A finding may quote what the files hold, line breaks included: the tool shows it
    // escaped, on one line. It is never empty.
    if (finding.problem.empty()) {
      std::fprintf(stderr, "an empty finding in %s\n", finding.file.c_str());
      std::abort();
    }
  }
  return status;
}

// Every reading operation, last-read, the find, then one save that must read back
// and one deletion. (A damaged base may rightly refuse the deletion.)
inline void ExerciseFuzzedArea(const FuzzedFormat& format, MessageArea& area, std::size_t largest) {
  for (uint16_t width : {1, 79, 254}) {
    if (!WalkArea(area, width, largest, format.limits).bounded) std::abort();
  }
  for (int32_t user : {0, 3, 1000}) area.StoreLastRead(user, area.FetchLastRead(user) + 1);
  // No format holds more messages than a 16-bit count or its largest file has bytes.
  const std::size_t find_limit = 70000 + largest;
  area.FindAddressedFirst("Sysop", "");
  for (std::size_t found = 0; area.FindAddressedSucceeded(); ++found) {
    if (found > find_limit) std::abort();
    area.FindAddressedNext();
  }

  const int32_t count = area.MessageCount();
  if (format.saves_echo) area.PutMailKind(kMailEcho);
  area.BeginMessage();
  area.AppendLine("fuzz");
  area.PutRecipient("Sysop");
  if (format.saves_echo) area.PutExportMark(true);
  if (area.SaveMessage() == kStatusOk) {
    if (format.deletion_keeps &&
        (area.MessageCount() != count + 1 || area.MessageNumber() != area.HighestNumber())) {
      std::abort();
    }
    area.LoadHeader();
    if (area.FetchRecipient() != "Sysop") std::abort();
    if (format.saves_echo && !area.HasExportMark()) std::abort();
    area.RewindText();
    if (area.NextTextLine(79) != "fuzz") std::abort();
    const int32_t saved = area.MessageCount();
    area.DeleteMessage();
    if (format.deletion_keeps) {
      area.LoadHeader();
      if (!area.HasDeleted() || area.MessageCount() != saved) std::abort();
    } else if (area.MessageCount() > saved) {
      std::abort();
    }
  }
  area.SeekFrom(1);
  if (area.SeekSucceeded()) {
    area.LoadHeader();
    area.DeleteMessage();
  }
}

// The whole run of one input: write, check, open, exercise, close, check again. An
// area that opened is there, so the second check must be able to read it.
inline int FuzzOneInput(const FuzzedFormat& format, MessageArea& area, const uint8_t* data,
                        std::size_t size) {
  const std::string& dir = FuzzDirectory(format.name);
  const std::size_t largest = WriteFuzzedFiles(dir, data, size, format.files);
  if (format.prepare != nullptr) format.prepare(dir, {data, size});
  const std::string location = format.location(dir);
  CheckFuzzedArea(format, location);
  area.AssignLocation(location);
  const Status opened = area.OpenArea();
  if (opened != kStatusOk) {
    switch (format.on_refusal) {
      case OnRefusal::kEnd:
        return 0;
      case OnRefusal::kWalk:
        break;
      case OnRefusal::kAbort:
        if (format.damaged != kStatusOk && opened == format.damaged) return 0;
        std::abort();
    }
  }
  ExerciseFuzzedArea(format, area, largest);
  area.CloseArea();
  if (CheckFuzzedArea(format, location) != kStatusOk && opened == kStatusOk) std::abort();
  return 0;
}

}  // namespace hnote::testing
