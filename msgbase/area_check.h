// What `msgbase check` asks of a format: read every file of an area and report each
// inconsistency found, so a sysop can tell after a crash or another program's run
// whether the base is whole. Each format has its own invariants (counters against
// records, index against headers, chains) and its own check, a Checker whose Run()
// takes its steps in turn; the pieces every check needs are here.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "support/file_access.h"

namespace hnote {

struct CheckFinding {
  std::string file;     // the file the problem is in (empty: the area as a whole)
  std::string problem;  // one line saying what is wrong
};

// Checks the area at a location (as MakeArea hands it to the format). Findings are
// appended; the status is not 0 only when the area could not be checked at all
// (no such area, a directory that cannot be listed).
using AreaCheck = Status (*)(std::string_view location, std::vector<CheckFinding>& findings);

namespace check {

// The findings of one check, appended to the caller's list. Breaks that can repeat
// once per record are added by kind: each kind is told while there are few of it and
// counted after, so that a base of millions of broken records gives a report a sysop
// can read, in bounded memory.
class Findings {
 public:
  static constexpr int64_t kOfAKind = 20;

  explicit Findings(std::vector<CheckFinding>& out) : out_(out) {}
  void Add(std::string_view file, std::string problem);
  // `kind` is a small enumerator of the format's own; the problem is made only when told.
  template <typename Kind>
  void Add(Kind kind, std::string_view file, const std::function<std::string()>& problem) {
    AddOfKind(static_cast<std::size_t>(kind), file, problem);
  }
  // One line for each kind that had more than were told.
  void Finish();

 private:
  struct Kind {
    int64_t seen = 0;
    CheckFinding first;
  };
  void AddOfKind(std::size_t kind, std::string_view file,
                 const std::function<std::string()>& problem);

  std::vector<CheckFinding>& out_;
  std::vector<Kind> kinds_;
};

// Numbers as findings give them: decimal, and ids in hexadecimal ("0x0000ABCD").
template <std::integral Number>
std::string Num(Number n) {
  return std::to_string(n);
}
std::string Hex(uint32_t value);

// One file of an area, opened for reading beside the programs that write it (deny-none
// sharing), with reads at offsets that never go past the file as it was opened.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // 0, else the system's status (kDosFileNotFound when there is no such file).
  Status Open(std::string_view path);
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return size_ >= 0; }
  int64_t Size() const { return size_; }  // -1 while not open
  // Fills as much of `out` as the file holds from `offset`; gives the bytes read (0 at
  // an offset outside the file or when the read fails).
  std::size_t ReadAt(int64_t offset, std::span<uint8_t> out);
  // True when all of `out` was read.
  bool ReadWholeAt(int64_t offset, std::span<uint8_t> out) {
    return ReadAt(offset, out) == out.size();
  }

 private:
  std::string path_;
  FileVar file_;
  int64_t size_ = -1;
};

// A file read whole for a check, up to a limit: a damaged or foreign file may be far
// longer than anything the format keeps, and is never taken into memory past it.
struct WholeFile {
  Status status = kDosFileNotFound;  // 0 when read (up to the limit), else why not
  int64_t size = -1;                 // the file's size, -1 when it could not be opened
  std::vector<uint8_t> bytes;        // its first bytes, at most the limit
  bool Read() const { return status == kStatusOk; }
  bool Cut() const { return size > static_cast<int64_t>(bytes.size()); }
};
WholeFile ReadWhole(std::string_view path, std::size_t limit);

}  // namespace check

}  // namespace hnote
