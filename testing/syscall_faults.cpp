/*
 * Puts wrappers into the platform's system-call table that count each call, then either fail it
 * with a chosen errno or pass it on to the table that was in force before. The wrappers are plain
 * functions without an object argument, so they find the current SyscallFaults through the pointer
 * `active`; that is why only one may exist at a time. Each wrapper first goes through Enter, which
 * records the call and then asks ShouldFail to try the requested rules, so failed calls are
 * counted too.
 */
#include "testing/syscall_faults.h"

#include <cerrno>
#include <stdexcept>

namespace hnote::testing {

namespace {
// Set from construction to destruction; the wrappers use it without a null check.
SyscallFaults* active = nullptr;
}  // namespace

struct SyscallFaultsAccess {
  // Counts the call and tells whether it must fail (errno then set).
  static bool Enter(Call call, const char* path = nullptr, const char* other = nullptr) {
    SyscallFaults& faults = *active;
    ++faults.counts_[static_cast<size_t>(call)];
    // Calls on a bare descriptor add to the counts but leave no path entry, so CountEndingWith
    // does not see them.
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
  // The table saved at construction, which need not be the real one if something else had replaced
  // entries earlier.
  static const SyscallTable& Real() { return active->saved_; }
  static unsigned long ShortWrites() { return active->short_writes_; }
};

namespace {

using A = SyscallFaultsAccess;

int Open(const char* path, int flags, unsigned mode) {
  return A::Enter(Call::kOpen, path) ? -1 : A::Real().open(path, flags, mode);
}
int Close(int fd) {
  // Linux frees the descriptor even when close fails, and so does the fault.
  bool fail = A::Enter(Call::kClose);
  // The real close may change errno, so the injected value is kept aside and put back afterwards.
  int err = errno;
  int rc = A::Real().close(fd);
  if (!fail) return rc;
  errno = err;
  return -1;
}
long Read(int fd, void* buffer, unsigned long count) {
  return A::Enter(Call::kRead) ? -1 : A::Real().read(fd, buffer, count);
}
long Write(int fd, const void* buffer, unsigned long count) {
  if (A::Enter(Call::kWrite)) return -1;
  // With a limit of 4, a write of 10 bytes passes on 4 and returns at most 4, so the caller has to
  // write the rest itself.
  unsigned long limit = A::ShortWrites();
  if (limit != 0 && count > limit) count = limit;
  return A::Real().write(fd, buffer, count);
}
int64_t Lseek(int fd, int64_t offset, int whence) {
  return A::Enter(Call::kLseek) ? -1 : A::Real().lseek(fd, offset, whence);
}
int Ftruncate(int fd, int64_t length) {
  return A::Enter(Call::kFtruncate) ? -1 : A::Real().ftruncate(fd, length);
}
int Fstat(int fd, struct stat* st) { return A::Enter(Call::kFstat) ? -1 : A::Real().fstat(fd, st); }
int Stat(const char* path, struct stat* st) {
  return A::Enter(Call::kStat, path) ? -1 : A::Real().stat(path, st);
}
int FcntlLock(int fd, int command, struct flock* lock) {
  return A::Enter(Call::kFcntlLock) ? -1 : A::Real().fcntl_lock(fd, command, lock);
}
int Fsync(int fd) { return A::Enter(Call::kFsync) ? -1 : A::Real().fsync(fd); }
int Futimens(int fd, const struct timespec* times) {
  return A::Enter(Call::kFutimens) ? -1 : A::Real().futimens(fd, times);
}
int Unlink(const char* path) { return A::Enter(Call::kUnlink, path) ? -1 : A::Real().unlink(path); }
int Rename(const char* from, const char* to) {
  return A::Enter(Call::kRename, from, to) ? -1 : A::Real().rename_noreplace(from, to);
}
int Mkdir(const char* path, unsigned mode) {
  return A::Enter(Call::kMkdir, path) ? -1 : A::Real().mkdir(path, mode);
}
// An injected failure returns before `each` has been called for a single entry.
int ReadDirectory(const char* path,
                  const std::function<bool(std::string_view name, EntryKind kind)>& each) {
  return A::Enter(Call::kListDirectory, path) ? -1 : A::Real().read_directory(path, each);
}
int CurrentDirectory(std::string* path) {
  return A::Enter(Call::kCurrentDirectory) ? -1 : A::Real().current_directory(path);
}
// An injected failure answers 0, meaning no terminal, rather than -1.
int IsTerminal(int fd) { return A::Enter(Call::kIsTerminal) ? 0 : A::Real().is_terminal(fd); }
int Linkat(int old_directory, const char* old_path, int new_directory, const char* new_path,
           int flags) {
  // Both names are handed over, so a rule or count by path matches on either.
  return A::Enter(Call::kLinkat, new_path, old_path)
             ? -1
             : A::Real().linkat(old_directory, old_path, new_directory, new_path, flags);
}

// An absolute `wanted` must equal the path. A relative one must follow a '/': "a/b.dat" matches
// "/tmp/a/b.dat" but not "/tmp/xa/b.dat". The strict size comparison keeps the index of that '/'
// from going below zero.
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

// Takes the null that calls without a path, or without a second name, pass along.
bool EndsWith(const char* path, std::string_view suffix) {
  return path != nullptr && EndsWith(std::string_view(path), suffix);
}

}  // namespace

// The table is copied before anything is replaced. A second object throws before it touches
// `active` or the table, and its destructor does not run, so the first one stays in force.
SyscallFaults::SyscallFaults() : saved_(Syscalls()) {
  if (active != nullptr) throw std::logic_error("one SyscallFaults at a time");
  active = this;
  // terminal_columns is neither counted nor failed: it comes directly from the real table.
  Syscalls() = SyscallTable{
      .open = Open,
      .close = Close,
      .read = Read,
      .write = Write,
      .lseek = Lseek,
      .ftruncate = Ftruncate,
      .fstat = Fstat,
      .stat = Stat,
      .fcntl_lock = FcntlLock,
      .fsync = Fsync,
      .futimens = Futimens,
      .unlink = Unlink,
      .rename_noreplace = Rename,
      .mkdir = Mkdir,
      .read_directory = ReadDirectory,
      .current_directory = CurrentDirectory,
      .is_terminal = IsTerminal,
      .linkat = Linkat,
      .terminal_columns = RealSyscalls().terminal_columns,
  };
}

SyscallFaults::~SyscallFaults() {
  // The table goes back first, so no wrapper is in force once `active` is null.
  Syscalls() = saved_;
  active = nullptr;
}

// For example, nth 3 with times 2 lets two calls through, fails the third and fourth, and lets the
// fifth through.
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
    // A rename whose two names both end in the suffix counts once.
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

// When several rules apply to one call, the one requested first supplies the errno.
bool SyscallFaults::ShouldFail(Call call, const char* path, const char* other_path, int* err) {
  bool fail = false;
  // Every matching rule sees the call, whichever of them fails it.
  for (Rule& rule : rules_) {
    if (rule.call != call || !Matches(rule, path, other_path)) continue;
    ++rule.seen;
    // A rule that is due while another fails the call keeps its failure for later. Two rules with
    // nth 1 and times 1 fail calls 1 and 2: on call 2 the second has seen 2, which is still at
    // least nth, and has 1 remaining.
    if (!fail && rule.remaining > 0 && rule.seen >= rule.nth) {
      --rule.remaining;
      *err = rule.err;
      fail = true;
    }
  }
  return fail;
}

}  // namespace hnote::testing
