/*
 * Walks the process's own descriptor directory entry by entry, so it needs /proc mounted.
 */
#include "testing/descriptors.h"

#include <filesystem>

namespace hnote::testing {

int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;
}

}  // namespace hnote::testing
