#include "platform/syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace hnote {
namespace {

int RealOpen(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
int RealClose(int fd) { return ::close(fd); }
long RealRead(int fd, void* buffer, unsigned long count) { return ::read(fd, buffer, count); }
long RealWrite(int fd, const void* buffer, unsigned long count) {
  return ::write(fd, buffer, count);
}
int64_t RealLseek(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }
int RealFtruncate(int fd, int64_t length) { return ::ftruncate(fd, length); }
int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int RealStat(const char* path, struct stat* st) { return ::stat(path, st); }
int RealFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int RealFsync(int fd) { return ::fsync(fd); }
int RealFutimens(int fd, const struct timespec* times) { return ::futimens(fd, times); }
int RealUnlink(const char* path) { return ::unlink(path); }

int RealRenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  // Some file systems lack RENAME_NOREPLACE; a hard link fails on an existing target
  // just as atomically (files only: directories cannot be linked).
  if (::link(from, to) != 0) {
    // A file system that cannot link either: report the rename as unsupported, as
    // renameat2 did; every other error (EEXIST, EACCES, ENOSPC ...) stands as it is.
    if (errno == EPERM) errno = EINVAL;
    return -1;
  }
  if (::unlink(from) != 0) {
    int err = errno;
    ::unlink(to);
    errno = err;
    return -1;
  }
  return 0;
}

int RealMkdir(const char* path, unsigned mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }

EntryKind KindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_UNKNOWN:
    case DT_LNK:  // the target's kind counts, as stat gives it
      return EntryKind::kUnknown;
    default:
      return EntryKind::kOther;
  }
}

// The records of a directory as getdents64 gives them: read in large blocks, so that
// a directory of thousands of message files costs a few calls and no call per name.
int RealReadDirectory(const char* path,
                      const std::function<bool(std::string_view name, EntryKind kind)>& each) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr std::size_t kBlock = 64 * 1024;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);
  int err = 0;
  bool more = true;
  while (more) {
    const ssize_t got = ::getdents64(fd, block.get(), kBlock);
    if (got <= 0) {
      if (got < 0) err = errno;
      break;
    }
    const auto size = static_cast<std::size_t>(got);
    for (std::size_t at = 0; more && at + kNameAt < size;) {
      struct dirent64 record;
      std::memcpy(&record, block.get() + at, kNameAt);  // the fixed part, aligned or not
      if (record.d_reclen <= kNameAt || record.d_reclen > size - at) {
        err = EIO;  // a record that does not fit its block: nothing past it is trusted
        break;
      }
      const char* name_at = block.get() + at + kNameAt;
      const std::string_view name(name_at, ::strnlen(name_at, record.d_reclen - kNameAt));
      at += record.d_reclen;
      if (name == "." || name == "..") continue;
      more = each(name, KindOf(record.d_type));
    }
    if (err != 0) break;
  }
  ::close(fd);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int RealCurrentDirectory(std::string* path) {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return -1;
  *path = buffer;
  return 0;
}

int RealIsTerminal(int fd) { return ::isatty(fd); }

int RealTerminalColumns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int RealLinkat(int old_directory, const char* old_path, int new_directory, const char* new_path,
               int flags) {
  return ::linkat(old_directory, old_path, new_directory, new_path, flags);
}

}  // namespace

const SyscallTable& RealSyscalls() {
  static const SyscallTable table = {
      .open = RealOpen,
      .close = RealClose,
      .read = RealRead,
      .write = RealWrite,
      .lseek = RealLseek,
      .ftruncate = RealFtruncate,
      .fstat = RealFstat,
      .stat = RealStat,
      .fcntl_lock = RealFcntlLock,
      .fsync = RealFsync,
      .futimens = RealFutimens,
      .unlink = RealUnlink,
      .rename_noreplace = RealRenameNoReplace,
      .mkdir = RealMkdir,
      .read_directory = RealReadDirectory,
      .current_directory = RealCurrentDirectory,
      .is_terminal = RealIsTerminal,
      .linkat = RealLinkat,
      .terminal_columns = RealTerminalColumns,
  };
  return table;
}

SyscallTable& Syscalls() {
  static SyscallTable table = RealSyscalls();
  return table;
}

}  // namespace hnote
