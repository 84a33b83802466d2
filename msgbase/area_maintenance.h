// What `msgbase pack` and `msgbase repair` ask of a format. A format offers each by
// naming a function in its row of msgbase/formats.def, declared in
// <folder>/<folder>_pack.h and <folder>/<folder>_repair.h; a format that has none yet
// names NoPacker or NoRepairer, which refuse and say so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace hnote {

// The format has no packer or repairer yet: nothing was read or written.
inline constexpr Status kMaintenanceUnsupported = 1900;
// Repair found what it cannot mend without losing a message: nothing was written.
inline constexpr Status kMaintenanceRefused = 1901;

struct PackOptions {
  // Number the messages that stay 1, 2, ... and move
  // every last-read pointer and reply reference with them.
  bool renumber = false;
  // Called now and then with the messages done and the messages there are.
  std::function<void(int64_t done, int64_t total)> progress;
};

struct PackReport {
  int64_t kept = 0;     // messages in the packed base
  int64_t dropped = 0;  // deleted messages whose space was reclaimed
  int64_t bytes_before = 0, bytes_after = 0;
  // What was done, or why nothing was, one line each ("nothing to reclaim: ...").
  std::vector<std::string> notes;
  std::string failure;  // with a failing status: which file, which step
};

struct RepairReport {
  std::vector<std::string> changes;   // what was mended (or would be, on a dry run)
  std::vector<std::string> refusals;  // what cannot be mended without a loss
};

// Pack the area at a location (as MakeArea hands it to the format) under its lock.
using AreaPack = Status (*)(std::string_view location, const PackOptions& options,
                            PackReport& report);
// Mend what the format's check reports where that loses nothing; with dry_run only
// say what would change. kMaintenanceRefused (and nothing written) when anything
// cannot be mended.
using AreaRepair = Status (*)(std::string_view location, bool dry_run, RepairReport& report);

// Lines of a report told one by one, up to a number of each kind; the rest of that kind
// counted in one line, so that a badly damaged base still gives a report one can read.
class ToldLines {
 public:
  static constexpr std::size_t kOfAKind = 20;
  explicit ToldLines(std::vector<std::string>& lines) : lines_(lines) {}
  void Add(const std::string& line) {
    if (seen_++ < kOfAKind) lines_.push_back(line);
  }
  void Finish(const std::string& kind) {
    if (seen_ > kOfAKind)
      lines_.push_back("and " + std::to_string(seen_ - kOfAKind) + " more " + kind);
  }

 private:
  std::vector<std::string>& lines_;
  std::size_t seen_ = 0;
};

// The host path of an existing file, its name found in any letter case; empty when
// there is none.
std::string ExistingHostPath(std::string_view dos_path);

// The suffix of the new files a pack writes beside the old ones, until it moves them in.
inline constexpr std::string_view kPackNewSuffix = "-new";
// The name of the new file a pack writes beside `path`.
std::string PackNewPath(std::string_view path);

// Moves the new file that a pack wrote beside the file at `dos_path` in over it, under
// the old name in its own case; nothing to do where there is no new file. A finisher
// that finds another one moved it in first has nothing left to do either.
Status MoveInPackedFile(std::string_view dos_path);

// The entries of the formats that have no packer or repairer yet.
Status NoPacker(std::string_view location, const PackOptions& options, PackReport& report);
Status NoRepairer(std::string_view location, bool dry_run, RepairReport& report);

}  // namespace hnote
