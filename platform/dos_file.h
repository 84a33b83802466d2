// The DOS file services over POSIX: shared opens, create, read, write, seek,
// truncate, close, erase, rename that never replaces, file size and time, region
// locks, commit, unique names, directories and directory search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace hnote {

// A DOS open-mode byte: access in bits 0-2 (0 read, 1 write, 2 read/write),
// sharing in bits 4-6 (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
using DosOpenMode = uint8_t;

// An open file. Movable, not copyable; the destructor closes it (errors ignored).
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // The host path it was opened by, for the account of a failed read or write.
  const std::string& HostPath() const { return path_; }

 private:
  friend struct DosFileAccess;
  int fd_ = -1;
  std::string path_;
};

enum class SeekOrigin { kStart, kCurrent, kEnd };

// Opens an existing file. Deny-write sharing holds a lock on a sentinel byte, so a
// second deny-write open of the same file fails with 5; other modes take no lock.
Status DosOpen(std::string_view path, DosOpenMode mode, DosFile* file);
// Creates (or truncates) a file for reading and writing.
Status DosCreate(std::string_view path, DosFile* file);
Status DosRead(DosFile& file, void* buffer, uint32_t count, uint32_t* got);
// A short write is status 101.
Status DosWrite(DosFile& file, const void* buffer, uint32_t count);
Status DosSeek(DosFile& file, int64_t offset, SeekOrigin origin, int64_t* position = nullptr);
// Cuts the file at its current position, as a DOS write of 0 bytes does.
Status DosTruncate(DosFile& file);
Status DosClose(DosFile& file);
Status DosFileSize(DosFile& file, int64_t* size);
Status DosGetFileTime(DosFile& file, uint32_t* packed);
Status DosSetFileTime(DosFile& file, uint32_t packed);
// One attempt each; a region held through another open file is 33, a file system
// without lock support is 1.
Status DosLockRegion(DosFile& file, int64_t offset, int64_t length);
Status DosUnlockRegion(DosFile& file, int64_t offset, int64_t length);
// Makes the data written so far durable and visible.
Status DosCommit(DosFile& file);

Status DosDelete(std::string_view path);
// Fails with 5, and changes nothing, when the new name or a case-variant of it exists.
Status DosRename(std::string_view from, std::string_view to);
Status DosMakeDirectory(std::string_view path);
// Creates a new file with an 8-hexadecimal-digit name in the directory (DOS 5Ah)
// and gives its full name; the file is left open.
Status DosCreateUnique(std::string_view directory, std::string* full_name, DosFile* file);

// DOS attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

struct DosFoundEntry {
  std::string name;
  uint8_t attributes = 0;
  uint32_t packed_time = 0;
  uint32_t size = 0;
};

// A directory search: the directory is listed once, at DosFindFirst.
class DosFind {
 public:
  DosFind();
  ~DosFind();
  DosFind(const DosFind&) = delete;
  DosFind& operator=(const DosFind&) = delete;

 private:
  friend struct DosFindAccess;
  struct State;
  std::unique_ptr<State> state_;
};

// How much a search tells of the entries it finds.
enum class FindDetail {
  kFull,  // attributes, time and size, by name in byte order: one stat for each entry found
  // The name and the directory, system, hidden and archive bits, in the order the
  // directory lists them (not sorted); read-only bit, time and size may be left 0. Where the
  // listing tells an entry's kind, nothing is stat'ed, so an entry removed since the listing may
  // still be found.
  kNamesOnly,
};

// The pattern's last component may hold the wildcards * and ?, matched without regard
// to case over the whole name. Entries are matched by the attribute mask as on DOS:
// plain files always, hidden, system and directory entries only when their bit is
// in the mask. "Nul" inside an existing directory is found as a plain entry.
// Status 2, 3 or 18 when nothing (more) is found.
Status DosFindFirst(std::string_view pattern, uint8_t attribute_mask, DosFind* search,
                    DosFoundEntry* found, FindDetail detail = FindDetail::kFull);
Status DosFindNext(DosFind* search, DosFoundEntry* found);
// A names-only search taken whole: `each` gets the name of every entry found, in the
// directory's order (valid for the call only), as DosFindFirst and DosFindNext would
// give them. The status of DosFindFirst when it finds nothing, else 0. Unless a
// ScopedListingCache keeps a listing of the directory, the names are handed over as
// it is read, and none is kept: after a failure, those given are not all there are.
Status DosFindEachName(std::string_view pattern, uint8_t attribute_mask,
                       const std::function<void(std::string_view name)>& each);

}  // namespace hnote

// Files reached through their descriptor rather than their name (dos_unnamed.cpp).
namespace hnote {

// Makes a new file in the directory, open for reading and writing, that has no name
// until DosLinkNew gives it one: a writer killed while it builds the file leaves
// nothing behind. Where the file system has no unnamed files, a named temporary file
// is made instead, as DosCreateUnique makes it, and *temp_name is its full name; for
// an unnamed file *temp_name is empty.
Status DosCreateNew(std::string_view directory, DosFile* file, std::string* temp_name);

// Gives the file made by DosCreateNew (temp_name as that call set it) its final name.
// Nothing is ever replaced: when the name or a case-variant of it is taken (by a file,
// a directory, a link, a pipe) the status is 5 and *taken is true. The file stays open;
// a named temporary file no longer has its temporary name afterwards.
Status DosLinkNew(DosFile& file, std::string_view temp_name, std::string_view path, bool* taken);

// Opens the file that `file` has open once more, with the access of `mode` (a file read
// so far, now to be written): always that same file, even when its name has since been
// given to another; 2 when it has been erased since. Only deny-none and compatibility
// sharing are taken (12 otherwise).
Status DosReopen(DosFile& file, DosOpenMode mode, DosFile* reopened);

}  // namespace hnote
