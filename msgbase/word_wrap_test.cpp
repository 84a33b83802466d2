/*
 * Checks the wrapping rules at three levels: the default NextTextLine over a FakeArea,
 * WrapTextLine over a small source defined here, and WrapLineBuilder fed by hand. The table cases
 * go through ReadAllLines, which reads a text line by line and pairs each line with the wrapped
 * flag it left. The flag has to be fetched before the next line is read, since both the start and
 * the end of a line can change it. The later tests look at what a list of lines cannot show:
 * source positions, the flag at an ended text, and the builder's own state.
 */
#include "msgbase/word_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/fake_area.h"

namespace hnote {
namespace {

using testing::FakeArea;
using testing::FakeAreaScript;

struct Line {
  std::string text;
  bool wrapped;
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this by argument lookup when a comparison fails. The quotes make a kept
// trailing blank visible, the usual difference between two wrapped lines.
void PrintTo(const Line& line, std::ostream* os) {
  *os << '"' << line.text << '"' << (line.wrapped ? " wrapped" : "");
}

// Reads the whole text through the default NextTextLine, as a reader would.
std::vector<Line> ReadAllLines(const std::string& text, uint16_t max_length) {
  FakeArea area(nullptr, FakeAreaScript::WithText(text));
  area.RewindText();
  std::vector<Line> lines;
  // The guard ends the loop after 100 lines, so a wrap that stopped moving the text on would fail
  // the comparison instead of hanging the test.
  for (int guard = 0; guard < 100 && !area.TextEnded(); ++guard) {
    std::string line = area.NextTextLine(max_length);
    // After a final return the text has not ended yet: only the next call reads past it, and the
    // empty line that gives is no line of the text.
    if (area.TextEnded() && line.empty()) break;
    lines.push_back({line, area.LineWasWrapped()});
  }
  return lines;
}

struct WrapCase {
  const char* name;
  std::string text;
  uint16_t max_length;
  std::vector<Line> lines;
};

TEST(NextTextLineTest, WrapsAsReadersExpect) {
  // A line is cut as soon as it is full, before the next character is looked at. "abcd efghi"
  // fills all 10 places, so it is cut to "abcd " although a return follows, and "efghi" becomes
  // the next line.
  const std::vector<WrapCase> cases = {
      {"words cut after their blank",
       "alpha beta gamma\r",
       10,
       {{"alpha ", true}, {"beta ", true}, {"gamma", false}}},
      {"full word then the blank opening the next line is dropped",
       "abcdefghij xyz",
       10,
       {{"abcdefghij", true}, {"xyz", true}}},
      {"a word longer than the line is cut hard",
       "abcdefghijkl\r",
       5,
       {{"abcde", true}, {"fghij", true}, {"kl", false}}},
      {"line feeds, NULs and soft returns never reach the caller",
       std::string("one\r\ntw\x8Do\r\n\0x\r", 14),
       80,
       {{"one", false}, {"two", false}, {"x", false}}},
      {"only one leading blank is dropped after a wrap",
       "abcde  fgh\r",
       5,
       {{"abcde", true}, {" fgh", false}}},
      {"a blank opening an unwrapped line stays", "ab\r cd\r", 10, {{"ab", false}, {" cd", false}}},
      {"an empty line between two returns",
       "a\r\rb\r",
       10,
       {{"a", false}, {"", false}, {"b", false}}},
      {"a text without a final return ends wrapped", "abc", 10, {{"abc", true}}},
      {"a line that fills the maximum before its return",
       "abcd efghi\rz\r",
       10,
       {{"abcd ", true}, {"efghi", false}, {"z", false}}},
      {"a maximum above the text limit acts as 255",
       std::string(300, 'a') + "\r",
       1000,
       {{std::string(255, 'a'), true}, {std::string(45, 'a'), false}}},
      {"a maximum of 0 acts as 1, so every line moves the text on",
       "ab\r",
       0,
       {{"a", true}, {"b", true}, {"", false}}},
  };
  for (const WrapCase& c : cases) {
    EXPECT_EQ(ReadAllLines(c.text, c.max_length), c.lines) << c.name;
  }
}

TEST(NextTextLineTest, EndedTextGivesEmptyLineAndKeepsTheFlag) {
  FakeArea area(nullptr, FakeAreaScript::WithText("ab\r"));
  area.RewindText();
  EXPECT_EQ(area.NextTextLine(80), "ab");
  EXPECT_FALSE(area.LineWasWrapped());
  // The read past the end gives an empty line and sets the flag ...
  EXPECT_EQ(area.NextTextLine(80), "");
  EXPECT_TRUE(area.TextEnded());
  EXPECT_TRUE(area.LineWasWrapped());
  // ... and once ended, the flag is no longer touched.
  area.RewindText();
  area.SetTextPosition(3);
  // Standing at position 3, just past the return, is not enough; the text counts as ended only
  // once a read there has failed.
  area.NextTextChar();
  ASSERT_TRUE(area.TextEnded());
  EXPECT_EQ(area.NextTextLine(80), "");
  EXPECT_FALSE(area.LineWasWrapped());
}

TEST(NextTextLineTest, ResumesAtTheWordThatDidNotFit) {
  FakeArea area(nullptr, FakeAreaScript::WithText("hello world again"));
  area.RewindText();
  EXPECT_EQ(area.NextTextLine(10), "hello ");
  // "hello worl" fills the line, so it is cut after the blank and reading resumes at 6, the 'w',
  // not at the 'd'.
  EXPECT_EQ(area.TextPosition(), 6);
  EXPECT_EQ(area.NextTextLine(10), "world ");
  EXPECT_EQ(area.TextPosition(), 12);
  EXPECT_EQ(area.NextTextLine(10), "again");
}

// A source over a string that ends right after its last character, as the JAM reader's.
class EndsAfterLastSource {
 public:
  explicit EndsAfterLastSource(std::string text) : text_(std::move(text)) {}
  // at() throws past the end, so a wrap that reads on after Ended() fails the test.
  char Next() { return text_.at(pos_++); }
  bool Ended() { return pos_ >= static_cast<int32_t>(text_.size()); }
  int32_t Position() { return pos_; }
  void SetPosition(int32_t p) { pos_ = p; }

 private:
  std::string text_;
  int32_t pos_ = 0;
};

TEST(WrapTextLineTest, SourceEndingAfterItsLastCharacterKeepsThatCharacter) {
  const WrapSourceRules rules{.return_early_when_ended = false, .ends_after_last_char = true};
  bool wrapped = false;

  EndsAfterLastSource cr_last("ab\r");
  EXPECT_EQ(WrapTextLine(cr_last, 80, wrapped, rules), "ab");
  EXPECT_FALSE(wrapped) << "the final return still ends the line";
  // No early return: an ended source sets the flag and gives an empty line.
  EXPECT_EQ(WrapTextLine(cr_last, 80, wrapped, rules), "");
  EXPECT_TRUE(wrapped);

  // The last character read fills the line exactly; the word before the blank is kept.
  EndsAfterLastSource exact("abcd efghij");
  // Once "abcd efghi" has filled the line, reading 'j' ends the source. That character still
  // counts as read, so the line is cut at its blank, and going back to position 5 makes the source
  // unended again.
  wrapped = false;
  EXPECT_EQ(WrapTextLine(exact, 10, wrapped, rules), "abcd ");
  EXPECT_EQ(WrapTextLine(exact, 10, wrapped, rules), "efghij");
  EXPECT_TRUE(exact.Ended());
}

TEST(WrapLineBuilderTest, CutsAfterTheLastBlankAndNeverOverfills) {
  WrapLineBuilder builder(4, false);
  int32_t pos = 0;
  for (char c : std::string("ab cdef")) {
    ++pos;
    // "ab c" fills the four places, so the loop stops at 'd'. The blank was taken with position 3,
    // which is where a next line would start.
    if (builder.Full()) break;
    EXPECT_FALSE(builder.Take(c, pos));
  }
  EXPECT_EQ(builder.Line(), "ab c");
  builder.Take('x', 99);  // offered to a full line: not taken
  EXPECT_EQ(builder.Line(), "ab c");
  ASSERT_TRUE(builder.HasBlank());
  EXPECT_EQ(builder.PositionAfterBlank(), 3);
  builder.CutAtBlank();
  EXPECT_EQ(builder.Line(), "ab ");
  EXPECT_TRUE(WrapLineBuilder(4, false).Take('\r', 1));
}

}  // namespace
}  // namespace hnote
