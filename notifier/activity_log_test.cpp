/*
 * Checks ActivityLog against a plain split of the same text: the content is written to a temporary
 * log, and the lines read back are compared as whole lists with those from ReferenceLines. LogFile
 * opens the log afresh for each pass, and during the pass also holds LineHas against a search of
 * the line. The expected list does not depend on the block size, so a difference at one size
 * points to the handling of block ends. The later tests use the reader directly for kept lines,
 * phrases that fit no line and a failing read.
 */
#include "notifier/activity_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "notifier/reference_lines.h"
#include "notifier/stop_run.h"
#include "support/file_access.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

// The order here sets the bits of a LineFilter: 0b001 is "on-line", 0b110 the other two. "on-line"
// also holds the header mark '-', so a search for the mark meets it in the middle of lines too.
const std::vector<std::string_view> kPhrases = {"on-line", "Lost carrier",
                                                "Did not enter a full name"};

using ::hnote::testing::ReferenceLines;

// The reference lines that a filter lets through.
std::vector<std::string> ReferenceFiltered(const std::string& s, LineFilter filter) {
  // A line goes in once, however many reasons there are to want it, as the reader stops at it
  // once. The empty() test comes before line[0] because empty lines are ordinary lines here. With
  // {0, false} nothing is taken, so the reader has to run to the end and return false.
  std::vector<std::string> taken;
  for (const std::string& line : ReferenceLines(s)) {
    bool wanted = filter.headers && !line.empty() && line[0] == '-';
    for (std::size_t p = 0; p < kPhrases.size(); ++p) {
      if ((filter.phrases >> p & 1) != 0 && line.find(kPhrases[p]) != std::string::npos) {
        wanted = true;
      }
    }
    if (wanted) taken.push_back(line);
  }
  return taken;
}

// A log on disk, read as often as a test likes.
class LogFile {
 public:
  // The file stays on disk as long as this object, since dir_ is a member; the passes only read
  // it, each from its own start.
  explicit LogFile(const std::string& content) { dir_.WriteFile("RA.LOG", content); }

  // Every line, by NextLine.
  std::vector<std::string> Lines(std::size_t block_size) const {
    DosFile file = Open();
    // The constructor takes an initializer_list, so the vector's entries are named one by one, in
    // the order that keeps the index equal to the one in kPhrases. They are views of string
    // literals and so outlive the reader.
    ActivityLog log(file, '-', {kPhrases[0], kPhrases[1], kPhrases[2]}, block_size);
    std::vector<std::string> lines;
    while (log.NextLine()) {
      // Line() is a view that the next move makes invalid, so the text is copied into a string
      // before the loop goes on.
      lines.emplace_back(log.Line());
      CheckPhrases(log, lines.size());
    }
    EXPECT_FALSE(log.NextLine()) << "the end stays the end";
    return lines;
  }

  // The lines NextLineWith stops at.
  std::vector<std::string> Filtered(LineFilter filter, std::size_t block_size) const {
    DosFile file = Open();
    ActivityLog log(file, '-', {kPhrases[0], kPhrases[1], kPhrases[2]}, block_size);
    std::vector<std::string> lines;
    while (log.NextLineWith(filter)) {
      lines.emplace_back(log.Line());
      CheckPhrases(log, lines.size());
    }
    EXPECT_FALSE(log.NextLineWith(filter)) << "the end stays the end";
    return lines;
  }

 private:
  // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
  // function that returns a DosFile.
  DosFile Open() const {
    DosFile file;
    EXPECT_EQ(DosOpen(dir_ / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
    return file;
  }

  // LineHas answers as a search of the line does, for the filter's phrases and others.
  static void CheckPhrases(const ActivityLog& log, std::size_t line_number) {
    // Goes through phrases outside the filter as well: LineHas answers those that were already
    // checked from stored bits and searches the line for the others, and both ways must agree with
    // find.
    for (std::size_t p = 0; p < kPhrases.size(); ++p) {
      EXPECT_EQ(log.LineHas(p), log.Line().find(kPhrases[p]) != std::string_view::npos)
          << "phrase " << kPhrases[p] << " in line " << line_number;
    }
  }

  ::hnote::testing::TempDir dir_;
};

// Every way the scanner filters, and the two extremes.
const std::vector<LineFilter> kFilters = {{0, true},      {0b001, true},  {0b110, true},
                                          {0b111, false}, {0b010, false}, {0, false}};

// Block sizes that put a block end at every place of the short cases below, and the
// real one.
std::vector<std::size_t> SmallBlockSizes() {
  std::vector<std::size_t> sizes;
  // With blocks of one byte, every CR LF is split between two blocks.
  for (std::size_t size = 1; size <= 40; ++size) sizes.push_back(size);
  // The sizes around 255 matter for a line of exactly that length at the start of the log: a first
  // block of 255 bytes ends before its CR, one of 256 between CR and LF, and one of 257 after the
  // LF.
  for (std::size_t size : {63, 64, 254, 255, 256, 257, 300, 511}) sizes.push_back(size);
  sizes.push_back(ActivityLog::kBlockSize);
  return sizes;
}

// The content is a std::string because it may hold a NUL; the name only serves the failure
// message.
struct SplitCase {
  const char* name;
  std::string content;
};

std::vector<SplitCase> SplitCases() {
  // 300 characters, of which the first 255 are 'a': a single 'b' in a result shows that the cut
  // came too late.
  const std::string long_line = std::string(255, 'a') + std::string(45, 'b');
  const std::string header = "----------  Sun 06 Oct 96, RemoteAccess 2.62";
  // Some lengths sit right at the cut: 243 + 12 characters of "Lost carrier" make 255, so the
  // phrase counts, while 244 + 12 make 256 and it does not; for "on-line" the pair is 248 + 7 and
  // 249 + 7. The literal is broken between \x1A and b because a hex escape takes in the hex digits
  // after it. The NUL case gives its length, 5, since a plain literal would end at the NUL.
  return {
      {"empty file", ""},
      {"CR LF, LF and CR alone", "a\r\nb\nc\rd\r\n"},
      {"no line end after the last line", "a\r\nb"},
      {"empty lines", "\r\n\r\nx\n\n"},
      {"LF then CR are two line ends", "a\n\rb"},
      {"^Z ends the file", "a\r\nb\x1A\r\nc\r\n"},
      {"^Z at the start of a line",
       "a\r\n\x1A"
       "b\r\n"},
      {"a long line is cut and its rest skipped", long_line + "\r\nnext\r\n"},
      {"a line of exactly 255 characters", std::string(255, 'c') + "\r\nz"},
      {"a long last line without a line end", long_line},
      {"^Z in the skipped rest of a long line", long_line + "\x1A"
                                                            "more\r\n"},
      {"a NUL is an ordinary character", std::string("a\0b\r\n", 5)},
      {"headers, callers and a lost carrier",
       header +
           "\r\n+ 23:22:10  John Smith on-line at 28800 bps\r\n: 23:40:00  Menu\r\n"
           "! 23:45:00  Lost carrier\r\n" +
           header + "\r\n"},
      {"a header mark inside a line is no header", "x-y\r\n-\r\nz-\n-a\r-b"},
      {"phrases across the 255 cut", std::string(243, 'x') + "Lost carrier" + "\r\n" +
                                         std::string(244, 'x') + "Lost carrier" + "on-line\r\n" +
                                         std::string(248, 'x') + "on-line" + "\r\n" +
                                         std::string(249, 'x') + "on-line\n"},
      {"a phrase after the cut, then one in the next line",
       long_line + "Lost carrier on-line\r\nLost carrier\r\n"},
      {"a header line of 255 characters and more", "-" + long_line + "Lost carrier\r\n-x"},
      {"a header line with phrases across its cut",
       "-" + std::string(243, 'x') + "Lost carrier" + "\r\n-" + std::string(242, 'x') +
           "Lost carrier" + "\r\n-" + std::string(248, 'x') + "on-line\r\n"},
      {"a phrase in the last line without a line end", "-x\r\nyy Lost carrier"},
      {"a phrase cut by ^Z", "-x\r\nLost car\x1Arier\r\n"},
      {"near misses", "Lost carrie\r\non-lin\r\nlost carrier\r\n-on-line\r\n"},
  };
}

// The reference is first held to splits written out by hand, so that a mistake shared by it and
// the reader cannot pass as agreement.
TEST(ActivityLogTest, SplitsLinesAsTheLogIsWritten) {
  const std::string long_line = std::string(255, 'a') + std::string(45, 'b');
  // The reference split itself, on cases whose lines are plain to see.
  const std::vector<std::pair<std::string, std::vector<std::string>>> known = {
      {"a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
      {"\r\n\r\nx\n\n", {"", "", "x", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\nb\x1A\r\nc\r\n", {"a", "b"}},
      {long_line + "\r\nnext\r\n", {std::string(255, 'a'), "next"}},
      {std::string(255, 'c') + "\r\nz", {std::string(255, 'c'), "z"}},
      {long_line + "\x1A"
                   "more\r\n",
       {std::string(255, 'a')}},
  };
  for (const auto& [content, lines] : known) EXPECT_EQ(ReferenceLines(content), lines);

  for (const SplitCase& c : SplitCases()) {
    const LogFile log(c.content);
    const std::vector<std::string> expected = ReferenceLines(c.content);
    for (std::size_t block : SmallBlockSizes()) {
      EXPECT_EQ(log.Lines(block), expected) << c.name << ", blocks of " << block;
    }
  }
}

// Runs the short cases through NextLineWith, where lines may be passed over in bulk, so a line
// lost or taken twice at a block end shows as a different list.
TEST(ActivityLogTest, StopsAtTheLinesOfTheFilter) {
  for (const SplitCase& c : SplitCases()) {
    const LogFile log(c.content);
    for (const LineFilter& filter : kFilters) {
      const std::vector<std::string> expected = ReferenceFiltered(c.content, filter);
      for (std::size_t block : SmallBlockSizes()) {
        EXPECT_EQ(log.Filtered(filter, block), expected)
            << c.name << ", phrases " << filter.phrases << (filter.headers ? " and headers" : "")
            << ", blocks of " << block;
      }
    }
  }
}

TEST(ActivityLogTest, LineEndSplitAcrossBlocks) {
  // Lines of 100 bytes up to a line whose CR is the last byte of the first block.
  std::string head;
  while (head.size() + 100 < ActivityLog::kBlockSize) head += std::string(98, 'a') + "\r\n";
  // The loop stops at 2621 lines, 262100 bytes; 43 'm' and the CR then bring the head to exactly
  // 262144, one block.
  head += std::string(ActivityLog::kBlockSize - 1 - head.size(), 'm') + "\r";
  // What follows the CR decides: an LF is its pair and adds no line, a letter starts the next line
  // at once, and a second CR ends an empty line. In the last text, the '-' after the paired LF
  // must still count as the first character of a header line.
  for (std::string next : {"\nafter\r\n", "after\r\n", "\rafter\r\n", "\n-after\r\n"}) {
    const std::string content = head + next;
    const LogFile log(content);
    EXPECT_EQ(log.Lines(ActivityLog::kBlockSize), ReferenceLines(content)) << next.size();
    EXPECT_EQ(log.Filtered({0, true}, ActivityLog::kBlockSize),
              ReferenceFiltered(content, {0, true}))
        << next.size();
  }
}

TEST(ActivityLogTest, LargeLogMatchesTheReferenceSplit) {
  // The fixed seed gives the same log on each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  // "Lost carrie" and "on-lin" lack the last letter of a phrase, and the lone "-" puts header
  // marks inside lines.
  const std::vector<std::string> pieces = {"x",           " ",
                                           "on-line",     "Lost carrier",
                                           "Lost carrie", "-",
                                           "on-lin",      "\t",
                                           "z",           "Did not enter a full name"};
  const std::vector<std::string> ends = {"\r\n", "\n", "\r"};
  std::string content;
  while (content.size() < 3 * ActivityLog::kBlockSize) {
    // Mostly short lines, some long ones whose phrases straddle the 255 cut; some
    // begin with the header mark.
    const std::size_t target = random() % 10 == 0 ? 230 + random() % 400 : random() % 90;
    std::string line = random() % 4 == 0 ? "-" : "";
    while (line.size() < target) line += pieces[random() % pieces.size()];
    // The pieces do not tell the lines exactly: a line ended by CR, followed by an empty one ended
    // by LF, reads as a single CR LF. The expected lines therefore come from splitting the
    // finished content.
    content += line + ends[random() % ends.size()];
  }
  const LogFile log(content);
  // At 97 bytes, a line that reaches the cut spans several blocks.
  for (std::size_t block : {std::size_t{97}, std::size_t{4096}, ActivityLog::kBlockSize}) {
    EXPECT_EQ(log.Lines(block), ReferenceLines(content)) << "blocks of " << block;
    for (const LineFilter& filter : kFilters) {
      EXPECT_EQ(log.Filtered(filter, block), ReferenceFiltered(content, filter))
          << "phrases " << filter.phrases << ", blocks of " << block;
    }
  }
}

TEST(ActivityLogTest, KeptLinesOutliveRefills) {
  std::string content;
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    lines.push_back("line " + std::to_string(i) + std::string(i % 70, '.'));
    content += lines.back() + (i % 3 == 0 ? "\n" : "\r\n");
  }
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{300}}) {
    ::hnote::testing::TempDir dir;
    dir.WriteFile("RA.LOG", content);
    DosFile log_file;
    ASSERT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &log_file), kStatusOk);
    ActivityLog log(log_file, '-', {}, block);
    // Slot 0 keeps every fifth line, slot 1 every seventh; both are read back later.
    std::size_t kept_five = 0;
    std::size_t kept_seven = 0;
    for (std::size_t i = 0; log.NextLine(); ++i) {
      // Ends the test before a surplus line could set an index beyond the end of `lines`.
      ASSERT_LT(i, lines.size());
      if (i % 5 == 0) {
        log.KeepLine(0);
        kept_five = i;
      }
      if (i % 7 == 0) {
        log.KeepLine(1);
        kept_seven = i;
      }
      ASSERT_EQ(log.Kept(0), lines[kept_five]) << "line " << i << ", blocks of " << block;
      ASSERT_EQ(log.Kept(1), lines[kept_seven]) << "line " << i << ", blocks of " << block;
    }
  }
}

TEST(ActivityLogTest, PhrasesThatFitNoLineAreInNone) {
  // One character more than kMaxLine.
  const std::string too_long(256, 'a');
  ::hnote::testing::TempDir dir;
  // The bytes of the second and third phrase do stand in the file, "a\r\nb" across a line end and
  // the 256 'a' in a line that is cut at 255, so a search of the raw block alone would find them.
  dir.WriteFile("RA.LOG", "\r\nx\r\n\r\n" + too_long + "\r\na\r\nb\r\n");
  for (const LineFilter& filter : {LineFilter{0b111, false}, LineFilter{0, false}}) {
    DosFile file;
    ASSERT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
    ActivityLog log(file, '-', {"", "a\r\nb", too_long});
    EXPECT_FALSE(log.NextLineWith(filter));
  }
  DosFile file;
  ASSERT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
  ActivityLog log(file, '-', {"", "a\r\nb", too_long});
  // NextLine visits the lines that the filter passed over, the empty ones included, where a plain
  // find would report the empty phrase as present.
  while (log.NextLine()) {
    for (std::size_t p = 0; p < 3; ++p) EXPECT_FALSE(log.LineHas(p)) << p;
  }
}

TEST(ActivityLogTest, ReadErrorEndsTheRunWithTheErrorNumber) {
  ::hnote::testing::TempDir dir;
  dir.WriteFile("RA.LOG", "a\r\n");
  DosFile file;
  ASSERT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
  ActivityLog log(file, '-', {});
  ::hnote::testing::SyscallFaults faults;
  // Set only after the log is open, so that the failure falls on reading and not on the setup
  // above.
  faults.FailNth(::hnote::testing::Call::kRead, 1, EIO, ::hnote::testing::kAlways);
  try {
    log.NextLineWith({0, true});
    // Reached only if no StopRun was thrown; without it, a read error taken for the end of the log
    // would pass the test.
    FAIL() << "the read error was not reported";
  } catch (const StopRun& stop) {
    EXPECT_EQ(stop.status(), kDiskReadError);
  }
}

}  // namespace
}  // namespace hnote
