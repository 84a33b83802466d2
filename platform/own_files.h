// Small text files of this system's own, beside the bases: the lists that tell a
// tosser what to send, appended to under flock as the tossers and other posters
// lock them, and files of settings such as the users file, replaced whole (a new copy
// renamed over the old) so that a reader sees the old or the new, never half of one.
// Paths are host paths, taken as they are spelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hnote {

// A whole small file: its content, or why it cannot be read. missing: it is not there.
struct OwnFileRead {
  std::string content;
  std::string problem;  // empty when read
  bool missing = false;
};
OwnFileRead ReadOwnFile(const std::string& path, std::size_t max_size);

// Appends text to the file, made with mode 0644 when missing, in one write under an
// exclusive flock, so that the lines of several writers never interleave. Empty when
// done, else why not ("open /var/spool/echotoss.log: Permission denied").
std::string AppendLocked(const std::string& path, std::string_view text);

// Puts a new file with that content and those permissions in place of the old one (or
// where there was none): written beside it, flushed to disk, then renamed over it. It
// keeps the owner and group of the file it replaces. Empty when done, else why not; on
// a failure the old file is as it was.
std::string ReplaceFile(const std::string& path, std::string_view content, unsigned mode);

// An exclusive flock on the directory of a file, held while it lives, so that several
// processes reading, changing and replacing that file (ReplaceFile gives it a new inode,
// so the file itself cannot carry the lock) go one at a time.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& file_path);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Why it is not held; empty when it is.
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
};

// The permission bits of a file (0640, ...); nullopt when it is not there or cannot be
// looked at.
std::optional<unsigned> PermissionBits(const std::string& path);

// Reads one line from the terminal on the descriptor with its echo turned off (for a
// password), without its line end; nullopt when the descriptor is no terminal or the
// input ended. The echo is turned back on whatever happens.
std::optional<std::string> ReadHiddenLine(int fd);

}  // namespace hnote
