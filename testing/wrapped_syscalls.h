// Builds a system-call table whose every entry first tells a watcher of the call (which
// counts it and may fail it) and then passes it to the table underneath. The fault
// injection of the tests and the counted calls of the benchmarks both stand on it, so
// an entry added to the platform's table is wrapped in one place. Needs no test
// framework: the benchmarks link it too.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/syscalls.h"

namespace hnote::testing {

// The wrapped entries (terminal_columns is passed through unwatched).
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
  kLinkat,  // its path is the new name, the other path the old one
  kNumCalls,
};

// What WrappedSyscalls asks of a watcher W, all static:
//   bool W::Enter(Call, const char* path, const char* other_path): sees the call (paths
//     null where the call has none); true fails it with the errno it set.
//   const SyscallTable& W::Below(): the table the calls that pass go to.
//   unsigned long W::WriteSize(unsigned long count): how much of a write to pass on.
//   void W::Wrote(long result): what the write below returned.
template <typename W>
SyscallTable WrappedSyscalls() {
  struct Entries {
    static int Open(const char* path, int flags, unsigned mode) {
      return W::Enter(Call::kOpen, path, nullptr) ? -1 : W::Below().open(path, flags, mode);
    }
    static int Close(int fd) {
      // Linux frees the descriptor even when close fails, and so does a failed call.
      const bool fail = W::Enter(Call::kClose, nullptr, nullptr);
      const int err = errno;
      const int rc = W::Below().close(fd);
      if (!fail) return rc;
      errno = err;
      return -1;
    }
    static long Read(int fd, void* buffer, unsigned long count) {
      return W::Enter(Call::kRead, nullptr, nullptr) ? -1 : W::Below().read(fd, buffer, count);
    }
    static long Write(int fd, const void* buffer, unsigned long count) {
      if (W::Enter(Call::kWrite, nullptr, nullptr)) return -1;
      const long done = W::Below().write(fd, buffer, W::WriteSize(count));
      W::Wrote(done);
      return done;
    }
    static int64_t Lseek(int fd, int64_t offset, int whence) {
      return W::Enter(Call::kLseek, nullptr, nullptr) ? -1 : W::Below().lseek(fd, offset, whence);
    }
    static int Ftruncate(int fd, int64_t length) {
      return W::Enter(Call::kFtruncate, nullptr, nullptr) ? -1 : W::Below().ftruncate(fd, length);
    }
    static int Fstat(int fd, struct stat* st) {
      return W::Enter(Call::kFstat, nullptr, nullptr) ? -1 : W::Below().fstat(fd, st);
    }
    static int Stat(const char* path, struct stat* st) {
      return W::Enter(Call::kStat, path, nullptr) ? -1 : W::Below().stat(path, st);
    }
    static int FcntlLock(int fd, int command, struct flock* lock) {
      return W::Enter(Call::kFcntlLock, nullptr, nullptr)
                 ? -1
                 : W::Below().fcntl_lock(fd, command, lock);
    }
    static int Fsync(int fd) {
      return W::Enter(Call::kFsync, nullptr, nullptr) ? -1 : W::Below().fsync(fd);
    }
    static int Futimens(int fd, const struct timespec* times) {
      return W::Enter(Call::kFutimens, nullptr, nullptr) ? -1 : W::Below().futimens(fd, times);
    }
    static int Unlink(const char* path) {
      return W::Enter(Call::kUnlink, path, nullptr) ? -1 : W::Below().unlink(path);
    }
    static int Rename(const char* from, const char* to) {
      return W::Enter(Call::kRename, from, to) ? -1 : W::Below().rename_noreplace(from, to);
    }
    static int Mkdir(const char* path, unsigned mode) {
      return W::Enter(Call::kMkdir, path, nullptr) ? -1 : W::Below().mkdir(path, mode);
    }
    static int ReadDirectory(const char* path,
                             const std::function<bool(std::string_view, EntryKind)>& each) {
      return W::Enter(Call::kListDirectory, path, nullptr) ? -1
                                                           : W::Below().read_directory(path, each);
    }
    static int CurrentDirectory(std::string* path) {
      return W::Enter(Call::kCurrentDirectory, nullptr, nullptr)
                 ? -1
                 : W::Below().current_directory(path);
    }
    // A failed terminal question reads as "no terminal", as isatty's 0.
    static int IsTerminal(int fd) {
      return W::Enter(Call::kIsTerminal, nullptr, nullptr) ? 0 : W::Below().is_terminal(fd);
    }
    static int Linkat(int old_directory, const char* old_path, int new_directory,
                      const char* new_path, int flags) {
      return W::Enter(Call::kLinkat, new_path, old_path)
                 ? -1
                 : W::Below().linkat(old_directory, old_path, new_directory, new_path, flags);
    }
  };
  return SyscallTable{
      .open = Entries::Open,
      .close = Entries::Close,
      .read = Entries::Read,
      .write = Entries::Write,
      .lseek = Entries::Lseek,
      .ftruncate = Entries::Ftruncate,
      .fstat = Entries::Fstat,
      .stat = Entries::Stat,
      .fcntl_lock = Entries::FcntlLock,
      .fsync = Entries::Fsync,
      .futimens = Entries::Futimens,
      .unlink = Entries::Unlink,
      .rename_noreplace = Entries::Rename,
      .mkdir = Entries::Mkdir,
      .read_directory = Entries::ReadDirectory,
      .current_directory = Entries::CurrentDirectory,
      .is_terminal = Entries::IsTerminal,
      .linkat = Entries::Linkat,
      .terminal_columns = W::Below().terminal_columns,
  };
}

}  // namespace hnote::testing
