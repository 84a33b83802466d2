#include "notifier/activity_log.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "notifier/stop_run.h"

namespace hnote {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEofMark = '\x1A';

// Line ends are looked for eight bytes at a time: the lines the scanner takes are
// short, and a call of memchr for each of CR and LF would cost more than the line.
constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;

// The high bit of each byte of `word` that is CR or LF. Bits above the first such
// byte may be wrong (a borrow runs on), the first one never is.
uint64_t LineEndBits(uint64_t word) {
  const uint64_t cr = word ^ (kOnes * kCr);
  const uint64_t lf = word ^ (kOnes * kLf);
  return (((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs;
}

uint64_t LoadWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;  // the byte at `at` lowest
}

bool IsLineEndByte(char c) { return c == kCr || c == kLf; }

// The index of the first CR or LF among `count` bytes, or count.
std::size_t FirstLineEnd(const char* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (const uint64_t bits = LineEndBits(LoadWord(bytes + i))) {
      return i + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
    }
  }
  while (i < count && !IsLineEndByte(bytes[i])) ++i;
  return i;
}

// How far back from `end` the last CR or LF among the `count` bytes before it lies
// (1 for the byte just before), or 0 when there is none.
std::size_t LastLineEndBefore(const char* end, std::size_t count) {
  std::size_t back = 0;
  for (; back + 8 <= count; back += 8) {
    const char* word = end - back - 8;
    // A wrong bit needs a true one below it, so any bit means a true one in the word.
    if (LineEndBits(LoadWord(word)) != 0) {
      for (std::size_t i = 8; i > 0; --i) {
        if (IsLineEndByte(word[i - 1])) return back + 9 - i;
      }
    }
  }
  for (; back < count; ++back) {
    if (IsLineEndByte(*(end - back - 1))) return back + 1;
  }
  return 0;
}

// Capitals, digits and punctuation are rarer in a log than small letters and blanks,
// so memchr on the first such byte of a phrase stops least often.
std::size_t AnchorOf(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ' && (text[i] < 'a' || text[i] > 'z')) return i;
  }
  return 0;
}

std::size_t Offset(const std::vector<char>& buffer, const void* at) {
  return static_cast<std::size_t>(static_cast<const char*>(at) - buffer.data());
}

}  // namespace

ActivityLog::ActivityLog(DosFile& file, char header_mark,
                         std::initializer_list<std::string_view> phrases, std::size_t block_size)
    : file_(file),
      header_mark_(header_mark),
      block_size_(std::max<std::size_t>(block_size, 1)),
      // Room for a block after the start of a line the last block left unfinished.
      buffer_(block_size_ + kMaxLine),
      phrase_cursors_(phrases.size()) {
  for (std::string_view text : phrases) phrases_.push_back({text, AnchorOf(text)});
}

void ActivityLog::Refill(std::size_t keep_from) {
  const std::size_t kept = data_end_ - keep_from;  // less than a line by every caller
  std::memmove(buffer_.data(), buffer_.data() + keep_from, kept);
  pos_ = 0;
  data_end_ = kept;
  header_ = Cursor{};
  std::fill(phrase_cursors_.begin(), phrase_cursors_.end(), Cursor{});
  uint32_t got = 0;
  const std::size_t room = std::min(block_size_, buffer_.size() - kept);
  Guard(DosRead(file_, buffer_.data() + kept, static_cast<uint32_t>(room), &got), "reading RA.LOG");
  if (got == 0) {
    file_ended_ = true;
    return;
  }
  // Nothing after a ^Z is part of the log.
  if (const void* mark = std::memchr(buffer_.data() + kept, kEofMark, got)) {
    got = static_cast<uint32_t>(Offset(buffer_, mark) - kept);
    file_ended_ = true;
  }
  data_end_ = kept + got;
}

std::size_t ActivityLog::FindLineEnd(std::size_t from, std::size_t to) const {
  return from + FirstLineEnd(buffer_.data() + from, to - from);
}

std::size_t ActivityLog::LastLineEnd(std::size_t from, std::size_t to) const {
  const std::size_t back = LastLineEndBefore(buffer_.data() + to, to - from);
  return back == 0 ? kNowhere : to - back;
}

void ActivityLog::SkipRestOfLine() {
  const std::size_t end = FindLineEnd(pos_, data_end_);
  if (end == data_end_) {
    pos_ = data_end_;  // the line goes on in the next block
    return;
  }
  skip_rest_ = false;
  pending_lf_ = buffer_[end] == kCr;
  pos_ = end + 1;
}

bool ActivityLog::Ready() {
  for (;;) {
    if (pos_ < data_end_) {
      if (pending_lf_) {
        pending_lf_ = false;
        if (buffer_[pos_] == kLf) ++pos_;
        continue;
      }
      if (skip_rest_) {
        SkipRestOfLine();
        continue;
      }
      return true;
    }
    if (file_ended_) return false;
    Refill(data_end_);
  }
}

bool ActivityLog::TakeLineAt(std::size_t start, std::size_t scan_from) {
  const std::size_t limit = std::min(start + kMaxLine, data_end_);
  const std::size_t end = FindLineEnd(scan_from, limit);
  line_start_ = start;
  if (end < limit) {
    line_length_ = end - start;
    pending_lf_ = buffer_[end] == kCr;
    pos_ = end + 1;
    return true;
  }
  if (limit == start + kMaxLine) {
    line_length_ = kMaxLine;
    skip_rest_ = true;
    pos_ = limit;
    return true;
  }
  if (file_ended_) {  // the last line, without a line end
    line_length_ = data_end_ - start;
    pos_ = data_end_;
    return true;
  }
  return false;
}

bool ActivityLog::NextLine() {
  line_checked_ = 0;
  while (Ready()) {
    if (TakeLineAt(pos_, pos_)) return true;
    Refill(pos_);
  }
  return false;
}

std::size_t ActivityLog::NextHeader() {
  if (header_.known && header_.next >= pos_) return header_.next;
  std::size_t at = pos_;
  // pos_ starts a line; any other mark starts one when a line end comes before it.
  while (const void* hit = std::memchr(buffer_.data() + at, header_mark_, data_end_ - at)) {
    at = Offset(buffer_, hit);
    if (at == pos_ || IsLineEndByte(buffer_[at - 1])) {
      header_ = {at, true};
      return at;
    }
    ++at;
  }
  header_ = {data_end_, true};
  return data_end_;
}

std::size_t ActivityLog::FindPhrase(std::size_t phrase, std::size_t from) const {
  const std::string_view text = phrases_[phrase].text;
  const std::size_t anchor = phrases_[phrase].anchor;
  if (text.empty()) return from;
  if (text.size() > kMaxLine) return data_end_;  // never within a line
  std::size_t at = from;
  while (at + text.size() <= data_end_) {
    const std::size_t starts = data_end_ - text.size() + 1 - at;
    const void* hit = std::memchr(buffer_.data() + at + anchor, text[anchor], starts);
    if (hit == nullptr) break;
    at = Offset(buffer_, hit) - anchor;
    // The last byte first: most places where the anchor matches fail there already.
    if (buffer_[at + text.size() - 1] == text.back() &&
        std::memcmp(buffer_.data() + at, text.data(), text.size()) == 0) {
      return at;
    }
    ++at;
  }
  return data_end_;
}

std::size_t ActivityLog::NextPhrase(std::size_t phrase) {
  Cursor& cursor = phrase_cursors_[phrase];
  if (!cursor.known || cursor.next < pos_) cursor = {FindPhrase(phrase, pos_), true};
  return cursor.next;
}

std::size_t ActivityLog::StartOfLineHolding(std::size_t at, std::size_t length) const {
  // For the phrase to end within the line's first 255 characters, the line must start
  // at `lowest` or later.
  const std::size_t lowest = at + length > kMaxLine ? at + length - kMaxLine : 0;
  if (lowest <= pos_) {
    const std::size_t end = LastLineEnd(pos_, at);
    return end == kNowhere ? pos_ : end + 1;
  }
  const std::size_t end = LastLineEnd(lowest - 1, at);
  return end == kNowhere ? data_end_ : end + 1;
}

void ActivityLog::PassOverBuffer() {
  if (file_ended_) {
    pos_ = data_end_;
    return;
  }
  // Only the last line can hold something yet, if it goes on into the next block and
  // is still short enough for that to count.
  const std::size_t window = data_end_ - std::min(data_end_ - pos_, kMaxLine);
  const std::size_t end = LastLineEnd(window, data_end_);
  if (end == data_end_ - 1) {
    pending_lf_ = buffer_[end] == kCr;
    pos_ = data_end_;
  } else if (end != kNowhere) {
    Refill(end + 1);
  } else if (data_end_ - pos_ < kMaxLine) {
    Refill(pos_);
  } else {
    pos_ = data_end_;  // 255 characters of it passed over already: the rest is skipped
    skip_rest_ = true;
  }
}

bool ActivityLog::NextLineWith(LineFilter filter) {
  line_checked_ = 0;
  const uint32_t wanted =
      phrases_.size() >= kMaxPhrases ? filter.phrases
                                     : filter.phrases & ((uint32_t{1} << phrases_.size()) - 1);
  while (Ready()) {
    std::size_t found = filter.headers ? NextHeader() : data_end_;
    std::size_t found_phrase = kNowhere;
    for (uint32_t rest = wanted; rest != 0; rest &= rest - 1) {
      const std::size_t phrase = static_cast<std::size_t>(std::countr_zero(rest));
      const std::size_t at = NextPhrase(phrase);
      if (at < found) {
        found = at;
        found_phrase = phrase;
      }
    }
    if (found == data_end_) {
      PassOverBuffer();
      continue;
    }
    std::size_t start = found;
    std::size_t scan_from = found + 1;
    if (found_phrase != kNowhere) {
      const std::size_t length = phrases_[found_phrase].text.size();
      start = StartOfLineHolding(found, length);
      if (start == data_end_) {
        // Past the cut of a long line: no later place in that line counts either.
        const std::size_t line_end = FindLineEnd(found, data_end_);
        phrase_cursors_[found_phrase] = {FindPhrase(found_phrase, line_end), true};
        continue;
      }
      scan_from = found + length;
    }
    if (!TakeLineAt(start, scan_from)) {
      Refill(start);
      continue;
    }
    // The cursors hold each phrase's first place from this line's start on.
    line_checked_ = wanted;
    line_phrases_ = 0;
    for (uint32_t rest = wanted; rest != 0; rest &= rest - 1) {
      const std::size_t phrase = static_cast<std::size_t>(std::countr_zero(rest));
      if (phrase_cursors_[phrase].next + phrases_[phrase].text.size() <=
          line_start_ + line_length_) {
        line_phrases_ |= uint32_t{1} << phrase;
      }
    }
    return true;
  }
  return false;
}

bool ActivityLog::LineHas(std::size_t phrase) const {
  if (phrase >= phrases_.size()) return false;
  if (phrase < kMaxPhrases && (line_checked_ >> phrase & 1) != 0) {
    return (line_phrases_ >> phrase & 1) != 0;
  }
  return Line().find(phrases_[phrase].text) != std::string_view::npos;
}

}  // namespace hnote
