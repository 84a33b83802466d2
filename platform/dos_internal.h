// Pieces the platform's own files share; nothing outside platform/ includes this.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/syscalls.h"

namespace hnote {

// Names match as on DOS: only A-Z and a-z have a case.
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The status of a call that just failed, with the system's account of it (errno, the
// call, the file) kept for whoever reports the failure.
inline Status CallFailed(const char* call, std::string_view host_path, ErrnoContext context) {
  const int err = errno;
  NoteSystemFailure(call, host_path, err);
  return FailureFromErrno(err, context);
}

// The open(2) access flags of a DOS open mode's access code (bits 0-2: read, write,
// read/write); false for any other code.
inline bool OpenFlagsOf(DosOpenMode mode, int* flags) {
  switch (mode & 0x07) {
    case 0:
      *flags = O_RDONLY;
      return true;
    case 1:
      *flags = O_WRONLY;
      return true;
    case 2:
      *flags = O_RDWR;
      return true;
    default:
      return false;
  }
}

// "Nul" in an existing directory is the null device, as on DOS.
inline constexpr const char* kNulDevicePath = "/dev/null";

struct DosFileAccess {
  // Hands an open descriptor to the file, closing what it held before.
  static void Attach(DosFile& file, int fd, std::string host_path) {
    DosFile fresh;
    fresh.fd_ = fd;
    fresh.path_ = std::move(host_path);
    file = std::move(fresh);
  }
  // Takes the descriptor away from the file without closing it.
  static int Release(DosFile& file) { return std::exchange(file.fd_, -1); }
};

// ResolvePath with what the last stat learnt, so callers need not stat again.
struct PathLookup {
  HostPath host;
  struct stat st {};        // valid when host.exists and not nul_device
  bool nul_device = false;  // the path named "Nul" in an existing directory
};

PathLookup LookUpPath(std::string_view dos_path, PathUse use);

// The directory part of a DOS path (with its separator, or a bare drive) and the last
// component after it.
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path);

// The directory part as SplitLast gives it, looked up ("" is the working directory).
PathLookup LookUpDirectory(std::string_view directory);

using Listing = std::shared_ptr<const DirectoryListing>;

// The entries of a host directory: the listing already taken under the
// ScopedListingCache in force, else a fresh one (kept when a scope is in force).
// Null with errno set when the directory cannot be listed.
Listing ListDirectory(const std::string& host_directory);

// The listing of a host directory that a ScopedListingCache in force keeps, or null:
// nothing is read.
Listing KeptListing(const std::string& host_directory);

// Called after every change this layer makes to a directory: no cached listing may
// outlast it.
void DirectoryChanged();

// The last component of a host path.
std::string_view BaseName(std::string_view host_path);

// DOS attributes of a directory entry from its name and its stat.
uint8_t AttributesOf(std::string_view name, const struct stat& st);

// The DOS packed local date-time of a file time, held to the range DOS can show.
uint32_t PackedTimeOf(time_t when);

// The calendar fields of a broken-down time; a leap second counts as 59.
DateTime DateTimeOf(const struct tm& local);

}  // namespace hnote
