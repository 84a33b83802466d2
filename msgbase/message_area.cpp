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
constexpr char kCr = '\r';

}  // namespace

MessageArea::Call::Call(MessageArea& area) : area_(area) {
  if (area_.call_depth_++ > 0) return;
  area_.call_watch_ = &watch_;
  area_.last_status_ = kStatusOk;
  area_.last_failure_ = SystemFailure{};
  area_.stored_with_failure_ = false;
}

MessageArea::Call::~Call() {
  if (--area_.call_depth_ == 0) area_.call_watch_ = nullptr;
}

Status MessageArea::SetLastStatus(Status status) {
  // An operation that another one calls (the lock a save takes) reports to its caller,
  // which decides what the status of the whole is.
  if (call_depth_ > 1) return status;
  if (status == kStatusOk && stored_with_failure_) return status;
  if (status == kStatusOk) {
    last_failure_ = SystemFailure{};
  } else if (status != last_status_ || last_failure_.empty()) {
    last_failure_ = call_watch_ != nullptr ? call_watch_->Account() : SystemFailure{};
  }
  last_status_ = status;
  return status;
}

void MessageArea::NoteTextFailure(Status status, const SystemFailure& account) {
  if (status == kStatusOk) return;
  if (text_status_ == kStatusOk) {
    text_status_ = status;
    text_failure_ = account;
  }
  if (call_depth_ > 0) return;  // the running operation tells its own status
  last_status_ = status;
  last_failure_ = account;
}

void MessageArea::NoteTextStatus(Status status) {
  if (status == kStatusOk || text_status_ != kStatusOk) return;
  text_status_ = status;
  text_failure_ = call_watch_ != nullptr ? call_watch_->Account() : SystemFailure{};
}

// Formats without an area lock have nothing to take or release, so the update they
// bracket may go ahead.
bool MessageArea::LockArea() {
  const Call call(*this);
  return true;
}

bool MessageArea::UnlockArea() {
  const Call call(*this);
  return true;
}

void MessageArea::PutCharge(uint16_t /*cost*/) {}

void MessageArea::AppendText(std::string_view text) {
  for (const char c : text) AppendChar(c);
}

void MessageArea::AppendLine(std::string_view text) {
  AppendText(text);
  AppendChar(kCr);
}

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
