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

// Line ends are looked for sixteen bytes at a time through the compiler's vector
// type (SSE2 on x86-64): the lines the scanner takes are short, and a memchr for each
// of CR and LF would cost more than the line.
using Bytes16 = char __attribute__((vector_size(16)));

// The sixteen bytes from `at` on, each 0xFF where it is CR or LF and 0 elsewhere, as
// two words with the earlier bytes lower.
struct LineEndWords {
  uint64_t low;   // bytes 0 to 7
  uint64_t high;  // bytes 8 to 15
};

LineEndWords LineEndsAt(const char* at) {
  Bytes16 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  const auto ends = (bytes == kCr) | (bytes == kLf);
  LineEndWords words;
  std::memcpy(&words.low, &ends, sizeof words.low);
  std::memcpy(&words.high, reinterpret_cast<const char*>(&ends) + sizeof words.low,
              sizeof words.high);
  if constexpr (std::endian::native == std::endian::big) {
    words.low = __builtin_bswap64(words.low);
    words.high = __builtin_bswap64(words.high);
  }
  return words;
}

bool IsLineEndByte(char c) { return c == kCr || c == kLf; }

template <typename Word>
Word LoadAt(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the bytes at `at` spell `text`. The phrases are short: two overlapping words
// compare them without a call of memcmp.
bool Spells(const char* at, std::string_view text) {
  const std::size_t n = text.size();
  if (n >= 8 && n <= 16) {
    return LoadAt<uint64_t>(at) == LoadAt<uint64_t>(text.data()) &&
           LoadAt<uint64_t>(at + n - 8) == LoadAt<uint64_t>(text.data() + n - 8);
  }
  if (n >= 4 && n < 8) {
    return LoadAt<uint32_t>(at) == LoadAt<uint32_t>(text.data()) &&
           LoadAt<uint32_t>(at + n - 4) == LoadAt<uint32_t>(text.data() + n - 4);
  }
  return std::memcmp(at, text.data(), n) == 0;
}

// Capitals, digits and punctuation are rarer in a log than small letters and blanks,
// so memchr on the first such byte of a phrase stops least often.
std::size_t AnchorOf(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ' && (text[i] < 'a' || text[i] > 'z')) return i;
  }
  return 0;
}

bool HoldsLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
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
      buffer_(kPad + kMaxLine + block_size_ + kPad) {
  for (std::string_view text : phrases) {
    Phrase phrase{text, AnchorOf(text),
                  !text.empty() && text.size() <= kMaxLine && !HoldsLineEnd(text)};
    if (phrases_.size() < kMaxPhrases) {
      const uint32_t bit = uint32_t{1} << phrases_.size();
      all_phrases_ |= bit;
      if (phrase.can_occur && text[phrase.anchor] == header_mark_) {
        marked_phrases_ |= bit;
      }
    }
    phrases_.push_back(phrase);
  }
}

void ActivityLog::Refill(std::size_t keep_from) {
  for (KeptLine& line : kept_) {
    if (line.in_buffer) std::memcpy(line.bytes.data(), buffer_.data() + line.start, line.length);
    line.in_buffer = false;
  }
  const std::size_t kept = data_end_ - keep_from;  // less than a line by every caller
  std::memmove(buffer_.data() + kPad, buffer_.data() + keep_from, kept);
  pos_ = kPad;
  data_end_ = kPad + kept;
  header_next_ = 0;
  for (Phrase& phrase : phrases_) phrase.next = 0;
  uint32_t got = 0;
  const std::size_t room = std::min(block_size_, buffer_.size() - kPad - data_end_);
  Guard(DosRead(file_, buffer_.data() + data_end_, static_cast<uint32_t>(room), &got),
        "reading RA.LOG");
  if (got == 0) {
    file_ended_ = true;
    return;
  }
  // Nothing after a ^Z is part of the log.
  if (const void* mark = std::memchr(buffer_.data() + data_end_, kEofMark, got)) {
    got = static_cast<uint32_t>(Offset(buffer_, mark) - data_end_);
    file_ended_ = true;
  }
  data_end_ += got;
}

std::size_t ActivityLog::FindLineEnd(std::size_t from, std::size_t to) const {
  // Bytes past `to` (into the padding at worst) are looked at but do not count.
  for (std::size_t at = from; at < to; at += 16) {
    const LineEndWords ends = LineEndsAt(buffer_.data() + at);
    if ((ends.low | ends.high) == 0) continue;
    // Chosen without a jump: which half holds it is as good as random.
    const std::size_t low = static_cast<std::size_t>(std::countr_zero(ends.low)) / 8;
    const std::size_t high = 8 + static_cast<std::size_t>(std::countr_zero(ends.high)) / 8;
    return std::min(to, at + (ends.low != 0 ? low : high));
  }
  return to;
}

std::size_t ActivityLog::LastLineEnd(std::size_t from, std::size_t to) const {
  // Bytes before `from` (into the padding at worst) are looked at but do not count.
  for (std::size_t end = to; end > from; end -= 16) {
    const LineEndWords ends = LineEndsAt(buffer_.data() + end - 16);
    std::size_t last;
    if (ends.high != 0) {
      last = end - 1 - static_cast<std::size_t>(std::countl_zero(ends.high)) / 8;
    } else if (ends.low != 0) {
      last = end - 9 - static_cast<std::size_t>(std::countl_zero(ends.low)) / 8;
    } else {
      continue;
    }
    return last >= from ? last : kNowhere;
  }
  return kNowhere;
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

bool ActivityLog::MoveToLineStart() {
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

// TakeLineAt, NextHeader and FindPhrase run for every line the scan stops at, and the
// calls alone cost more than a tenth of the scan: they are built into their callers.
[[gnu::always_inline]] inline bool ActivityLog::TakeLineAt(std::size_t start,
                                                           std::size_t scan_from) {
  const std::size_t limit = std::min(start + kMaxLine, data_end_);
  // A caller's line comes with its end found already (scan_from).
  const std::size_t end = scan_from < limit && IsLineEndByte(buffer_[scan_from])
                              ? scan_from
                              : FindLineEnd(scan_from, limit);
  line_start_ = start;
  if (end < limit) {
    line_length_ = end - start;
    pos_ = end + 1;
    if (buffer_[end] == kCr) {
      if (pos_ == data_end_) {
        pending_lf_ = true;  // the LF of a CR LF may be the next block's first byte
      } else if (buffer_[pos_] == kLf) {
        ++pos_;
      }
    }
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

[[gnu::always_inline]] inline std::size_t ActivityLog::NextHeader(uint32_t walked) {
  if (header_next_ >= pos_) return header_next_;
  // The walk over the marks passes the anchor of every place of a walked phrase before
  // the header, so it finds those places as well.
  uint32_t open = 0;
  for (uint32_t rest = walked; rest != 0; rest &= rest - 1) {
    const int index = std::countr_zero(rest);
    if (phrases_[index].next < pos_) open |= uint32_t{1} << index;
  }
  std::size_t header = data_end_;
  std::size_t at = pos_;
  while (const void* hit = std::memchr(buffer_.data() + at, header_mark_, data_end_ - at)) {
    at = Offset(buffer_, hit);
    // pos_ starts a line; any other mark starts one when a line end comes before it.
    if (at == pos_ || IsLineEndByte(buffer_[at - 1])) {
      header = at;
      break;
    }
    for (uint32_t rest = open; rest != 0; rest &= rest - 1) {
      const int index = std::countr_zero(rest);
      Phrase& phrase = phrases_[index];
      const std::size_t start = at - phrase.anchor;
      if (at >= pos_ + phrase.anchor && start + phrase.text.size() <= data_end_ &&
          Spells(buffer_.data() + start, phrase.text)) {
        phrase.next = start;
        open &= ~(uint32_t{1} << index);
      }
    }
    ++at;
  }
  header_next_ = header;
  // The others have no place whose anchor lies before the header.
  for (uint32_t rest = open; rest != 0; rest &= rest - 1) {
    Phrase& phrase = phrases_[std::countr_zero(rest)];
    phrase.next = FindPhrase(phrase, std::max(pos_ + phrase.anchor, header) - phrase.anchor);
  }
  return header;
}

[[gnu::always_inline]] inline std::size_t ActivityLog::FindPhrase(const Phrase& phrase,
                                                                  std::size_t from) const {
  const std::string_view text = phrase.text;
  if (!phrase.can_occur) return data_end_;
  std::size_t at = from;
  while (at + text.size() <= data_end_) {
    const std::size_t starts = data_end_ - text.size() + 1 - at;
    const void* hit = std::memchr(buffer_.data() + at + phrase.anchor, text[phrase.anchor], starts);
    if (hit == nullptr) break;
    at = Offset(buffer_, hit) - phrase.anchor;
    // The last byte first: most places where the anchor matches fail there already.
    if (buffer_[at + text.size() - 1] == text.back() && Spells(buffer_.data() + at, text)) {
      return at;
    }
    ++at;
  }
  return data_end_;
}

std::size_t ActivityLog::StartOfLineHolding(std::size_t at, std::size_t length,
                                            std::size_t first_end) const {
  // For the phrase to end within the line's first 255 characters, the line must start
  // at `lowest` or later.
  const std::size_t lowest = at + length > kMaxLine ? at + length - kMaxLine : 0;
  const std::size_t end = LastLineEnd(std::max(first_end, lowest == 0 ? 0 : lowest - 1), at);
  return end == kNowhere ? kNowhere : end + 1;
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
  const uint32_t wanted = filter.phrases & all_phrases_;
  const uint32_t walked = filter.headers ? wanted & marked_phrases_ : 0;
  while (Ready()) {
    std::size_t found = filter.headers ? NextHeader(walked) : data_end_;
    Phrase* found_phrase = nullptr;
    for (uint32_t rest = wanted; rest != 0; rest &= rest - 1) {
      Phrase& phrase = phrases_[std::countr_zero(rest)];
      const std::size_t at = NextPhrase(phrase);
      if (at < found) {
        found = at;
        found_phrase = &phrase;
      }
    }
    if (found == data_end_) {
      PassOverBuffer();
      continue;
    }
    std::size_t start = found;
    std::size_t scan_from = found + 1;
    if (found_phrase != nullptr) {
      const std::size_t length = found_phrase->text.size();
      // Most often the phrase lies in the line at pos_, and the end of that line is
      // the end of the line to take.
      const std::size_t first_end = FindLineEnd(pos_, std::min(pos_ + kMaxLine, data_end_));
      if (first_end > found) {
        start = found + length <= pos_ + kMaxLine ? pos_ : kNowhere;
        scan_from = first_end;
      } else {
        start = StartOfLineHolding(found, length, first_end);
        scan_from = found + length;
      }
      if (start == kNowhere) {
        // Past the cut of a long line: no later place in that line counts either.
        found_phrase->next = FindPhrase(*found_phrase, FindLineEnd(found, data_end_));
        continue;
      }
    }
    if (!TakeLineAt(start, scan_from)) {
      Refill(start);
      continue;
    }
    // The searches hold each phrase's first place from this line's start on.
    line_checked_ = wanted;
    line_phrases_ = 0;
    const std::size_t line_end = line_start_ + line_length_;
    for (uint32_t rest = wanted; rest != 0; rest &= rest - 1) {
      const int index = std::countr_zero(rest);
      if (phrases_[index].next + phrases_[index].text.size() <= line_end) {
        line_phrases_ |= uint32_t{1} << index;
      }
    }
    return true;
  }
  return false;
}

bool ActivityLog::LineHasSearched(std::size_t phrase) const {
  return phrase < phrases_.size() && phrases_[phrase].can_occur &&
         Line().find(phrases_[phrase].text) != std::string_view::npos;
}

}  // namespace hnote
