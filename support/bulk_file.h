// Bulk file access for the packers and repairers of every format: whole files read in
// file order through a window, and new files written through a buffer, so that a pass
// over a base of 100,000 messages costs a few system calls per megabyte rather than
// per message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_file.h"

namespace hnote {

class WindowReader {
 public:
  // Opens an existing file (host path) for reading, sharing it with every writer.
  Status Open(const std::string& path);
  const std::string& path() const { return path_; }
  int64_t size() const { return size_; }
  // Up to count bytes at offset; *got is fewer only at the end of the file.
  Status Read(int64_t offset, uint8_t* out, std::size_t count, std::size_t* got);

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 20;
  DosFile file_;
  std::string path_;
  int64_t size_ = 0;
  std::vector<uint8_t> window_;
  int64_t window_at_ = 0;
};

class BulkNewFile {
 public:
  // Creates the file (host path), empty.
  Status Create(const std::string& path);
  const std::string& path() const { return path_; }
  int64_t written() const { return written_; }
  Status Put(const void* bytes, std::size_t count);
  // Writes what is buffered, makes the file durable and closes it.
  Status Finish();

 private:
  Status Flush();
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  DosFile file_;
  std::string path_;
  std::vector<uint8_t> buffer_;
  int64_t written_ = 0;
};

}  // namespace hnote
