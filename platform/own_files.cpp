#include "platform/own_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/syscalls.h"

namespace hnote {

namespace {

std::string Reason(std::string_view call, const std::string& path, int error) {
  return std::string(call) + " " + path + ": " + std::strerror(error);
}

// Writes all of the bytes, taking up after a short write; errno set when it fails.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long wrote = Syscalls().write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

OwnFileRead ReadOwnFile(const std::string& path, std::size_t max_size) {
  OwnFileRead read;
  const int fd = Syscalls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    read.missing = errno == ENOENT;
    read.problem = Reason("open", path, errno);
    return read;
  }
  char buffer[8192];
  for (;;) {
    const long got = Syscalls().read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read.problem = Reason("read", path, errno);
      break;
    }
    if (got == 0) break;
    read.content.append(buffer, static_cast<std::size_t>(got));
    if (read.content.size() > max_size) {
      read.problem = "read " + path + ": it is larger than " + std::to_string(max_size) + " bytes";
      break;
    }
  }
  Syscalls().close(fd);
  if (!read.problem.empty()) read.content.clear();
  return read;
}

std::string AppendLocked(const std::string& path, std::string_view text) {
  const int fd = Syscalls().open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Reason("open", path, errno);
  std::string problem;
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    problem = Reason("lock", path, errno);
  } else if (!WriteAll(fd, text)) {
    problem = Reason("write", path, errno);
  }
  // Closing drops the lock; the close of an appended file reports a failed write too.
  if (Syscalls().close(fd) != 0 && problem.empty()) problem = Reason("close", path, errno);
  return problem;
}

std::string ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  // A name of its own in the same directory, so that the rename stays on one file system.
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    temp = path + suffix + ".new";
    fd = Syscalls().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) return Reason("create", temp, errno);
  }
  if (fd < 0) return Reason("create", temp, EEXIST);
  std::string problem;
  // The file it replaces keeps its owner and group, so that a server running as
  // another user still reads it after root changed it.
  struct stat old {};
  if (Syscalls().stat(path.c_str(), &old) == 0 &&
      (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    problem = Reason("chown", temp, errno);
  }
  // The umask may have taken bits away, and a looser mode must not be left on the file.
  if (problem.empty() && ::fchmod(fd, mode & 0777) != 0) problem = Reason("chmod", temp, errno);
  if (problem.empty() && !WriteAll(fd, content)) problem = Reason("write", temp, errno);
  if (problem.empty() && Syscalls().fsync(fd) != 0) problem = Reason("fsync", temp, errno);
  if (Syscalls().close(fd) != 0 && problem.empty()) problem = Reason("close", temp, errno);
  if (problem.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
    problem = Reason("rename " + temp + " to", path, errno);
  }
  if (!problem.empty()) Syscalls().unlink(temp.c_str());
  return problem;
}

DirectoryLock::DirectoryLock(const std::string& file_path) {
  const std::size_t slash = file_path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : file_path.substr(0, slash);
  fd_ = Syscalls().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd_ < 0) {
    problem_ = Reason("open", directory, errno);
    return;
  }
  int locked;
  while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    problem_ = Reason("lock", directory, errno);
    Syscalls().close(fd_);
    fd_ = -1;
  }
}

DirectoryLock::~DirectoryLock() {
  // Closing drops the lock.
  if (fd_ >= 0) Syscalls().close(fd_);
}

std::optional<unsigned> PermissionBits(const std::string& path) {
  struct stat st {};
  if (Syscalls().stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode) & 07777;
}

std::optional<std::string> ReadHiddenLine(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the return still moves to the next line
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return std::nullopt;
  std::string line;
  bool ended = false;
  for (;;) {
    char c;
    const long got = Syscalls().read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = line.empty();
      break;
    }
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  if (ended) return std::nullopt;
  return line;
}

}  // namespace hnote
