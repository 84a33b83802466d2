#include "platform/dos_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos_clock.h"
#include "platform/dos_internal.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

bool HasLetter(std::string_view text) {
  for (char c : text) {
    if (IsAsciiLetter(c)) return true;
  }
  return false;
}

// The absolute directory that relative paths start from; empty when there is none.
std::string BaseDirectory() {
  std::string base = Host().CurrentDirectory();
  if (!base.empty() && base[0] == '/') return base;
  std::string cwd;
  if (Syscalls().current_directory(&cwd) != 0 || cwd.empty()) return {};
  return base.empty() ? cwd : cwd + "/" + base;
}

using Components = std::vector<std::string_view>;

Components Split(std::string_view host_path) {
  Components parts;
  size_t i = 0;
  while (i < host_path.size()) {
    size_t end = host_path.find('/', i);
    if (end == std::string_view::npos) end = host_path.size();
    if (end > i) parts.push_back(host_path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

std::string Join(const Components& parts, size_t count) {
  if (count == 0) return "/";
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    path += '/';
    path += parts[i];
  }
  return path;
}

void Append(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

// The entry of a listing that stands for `wanted`: the exact spelling, else the first
// case-variant in byte order; empty when there is none.
std::string BestMatch(const DirectoryListing& entries, std::string_view wanted) {
  std::string_view best;
  for (const DirectoryEntry entry : entries) {
    const std::string_view name = entry.name;
    if (name == wanted) return std::string(name);
    if (EqualsIgnoringCase(name, wanted) && (best.empty() || name < best)) best = name;
  }
  return std::string(best);
}

// The listings kept while a ScopedListingCache is in force, by host directory.
struct ListingCache {
  int depth = 0;
  std::unordered_map<std::string, Listing> listings;
};

ListingCache& Cache() {
  thread_local ListingCache cache;
  return cache;
}

void SetFound(PathLookup& out, std::string path) {
  out.host.status = kStatusOk;
  out.host.path = std::move(path);
  out.host.exists = true;
  out.host.directory = S_ISDIR(out.st.st_mode);
}

// A lookup that failed; with a path, the system's reason is kept for the report.
PathLookup Failed(Status status, std::string_view host_path = {}, int err = 0) {
  if (!host_path.empty()) NoteSystemFailure("find", host_path, err);
  PathLookup out;
  out.host.status = status;
  return out;
}

PathLookup Resolve(const Components& parts, size_t count, PathUse use, bool trailing) {
  PathLookup out;
  auto with_trailing = [trailing](std::string path) {
    if (trailing && path.back() != '/') path += '/';
    return path;
  };

  if (count > 0 && EqualsIgnoringCase(parts[count - 1], "nul")) {
    PathLookup dir = Resolve(parts, count - 1, PathUse::kExisting, false);
    if (dir.host.status != kStatusOk || !dir.host.directory) return Failed(kDosPathNotFound);
    out.host.path = kNulDevicePath;
    out.host.exists = true;
    out.nul_device = true;
    return out;
  }

  // The path as spelled: one stat in the usual case.
  std::string spelled = with_trailing(Join(parts, count));
  if (Syscalls().stat(spelled.c_str(), &out.st) == 0) {
    SetFound(out, std::move(spelled));
    return out;
  }
  int err = errno;
  if (err != ENOENT && err != ENOTDIR) {
    return Failed(FailureFromErrno(err, ErrnoContext::kPathLast), spelled, err);
  }

  if (count == 0) return Failed(kDosPathNotFound);
  // The deepest directory that exists as spelled; the components after it are looked
  // up in their directories.
  size_t known = 0;
  for (size_t k = count - 1; k >= 1; --k) {
    std::string prefix = Join(parts, k);
    struct stat st {};
    if (Syscalls().stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Failed(kDosPathNotFound);
      known = k;
      break;
    }
    err = errno;
    if (err != ENOENT && err != ENOTDIR) {
      return Failed(FailureFromErrno(err, ErrnoContext::kPathDirectory), prefix, err);
    }
  }

  std::string real = Join(parts, known);
  for (size_t i = known; i < count; ++i) {
    bool last = i + 1 == count;
    std::string_view part = parts[i];
    std::string match;
    if (part == "." || part == "..") {
      match = std::string(part);
    } else if (HasLetter(part)) {
      if (last && i > known) {
        // Its directory was found under another spelling, but the name itself may be
        // spelled right (the names the system supplies are): one stat spares listing
        // what may be a directory of thousands of message files.
        std::string candidate = real;
        Append(candidate, part);
        candidate = with_trailing(std::move(candidate));
        if (Syscalls().stat(candidate.c_str(), &out.st) == 0) {
          SetFound(out, std::move(candidate));
          return out;
        }
      }
      Listing listing = ListDirectory(real);
      if (listing == nullptr) {
        err = errno;
        return Failed(err == ENOENT || err == ENOTDIR
                          ? kDosPathNotFound
                          : FailureFromErrno(err, ErrnoContext::kPathDirectory),
                      real, err);
      }
      match = BestMatch(*listing, part);
    } else if (i > known) {
      // No letters, so no case-variants: only the spelling itself can exist.
      std::string candidate = real;
      Append(candidate, part);
      struct stat st {};
      if (Syscalls().stat(candidate.c_str(), &st) == 0) match = std::string(part);
    }
    if (match.empty()) {
      if (last && use == PathUse::kCreate) {
        Append(real, part);
        out.host.path = with_trailing(std::move(real));
        return out;
      }
      return Failed(last ? kDosFileNotFound : kDosPathNotFound, spelled, ENOENT);
    }
    Append(real, match);
  }

  real = with_trailing(std::move(real));
  if (Syscalls().stat(real.c_str(), &out.st) == 0) {
    SetFound(out, std::move(real));
    return out;
  }
  err = errno;
  if (use == PathUse::kCreate && err == ENOENT) {
    out.host.path = std::move(real);  // a dangling link: creating goes through it, as open does
    return out;
  }
  return Failed(FailureFromErrno(err, ErrnoContext::kPathLast), real, err);
}

}  // namespace

ScopedListingCache::ScopedListingCache() { ++Cache().depth; }

ScopedListingCache::~ScopedListingCache() {
  ListingCache& cache = Cache();
  if (--cache.depth == 0) cache.listings.clear();
}

// "/srv/area/" and "/srv/area" are one directory, and one key.
std::string ListingKey(const std::string& host_directory) {
  std::string key = host_directory;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

Listing KeptListing(const std::string& host_directory) {
  ListingCache& cache = Cache();
  if (cache.depth == 0) return nullptr;
  const auto kept = cache.listings.find(ListingKey(host_directory));
  return kept != cache.listings.end() ? kept->second : nullptr;
}

std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  if (cut == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

PathLookup LookUpDirectory(std::string_view directory) {
  return LookUpPath(directory.empty() ? std::string_view(".") : directory, PathUse::kExisting);
}

Listing ListDirectory(const std::string& host_directory) {
  ListingCache& cache = Cache();
  std::string key = ListingKey(host_directory);
  if (cache.depth > 0) {
    auto kept = cache.listings.find(key);
    if (kept != cache.listings.end()) return kept->second;
  }
  auto entries = std::make_shared<DirectoryListing>();
  bool fits = true;
  const int read =
      Syscalls().read_directory(key.c_str(), [&](std::string_view name, EntryKind kind) {
        fits = entries->Add(name, kind);
        return fits;
      });
  if (read != 0) return nullptr;
  if (!fits) {
    errno = EOVERFLOW;
    return nullptr;
  }
  if (cache.depth > 0) cache.listings.emplace(std::move(key), entries);
  return entries;
}

// Every listing goes, not only the changed directory's: a directory can be reached by
// more than one spelling (links, ".."), and a stale twin would hide the change.
void DirectoryChanged() {
  int saved = errno;  // callers report the errno of the change itself
  Cache().listings.clear();
  errno = saved;
}

char SeparatorFor(std::string_view text) {
  bool slash = text.find('/') != std::string_view::npos;
  bool backslash = text.find('\\') != std::string_view::npos;
  return slash && !backslash ? '/' : '\\';
}

std::string ExpandPath(std::string_view dos_path) {
  // A NUL would cut the path short at the system call; such a name cannot be found.
  if (dos_path.find('\0') != std::string_view::npos) return {};
  std::string raw;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':' && IsAsciiLetter(rest[0])) {
    char drive = static_cast<char>(AsciiLower(rest[0]) - 'a' + 'A');
    std::optional<std::string> root = Host().Variable(std::string("HNOTE_DRIVE_") + drive);
    if (!root || root->empty()) {
      // The user can mend this one: say which variable would map the drive.
      NoteSystemFailure("find", dos_path,
                        std::string("drive ") + drive + ": is not mapped (set HNOTE_DRIVE_" +
                            drive + " to the directory it stands for)");
      return {};
    }
    raw = *root;
    if (raw[0] != '/') {
      std::string base = BaseDirectory();
      if (base.empty()) return {};
      raw = base + "/" + raw;
    }
    // "C:NAME" is taken from the drive's root: the drive has no current directory here.
    raw += '/';
    rest.remove_prefix(2);
  } else if (rest.empty() || !IsPathSeparator(rest[0])) {
    raw = BaseDirectory();
    if (raw.empty()) return {};
    raw += '/';
  }
  raw += rest;

  std::string expanded;
  expanded.reserve(raw.size());
  for (char c : raw) {
    if (c == '\\') c = '/';
    if (c == '/' && !expanded.empty() && expanded.back() == '/') continue;
    expanded += c;
  }
  // "C:" and "" name the directory itself, without the separator added above.
  if (rest.empty() && expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
  return expanded;
}

PathLookup LookUpPath(std::string_view dos_path, PathUse use) {
  if (dos_path.empty()) return Failed(kDosFileNotFound);
  std::string full = ExpandPath(dos_path);
  if (full.empty()) return Failed(kDosPathNotFound);
  bool trailing = full.size() > 1 && full.back() == '/';
  Components parts = Split(full);
  return Resolve(parts, parts.size(), use, trailing);
}

HostPath ResolvePath(std::string_view dos_path, PathUse use) {
  return LookUpPath(dos_path, use).host;
}

std::string_view BaseName(std::string_view host_path) {
  while (host_path.size() > 1 && host_path.back() == '/') host_path.remove_suffix(1);
  size_t slash = host_path.rfind('/');
  return slash == std::string_view::npos ? host_path : host_path.substr(slash + 1);
}

}  // namespace hnote
