#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_internal.h"
#include "platform/dos_path.h"
#include "platform/name_pattern.h"
#include "platform/syscalls.h"

namespace hnote {

struct DosFind::State {
  std::string directory;  // host path of the directory searched
  Listing listing;        // the directory's entries, shared with the listing cache
  NamePattern pattern;
  // A full search: those that match the pattern, as indexes into the listing, by name
  // in byte order. A names-only one takes the listing in the directory's own order
  // and tries the pattern on the way.
  std::vector<uint32_t> matches;
  size_t next = 0;  // into matches, or into the listing for a names-only search
  uint8_t mask = 0;
  FindDetail detail = FindDetail::kFull;
};

struct DosFindAccess {
  using State = DosFind::State;
  static State& Of(DosFind* search) { return *search->state_; }
};

using FindState = DosFindAccess::State;

DosFind::DosFind() : state_(std::make_unique<State>()) {}
DosFind::~DosFind() = default;

namespace {

constexpr uint8_t kSelectedByMask = kAttrHidden | kAttrSystem | kAttrDirectory;

bool Admitted(uint8_t attributes, uint8_t mask) {
  return (attributes & kSelectedByMask & ~mask) == 0;
}

DosFoundEntry MakeEntry(std::string_view name, const struct stat& st) {
  DosFoundEntry entry;
  entry.name = std::string(name);
  entry.attributes = AttributesOf(name, st);
  entry.packed_time = PackedTimeOf(st.st_mtime);
  entry.size = st.st_size < 0            ? 0
               : st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu
                                         : static_cast<uint32_t>(st.st_size);
  return entry;
}

// The attribute bits that an entry's kind and name give, without its permissions.
uint8_t KindAttributes(std::string_view name, EntryKind kind) {
  uint8_t attributes = kind == EntryKind::kDirectory ? kAttrDirectory
                       : kind == EntryKind::kFile    ? kAttrArchive
                                                     : kAttrSystem;  // devices, pipes, sockets
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

// The next entry of the listing that the pattern takes; false when there is none.
// Built into its callers: a scan asks it of each of thousands of names.
[[gnu::always_inline]] inline bool NextCandidate(FindState& state, DirectoryEntry* listed) {
  if (state.listing == nullptr) return false;
  if (state.detail == FindDetail::kFull) {
    if (state.next >= state.matches.size()) return false;
    *listed = (*state.listing)[state.matches[state.next++]];
    return true;
  }
  while (state.next < state.listing->size()) {
    *listed = (*state.listing)[state.next++];
    if (state.pattern.Matches(listed->name)) return true;
  }
  return false;
}

// What a search makes of an entry the pattern takes.
enum class Verdict {
  kPass,         // the mask leaves it out, or it is gone since the listing
  kTakeListed,   // taken on what the listing tells (names only): *attributes
  kTakeStatted,  // taken after a stat: *st
};

Verdict Judge(const FindState& state, const DirectoryEntry& listed, uint8_t* attributes,
              struct stat* st) {
  // What the listing tells decides the mask, so entries passed over cost no stat.
  if (listed.kind != EntryKind::kUnknown) {
    *attributes = KindAttributes(listed.name, listed.kind);
    if (!Admitted(*attributes, state.mask)) return Verdict::kPass;
    if (state.detail == FindDetail::kNamesOnly) return Verdict::kTakeListed;
  }
  std::string host = state.directory;
  if (host.back() != '/') host += '/';
  host += listed.name;
  if (Syscalls().stat(host.c_str(), st) != 0) return Verdict::kPass;  // gone since the listing
  if (!Admitted(AttributesOf(listed.name, *st), state.mask)) return Verdict::kPass;
  return Verdict::kTakeStatted;
}

Status FindNextIn(FindState& state, DosFoundEntry* found) {
  DirectoryEntry listed;
  // Filled by Judge only when it stats: zeroing it for each of thousands of names cost
  // more than the rest of the loop.
  struct stat st;
  while (NextCandidate(state, &listed)) {
    uint8_t attributes = 0;
    switch (Judge(state, listed, &attributes, &st)) {
      case Verdict::kPass:
        continue;
      case Verdict::kTakeListed:
        // Filled in place: the caller's entry keeps its room from one name to the next.
        found->name.assign(listed.name);
        found->attributes = attributes;
        found->packed_time = 0;
        found->size = 0;
        return kStatusOk;
      case Verdict::kTakeStatted:
        *found = MakeEntry(listed.name, st);
        return kStatusOk;
    }
  }
  state.matches.clear();
  state.listing.reset();
  return kDosNoMoreFiles;
}

}  // namespace

uint8_t AttributesOf(std::string_view name, const struct stat& st) {
  EntryKind kind = S_ISDIR(st.st_mode)   ? EntryKind::kDirectory
                   : S_ISREG(st.st_mode) ? EntryKind::kFile
                                         : EntryKind::kOther;
  uint8_t attributes = KindAttributes(name, kind);
  // The owner's write bit, as file servers map the read-only attribute.
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

Status DosFindFirst(std::string_view pattern, uint8_t attribute_mask, DosFind* search,
                    DosFoundEntry* found, FindDetail detail) {
  FindState& state = DosFindAccess::Of(search);
  state = FindState();
  state.mask = attribute_mask;
  state.detail = detail;

  const auto [directory, name_pattern] = SplitLast(pattern);
  if (name_pattern.empty()) return kDosFileNotFound;

  if (!HasWildcard(name_pattern)) {
    // One name: found by path resolution, without listing the directory.
    PathLookup hit = LookUpPath(pattern, PathUse::kExisting);
    if (hit.host.status != kStatusOk) return hit.host.status;
    DosFoundEntry entry;
    if (hit.nul_device) {
      entry.name = std::string(name_pattern);
    } else {
      entry = MakeEntry(BaseName(hit.host.path), hit.st);
    }
    if (!Admitted(entry.attributes, attribute_mask)) return kDosFileNotFound;
    *found = std::move(entry);
    return kStatusOk;
  }

  PathLookup dir = LookUpDirectory(directory);
  if (dir.host.status != kStatusOk || !dir.host.directory) return kDosPathNotFound;
  Listing listing = ListDirectory(dir.host.path);
  if (listing == nullptr) return FailureFromErrno(errno, ErrnoContext::kPathDirectory);
  state.pattern = NamePattern(name_pattern);
  // A caller that wants only the names of thousands of message files takes them as
  // the directory lists them, as DOS gives them, without sorting.
  if (detail == FindDetail::kFull) {
    for (uint32_t i = 0; i < listing->size(); ++i) {
      if (state.pattern.Matches((*listing)[i].name)) state.matches.push_back(i);
    }
    std::sort(state.matches.begin(), state.matches.end(), [&listing](uint32_t a, uint32_t b) {
      return (*listing)[a].name < (*listing)[b].name;
    });
  }
  state.directory = std::move(dir.host.path);
  state.listing = std::move(listing);
  return FindNextIn(state, found);
}

Status DosFindNext(DosFind* search, DosFoundEntry* found) {
  return FindNextIn(DosFindAccess::Of(search), found);
}

Status DosFindEachName(std::string_view pattern, uint8_t attribute_mask,
                       const std::function<void(std::string_view name)>& each) {
  const auto [directory, name_pattern] = SplitLast(pattern);
  if (name_pattern.empty() || !HasWildcard(name_pattern)) {
    // One name at most: found as DosFindFirst finds it, by path resolution.
    DosFind search;
    DosFoundEntry found;
    const Status status =
        DosFindFirst(pattern, attribute_mask, &search, &found, FindDetail::kNamesOnly);
    if (status == kStatusOk) each(found.name);
    return status;
  }
  PathLookup dir = LookUpDirectory(directory);
  if (dir.host.status != kStatusOk || !dir.host.directory) return kDosPathNotFound;
  FindState state;
  state.directory = std::move(dir.host.path);
  state.pattern = NamePattern(name_pattern);
  state.mask = attribute_mask;
  state.detail = FindDetail::kNamesOnly;
  bool found = false;
  struct stat st;  // filled only when Judge stats
  const auto take = [&](const DirectoryEntry& listed) {
    uint8_t attributes = 0;
    if (state.pattern.Matches(listed.name) &&
        Judge(state, listed, &attributes, &st) != Verdict::kPass) {
      found = true;
      each(listed.name);
    }
  };
  if (const Listing kept = KeptListing(state.directory)) {
    for (const DirectoryEntry listed : *kept) take(listed);
  } else {
    // No listing is at hand: the names are judged as the directory is read, and none
    // is stored, which for thousands of message files was most of the work besides the
    // system's own.
    const int read = Syscalls().read_directory(state.directory.c_str(),
                                               [&](std::string_view name, EntryKind kind) {
                                                 take({name, kind});
                                                 return true;
                                               });
    if (read != 0) return FailureFromErrno(errno, ErrnoContext::kPathDirectory);
  }
  return found ? kStatusOk : kDosNoMoreFiles;
}

}  // namespace hnote
