#include "msgbase/message_area.h"

#include "msgbase/word_wrap.h"

namespace hnote {

namespace {

// The interface's own text cursor, for the default word-wrapping reader.
class AreaTextSource {
 public:
  explicit AreaTextSource(MessageArea& area) : area_(area) {}
  char Next() { return area_.NextTextChar(); }
  bool Ended() { return area_.TextEnded(); }
  int32_t Position() { return area_.TextPosition(); }
  void SetPosition(int32_t position) { area_.SetTextPosition(position); }

 private:
  MessageArea& area_;
};

constexpr char kControlLineMark = '\x01';

}  // namespace

// Formats without an area lock have nothing to take or release, so the update they
// bracket may go ahead.
bool MessageArea::LockArea() { return true; }
bool MessageArea::UnlockArea() { return true; }

void MessageArea::PutCharge(uint16_t /*cost*/) {}

void MessageArea::AppendKludge(std::string_view text) { AppendLine(text); }

std::string MessageArea::NextTextLine(uint16_t max_length) {
  AreaTextSource source(*this);
  return WrapTextLine(source, max_length, wrapped_);
}

std::string MessageArea::NextPlainLine(uint16_t max_length) {
  std::string line = NextTextLine(max_length);
  while (!line.empty() && line[0] == kControlLineMark && !TextEnded()) {
    line = NextTextLine(max_length);
  }
  return line;
}

uint16_t MessageArea::FetchCharge() { return 0; }

int32_t MessageArea::FetchNextSiblingRef() { return 0; }

void MessageArea::PutNextSiblingRef(int32_t /*number*/) {}

void MessageArea::PutExportMark(bool /*on*/) {}

int32_t MessageArea::DisplayNumber() { return MessageNumber(); }

int32_t MessageArea::HighestActiveNumber() {
  SeekFrom(HighestNumber());
  if (!SeekSucceeded()) SeekBackward();
  return SeekSucceeded() ? MessageNumber() : 0;
}

}  // namespace hnote
