// The BBS activity log, read as lines through one large block buffer: lines end at
// CR LF, LF or CR, ^Z ends the file, and a line longer than 255 characters is cut
// there and the rest of it skipped. Line ends and the few phrases the scanner asks
// about are found with block-wide searches, so a long log costs a handful of passes
// at memchr speed rather than work per character.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"

namespace hnote {

class ActivityLog {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kMaxLine = 255;

  // Reads from an open file. The phrases (which must outlive the reader) are the
  // ones LineHas can be asked about, by their index in this list.
  ActivityLog(DosFile& file, std::initializer_list<std::string_view> phrases);

  // Moves to the next line; false at the end of the log. A read error ends the run
  // with its error number (StopRun).
  bool NextLine();
  // The current line, at most 255 characters; valid until the next NextLine.
  std::string_view Line() const { return {buffer_.data() + line_start_, line_length_}; }
  // Whether the current line contains the phrase with that index.
  bool LineHas(std::size_t phrase);

 private:
  // Where a byte or phrase next occurs at or after a position; valid for one fill.
  struct Cursor {
    std::size_t next = 0;
    bool known = false;
  };

  void Refill();
  std::size_t NextByte(Cursor& cursor, char byte, std::size_t from);
  std::size_t NextLineEnd(std::size_t from);
  // Whether another byte can be had at pos_ (refilling when the buffer is used up).
  bool HaveByte();
  // Steps over the rest of a cut line and its line end.
  void SkipRestOfLine();

  DosFile& file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;       // next unread byte
  std::size_t data_end_ = 0;  // end of the bytes in the buffer
  bool file_ended_ = false;   // the file has no more bytes to read
  bool log_ended_ = false;    // no further line: end of file or ^Z
  bool skip_rest_ = false;    // the current line was cut at 255 characters
  bool skip_lf_ = false;      // the current line ended with a CR at the end of the buffer
  std::size_t line_start_ = 0;
  std::size_t line_length_ = 0;
  Cursor cr_, lf_, eof_mark_;
  std::vector<std::string_view> phrases_;
  std::vector<Cursor> phrase_cursors_;
};

}  // namespace hnote
