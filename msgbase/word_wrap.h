// The word-wrapping rules of every NextTextLine, in one place.
//
// WrapLineBuilder applies the rules to one character at a time and knows nothing of
// where the characters come from, so a format that walks its own buffer, window or
// block cursor feeds it directly. WrapTextLine drives the builder over any source that
// reads like NextTextChar/TextEnded/TextPosition/SetTextPosition; the default
// MessageArea::NextTextLine uses it on the virtual operations, and a format with its
// own text buffer can use it with a cheap, non-virtual source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace hnote {

inline constexpr char kSoftReturn = static_cast<char>(0x8D);

// Builds one display line:
// - NUL, line feed and soft return (0x8D) are dropped;
// - a carriage return finishes the line (a hard return);
// - after a wrapped line, one blank that would open the new line is dropped;
// - every other blank is kept, and the line can later be cut just after the last one;
// - the line holds at most the maximum (at least 1, never more than 255, the text limit).
class WrapLineBuilder {
 public:
  WrapLineBuilder(std::size_t max_length, bool previous_wrapped);

  // Applies the rules to c. `position_after` is the source position just past c,
  // where the next line starts if this line is later cut after c. Returns true when
  // c was a carriage return: the line is finished and was not wrapped. A character
  // offered to a full line is not taken.
  bool Take(char c, int32_t position_after);

  // The line holds the maximum number of characters; take no more.
  bool Full() const { return line_.size() >= max_length_; }
  // A blank was kept in the line, so a full line can be cut after it.
  bool HasBlank() const { return blank_length_ > 0; }
  // Where the next line starts after CutAtBlank.
  int32_t PositionAfterBlank() const { return position_after_blank_; }
  // Cuts the line just after its last kept blank (the blank stays at its end).
  void CutAtBlank();

  const std::string& Line() const { return line_; }
  std::string TakeLine() { return std::move(line_); }

 private:
  std::size_t max_length_;
  bool drop_leading_blank_;
  std::string line_;
  std::size_t blank_length_ = 0;
  int32_t position_after_blank_ = 0;
};

// How a source ends, and what an already ended source gives.
struct WrapSourceRules {
  // True: an ended text gives an empty line and leaves the wrapped flag alone. False:
  // the flag is set and an empty line returned (the Squish and JAM readers).
  bool return_early_when_ended = true;
  // False: the source ends at the first read past the text, which gives 0 and is not
  // part of the line. True: it ends right after its last character, which still
  // belongs to the line, and nothing is read once it has ended (the JAM reader).
  bool ends_after_last_char = false;
};

// Reads one wrapped line of at most max_length characters from the source and updates
// the wrapped flag. Source needs: char Next(); bool Ended(); int32_t Position();
// void SetPosition(int32_t).
template <typename Source>
std::string WrapTextLine(Source& source, std::size_t max_length, bool& wrapped,
                         WrapSourceRules rules = {}) {
  if (rules.return_early_when_ended && source.Ended()) return std::string();
  WrapLineBuilder builder(max_length, wrapped);
  wrapped = true;

  char c = 0;
  // Reads the next character into c; false when the text has ended instead.
  auto read = [&]() -> bool {
    if (rules.ends_after_last_char) {
      if (source.Ended()) return false;
      c = source.Next();
      return true;
    }
    c = source.Next();
    return !source.Ended();
  };

  int32_t unused_position = source.Position();
  bool have = read();
  bool hard_return = false;
  while (have && !hard_return && !builder.Full()) {
    hard_return = builder.Take(c, source.Position());
    if (!hard_return) {
      unused_position = source.Position();
      have = read();
    }
  }
  if (hard_return) {
    wrapped = false;
    return builder.TakeLine();
  }
  // At the end of the text the line stays as it is, and so does the wrapped flag.
  if (!have) return builder.TakeLine();
  // Full: the next line starts with the word that did not fit.
  if (builder.HasBlank()) {
    builder.CutAtBlank();
    source.SetPosition(builder.PositionAfterBlank());
  } else {
    source.SetPosition(unused_position);
  }
  return builder.TakeLine();
}

}  // namespace hnote
