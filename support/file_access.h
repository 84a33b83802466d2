// Shared file access: file variables opened in explicit sharing modes, bounded
// retries while another program holds a file, region locks with a pause between
// attempts, whole-file block reads and writes by path, and small file tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_error.h"
#include "platform/dos_file.h"

namespace hnote {

inline constexpr DosOpenMode kOpenReadDenyNone = 0x40;
inline constexpr DosOpenMode kOpenReadWriteDenyNone = 0x42;
inline constexpr DosOpenMode kOpenReadWriteDenyWrite = 0x22;

inline constexpr int kRetryCount = 150;
inline constexpr unsigned kLockRetryDelayMs = 100;  // paused through Host().DelayMs
inline constexpr Status kStatusFileMissing = 8888;  // ReadFileBlock of a missing file

// The open mode used by the next open of an existing file (this thread's).
void SetOpenMode(DosOpenMode mode);
DosOpenMode OpenMode();

// Status of the last attempt of AssignFile, OpenShared, ReadBlock or WriteBlock on this
// thread.
Status LastIoStatus();

// The run time's pending I/O status: the result of the last plain file operation
// (create, seek, close, truncate, erase, rename). Reading it clears it.
Status TakeIoResult();

// An untyped file of bytes bound to a path (record size 1 throughout the system).
class FileVar {
 public:
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return file_.IsOpen(); }
  DosFile& Handle() { return file_; }

 private:
  friend struct FileVarAccess;
  std::string path_;
  DosFile file_;
};

// Retrying primitives (up to kRetryCount immediate attempts while access is denied).
bool AssignFile(FileVar& file, std::string_view path);
bool OpenShared(FileVar& file, uint16_t record_size);
bool ReadBlock(FileVar& file, void* buffer, uint16_t count, uint16_t* got);
bool WriteBlock(FileVar& file, const void* buffer, uint16_t count);
bool SeekFile(FileVar& file, int32_t position);
Status LockRegion(FileVar& file, int32_t offset, int32_t length);
Status UnlockRegion(FileVar& file, int32_t offset, int32_t length);
void CommitFile(FileVar& file);

// Plain run-time operations on a bound file variable; each leaves its status for
// TakeIoResult and returns true on success.
bool CreateFile(FileVar& file, uint16_t record_size);
bool CloseFile(FileVar& file);
bool TruncateFile(FileVar& file);
int32_t FileSizeOf(FileVar& file);  // -1 on failure
// Puts a file back to the size it had before a save that failed began writing to it;
// false when it could not be cut. Whatever the cut fails is forgotten: the account a
// caller is told stays that of the failure that stopped the save.
bool CutBackFile(FileVar& file, int64_t size);
int32_t FilePosition(FileVar& file);  // -1 on failure

// By-path operations: each opens, works and closes by itself, and closes again
// whatever step fails.
Status ReadFileBlock(std::string_view path, void* buffer, uint16_t count, int32_t offset);
Status ReadFileStart(std::string_view path, void* buffer, uint16_t count);
Status WriteFileBlock(std::string_view path, const void* buffer, uint16_t count, int32_t offset);
Status WriteFileStart(std::string_view path, const void* buffer, uint16_t count);
Status ExtendFile(std::string_view path, int32_t size);
bool FileExists(std::string_view path);
int32_t FileSizeByName(std::string_view path);
// Where user's record lies in a file of one record of record_size bytes per user (the
// last-read files): false for a negative user or a record that would end past 2 GiB.
bool UserRecordOffset(int32_t user, int32_t record_size, int32_t* offset);
// Makes the file at `path` holding the bytes unless one is there: built without a name
// and linked into place whole, so that a file another process made meanwhile, and
// perhaps wrote to, is never cut back or written over. That one is kept, which is no
// failure; *taken (where given) says so.
Status MakeFileUnlessThere(std::string_view path, const void* bytes = nullptr, uint32_t count = 0,
                           bool* taken = nullptr);
// The highest user number a last-read file is kept for: a larger one would grow the
// file by megabytes for one value.
inline constexpr int32_t kLastReadUserMax = 65535;
// Stores one 16-bit value at `offset` of a last-read file and writes nothing else of
// it, so that processes storing other values at the same time lose none. A missing
// file is made without ever cutting back one that another process has just made; a
// file shorter than `size` grows with zero bytes to it (under a short lock, so that
// two growers never cut each other's values).
Status StoreLastReadWord(std::string_view path, int32_t size, int32_t offset, uint16_t value);
bool EraseFile(std::string_view path);
// Makes the directory when it is missing, but never a missing directory above it: a
// mistyped location must not build a tree. True when the directory is there afterwards;
// a missing parent is named in the system's failure account (SystemFailureText).
bool EnsureDirectory(std::string_view path);
// Whether the directory is there; when not, the system's failure account names it.
bool DirectoryThere(std::string_view path);
std::string UniqueFileName(std::string_view directory);

// Directory search for plain files (the notifier's template search).
struct DirSearch {
  DosFoundEntry Found;
  std::string Directory;  // of the expanded pattern, ending with a separator
  std::string Name;
  std::string Extension;  // with the dot
  Status SearchStatus = 1;
  DosFind Search;
};

std::unique_ptr<DirSearch> NewDirSearch();
// kNamesOnly, for callers that read only the names, spares a stat per entry where the
// directory listing tells each entry's kind.
void DirSearchFirst(std::string_view pattern, DirSearch& search,
                    FindDetail detail = FindDetail::kFull);
void DirSearchNext(DirSearch& search);
bool DirSearchFound(const DirSearch& search);
std::string DirSearchName(const DirSearch& search);
std::string DirSearchPath(const DirSearch& search);
void DisposeDirSearch(std::unique_ptr<DirSearch>& search);
// The names of the plain files a pattern finds, as a names-only DirSearch finds them,
// taken whole: for a scan of thousands of message files, with no entry made for each.
// The status of the search when it finds nothing (2, 3 or 18), else 0.
Status DirSearchEachName(std::string_view pattern,
                         const std::function<void(std::string_view name)>& each);

}  // namespace hnote
