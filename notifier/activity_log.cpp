#include "notifier/activity_log.h"

#include <algorithm>
#include <cstring>

#include "notifier/stop_run.h"

namespace hnote {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEofMark = '\x1A';
}  // namespace

ActivityLog::ActivityLog(DosFile& file, std::initializer_list<std::string_view> phrases)
    : file_(file), buffer_(kBlockSize), phrases_(phrases), phrase_cursors_(phrases.size()) {}

void ActivityLog::Refill() {
  // Only the unread tail of a line (shorter than a whole line) moves to the front.
  const std::size_t tail = data_end_ - pos_;
  std::memmove(buffer_.data(), buffer_.data() + pos_, tail);
  pos_ = 0;
  data_end_ = tail;
  uint32_t got = 0;
  Guard(DosRead(file_, buffer_.data() + data_end_, static_cast<uint32_t>(buffer_.size() - tail),
                &got),
        "reading RA.LOG");
  data_end_ += got;
  if (got == 0) file_ended_ = true;
  cr_ = lf_ = eof_mark_ = Cursor{};
  std::fill(phrase_cursors_.begin(), phrase_cursors_.end(), Cursor{});
}

std::size_t ActivityLog::NextByte(Cursor& cursor, char byte, std::size_t from) {
  if (!cursor.known || cursor.next < from) {
    const void* hit = std::memchr(buffer_.data() + from, byte, data_end_ - from);
    cursor.next = hit == nullptr ? data_end_ : static_cast<const char*>(hit) - buffer_.data();
    cursor.known = true;
  }
  return cursor.next;
}

std::size_t ActivityLog::NextLineEnd(std::size_t from) {
  return std::min(
      {NextByte(cr_, kCr, from), NextByte(lf_, kLf, from), NextByte(eof_mark_, kEofMark, from)});
}

bool ActivityLog::HaveByte() {
  if (pos_ < data_end_) return true;
  if (!file_ended_) Refill();
  return pos_ < data_end_;
}

void ActivityLog::SkipRestOfLine() {
  while (HaveByte()) {
    const std::size_t end = NextLineEnd(pos_);
    if (end == data_end_) {
      pos_ = data_end_;
      continue;
    }
    // A ^Z is left in place: it ends the log at the next look.
    pos_ = buffer_[end] == kEofMark ? end : end + 1;
    if (buffer_[end] == kCr) skip_lf_ = true;
    return;
  }
}

bool ActivityLog::NextLine() {
  if (log_ended_) return false;
  if (skip_rest_) {
    skip_rest_ = false;
    SkipRestOfLine();
  }
  if (skip_lf_) {
    skip_lf_ = false;
    if (HaveByte() && buffer_[pos_] == kLf) ++pos_;
  }
  for (;;) {
    const std::size_t end = NextLineEnd(pos_);
    if (end < data_end_) {
      if (buffer_[end] == kEofMark) {
        log_ended_ = true;
        // Text before the ^Z is the last line; a ^Z at the start of a line ends at once.
        if (end == pos_) return false;
      }
      line_start_ = pos_;
      line_length_ = std::min(end - pos_, kMaxLine);
      pos_ = end + 1;
      if (buffer_[end] == kCr) {
        if (pos_ < data_end_) {
          if (buffer_[pos_] == kLf) ++pos_;
        } else {
          skip_lf_ = true;
        }
      }
      return true;
    }
    if (data_end_ - pos_ >= kMaxLine) {
      line_start_ = pos_;
      line_length_ = kMaxLine;
      pos_ += kMaxLine;
      skip_rest_ = true;
      return true;
    }
    if (file_ended_) {
      log_ended_ = true;
      if (pos_ == data_end_) return false;
      line_start_ = pos_;
      line_length_ = data_end_ - pos_;
      pos_ = data_end_;
      return true;
    }
    Refill();
  }
}

bool ActivityLog::LineHas(std::size_t phrase) {
  const std::string_view text = phrases_[phrase];
  Cursor& cursor = phrase_cursors_[phrase];
  if (!cursor.known || cursor.next < line_start_) {
    const void* hit =
        memmem(buffer_.data() + line_start_, data_end_ - line_start_, text.data(), text.size());
    cursor.next = hit == nullptr ? data_end_ : static_cast<const char*>(hit) - buffer_.data();
    cursor.known = true;
  }
  // The first occurrence from the line's start on: inside the (cut) line or nowhere in it.
  return cursor.next + text.size() <= line_start_ + line_length_;
}

}  // namespace hnote
