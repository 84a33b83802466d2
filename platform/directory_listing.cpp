/*
 * Sizes or empties the name text and the records together, since records are offsets into that
 * text.
 */
#include "platform/directory_listing.h"

namespace hnote {

void DirectoryListing::Reserve(std::size_t entries, std::size_t name_bytes) {
  records_.reserve(entries);
  names_.reserve(name_bytes);
}

void DirectoryListing::Clear() {
  names_.clear();
  records_.clear();
}

}  // namespace hnote
