// Fault injection and call counting through the platform's system-call table: make the
// Nth write fail with ENOSPC, the next open of a path fail with EACCES, writes short,
// and count stat-class calls and directory listings.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/syscalls.h"

namespace hnote::testing {

enum class Call {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kLseek,
  kFtruncate,
  kFstat,
  kStat,
  kFcntlLock,
  kFsync,
  kFutimens,
  kUnlink,
  kRename,
  kMkdir,
  kListDirectory,
  kCurrentDirectory,
  kIsTerminal,
  kCount_,
};

// Wraps every entry of the table in force for its lifetime (one at a time) and puts
// the previous table back at the end. Counting starts at construction.
class SyscallFaults {
 public:
  SyscallFaults();
  ~SyscallFaults();
  SyscallFaults(const SyscallFaults&) = delete;
  SyscallFaults& operator=(const SyscallFaults&) = delete;

  // Calls number nth .. nth+times-1 of `call`, counted from this request (1 = the next
  // one), fail with `err` and do nothing.
  void FailNth(Call call, int nth, int err, int times = 1);
  // The next `times` calls of `call` on `path` fail with `err`. A path without a leading
  // '/' matches any host path ending in "/" + path (rename: either name).
  void FailPath(Call call, std::string_view path, int err, int times = 1);
  // From now on every write passes at most `max_bytes` to the system (0: no limit).
  void ShortWrites(unsigned long max_bytes);

  int Count(Call call) const;
  int StatCalls() const;  // stat and fstat
  int ListingCalls() const;
  void ResetCounts();

 private:
  struct Rule {
    Call call;
    int first;      // call number at which failing starts
    int remaining;  // failures left
    int err;
    std::string path;  // empty: any path
  };
  friend struct SyscallFaultsAccess;

  bool ShouldFail(Call call, const char* path, const char* other_path, int* err);

  SyscallTable saved_;
  std::array<int, static_cast<size_t>(Call::kCount_)> counts_{};
  std::vector<Rule> rules_;
  unsigned long short_writes_ = 0;
};

}  // namespace hnote::testing
