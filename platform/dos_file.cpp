/*
 * Provides DOS-style file operations on top of POSIX calls made through the Syscalls table. A path
 * goes through LookUpPath, which gives the host path and tells whether it exists, is a directory
 * or is the null device; a descriptor opened from it is attached to a DosFile, which owns it until
 * DosClose or the destructor. Operations on a DosFile first check that it is open and give
 * kFileNotOpen if not. Failed calls are mostly handed to CallFailed, which turns errno into a
 * status.
 */
#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

#include "platform/dos_clock.h"
#include "platform/dos_internal.h"
#include "platform/dos_path.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

// Deny-write opens hold this byte, far beyond any data the system writes.
constexpr int64_t kDenyWriteSentinel = 0x7FFF00000000;
// Reads and writes go to the kernel in pieces it takes whole.
constexpr uint32_t kMaxChunk = 1u << 30;
constexpr int kUniqueNameAttempts = 64;

// Retries an interrupted open and otherwise returns -1 with errno set for the caller to translate.
// O_CLOEXEC keeps the descriptor out of programs started later, where an inherited copy would keep
// the open file, and a lock held through it, alive after DosClose.
int OpenPath(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = Syscalls().open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseQuietly(int fd) {
  int saved = errno;
  Syscalls().close(fd);
  errno = saved;
}

// One attempt at an open-file-description lock, owned by this open file and not by the
// process, so closing another descriptor of the same file leaves it in place.
Status SetLock(int fd, std::string_view host_path, short type, int64_t offset, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  // The kernel rejects an open-file-description lock whose l_pid is not 0.
  lock.l_pid = 0;
  if (Syscalls().fcntl_lock(fd, F_OFD_SETLK, &lock) == 0) return kStatusOk;
  if (errno == EAGAIN || errno == EACCES) return kDosLockViolation;
  // No lock support: 1, as DOS without sharing.
  return CallFailed("lock", host_path, ErrnoContext::kOther);
}

// A write lock needs write access; a file open for reading takes a read lock, which
// still keeps out every writer's lock.
Status LockForAccess(int fd, std::string_view host_path, int64_t offset, int64_t length) {
  Status status = SetLock(fd, host_path, F_WRLCK, offset, length);
  if (status == kDosInvalidHandle) status = SetLock(fd, host_path, F_RDLCK, offset, length);
  return status;
}

// A region the lock calls can name: not negative, and not reaching past the largest offset.
bool ValidRegion(int64_t offset, int64_t length) {
  // The sign of length is tested first so that the subtraction cannot overflow, and subtracting
  // avoids a sum that could. The largest offset with length 1 fails, since it is greater than that
  // maximum less 1.
  return offset >= 0 && length >= 0 && offset <= std::numeric_limits<int64_t>::max() - length;
}

}  // namespace

DosFile::~DosFile() {
  if (fd_ >= 0) Syscalls().close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) Syscalls().close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Status DosOpen(std::string_view path, DosOpenMode mode, DosFile* file) {
  int flags;
  if (!OpenFlagsOf(mode, &flags)) return kDosInvalidAccess;
  PathLookup found = LookUpPath(path, PathUse::kExisting);
  if (found.host.status != kStatusOk) return found.host.status;
  if (found.host.directory) return kDosAccessDenied;
  int fd = OpenPath(found.host.path, flags, 0);
  if (fd < 0) return CallFailed("open", found.host.path, ErrnoContext::kPathLast);

  // For 0x22 the shift gives 2, deny write; for 0x42 it gives 4, deny none. The mask drops bit 7,
  // which is no part of the sharing field.
  int sharing = (mode >> 4) & 0x07;
  bool denies_write = sharing == 1 || sharing == 2;  // deny all, deny write
  if (denies_write && !found.nul_device) {
    Status lock = LockForAccess(fd, found.host.path, kDenyWriteSentinel, 1);
    if (lock == kDosLockViolation) lock = kDosAccessDenied;  // another deny-write open holds it
    // kDosInvalidFunction means the file system has no locks: the open then succeeds without
    // keeping others out. After any other failure the descriptor is closed here, since no DosFile
    // owns it yet.
    if (lock != kStatusOk && lock != kDosInvalidFunction) {
      CloseQuietly(fd);
      return lock;
    }
  }
  DosFileAccess::Attach(*file, fd, std::move(found.host.path));
  return kStatusOk;
}

Status DosCreate(std::string_view path, DosFile* file) {
  PathLookup found = LookUpPath(path, PathUse::kCreate);
  if (found.host.status != kStatusOk) return found.host.status;
  if (found.host.directory) return kDosAccessDenied;
  int fd = OpenPath(found.host.path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!found.host.exists) DirectoryChanged();  // a new name; truncating changes no listing
  // With O_CREAT a missing last name is no error, so ENOENT points to the directory and must give
  // 3 and not 2; hence kPathDirectory here and kPathLast in DosOpen.
  if (fd < 0) return CallFailed("create", found.host.path, ErrnoContext::kPathDirectory);
  DosFileAccess::Attach(*file, fd, std::move(found.host.path));
  return kStatusOk;
}

// Keeps reading until count bytes have come or the file ends, so a short read by the kernel does
// not become a short count for the caller. *got, when given, is set on every path: 0 when the file
// is not open, and after an error the bytes read before it.
Status DosRead(DosFile& file, void* buffer, uint32_t count, uint32_t* got) {
  uint32_t total = 0;
  Status status = kStatusOk;
  if (!file.IsOpen()) {
    status = kFileNotOpen;
  } else {
    auto* bytes = static_cast<char*>(buffer);
    while (total < count) {
      uint32_t want = std::min(count - total, kMaxChunk);
      long n = Syscalls().read(file.Descriptor(), bytes + total, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = CallFailed("read", file.HostPath(), ErrnoContext::kRead);
        break;
      }
      if (n == 0) break;  // end of file: a short count, not an error
      total += static_cast<uint32_t>(n);
    }
  }
  if (got != nullptr) *got = total;
  return status;
}

Status DosWrite(DosFile& file, const void* buffer, uint32_t count) {
  if (!file.IsOpen()) return kFileNotOpen;
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    // Linux moves a little under 2 GiB at most in one call and would take a larger request only in
    // part, which the test below treats as a full disk. A count of 3 GiB goes out as three pieces
    // of 1 GiB.
    uint32_t want = std::min(count - done, kMaxChunk);
    long n = Syscalls().write(file.Descriptor(), bytes + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CallFailed("write", file.HostPath(), ErrnoContext::kWrite);
    }
    // A file takes all it is given unless the disk is full.
    if (static_cast<unsigned long>(n) < want) {
      NoteSystemFailure("write", file.HostPath(), ENOSPC);
      return kDiskWriteError;
    }
    done += want;
  }
  return kStatusOk;
}

Status DosSeek(DosFile& file, int64_t offset, SeekOrigin origin, int64_t* position) {
  if (!file.IsOpen()) return kFileNotOpen;
  int whence = origin == SeekOrigin::kStart     ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  int64_t at = Syscalls().lseek(file.Descriptor(), offset, whence);
  if (at < 0) return CallFailed("seek", file.HostPath(), ErrnoContext::kOther);
  if (position != nullptr) *position = at;
  return kStatusOk;
}

Status DosTruncate(DosFile& file) {
  if (!file.IsOpen()) return kFileNotOpen;
  // Seeking by 0 from the current position only reports it. If that is past the end, ftruncate
  // lengthens the file to it with zeros.
  int64_t at = Syscalls().lseek(file.Descriptor(), 0, SEEK_CUR);
  if (at < 0) return CallFailed("seek", file.HostPath(), ErrnoContext::kOther);
  int rc;
  do {
    rc = Syscalls().ftruncate(file.Descriptor(), at);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? kStatusOk : CallFailed("truncate", file.HostPath(), ErrnoContext::kWrite);
}

Status DosClose(DosFile& file) {
  if (!file.IsOpen()) return kFileNotOpen;
  // Linux frees the descriptor even when close reports an error, so never retry it.
  const std::string path = file.HostPath();
  // Gives up the descriptor before closing it, so the destructor cannot close the same number
  // again when another file may have it. The path is copied first because the error text still
  // needs it.
  int fd = DosFileAccess::Release(file);
  if (Syscalls().close(fd) != 0 && errno != EINTR) {
    return CallFailed("close", path, ErrnoContext::kOther);
  }
  return kStatusOk;
}

Status DosFileSize(DosFile& file, int64_t* size) {
  if (!file.IsOpen()) return kFileNotOpen;
  struct stat st {};
  if (Syscalls().fstat(file.Descriptor(), &st) != 0) {
    return CallFailed("stat", file.HostPath(), ErrnoContext::kOther);
  }
  *size = st.st_size;
  return kStatusOk;
}

// Dates outside the packed range are held at its ends, because the year is stored in 7 bits
// counted from 1980: 1980 + 127 = 2107. The last time is 23:59:58, as seconds go in steps of two.
uint32_t PackedTimeOf(time_t when) {
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return PackDosDateTime({1980, 1, 1, 0, 0, 0});
  int year = local.tm_year + 1900;
  if (year < 1980) return PackDosDateTime({1980, 1, 1, 0, 0, 0});
  if (year > 2107) return PackDosDateTime({2107, 12, 31, 23, 59, 58});
  return PackDosDateTime(DateTimeOf(local));
}

Status DosGetFileTime(DosFile& file, uint32_t* packed) {
  if (!file.IsOpen()) return kFileNotOpen;
  struct stat st {};
  if (Syscalls().fstat(file.Descriptor(), &st) != 0) {
    return CallFailed("stat", file.HostPath(), ErrnoContext::kOther);
  }
  *packed = PackedTimeOf(st.st_mtime);
  return kStatusOk;
}

Status DosSetFileTime(DosFile& file, uint32_t packed) {
  if (!file.IsOpen()) return kFileNotOpen;
  DateTime dt = UnpackDosDateTime(packed);
  struct tm local {};
  local.tm_year = dt.Year - 1900;
  local.tm_mon = dt.Month - 1;
  local.tm_mday = dt.Day;
  local.tm_hour = dt.Hour;
  local.tm_min = dt.Minute;
  local.tm_sec = dt.Second;
  local.tm_isdst = -1;  // whatever daylight saving time said on that day
  time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return kDosInvalidFunction;
  struct timespec times[2] = {};
  // UTIME_OMIT leaves the access time as it is; the modification time alone is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  if (Syscalls().futimens(file.Descriptor(), times) != 0) {
    return CallFailed("set the time of", file.HostPath(), ErrnoContext::kOther);
  }
  return kStatusOk;
}

Status DosLockRegion(DosFile& file, int64_t offset, int64_t length) {
  if (!file.IsOpen()) return kFileNotOpen;
  // A length of 0 would lock to the end of the file and beyond on Linux.
  if (length == 0) return kStatusOk;
  if (!ValidRegion(offset, length)) return kDosAccessDenied;
  return LockForAccess(file.Descriptor(), file.HostPath(), offset, length);
}

Status DosUnlockRegion(DosFile& file, int64_t offset, int64_t length) {
  if (!file.IsOpen()) return kFileNotOpen;
  // To the kernel a length of 0 reaches to the largest offset, so passing it on would release
  // every lock this open file holds from the offset up, the deny-write sentinel too if it lies
  // there.
  if (length == 0) return kStatusOk;
  if (!ValidRegion(offset, length)) return kDosAccessDenied;
  return SetLock(file.Descriptor(), file.HostPath(), F_UNLCK, offset, length);
}

Status DosCommit(DosFile& file) {
  if (!file.IsOpen()) return kFileNotOpen;
  int rc;
  do {
    rc = Syscalls().fsync(file.Descriptor());
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? kStatusOk : CallFailed("commit", file.HostPath(), ErrnoContext::kOther);
}

Status DosDelete(std::string_view path) {
  PathLookup found = LookUpPath(path, PathUse::kExisting);
  if (found.host.status != kStatusOk) return found.host.status;
  // NUL stands for the host's null device, so an unlink would aim at that device.
  if (found.nul_device || found.host.directory) return kDosAccessDenied;
  int rc = Syscalls().unlink(found.host.path.c_str());
  DirectoryChanged();
  if (rc != 0) return CallFailed("erase", found.host.path, ErrnoContext::kPathLast);
  return kStatusOk;
}

Status DosRename(std::string_view from, std::string_view to) {
  PathLookup source = LookUpPath(from, PathUse::kExisting);
  if (source.host.status != kStatusOk) return source.host.status;
  if (source.nul_device) return kDosAccessDenied;
  // kCreate finds any case-variant of the new name: that counts as taken.
  PathLookup target = LookUpPath(to, PathUse::kCreate);
  if (target.host.status != kStatusOk) return target.host.status;
  if (target.nul_device || target.host.exists) return kDosAccessDenied;
  // The lookup above can be out of date by now. This call makes the host refuse a name taken in
  // the meantime with EEXIST, which becomes 5, the same answer as the check gives.
  int rc = Syscalls().rename_noreplace(source.host.path.c_str(), target.host.path.c_str());
  DirectoryChanged();
  if (rc != 0)
    return CallFailed("rename", source.host.path + " to " + target.host.path,
                      ErrnoContext::kPathLast);
  return kStatusOk;
}

Status DosMakeDirectory(std::string_view path) {
  PathLookup found = LookUpPath(path, PathUse::kCreate);
  if (found.host.status != kStatusOk) return found.host.status;
  if (found.nul_device || found.host.exists) return kDosAccessDenied;
  int rc = Syscalls().mkdir(found.host.path.c_str(), 0777);
  DirectoryChanged();
  if (rc != 0)
    return CallFailed("make the directory", found.host.path, ErrnoContext::kPathDirectory);
  return kStatusOk;
}

Status DosCreateUnique(std::string_view directory, std::string* full_name, DosFile* file) {
  PathLookup dir =
      LookUpPath(directory.empty() ? std::string_view(".") : directory, PathUse::kExisting);
  if (dir.host.status != kStatusOk || !dir.host.directory) return kDosPathNotFound;

  std::random_device random;  // fresh per call, so forked processes do not repeat names
  std::uniform_int_distribution<uint32_t> any;
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    char name[9];
    std::snprintf(name, sizeof name, "%08x", any(random));
    std::string host = dir.host.path;
    if (host.back() != '/') host += '/';
    host += name;
    // O_EXCL makes creating the file the test of whether the name is free, so two processes that
    // draw the same name cannot end up sharing a file. EEXIST leads to another draw, up to 64 in
    // all, and then to kDosAccessDenied.
    int fd = OpenPath(host, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) DirectoryChanged();
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return CallFailed("create", host, ErrnoContext::kPathDirectory);
    }
    std::string dos_name(directory);
    if (!dos_name.empty() && !IsPathSeparator(dos_name.back())) dos_name += SeparatorFor(dos_name);
    dos_name += name;
    *full_name = std::move(dos_name);
    DosFileAccess::Attach(*file, fd, std::move(host));
    return kStatusOk;
  }
  return kDosAccessDenied;
}

}  // namespace hnote
