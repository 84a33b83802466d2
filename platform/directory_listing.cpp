#include "platform/directory_listing.h"

#include <limits>

namespace hnote {

void DirectoryListing::Reserve(std::size_t entries, std::size_t name_bytes) {
  records_.reserve(entries);
  names_.reserve(name_bytes);
}

bool DirectoryListing::Add(std::string_view name, EntryKind kind) {
  if (name.size() > std::numeric_limits<uint16_t>::max() ||
      names_.size() + name.size() > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  records_.push_back(
      {static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(name.size()), kind});
  names_.append(name);
  return true;
}

void DirectoryListing::Clear() {
  names_.clear();
  records_.clear();
}

}  // namespace hnote
