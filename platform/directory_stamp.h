// A directory's identity and times by one stat: when it is the same as before, no
// entry was made, removed or renamed in it meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hnote {

struct DirectoryStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified_ns = 0, changed_ns = 0;
  bool operator==(const DirectoryStamp&) const = default;
};

// The stamp of a host directory, or nullopt when it cannot be stated or is no directory.
std::optional<DirectoryStamp> DirectoryStampOf(const std::string& host_path);

}  // namespace hnote
