#include "notifier/activity_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "notifier/stop_run.h"
#include "support/file_access.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

const std::vector<std::string_view> kPhrases = {"on-line", "Lost carrier"};

// Splits the way the log is defined to split, one byte at a time.
std::vector<std::string> ReferenceLines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find_first_of("\r\n\x1A", i);
    if (j == std::string::npos) {
      lines.push_back(s.substr(i, std::min<std::size_t>(s.size() - i, 255)));
      break;
    }
    if (s[j] == '\x1A' && j == i) break;
    lines.push_back(s.substr(i, std::min<std::size_t>(j - i, 255)));
    if (s[j] == '\x1A') break;
    i = j + 1;
    if (s[j] == '\r' && i < s.size() && s[i] == '\n') ++i;
  }
  return lines;
}

struct ReadResult {
  std::vector<std::string> lines;
  bool phrases_agree = true;
};

ReadResult ReadLog(const std::string& content) {
  ::hnote::testing::TempDir dir;
  dir.WriteFile("RA.LOG", content);
  DosFile file;
  EXPECT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
  ActivityLog log(file, {kPhrases[0], kPhrases[1]});
  ReadResult result;
  while (log.NextLine()) {
    const std::string_view line = log.Line();
    result.lines.emplace_back(line);
    for (std::size_t p = 0; p < kPhrases.size(); ++p) {
      if (log.LineHas(p) != (line.find(kPhrases[p]) != std::string_view::npos)) {
        ADD_FAILURE() << "phrase " << kPhrases[p] << " in line " << result.lines.size();
        result.phrases_agree = false;
      }
    }
  }
  EXPECT_FALSE(log.NextLine()) << "the end stays the end";
  return result;
}

TEST(ActivityLogTest, SplitsLinesAsTheLogIsWritten) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::string long_line = std::string(255, 'a') + std::string(45, 'b');
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"CR LF, LF and CR alone", "a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
      {"no line end after the last line", "a\r\nb", {"a", "b"}},
      {"empty lines", "\r\n\r\nx\n\n", {"", "", "x", ""}},
      {"LF then CR are two line ends", "a\n\rb", {"a", "", "b"}},
      {"^Z ends the file", "a\r\nb\x1A\r\nc\r\n", {"a", "b"}},
      {"^Z at the start of a line",
       "a\r\n\x1A"
       "b\r\n",
       {"a"}},
      {"a long line is cut and its rest skipped",
       long_line + "\r\nnext\r\n",
       {std::string(255, 'a'), "next"}},
      {"a line of exactly 255 characters",
       std::string(255, 'c') + "\r\nz",
       {std::string(255, 'c'), "z"}},
      {"a long last line without a line end", long_line, {std::string(255, 'a')}},
      {"^Z in the skipped rest of a long line",
       long_line + "\x1A"
                   "more\r\n",
       {std::string(255, 'a')}},
      {"a NUL is an ordinary character", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLog(c.content).lines, c.lines) << c.name;
    EXPECT_EQ(ReferenceLines(c.content), c.lines) << "reference: " << c.name;
  }
}

TEST(ActivityLogTest, LineEndSplitAcrossBlocks) {
  // Lines of 100 bytes up to a line whose CR is the last byte of the first block.
  std::string head;
  while (head.size() + 100 < ActivityLog::kBlockSize) head += std::string(98, 'a') + "\r\n";
  head += std::string(ActivityLog::kBlockSize - 1 - head.size(), 'm') + "\r";
  for (std::string next : {"\nafter\r\n", "after\r\n", "\rafter\r\n"}) {
    const std::string content = head + next;
    EXPECT_EQ(ReadLog(content).lines, ReferenceLines(content)) << next.size();
  }
}

TEST(ActivityLogTest, LargeLogMatchesTheReferenceSplit) {
  std::mt19937 random(20240601);
  const std::vector<std::string> pieces = {
      "x", " ", "on-line", "Lost carrier", "Lost carrie", "-", "on-lin", "\t", "z"};
  const std::vector<std::string> ends = {"\r\n", "\n", "\r"};
  std::string content;
  while (content.size() < 3 * ActivityLog::kBlockSize) {
    // Mostly short lines, some long ones whose phrases straddle the 255 cut.
    const std::size_t target = random() % 10 == 0 ? 230 + random() % 400 : random() % 90;
    std::string line;
    while (line.size() < target) line += pieces[random() % pieces.size()];
    content += line + ends[random() % ends.size()];
  }
  const ReadResult result = ReadLog(content);
  EXPECT_TRUE(result.phrases_agree);
  EXPECT_EQ(result.lines, ReferenceLines(content));
}

TEST(ActivityLogTest, ReadErrorEndsTheRunWithTheErrorNumber) {
  ::hnote::testing::TempDir dir;
  dir.WriteFile("RA.LOG", "a\r\n");
  DosFile file;
  ASSERT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
  ActivityLog log(file, {});
  ::hnote::testing::SyscallFaults faults;
  faults.FailNth(::hnote::testing::Call::kRead, 1, EIO, ::hnote::testing::kAlways);
  try {
    log.NextLine();
    FAIL() << "the read error was not reported";
  } catch (const StopRun& stop) {
    EXPECT_EQ(stop.status(), kDiskReadError);
  }
}

}  // namespace
}  // namespace hnote
