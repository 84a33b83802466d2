#include "support/line_reader.h"

#include "support/bounded_text.h"

namespace hnote {

struct LineReaderAccess {
  static void Refill(LineReader& r) {
    r.next_position_ = 1;
    uint16_t got = 0;
    r.count_ = ReadBlock(r.file_, r.buffer_.get(), r.buffer_size_, &got) ? got : 0;
  }

  static uint8_t NextByte(LineReader& r) {
    if (r.next_position_ > r.count_) Refill(r);
    const uint8_t byte = r.count_ > 0 ? r.buffer_[r.next_position_ - 1] : 0;
    ++r.next_position_;
    // Reading ahead leaves count at 0 as soon as the last byte is taken, which is
    // how a NUL at the very end is told from one inside the text.
    if (r.next_position_ > r.count_) Refill(r);
    return byte;
  }

  static bool Open(LineReader& r, std::string_view path) {
    AssignFile(r.file_, path);
    SetOpenMode(kOpenReadDenyNone);
    if (!OpenShared(r.file_, 1)) return false;
    Refill(r);
    r.line_read_ = r.count_ > 0;
    return true;
  }

  static std::string ReadLine(LineReader& r) {
    std::string line;
    r.line_read_ = false;
    for (;;) {
      const uint8_t byte = NextByte(r);
      if (byte == 0 && r.count_ == 0) break;
      if (byte == '\n' || byte == 0x1A) continue;
      r.line_read_ = true;
      if (byte == '\r') break;
      line.push_back(static_cast<char>(byte));
      if (line.size() == kMaxText) break;
    }
    return line;
  }

  static bool LineRead(const LineReader& r) { return r.line_read_; }

  static bool Close(LineReader& r) {
    CloseFile(r.file_);
    return TakeIoResult() == kStatusOk;
  }
};

std::unique_ptr<LineReader> NewLineReader() { return std::make_unique<LineReader>(); }

bool OpenLineReader(LineReader& reader, std::string_view path) {
  return LineReaderAccess::Open(reader, path);
}

std::string ReadTextLine(LineReader& reader) { return LineReaderAccess::ReadLine(reader); }

bool LineWasRead(const LineReader& reader) { return LineReaderAccess::LineRead(reader); }

bool CloseLineReader(LineReader& reader) { return LineReaderAccess::Close(reader); }

// The file variable closes whatever is still open as the reader goes; a file that
// CloseLineReader already closed needs nothing more.
void DisposeLineReader(std::unique_ptr<LineReader>& reader) { reader.reset(); }

}  // namespace hnote
