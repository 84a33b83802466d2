/*
 * Makes a directory's stamp from a single stat, so its fields belong to one moment.
 */
#include "platform/directory_stamp.h"

#include <sys/stat.h>

#include "platform/syscalls.h"

namespace hnote {

namespace {

// Widened to 64 bits before multiplying: 1,700,000,000 s becomes 1.7e18, within the limit of about
// 9.2e18.
int64_t Nanoseconds(const struct timespec& t) {
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<DirectoryStamp> DirectoryStampOf(const std::string& host_path) {
  struct stat st {};
  // st is looked at only once stat has succeeded.
  if (Syscalls().stat(host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirectoryStamp{.device = st.st_dev,
                        .inode = st.st_ino,
                        .size = st.st_size,
                        .modified_ns = Nanoseconds(st.st_mtim),
                        .changed_ns = Nanoseconds(st.st_ctim)};
}

}  // namespace hnote
