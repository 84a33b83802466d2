/*
 * Keeps one block of a file in memory to serve reads, and gathers small writes into blocks. Open
 * takes the size that bounds each later Read, which reloads the window when a request is not
 * wholly inside it. Put writes only once kBuffer bytes have gathered, so the tail reaches the file
 * through Finish, the last call to make.
 */
#include "support/bulk_file.h"

#include <algorithm>
#include <cstring>

#include "support/file_access.h"

namespace hnote {

Status WindowReader::Open(const std::string& path) {
  path_ = path;
  // An empty window holds no range of one byte or more, so the first Read loads from the new file,
  // whatever window_at_ still says.
  window_.clear();
  if (path.empty()) return kDosFileNotFound;
  Status status = DosOpen(path, kOpenReadDenyNone, &file_);
  if (status == kStatusOk) status = DosFileSize(file_, &size_);
  return status;
}

Status WindowReader::Read(int64_t offset, uint8_t* out, std::size_t count, std::size_t* got) {
  *got = 0;
  if (offset < 0 || offset >= size_ || count == 0) return kStatusOk;
  count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
  const bool inside = offset >= window_at_ && offset + static_cast<int64_t>(count) <=
                                                  window_at_ + static_cast<int64_t>(window_.size());
  // A window of 1,048,576 bytes from 0 cannot serve 100 bytes at 1,048,500, which end at
  // 1,048,600, so it is reloaded from 1,048,500.
  if (!inside) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<int64_t>(std::max(count, kWindow), size_ - offset));
    window_.resize(wanted);
    window_at_ = offset;
    Status status = DosSeek(file_, offset, SeekOrigin::kStart);
    uint32_t read = 0;
    if (status == kStatusOk)
      status = DosRead(file_, window_.data(), static_cast<uint32_t>(wanted), &read);
    // Only bytes really read stay in the window, so a file that shrank after Open gives a shorter
    // count.
    window_.resize(read);
    if (status != kStatusOk) return status;
    if (read < count) count = read;
  }
  std::memcpy(out, window_.data() + (offset - window_at_), count);
  *got = count;
  return kStatusOk;
}

Status BulkNewFile::Create(const std::string& path) {
  path_ = path;
  buffer_.clear();
  buffer_.reserve(kBuffer);
  written_ = 0;
  return DosCreate(path, &file_);
}

Status BulkNewFile::Put(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  buffer_.insert(buffer_.end(), p, p + count);
  written_ += static_cast<int64_t>(count);
  return buffer_.size() >= kBuffer ? Flush() : kStatusOk;
}

Status BulkNewFile::Flush() {
  if (buffer_.empty()) return kStatusOk;
  const Status status = DosWrite(file_, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
  buffer_.clear();
  return status;
}

Status BulkNewFile::Finish() {
  Status status = Flush();
  if (status == kStatusOk) status = DosCommit(file_);
  const Status closed = DosClose(file_);
  return FailureOr(status, closed);
}

}  // namespace hnote
