/*
 * Lists the directory of a *.MSG area once and reports what breaks the format's rules.
 * CheckMsgDirArea opens the area to find its directory, then hands that to a Checker, which tells
 * message files, temporary files and the last-read file apart by name and reads each message file
 * as it meets it. Names are gathered by message number on the way, so numbers held by several
 * files can be reported only after the listing has ended. Problems go to the caller's findings;
 * the returned status tells only whether the area could be checked.
 */
#include "msgbase/msgdir/msgdir_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/msgdir/block_file.h"
#include "msgbase/msgdir/msg_header.h"
#include "msgbase/msgdir/msgdir_area.h"
#include "support/fido_address.h"
#include "support/file_access.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr std::size_t kTempNameLength = 8;

using check::Num;

bool EndsWithMsg(std::string_view name) {
  // The length test must come first: for a name shorter than the extension the subtraction would
  // wrap and substr would throw.
  return name.size() >= kMsgDirMessageExt.size() &&
         SameTextIgnoringCase(name.substr(name.size() - kMsgDirMessageExt.size()),
                              kMsgDirMessageExt);
}

// The names the writers of this format give their temporary files.
bool IsTempName(std::string_view name) {
  if (name.size() != kTempNameLength) return false;
  for (char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// What is wrong with one message file, empty when nothing is: it must hold a whole
// header and a text ended by its NUL.
std::string MessageFileProblem(const std::string& path) {
  BlockFile file(kMsgDirBufferSize);
  if (!file.OpenForReading(path)) {
    return "cannot be read: " + StatusName(static_cast<Status>(LastIoStatus()));
  }
  const int32_t size = file.State().FileEnd;
  // A file of exactly 190 bytes passes here, but the loop below then has nothing to read and the
  // missing NUL is reported.
  if (size < MsgHeader::kSize) {
    return "shorter than the " + Num(MsgHeader::kSize) + "-byte header (" + Num(size) + " bytes)";
  }
  uint8_t chunk[kMsgDirBufferSize];
  for (int32_t pos = MsgHeader::kSize; pos < size;) {
    uint16_t got = 0;
    // A read of no bytes counts as a failure, since pos would not advance and the loop would never
    // end.
    if (!file.SeekTo(pos) || !file.ReadBytes(chunk, sizeof chunk, &got) || got == 0) {
      return "its text cannot be read: " + StatusName(static_cast<Status>(LastIoStatus()));
    }
    // The first NUL ends the text, so whatever follows it is not examined.
    if (std::memchr(chunk, 0, got) != nullptr) return {};
    pos += got;
  }
  return "the text has no NUL at its end";
}

class Checker {
 public:
  Checker(std::string directory, std::vector<CheckFinding>& findings)
      : directory_(std::move(directory)), findings_(findings) {}

  Status Run() {
    if (const Status listed = CheckFiles(); listed != kStatusOk) return listed;
    CheckNumbersOfTwoFiles();
    return kStatusOk;
  }

 private:
  // Each file of the directory by its name; not 0 when the directory cannot be listed.
  Status CheckFiles() {
    std::unique_ptr<DirSearch> search = NewDirSearch();
    DirSearchFirst(directory_ + "*", *search, FindDetail::kNamesOnly);
    // An empty listing also sets a status; the two values let through below mean that nothing was
    // found, not that the listing failed.
    const Status listed = search->SearchStatus;
    if (listed != kStatusOk && listed != kDosFileNotFound && listed != kDosNoMoreFiles) {
      return listed;
    }
    // A name that fits none of the three kinds belongs to another program and is passed over.
    for (; DirSearchFound(*search); DirSearchNext(*search)) {
      const std::string& name = search->Found.name;
      if (EndsWithMsg(name)) {
        CheckMessageFile(name);
      } else if (IsTempName(name)) {
        findings_.Add(name, "a temporary file left by a writer that was stopped");
      } else if (SameTextIgnoringCase(name, kMsgDirLastReadName)) {
        const int32_t size = FileSizeByName(directory_ + name);
        // Each entry takes two bytes: a size of 3 is one whole value and half of another.
        if (size % 2 != 0) {
          findings_.Add(name, "the last-read file has an odd size (" + Num(size) +
                                  " bytes): its last value is cut");
        }
      }
    }
    DisposeDirSearch(search);
    return kStatusOk;
  }

  void CheckMessageFile(const std::string& name) {
    int32_t number = 0;
    // The name is cut at its first dot, as the area's own scan does, so 007.msg counts as message
    // 7 and shares that number with 7.msg.
    if (!ReadAddressNumber(std::string_view(name).substr(0, name.find('.')), number)) {
      findings_.Add(name, "ends in .msg but its name is not a message number");
    } else if (number < 1 || number > kMsgDirHighestNumber) {
      findings_.Add(
          name, "message number " + Num(number) + " is outside 1 to 31999, which no reader counts");
    } else {
      // The name is recorded before the content is checked, so a damaged file still counts as one
      // of two files for its number.
      names_of_[number].push_back(name);
      if (std::string problem = MessageFileProblem(directory_ + name); !problem.empty()) {
        findings_.Add(name, std::move(problem));
      }
    }
  }

  void CheckNumbersOfTwoFiles() {
    for (auto& [number, names] : names_of_) {
      if (names.size() < 2) continue;
      // Sorting makes the report the same on any file system: 5.MSG comes before 5.msg in byte
      // order, and the finding is filed under it.
      std::sort(names.begin(), names.end());  // the listing comes in the directory's order
      std::string all;
      for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
      findings_.Add(names.front(),
                    "message " + Num(number) + " is in " + Num(names.size()) + " files: " + all);
    }
  }

  const std::string directory_;
  check::Findings findings_;
  std::map<int32_t, std::vector<std::string>> names_of_;  // message numbers in order
};

}  // namespace

Status CheckMsgDirArea(std::string_view location, std::vector<CheckFinding>& findings) {
  MsgDirArea area;
  area.AssignLocation(location);
  // This must be tested before opening: OpenArea refuses such a location as well, but the next
  // line would turn its status into kMsgDirNoArea.
  if (area.State().LocationTooLong) return kDosPathNotFound;
  if (area.OpenArea() != kStatusOk) return kMsgDirNoArea;
  // HostDirectory stays empty when the resolved host path contains a backslash; the area's own
  // path serves then. The checker appends file names directly, so it relies on the separator that
  // either form ends with.
  return Checker(area.State().HostDirectory.empty() ? area.State().AreaPath.str()
                                                    : area.State().HostDirectory,
                 findings)
      .Run();
}

}  // namespace hnote
