/*
 * Makes a directory read-only with two mount calls and detaches the mount on destruction if both
 * succeeded.
 */
#include "testing/read_only_mount.h"

#include <sys/mount.h>

#include <utility>

namespace hnote::testing {

ReadOnlyMount::ReadOnlyMount(std::string directory) : directory_(std::move(directory)) {
  const char* dir = directory_.c_str();
  if (mount(dir, dir, nullptr, MS_BIND, nullptr) != 0) return;
  mounted_ = true;
  // Linux ignores MS_RDONLY while creating a bind mount, hence this second call.
  if (mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(dir, MNT_DETACH);
    mounted_ = false;
  }
}

ReadOnlyMount::~ReadOnlyMount() {
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

}  // namespace hnote::testing
