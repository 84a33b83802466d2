// DOS-style paths on a case-sensitive Linux file system: both separators, drive
// letters mapped through HNOTE_DRIVE_X, and names matched without regard to case.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace hnote {

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The separator to add to a path text: '/' when it holds a '/' and no '\', else '\'.
char SeparatorFor(std::string_view text);

enum class PathUse {
  kExisting,  // the whole path must name an existing entry
  kCreate,    // the directories must exist; the last component may be new
};

struct HostPath {
  Status status = kStatusOk;  // 0, or 2 / 3 when the entry or a directory is missing
  std::string path;           // the host path to hand to the system calls
  bool exists = false;        // the entry is there (kCreate: an existing file is reused)
  bool directory = false;     // ... and it is a directory
};

// Maps a DOS-style path to the host path of the entry it names. The path as spelled
// is tried first with one stat; only missing components are looked up in their
// directories. For kCreate a case-variant of an existing last component is reused,
// so no twin is ever made; a new name keeps the spelling it was given.
HostPath ResolvePath(std::string_view dos_path, PathUse use);

// Within its lifetime, the directory listings that name lookups and directory searches
// take are kept and reused, so one operation that looks up several names in a large
// directory lists it once. Every change made through this layer (create, unique
// create, delete, rename, mkdir) drops the cached listings at once, so they never
// outlast a change of ours. Changes by other programs are not seen while it lasts:
// hold one around a single operation only. Nested scopes share the outermost one's
// cache; with no scope in force nothing is cached.
class ScopedListingCache {
 public:
  ScopedListingCache();
  ~ScopedListingCache();
  ScopedListingCache(const ScopedListingCache&) = delete;
  ScopedListingCache& operator=(const ScopedListingCache&) = delete;
};

// The absolute host form of a DOS-style path (drive mapped, current directory added,
// separators made '/'), without looking at the file system. Empty text on an
// unmapped drive.
std::string ExpandPath(std::string_view dos_path);

}  // namespace hnote
