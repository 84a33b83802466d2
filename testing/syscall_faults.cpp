#include "testing/syscall_faults.h"

#include <cerrno>
#include <stdexcept>

namespace hnote::testing {

namespace {
SyscallFaults* active = nullptr;
}  // namespace

struct SyscallFaultsAccess {
  // Counts the call and tells whether it must fail (errno then set).
  static bool Enter(Call call, const char* path, const char* other) {
    SyscallFaults& faults = *active;
    ++faults.counts_[static_cast<size_t>(call)];
    if (path != nullptr) {
      faults.path_calls_.push_back({call, path, other != nullptr ? other : ""});
    }
    int err = 0;
    if (faults.ShouldFail(call, path, other, &err)) {
      errno = err;
      return true;
    }
    return false;
  }
  static const SyscallTable& Below() { return active->saved_; }
  static unsigned long WriteSize(unsigned long count) {
    const unsigned long limit = active->short_writes_;
    return limit != 0 && count > limit ? limit : count;
  }
  static void Wrote(long) {}
};

namespace {

bool PathMatches(const std::string& wanted, const char* path) {
  if (path == nullptr) return false;
  std::string_view actual(path);
  if (!wanted.empty() && wanted[0] == '/') return actual == wanted;
  return actual.size() > wanted.size() && actual.substr(actual.size() - wanted.size()) == wanted &&
         actual[actual.size() - wanted.size() - 1] == '/';
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWith(const char* path, std::string_view suffix) {
  return path != nullptr && EndsWith(std::string_view(path), suffix);
}

}  // namespace

SyscallFaults::SyscallFaults() : saved_(Syscalls()) {
  if (active != nullptr) throw std::logic_error("one SyscallFaults at a time");
  active = this;
  Syscalls() = WrappedSyscalls<SyscallFaultsAccess>();
}

SyscallFaults::~SyscallFaults() {
  Syscalls() = saved_;
  active = nullptr;
}

void SyscallFaults::FailNth(Call call, int nth, int err, int times) {
  rules_.push_back({call, Match::kAny, {}, nth, times, err});
}

void SyscallFaults::FailNthEndingWith(Call call, std::string_view suffix, int nth, int err,
                                      int times) {
  rules_.push_back({call, Match::kSuffix, std::string(suffix), nth, times, err});
}

void SyscallFaults::FailPath(Call call, std::string_view path, int err, int times) {
  rules_.push_back({call, Match::kPath, std::string(path), 1, times, err});
}

void SyscallFaults::ShortWrites(unsigned long max_bytes) { short_writes_ = max_bytes; }

int SyscallFaults::Count(Call call) const { return counts_[static_cast<size_t>(call)]; }

int SyscallFaults::CountEndingWith(Call call, std::string_view suffix) const {
  int count = 0;
  for (const PathCall& made : path_calls_) {
    if (made.call == call && (EndsWith(made.path, suffix) || EndsWith(made.other_path, suffix))) {
      ++count;
    }
  }
  return count;
}

int SyscallFaults::StatCalls() const { return Count(Call::kStat) + Count(Call::kFstat); }

int SyscallFaults::ListingCalls() const { return Count(Call::kListDirectory); }

// Rules count their own calls from their request, so pending ones keep their place.
void SyscallFaults::ResetCounts() {
  counts_.fill(0);
  path_calls_.clear();
}

bool SyscallFaults::Matches(const Rule& rule, const char* path, const char* other_path) {
  switch (rule.match) {
    case Match::kAny:
      return true;
    case Match::kPath:
      return PathMatches(rule.path, path) || PathMatches(rule.path, other_path);
    case Match::kSuffix:
      return EndsWith(path, rule.path) || EndsWith(other_path, rule.path);
  }
  return false;
}

bool SyscallFaults::ShouldFail(Call call, const char* path, const char* other_path, int* err) {
  bool fail = false;
  // Every matching rule sees the call, whichever of them fails it.
  for (Rule& rule : rules_) {
    if (rule.call != call || !Matches(rule, path, other_path)) continue;
    ++rule.seen;
    if (!fail && rule.remaining > 0 && rule.seen >= rule.nth) {
      --rule.remaining;
      *err = rule.err;
      fail = true;
    }
  }
  return fail;
}

}  // namespace hnote::testing
