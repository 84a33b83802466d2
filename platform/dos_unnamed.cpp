// Files reached through their descriptor rather than their name: a new file built
// without a name (O_TMPFILE) and linked to its final name only when it is whole, and a
// file open for reading opened again for writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_internal.h"
#include "platform/dos_path.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

// More letters than this and the spellings of a name are looked for in the listing.
constexpr std::size_t kMaxLettersToStat = 4;

// The descriptor's own entry in /proc: opening or linking it reaches that very file.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool Exists(const std::string& host_path) {
  struct stat st {};
  return Syscalls().stat(host_path.c_str(), &st) == 0;
}

// Whether a spelling of `name` that differs from it only in case is in the directory.
// A name with few letters has few spellings, and a stat of each costs less than a
// listing of a directory of thousands of message files.
bool CaseVariantExists(const std::string& host_directory, std::string_view name) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsAsciiLetter(name[i])) letters.push_back(i);
  }
  if (letters.empty()) return false;
  if (letters.size() <= kMaxLettersToStat) {
    std::string variant(name);
    for (unsigned flips = 1; flips < (1u << letters.size()); ++flips) {
      for (std::size_t k = 0; k < letters.size(); ++k) {
        const char c = name[letters[k]];
        const char other =
            c >= 'a' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c - 'A' + 'a');
        variant[letters[k]] = (flips >> k) & 1 ? other : c;
      }
      if (Exists(host_directory + "/" + variant)) return true;
    }
    return false;
  }
  Listing listing = ListDirectory(host_directory);
  if (listing == nullptr) return false;  // the link itself then says what is wrong
  for (const DirectoryEntry entry : *listing) {
    if (entry.name != name && EqualsIgnoringCase(entry.name, name)) return true;
  }
  return false;
}

// Links an unnamed file: through /proc, which needs no privilege, and where /proc is
// not there through the descriptor itself (which needs CAP_DAC_READ_SEARCH).
int LinkUnnamed(int fd, const std::string& target) {
  if (Syscalls().linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, target.c_str(),
                        AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT) return -1;
  return Syscalls().linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
}

}  // namespace

Status DosCreateNew(std::string_view directory, DosFile* file, std::string* temp_name) {
  PathLookup dir = LookUpDirectory(directory);
  if (dir.host.status != kStatusOk || !dir.host.directory) return kDosPathNotFound;
  int fd;
  do {
    fd = Syscalls().open(dir.host.path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    temp_name->clear();
    DosFileAccess::Attach(*file, fd, dir.host.path);
    return kStatusOk;
  }
  // Kernels and file systems without unnamed files answer one of these.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    return DosCreateUnique(directory, temp_name, file);
  }
  return CallFailed("create", dir.host.path, ErrnoContext::kPathDirectory);
}

Status DosLinkNew(DosFile& file, std::string_view temp_name, std::string_view path, bool* taken) {
  *taken = false;
  if (!file.IsOpen()) return kFileNotOpen;
  const auto [directory, name] = SplitLast(path);
  if (name.empty() || name == "." || name == ".." || EqualsIgnoringCase(name, "nul")) {
    return kDosAccessDenied;
  }
  PathLookup dir = LookUpDirectory(directory);
  // The directory is missing, whichever of its components is.
  if (dir.host.status == kDosFileNotFound ||
      (dir.host.status == kStatusOk && !dir.host.directory)) {
    return kDosPathNotFound;
  }
  if (dir.host.status != kStatusOk) return dir.host.status;
  std::string host_directory = dir.host.path;
  while (host_directory.size() > 1 && host_directory.back() == '/') host_directory.pop_back();
  const std::string target =
      (host_directory == "/" ? "" : host_directory) + "/" + std::string(name);

  if (CaseVariantExists(host_directory, name)) {
    *taken = true;
    return kDosAccessDenied;
  }
  const int rc = temp_name.empty()
                     ? LinkUnnamed(file.Descriptor(), target)
                     : Syscalls().rename_noreplace(file.HostPath().c_str(), target.c_str());
  if (rc != 0) {
    *taken = errno == EEXIST;
    return CallFailed(temp_name.empty() ? "link" : "rename", target, ErrnoContext::kPathDirectory);
  }
  DirectoryChanged();
  return kStatusOk;
}

Status DosReopen(DosFile& file, DosOpenMode mode, DosFile* reopened) {
  if (!file.IsOpen()) return kFileNotOpen;
  int flags;
  if (!OpenFlagsOf(mode, &flags)) return kDosInvalidAccess;
  const int sharing = (mode >> 4) & 0x07;
  if (sharing == 1 || sharing == 2) return kDosInvalidAccess;  // deny-write needs its lock
  int fd;
  do {
    fd = Syscalls().open(ProcPath(file.Descriptor()).c_str(), flags | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: by its name, which must still be that file.
    do {
      fd = Syscalls().open(file.HostPath().c_str(), flags | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      struct stat held {
      }, opened{};
      if (Syscalls().fstat(file.Descriptor(), &held) != 0 || Syscalls().fstat(fd, &opened) != 0 ||
          held.st_dev != opened.st_dev || held.st_ino != opened.st_ino) {
        Syscalls().close(fd);
        NoteSystemFailure("reopen", file.HostPath(), ENOENT);
        return kDosFileNotFound;
      }
    }
  }
  if (fd < 0) return CallFailed("reopen", file.HostPath(), ErrnoContext::kPathLast);
  // A file erased since it was opened takes writes that no one will ever read.
  struct stat st {};
  if (Syscalls().fstat(fd, &st) == 0 && st.st_nlink == 0) {
    Syscalls().close(fd);
    NoteSystemFailure("reopen", file.HostPath(), ENOENT);
    return kDosFileNotFound;
  }
  DosFileAccess::Attach(*reopened, fd, file.HostPath());
  return kStatusOk;
}

}  // namespace hnote
