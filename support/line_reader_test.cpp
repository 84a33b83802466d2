/*
 * Runs the line reader on real files in a temporary directory and compares the lines it returns
 * with expected lists. ReadAll is the common path: it opens, reads until the flag says that no
 * line was read, checks the end, closes and disposes. The tests cover line ends and odd bytes,
 * lines that straddle the 2048-byte buffer, reopening and closing, and system calls made to fail
 * through SyscallFaults, which must be set up before the file is opened.
 */
#include "support/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/descriptors.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using namespace std::string_literals;
using testing::Call;
using testing::SyscallFaults;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Reads every line the way the notifier does, then checks that the end stays the end.
Lines ReadAll(const std::string& path) {
  std::unique_ptr<LineReader> reader = NewLineReader();
  EXPECT_TRUE(OpenLineReader(*reader, path));
  Lines lines;
  for (;;) {
    std::string line = ReadTextLine(*reader);
    // An empty line and the end of the file both return "", so only this flag tells them apart.
    if (!LineWasRead(*reader)) {
      EXPECT_EQ(line, "");
      break;
    }
    lines.push_back(line);
    if (lines.size() > 100000) break;  // a reader that never ends fails, not hangs
  }
  EXPECT_EQ(ReadTextLine(*reader), "");
  EXPECT_FALSE(LineWasRead(*reader));
  EXPECT_TRUE(CloseLineReader(*reader));
  DisposeLineReader(reader);
  return lines;
}

// Lines of 98 characters and CR LF, the last one shortened so the file has `size`
// bytes and its CR LF are the file's last two bytes.
std::pair<std::string, Lines> TextOfSize(std::size_t size) {
  std::string text;
  Lines lines;
  while (text.size() < size) {
    // Two bytes are set aside for CR LF. A size whose last two digits are 01 must not be passed:
    // one byte would remain after the full lines and the subtraction would wrap. For 2047 there
    // are 20 lines of 100 bytes, then 45 characters and CR LF.
    const std::size_t room = size - text.size() - 2;
    std::string line(std::min<std::size_t>(98, room), static_cast<char>('a' + lines.size() % 26));
    text += line + "\r\n";
    lines.push_back(line);
  }
  return {text, lines};
}

TEST(LineReaderTest, SplitsLinesAtCarriageReturns) {
  const std::string x300(300, 'x');
  struct Case {
    std::string what, text;
    Lines lines;
  };
  // A line is returned as soon as it holds 255 characters, before its CR is looked at. So 300
  // characters give 255 and 45, while exactly 255 leave the CR to be read as an empty line of its
  // own. The s suffix keeps the NULs in the literals, which would otherwise end there.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"no final line end", "A\r\nB", {"A", "B"}},
      {"final CR LF", "A\r\n", {"A"}},
      {"empty line between", "A\r\n\r\nB\r\n", {"A", "", "B"}},
      {"only line ends", "\r\n\r\n", {"", ""}},
      {"300 characters", x300 + "\r\n", {x300.substr(0, 255), x300.substr(0, 45)}},
      {"exactly 255", x300.substr(0, 255) + "\r\n", {x300.substr(0, 255), ""}},
      {"LF only", "one\ntwo\nthree\n", {"onetwothree"}},
      {"LF only, cut",
       std::string(200, 'a') + "\n" + std::string(200, 'b') + "\n",
       {std::string(200, 'a') + std::string(55, 'b'), std::string(145, 'b')}},
      {"^Z inside", "A\032B\r\nC\r\n\032", {"AB", "C"}},
      {"NUL inside", "A\0B\r\n"s, {"A\0B"s}},
      {"NUL as the last byte", "A\0"s, {"A"}},
      {"CR alone", "A\rB\r", {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("t.msg", c.text);
    EXPECT_EQ(ReadAll(dir / "t.msg"), c.lines);
  }
}

TEST(LineReaderTest, LinesAcrossTheBufferBoundary) {
  for (std::size_t size : {2047u, 2048u, 2049u, 4096u, 4097u}) {
    SCOPED_TRACE(size);
    auto [text, lines] = TextOfSize(size);
    ASSERT_EQ(text.size(), size);
    TempDir dir;
    dir.WriteFile("t.msg", text);
    EXPECT_EQ(ReadAll(dir / "t.msg"), lines);
  }
  // A CR at byte 2048 and its LF at byte 2049.
  TempDir dir;
  const std::string first(2047, 'x');
  dir.WriteFile("t.msg", first + "\r\nnext");
  // 2047 characters are 8 lines of 255, which is 2040, and a rest of 7. The LF opens the second
  // block and must be dropped, not put in front of "next".
  Lines expected(8, std::string(255, 'x'));
  expected.push_back(std::string(7, 'x'));
  expected.push_back("next");
  EXPECT_EQ(ReadAll(dir / "t.msg"), expected);
}

TEST(LineReaderTest, EmptyFileHasNoLineFromTheStart) {
  TempDir dir;
  dir.WriteFile("empty", "");
  dir.WriteFile("full", "x");
  std::unique_ptr<LineReader> reader = NewLineReader();
  ASSERT_TRUE(OpenLineReader(*reader, dir / "empty"));
  EXPECT_FALSE(LineWasRead(*reader));
  // The same reader is used again without a close, and the upper-case name must find the file
  // "full".
  ASSERT_TRUE(OpenLineReader(*reader, dir / "FULL"));  // reopening starts over
  EXPECT_TRUE(LineWasRead(*reader));
  EXPECT_EQ(ReadTextLine(*reader), "x");
  DisposeLineReader(reader);
}

TEST(LineReaderTest, MissingFileAndClosingTwice) {
  TempDir dir;
  // Taken before any reader exists, so that the last check shows a descriptor left open by any of
  // the steps between.
  const int descriptors = testing::OpenDescriptorCount();
  std::unique_ptr<LineReader> reader = NewLineReader();
  EXPECT_FALSE(OpenLineReader(*reader, dir / "missing"));
  // Reading after a failed open is allowed and behaves like the end of a file.
  EXPECT_EQ(ReadTextLine(*reader), "");
  EXPECT_FALSE(LineWasRead(*reader));
  DisposeLineReader(reader);

  dir.WriteFile("t.msg", "A\r\nB\r\n");
  reader = NewLineReader();
  ASSERT_TRUE(OpenLineReader(*reader, dir / "t.msg"));
  EXPECT_EQ(ReadTextLine(*reader), "A");
  EXPECT_TRUE(CloseLineReader(*reader));
  // The first close left the file variable closed, so the second reports an error.
  EXPECT_FALSE(CloseLineReader(*reader));
  DisposeLineReader(reader);

  // Disposing without closing closes too.
  reader = NewLineReader();
  ASSERT_TRUE(OpenLineReader(*reader, dir / "t.msg"));
  DisposeLineReader(reader);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

TEST(LineReaderTest, ReadErrorEndsTheText) {
  TempDir dir;
  dir.WriteFile("t.msg", std::string(3000, 'x'));
  SyscallFaults faults;
  faults.FailNth(Call::kRead, 2, EIO, testing::kAlways);  // the second block cannot be read
  Lines expected(8, std::string(255, 'x'));
  // The first block gives 8 full lines and 2048 - 2040 = 8 characters more. These still count as a
  // line, although the failed refill ends the text after them.
  expected.push_back(std::string(2048 - 8 * 255, 'x'));
  EXPECT_EQ(ReadAll(dir / "t.msg"), expected);
}

TEST(LineReaderTest, OpenIsRetriedWhileAccessIsDenied) {
  TempDir dir;
  dir.WriteFile("t.msg", "A\r\n");
  SyscallFaults faults;
  faults.FailNthEndingWith(Call::kOpen, "t.msg", 1, EACCES, 5);
  EXPECT_EQ(ReadAll(dir / "t.msg"), Lines{"A"});
  // Five refused opens and the one that succeeds.
  EXPECT_EQ(faults.CountEndingWith(Call::kOpen, "t.msg"), 6);
}

}  // namespace
}  // namespace hnote
