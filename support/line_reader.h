// Reads a text file line by line through a 2048-byte buffer, opened read-only with
// deny-none sharing and the usual retries. Lines end at CR only; LF and ^Z are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/file_access.h"

namespace hnote {

class LineReader {
 public:
  static constexpr uint16_t kBufferSize = 2048;

  LineReader() : buffer_(new uint8_t[kBufferSize]) {}

 private:
  friend struct LineReaderAccess;
  std::unique_ptr<uint8_t[]> buffer_;
  uint16_t next_position_ = 1;  // 1-based index of the next byte to hand out
  uint16_t count_ = 0;          // bytes the last refill gave; 0 at the end or after an error
  FileVar file_;
  bool line_read_ = false;
  uint16_t buffer_size_ = kBufferSize;
};

std::unique_ptr<LineReader> NewLineReader();
bool OpenLineReader(LineReader& reader, std::string_view path);
std::string ReadTextLine(LineReader& reader);
bool LineWasRead(const LineReader& reader);
bool CloseLineReader(LineReader& reader);
void DisposeLineReader(std::unique_ptr<LineReader>& reader);

}  // namespace hnote
