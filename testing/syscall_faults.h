// Fault injection and call counting through the platform's system-call table: make the
// Nth write fail with ENOSPC, the next open of a path fail with EACCES, writes short,
// and count stat-class calls, directory listings and the calls on given paths.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/syscalls.h"
#include "testing/wrapped_syscalls.h"

namespace hnote::testing {

// As `times`: every matching call from the nth on fails.
inline constexpr int kAlways = 1 << 30;

// Wraps every entry of the table in force for its lifetime (one at a time) and puts
// the previous table back at the end. Counting starts at construction.
class SyscallFaults {
 public:
  SyscallFaults();
  ~SyscallFaults();
  SyscallFaults(const SyscallFaults&) = delete;
  SyscallFaults& operator=(const SyscallFaults&) = delete;

  // Calls number nth .. nth+times-1 of `call`, counted from this request (1 = the next
  // one), fail with `err` and do nothing (a failing close still frees the descriptor,
  // as on Linux).
  void FailNth(Call call, int nth, int err, int times = 1);
  // As FailNth, counting only the calls on host paths that end in `suffix`. The suffix
  // is plain text: ".dat" covers every .dat file (rename: either name).
  void FailNthEndingWith(Call call, std::string_view suffix, int nth, int err, int times = 1);
  // The next `times` calls of `call` on `path` fail with `err`. A path without a leading
  // '/' matches any host path ending in "/" + path (rename: either name).
  void FailPath(Call call, std::string_view path, int err, int times = 1);
  // From now on every write passes at most `max_bytes` to the system (0: no limit).
  void ShortWrites(unsigned long max_bytes);

  int Count(Call call) const;
  // Calls of `call` on host paths that end in `suffix`, matched as by FailNthEndingWith.
  int CountEndingWith(Call call, std::string_view suffix) const;
  int StatCalls() const;  // stat and fstat
  int ListingCalls() const;
  void ResetCounts();

 private:
  enum class Match { kAny, kPath, kSuffix };
  struct Rule {
    Call call;
    Match match;
    std::string path;  // for kPath and kSuffix
    int nth;           // the matching call, counted from the request, that fails first
    int remaining;     // failures left
    int err;
    int seen = 0;  // matching calls since the request
  };
  struct PathCall {
    Call call;
    std::string path, other_path;
  };
  friend struct SyscallFaultsAccess;

  static bool Matches(const Rule& rule, const char* path, const char* other_path);
  bool ShouldFail(Call call, const char* path, const char* other_path, int* err);

  SyscallTable saved_;
  std::array<int, static_cast<size_t>(Call::kNumCalls)> counts_{};
  std::vector<PathCall> path_calls_;  // since the last reset, for CountEndingWith
  std::vector<Rule> rules_;
  unsigned long short_writes_ = 0;
};

}  // namespace hnote::testing
