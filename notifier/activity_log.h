// The BBS activity log, read as lines through one large block buffer: lines end at
// CR LF, LF or CR, ^Z ends the file, and a line longer than 255 characters is cut
// there and the rest of it skipped.
//
// The scanner cares about few lines: date headers and lines that hold one of a few
// phrases. NextLineWith goes straight to the next such line: each phrase and the
// header mark are searched for with memchr over the whole block, and only a line
// where something was found is taken apart, so a long log costs a few block-wide
// passes and work per line that matters, not work per line or per character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"

namespace hnote {

// The lines NextLineWith stops at: those holding any phrase of the set (bit i for the
// phrase with index i), and header lines when asked for.
struct LineFilter {
  uint32_t phrases = 0;
  bool headers = false;
};

class ActivityLog {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kMaxLine = 255;
  static constexpr std::size_t kMaxPhrases = 32;
  static constexpr std::size_t kKeptLines = 2;

  // Reads from an open file. A header line is one whose first character is
  // header_mark. The phrases (which must outlive the reader) are the ones LineHas and
  // LineFilter name by their index in this list; a filter names the first kMaxPhrases.
  // A phrase that is empty, longer than a line or holds a line end is in no line.
  // Tests pass a small block_size to put block ends everywhere.
  ActivityLog(DosFile& file, char header_mark, std::initializer_list<std::string_view> phrases,
              std::size_t block_size = kBlockSize);

  // Moves to the next line; false at the end of the log. A read error ends the run
  // with its error number (StopRun).
  bool NextLine();
  // Moves to the next line that the filter takes, passing over the others; false at
  // the end of the log.
  bool NextLineWith(LineFilter filter);
  // The current line, at most 255 characters; valid until the next move.
  std::string_view Line() const { return {buffer_.data() + line_start_, line_length_}; }
  // Keeps the current line readable as Kept(slot), slot < kKeptLines, until that slot
  // keeps another one, however far the log moves on. Nothing is copied until a refill
  // would overwrite it.
  void KeepLine(std::size_t slot) {
    KeptLine& kept = kept_[slot];
    kept.start = line_start_;
    kept.length = line_length_;
    kept.in_buffer = true;
  }
  std::string_view Kept(std::size_t slot) const {
    const KeptLine& kept = kept_[slot];
    return kept.in_buffer ? std::string_view(buffer_.data() + kept.start, kept.length)
                          : std::string_view(kept.bytes.data(), kept.length);
  }
  // Whether the current line contains the phrase with that index.
  bool LineHas(std::size_t phrase) const {
    // What NextLineWith found out already, for the phrases of its filter.
    if (phrase < kMaxPhrases && (line_checked_ >> phrase & 1) != 0) {
      return (line_phrases_ >> phrase & 1) != 0;
    }
    return LineHasSearched(phrase);
  }

 private:
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  // Bytes kept free before and after the bytes of the log in the buffer, so that
  // sixteen bytes can be looked at from any place of the log. It also keeps every place
  // above 0, which a search uses for "not known".
  static constexpr std::size_t kPad = 16;

  struct Phrase {
    std::string_view text;
    std::size_t anchor = 0;  // index of the byte memchr looks for
    bool can_occur = true;   // not empty, and fits in a line without a line end
    // The first place at or after pos_ (data_end_ for none in the buffer); below pos_
    // when not known.
    std::size_t next = 0;
  };

  struct KeptLine {
    std::size_t start = 0;
    std::size_t length = 0;
    bool in_buffer = false;  // still at `start` in the buffer, else in `bytes`
    std::array<char, kMaxLine> bytes{};
  };

  // Whether a line can be taken at pos_ (first passing over the rest of a cut line or
  // the LF of a CR LF, reading on as needed); false at the end of the log.
  bool Ready() { return (pos_ < data_end_ && !pending_lf_ && !skip_rest_) || MoveToLineStart(); }
  bool MoveToLineStart();
  // Reads the next block after the bytes from keep_from on (less than a line), which
  // move to the front; pos_ becomes their start and every search unknown.
  void Refill(std::size_t keep_from);
  // Takes the line starting at `start`, whose bytes before `scan_from` hold no line
  // end. False when the buffer does not hold enough of it yet.
  bool TakeLineAt(std::size_t start, std::size_t scan_from);
  // Moves over the rest of a cut line and its line end, as far as the buffer goes.
  void SkipRestOfLine();
  // Nothing the filter takes lies in the buffer: moves on to the next block, keeping
  // the last line if it goes on there and could still count.
  void PassOverBuffer();

  // The next header line, or data_end_. Settles the places of the `walked` phrases
  // (their anchor is the header mark) on the way.
  std::size_t NextHeader(uint32_t walked);
  std::size_t NextPhrase(Phrase& phrase) {
    if (phrase.next < pos_) phrase.next = FindPhrase(phrase, pos_);
    return phrase.next;
  }
  std::size_t FindPhrase(const Phrase& phrase, std::size_t from) const;
  // The start of the line holding the phrase found at `at`, a later line than the one
  // at pos_ (which ends at first_end), when the phrase ends within the line's first 255
  // characters; kNowhere otherwise.
  std::size_t StartOfLineHolding(std::size_t at, std::size_t length, std::size_t first_end) const;
  // The first CR or LF in [from, to), or `to`.
  std::size_t FindLineEnd(std::size_t from, std::size_t to) const;
  // The last CR or LF in [from, to), or kNowhere.
  std::size_t LastLineEnd(std::size_t from, std::size_t to) const;
  bool LineHasSearched(std::size_t phrase) const;

  DosFile& file_;
  const char header_mark_;
  const std::size_t block_size_;
  std::vector<char> buffer_;
  std::size_t pos_ = kPad;       // start of the next line (or rest of a cut line)
  std::size_t data_end_ = kPad;  // end of the bytes in the buffer (a ^Z among them ends them)
  bool file_ended_ = false;      // no more bytes to read: end of file or ^Z
  bool skip_rest_ = false;       // pos_ is inside a cut line
  bool pending_lf_ = false;      // a CR ended the buffer: an LF first in the next block is its pair
  std::size_t line_start_ = kPad;
  std::size_t line_length_ = 0;
  uint32_t line_phrases_ = 0;    // phrases of the filter found in the current line
  uint32_t line_checked_ = 0;    // phrases whose presence line_phrases_ tells
  uint32_t all_phrases_ = 0;     // a bit for each phrase a filter can name
  uint32_t marked_phrases_ = 0;  // phrases whose anchor byte is the header mark
  std::size_t header_next_ = 0;  // as Phrase::next, for the next header line
  std::vector<Phrase> phrases_;
  std::array<KeptLine, kKeptLines> kept_;
};

}  // namespace hnote
