// Pieces the platform's own files share; nothing outside platform/ includes this.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/syscalls.h"

namespace hnote {

// "Nul" in an existing directory is the null device, as on DOS.
inline constexpr const char* kNulDevicePath = "/dev/null";

struct DosFileAccess {
  // Hands an open descriptor to the file, closing what it held before.
  static void Attach(DosFile& file, int fd) {
    DosFile fresh;
    fresh.fd_ = fd;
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

using Listing = std::shared_ptr<const std::vector<DirectoryEntry>>;

// The entries of a host directory: the listing already taken under the
// ScopedListingCache in force, else a fresh one (kept when a scope is in force).
// Null with errno set when the directory cannot be listed.
Listing ListDirectory(const std::string& host_directory);

// Called after every change this layer makes to a directory: no cached listing may
// outlast it.
void DirectoryChanged();

// The last component of a host path.
std::string_view BaseName(std::string_view host_path);

// DOS attributes of a directory entry from its name and its stat.
uint8_t AttributesOf(std::string_view name, const struct stat& st);

// The DOS packed local date-time of a file time, held to the range DOS can show.
uint32_t PackedTimeOf(time_t when);

}  // namespace hnote
