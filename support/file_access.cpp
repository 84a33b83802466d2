#include "support/file_access.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#include "platform/dos_clock.h"
#include "platform/dos_path.h"
#include "support/bounded_text.h"
#include "support/text.h"

namespace hnote {

struct FileVarAccess {
  static std::string& Path(FileVar& file) { return file.path_; }
};

namespace {

// Each thread has its own, as each has its own account of a failed call: a session
// served beside another never reads the other's status.
thread_local DosOpenMode g_open_mode = kOpenReadDenyNone;
thread_local Status g_last_io_status = kStatusOk;
thread_local Status g_io_result = kStatusOk;  // the run time's pending status

inline constexpr uint8_t kMaskPlainFiles = kAttrReadOnly | kAttrHidden | kAttrArchive;  // 0x23
inline constexpr uint8_t kMaskEveryEntry = 0x3F;
inline constexpr uint16_t kExtendChunk = 8000;
inline constexpr Status kStatusNoBuffer = 10;  // ExtendFile could not get its zero buffer
inline constexpr std::size_t kUniqueNameLength = 8;

// A retrying primitive reads the run time's status to form its own, which clears it.
bool SetLastIoStatus(Status status) {
  g_last_io_status = status;
  g_io_result = kStatusOk;
  return status == kStatusOk;
}

bool SetIoResult(Status status) {
  g_io_result = status;
  return status == kStatusOk;
}

// Another program's single read or write is over in moments, so the attempts follow
// each other without a pause.
template <typename Attempt>
Status Retry(Attempt attempt) {
  Status status = kStatusOk;
  for (int i = 0; i < kRetryCount; ++i) {
    status = attempt();
    if (status != kDosAccessDenied) break;
  }
  return status;
}

// A system without sharing support answers 1; the bases must still work there.
Status LockResult(Status status) { return status == kDosInvalidFunction ? kStatusOk : status; }

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Rebinding or reopening a file variable closes what it held, as the run time does.
void CloseQuietly(FileVar& file) {
  if (file.IsOpen()) DosClose(file.Handle());
}

// The existence test of FileExists. The by-path operations hold a ScopedListingCache
// around it and the open that follows, so that a name found in a large directory, under
// whatever spelling of any component, is not listed a second time to be opened.
bool FindPlainFile(std::string_view path) {
  TakeIoResult();
  DosFind search;
  DosFoundEntry found;
  const bool exists = DosFindFirst(path, kMaskPlainFiles, &search, &found) == kStatusOk;
  TakeIoResult();
  return exists;
}

// Opens the file for update if it is there, else creates it (the create is not retried).
Status OpenOrCreateForUpdate(FileVar& file, std::string_view path) {
  ScopedListingCache listings;
  AssignFile(file, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  if (FindPlainFile(path)) {
    return OpenShared(file, 1) ? kStatusOk : LastIoStatus();
  }
  CreateFile(file, 1);
  return TakeIoResult();
}

}  // namespace

void SetOpenMode(DosOpenMode mode) { g_open_mode = mode; }
DosOpenMode OpenMode() { return g_open_mode; }

Status LastIoStatus() { return g_last_io_status; }

Status TakeIoResult() {
  Status status = g_io_result;
  g_io_result = kStatusOk;
  return status;
}

bool AssignFile(FileVar& file, std::string_view path) {
  CloseQuietly(file);
  FileVarAccess::Path(file) = std::string(path);
  return SetLastIoStatus(kStatusOk);
}

bool OpenShared(FileVar& file, uint16_t /*record_size*/) {
  // Reopening an open file variable closes it first, so no descriptor is lost.
  CloseQuietly(file);
  const DosOpenMode mode = g_open_mode;
  return SetLastIoStatus(Retry([&] { return DosOpen(file.Path(), mode, &file.Handle()); }));
}

bool ReadBlock(FileVar& file, void* buffer, uint16_t count, uint16_t* got) {
  uint32_t read = 0;
  Status status = kFileNotOpen;
  if (file.IsOpen()) {
    status = Retry([&] {
      read = 0;
      return DosRead(file.Handle(), buffer, count, &read);
    });
  }
  if (got != nullptr) *got = static_cast<uint16_t>(std::min<uint32_t>(read, count));
  return SetLastIoStatus(status);
}

bool WriteBlock(FileVar& file, const void* buffer, uint16_t count) {
  Status status = kFileNotOpen;
  if (file.IsOpen()) status = Retry([&] { return DosWrite(file.Handle(), buffer, count); });
  return SetLastIoStatus(status);
}

bool SeekFile(FileVar& file, int32_t position) {
  if (!file.IsOpen()) return SetIoResult(kFileNotOpen);
  return SetIoResult(DosSeek(file.Handle(), position, SeekOrigin::kStart));
}

Status LockRegion(FileVar& file, int32_t offset, int32_t length) {
  if (!file.IsOpen()) return kFileNotOpen;
  Status status = kStatusOk;
  for (int i = 0; i < kRetryCount; ++i) {
    status = LockResult(DosLockRegion(file.Handle(), offset, length));
    if (status != kDosLockViolation) break;
    Host().DelayMs(kLockRetryDelayMs);
  }
  return status;
}

Status UnlockRegion(FileVar& file, int32_t offset, int32_t length) {
  if (!file.IsOpen()) return kFileNotOpen;
  return LockResult(DosUnlockRegion(file.Handle(), offset, length));
}

void CommitFile(FileVar& file) {
  if (file.IsOpen()) DosCommit(file.Handle());
}

bool CreateFile(FileVar& file, uint16_t /*record_size*/) {
  CloseQuietly(file);
  return SetIoResult(DosCreate(file.Path(), &file.Handle()));
}

bool CloseFile(FileVar& file) {
  if (!file.IsOpen()) return SetIoResult(kFileNotOpen);
  return SetIoResult(DosClose(file.Handle()));
}

bool TruncateFile(FileVar& file) {
  if (!file.IsOpen()) return SetIoResult(kFileNotOpen);
  return SetIoResult(DosTruncate(file.Handle()));
}

bool CutBackFile(FileVar& file, int64_t size) {
  const FailureKept kept;
  const bool cut = size >= 0 && size <= std::numeric_limits<int32_t>::max() &&
                   SeekFile(file, static_cast<int32_t>(size)) && TruncateFile(file);
  TakeIoResult();
  return cut;
}

int32_t FileSizeOf(FileVar& file) {
  int64_t size = 0;
  if (!SetIoResult(file.IsOpen() ? DosFileSize(file.Handle(), &size) : kFileNotOpen)) return -1;
  return ClampToInt32(size);
}

int32_t FilePosition(FileVar& file) {
  int64_t position = 0;
  Status status = kFileNotOpen;
  if (file.IsOpen()) status = DosSeek(file.Handle(), 0, SeekOrigin::kCurrent, &position);
  if (!SetIoResult(status)) return -1;
  return ClampToInt32(position);
}

// The by-path operations keep their file variable on the stack: whatever step fails,
// the file is closed as the call returns, and that clean-up's status reaches no one.
Status ReadFileBlock(std::string_view path, void* buffer, uint16_t count, int32_t offset) {
  FileVar file;
  {
    ScopedListingCache listings;
    if (!FindPlainFile(path)) return kStatusFileMissing;
    AssignFile(file, path);
    SetOpenMode(kOpenReadDenyNone);
    if (!OpenShared(file, 1)) return LastIoStatus();
  }
  if (!SeekFile(file, offset)) return TakeIoResult();
  uint16_t got = 0;
  if (!ReadBlock(file, buffer, count, &got)) return LastIoStatus();
  CloseFile(file);
  return TakeIoResult();
}

Status ReadFileStart(std::string_view path, void* buffer, uint16_t count) {
  return ReadFileBlock(path, buffer, count, 0);
}

Status WriteFileBlock(std::string_view path, const void* buffer, uint16_t count, int32_t offset) {
  FileVar file;
  if (const Status status = OpenOrCreateForUpdate(file, path); status != kStatusOk) return status;
  if (!SeekFile(file, offset)) return TakeIoResult();
  if (count > 0 && !WriteBlock(file, buffer, count)) return LastIoStatus();
  CloseFile(file);
  return TakeIoResult();
}

Status WriteFileStart(std::string_view path, const void* buffer, uint16_t count) {
  return WriteFileBlock(path, buffer, count, 0);
}

bool UserRecordOffset(int32_t user, int32_t record_size, int32_t* offset) {
  const int64_t end = (int64_t{user} + 1) * record_size;
  if (user < 0 || end > std::numeric_limits<int32_t>::max()) return false;
  *offset = static_cast<int32_t>(end - record_size);
  return true;
}

Status MakeFileUnlessThere(std::string_view path, const void* bytes, uint32_t count, bool* taken) {
  bool there = false;
  if (taken == nullptr) taken = &there;
  *taken = false;
  const std::size_t cut = path.find_last_of("\\/");
  std::string directory = ".";
  if (cut != std::string_view::npos) {
    directory = std::string(path.substr(0, cut + 1));
  } else if (path.size() >= 2 && path[1] == ':') {
    directory = std::string(path.substr(0, 2));
  }
  DosFile file;
  std::string temp_name;
  Status status = DosCreateNew(directory, &file, &temp_name);
  if (status != kStatusOk) return status;
  if (count > 0) status = DosWrite(file, bytes, count);
  if (status == kStatusOk) status = DosLinkNew(file, temp_name, path, taken);
  if (*taken) status = kStatusOk;  // made by another process meanwhile: keep it
  if (!temp_name.empty() && (*taken || status != kStatusOk)) DosDelete(temp_name);
  const Status closed = DosClose(file);
  return FailureOr(status, closed);
}

namespace {

// Far beyond any last-read data: growers of a last-read file take it in turn.
constexpr int32_t kGrowLockOffset = std::numeric_limits<int32_t>::max() - 1;

}  // namespace

Status StoreLastReadWord(std::string_view path, int32_t size, int32_t offset, uint16_t value) {
  ScopedListingCache listings;
  if (!FindPlainFile(path)) {
    if (const Status status = MakeFileUnlessThere(path); status != kStatusOk) return status;
  }
  FileVar file;
  AssignFile(file, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  if (!OpenShared(file, 1)) return LastIoStatus();
  Status status = kStatusOk;
  if (FileSizeOf(file) < size) {
    status = LockRegion(file, kGrowLockOffset, 1);
    if (status == kStatusOk) {
      // Again under the lock: another grower may have made it longer meanwhile.
      const int32_t now = FileSizeOf(file);
      if (now < 0 || (now < size && !(SeekFile(file, size) && TruncateFile(file)))) {
        status = TakeIoResult();
        if (status == kStatusOk) status = kDiskWriteError;
      }
      UnlockRegion(file, kGrowLockOffset, 1);
    }
  }
  uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  if (status == kStatusOk && !SeekFile(file, offset)) {
    status = TakeIoResult();
    if (status == kStatusOk) status = kDiskWriteError;
  }
  if (status == kStatusOk && !WriteBlock(file, bytes, 2)) {
    status = LastIoStatus();
  }
  const bool closed = CloseFile(file);
  const Status close_status = TakeIoResult();
  if (status == kStatusOk && !closed) status = close_status;
  return status;
}

Status ExtendFile(std::string_view path, int32_t size) {
  std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[kExtendChunk]());
  if (zeros == nullptr) return kStatusNoBuffer;
  FileVar file;
  if (const Status status = OpenOrCreateForUpdate(file, path); status != kStatusOk) return status;
  int64_t length = 0;
  if (const Status status = DosSeek(file.Handle(), 0, SeekOrigin::kEnd, &length);
      status != kStatusOk) {
    return status;
  }
  // Compared in 64 bits: a size near the bottom of the 32-bit range must not wrap
  // round into an enormous target.
  const int64_t target = size;
  while (length < target - kExtendChunk) {
    if (!WriteBlock(file, zeros.get(), kExtendChunk)) return LastIoStatus();
    length += kExtendChunk;
  }
  if (length < target && !WriteBlock(file, zeros.get(), static_cast<uint16_t>(target - length))) {
    return LastIoStatus();
  }
  CloseFile(file);
  return TakeIoResult();
}

bool FileExists(std::string_view path) { return FindPlainFile(path); }

int32_t FileSizeByName(std::string_view path) {
  DosFind search;
  DosFoundEntry found;
  if (DosFindFirst(path, kMaskEveryEntry, &search, &found) != kStatusOk) return -1;
  return ClampToInt32(found.size);
}

bool EraseFile(std::string_view path) {
  FileVar file;
  AssignFile(file, path);
  return SetIoResult(DosDelete(file.Path()));
}

bool DirectoryThere(std::string_view path) {
  const std::string directory = path.empty() ? std::string("\\") : WithBackslash(path);
  const FailureWatch watch;
  if (FileExists(directory + "Nul")) return true;
  // An unmapped drive has said so already, which tells the user more.
  if (watch.Account().reason.empty()) {
    NoteSystemFailure("find", path.empty() ? std::string_view("\\") : path, "no such directory");
  }
  return false;
}

bool EnsureDirectory(std::string_view path) {
  const std::string directory = path.empty() ? std::string("\\") : WithBackslash(path);
  if (FileExists(directory + "Nul")) return true;
  // Only the directory itself is made: a missing parent is a mistyped location, which
  // must never become a tree of new directories.
  const std::string_view name = std::string_view(directory).substr(0, directory.size() - 1);
  std::size_t cut = name.size();
  while (cut > 0 && !IsPathSeparator(name[cut - 1])) --cut;
  const std::string_view parent = name.substr(0, cut);
  // "C:NAME" lies in the drive's root.
  const bool bare_drive = parent.empty() && name.size() >= 2 && name[1] == ':';
  if (!parent.empty() && !DirectoryThere(parent)) return false;
  if (bare_drive && !DirectoryThere(name.substr(0, 2))) return false;
  DosMakeDirectory(name);
  // Why the directory could not be made is the reason to tell, not the look after it.
  const FailureKept kept;
  return FileExists(directory + "Nul");
}

std::string UniqueFileName(std::string_view directory) {
  std::string text(directory);
  AddBackslash(text);
  // A name that would not fit the text type would reach the caller cut, naming
  // another file.
  if (text.size() + kUniqueNameLength > kMaxText) return {};
  std::string full_name;
  DosFile file;
  if (DosCreateUnique(text, &full_name, &file) != kStatusOk) return {};
  if (DosClose(file) != kStatusOk) return {};
  if (DosDelete(full_name) != kStatusOk) return {};
  return full_name;  // the directory as given, followed by the new name
}

}  // namespace hnote
