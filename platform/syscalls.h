// Every system call of the platform layer goes through this one table, so that a
// test can make the Nth write fail with ENOSPC or an open fail with EACCES and check
// that nothing is lost or reported as success.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/directory_listing.h"

struct stat;
struct flock;
struct timespec;

namespace hnote {

struct SyscallTable {
  int (*open)(const char* path, int flags, unsigned mode);
  int (*close)(int fd);
  long (*read)(int fd, void* buffer, unsigned long count);
  long (*write)(int fd, const void* buffer, unsigned long count);
  int64_t (*lseek)(int fd, int64_t offset, int whence);
  int (*ftruncate)(int fd, int64_t length);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*fsync)(int fd);
  int (*futimens)(int fd, const struct timespec* times);
  int (*unlink)(const char* path);
  int (*rename_noreplace)(const char* from, const char* to);
  int (*mkdir)(const char* path, unsigned mode);
  // Reads the entries of a directory ("." and ".." left out) and hands each to `each`,
  // in the directory's order, until it returns false; -1 with errno on failure (after
  // which the entries handed over are not all there are).
  int (*read_directory)(const char* path,
                        const std::function<bool(std::string_view name, EntryKind kind)>& each);
  // The process's working directory; -1 with errno on failure.
  int (*current_directory)(std::string* path);
  // 1 when the descriptor is a terminal, else 0.
  int (*is_terminal)(int fd);
  // linkat(2): gives a file another name, never replacing one (EEXIST when taken).
  int (*linkat)(int old_directory, const char* old_path, int new_directory, const char* new_path,
                int flags);
  // The width of the terminal on the descriptor in columns; 0 when it is no terminal
  // or does not say.
  int (*terminal_columns)(int fd);
};

// The table in force. Tests may replace entries; ScopedSyscalls puts them back.
SyscallTable& Syscalls();

// The real system calls.
const SyscallTable& RealSyscalls();

// Restores the whole table when it goes out of scope.
class ScopedSyscalls {
 public:
  ScopedSyscalls() : saved_(Syscalls()) {}
  ~ScopedSyscalls() { Syscalls() = saved_; }
  ScopedSyscalls(const ScopedSyscalls&) = delete;
  ScopedSyscalls& operator=(const ScopedSyscalls&) = delete;

 private:
  SyscallTable saved_;
};

}  // namespace hnote
