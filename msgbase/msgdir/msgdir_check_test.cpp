/*
 * Runs the area check on temporary directories and compares what it finds as plain text lines. One
 * test builds its area through MsgDirArea, so that writer and checker must agree; the others plant
 * files by hand, each breaking a rule or just missing one. Check does the calling and formatting
 * for tests whose directory exists, while the last test calls CheckMsgDirArea directly to see its
 * error statuses.
 */
#include "msgbase/msgdir/msgdir_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "testing/forked_child.h"

namespace hnote {
namespace {

using testing::HeaderBytes;
using testing::HeaderFields;
using testing::TempDir;
using testing::WriteMessageFile;

// "file: problem" for each finding, in the order given.
std::vector<std::string> Check(const TempDir& dir, Status* status = nullptr) {
  std::vector<CheckFinding> findings;
  const Status s = CheckMsgDirArea(testing::AreaLocation(dir), findings);
  if (status != nullptr) *status = s;
  std::vector<std::string> lines;
  for (const CheckFinding& f : findings) lines.push_back(f.file + ": " + f.problem);
  return lines;
}

TEST(MsgDirCheckTest, AnAreaAsThisBaseWritesItHasNoFindings) {
  TempDir dir;
  auto area = testing::OpenMsgDir(dir);
  // The texts have 0, 5000 and 10000 characters, so for the longer ones the check needs more than
  // one 4000-byte read to reach the NUL.
  for (int i = 0; i < 3; ++i) {
    area->BeginMessage();
    area->AppendLine(std::string(i * 5000, 'x'));  // one of them larger than the buffer
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
  }
  // User 4 has its value at offset 8, past the start of a new file, so this also shows that the
  // file grows to an even size.
  area->StoreLastRead(4, 2);
  dir.WriteFile("readme.txt", "other programs' files are none of its business");
  dir.MakeDirectory("sub");
  // Starting from a value other than kStatusOk proves that the check really set it.
  Status status = 1;
  EXPECT_EQ(Check(dir, &status), std::vector<std::string>{});
  EXPECT_EQ(status, kStatusOk);
}

TEST(MsgDirCheckTest, EachBreakOfTheRulesIsOneFinding) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::string> findings;
  };
  // A complete message, for the rows where only the name is wrong. The NUL is added as a counted
  // string because a plain literal would end before it.
  const std::string whole = HeaderBytes({}) + "text" + std::string(1, '\0');
  // The row of 9000 characters makes the search for a NUL cross several reads. The row with 5.msg
  // and 5.MSG needs a file system that tells case apart. The last row holds near misses that must
  // give no finding: an even last-read file, seven hexadecimal digits and another extension.
  const Case cases[] = {
      {{{"1.msg", std::string(189, '\0')}},
       {"1.msg: shorter than the 190-byte header (189 bytes)"}},
      {{{"1.msg", ""}}, {"1.msg: shorter than the 190-byte header (0 bytes)"}},
      {{{"2.msg", HeaderBytes({}) + "no end"}}, {"2.msg: the text has no NUL at its end"}},
      {{{"2.msg", HeaderBytes({}) + std::string(9000, 'x')}},
       {"2.msg: the text has no NUL at its end"}},
      {{{"0.msg", whole}},
       {"0.msg: message number 0 is outside 1 to 31999, which no reader counts"}},
      {{{"32000.MSG", whole}},
       {"32000.MSG: message number 32000 is outside 1 to 31999, which no reader counts"}},
      {{{"notes.msg", whole}}, {"notes.msg: ends in .msg but its name is not a message number"}},
      {{{"5.msg", whole}, {"5.MSG", whole}}, {"5.MSG: message 5 is in 2 files: 5.MSG, 5.msg"}},
      {{{"0a1b2c3d", "partly built"}},
       {"0a1b2c3d: a temporary file left by a writer that was stopped"}},
      {{{"LastRead", std::string("\x01\x00\x02", 3)}},
       {"LastRead: the last-read file has an odd size (3 bytes): its last value is cut"}},
      {{{"lastread", std::string("\x01\x00", 2)}, {"0a1b2c3", "seven digits"}, {"5.txt", ""}}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.WriteFile(name, bytes);
    Status status = 1;
    std::vector<std::string> found = Check(dir, &status);
    // Findings come in the order of the directory listing, which is not fixed, so they are sorted
    // before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.findings) << c.files.front().first;
    EXPECT_EQ(status, kStatusOk);
  }
}

TEST(MsgDirCheckTest, AnUnreadableMessageIsAFinding) {
  if (::geteuid() == 0) {
    // Permissions do not bind root: the check runs as nobody.
    TempDir dir;
    // The unprivileged child must still be able to list and enter the directory; only the message
    // file itself is to be refused.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteMessageFile(dir, "3.msg", {}, "x");
    ASSERT_EQ(::chmod((dir / "3.msg").c_str(), 0), 0);
    // Privileges are given up in a child process so that the tests after this one keep theirs; the
    // result comes back through the report and the exit code.
    const testing::ChildOutcome outcome = testing::RunInChild([&](testing::ChildReport& report) {
      testing::BecomeUnprivileged(report);
      const std::vector<std::string> found = Check(dir);
      report.Check(found == std::vector<std::string>{"3.msg: cannot be read: access denied"},
                   found.empty() ? "no finding" : found.front());
    });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.report, "");
    return;
  }
  TempDir dir;
  WriteMessageFile(dir, "3.msg", {}, "x");
  // Without root, mode 0 keeps even the file's owner from reading it, so no child is needed.
  ASSERT_EQ(::chmod((dir / "3.msg").c_str(), 0), 0);
  EXPECT_EQ(Check(dir), std::vector<std::string>{"3.msg: cannot be read: access denied"});
}

TEST(MsgDirCheckTest, AnAreaThatIsNotThereCannotBeChecked) {
  TempDir dir;
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckMsgDirArea(dir / "nowhere", findings), kMsgDirNoArea);
  // The 120 letters alone exceed the 110 characters a location may have, so it is refused for its
  // length before any directory is looked for.
  EXPECT_EQ(CheckMsgDirArea(dir.path() + "/" + std::string(120, 'd'), findings), kDosPathNotFound);
  EXPECT_TRUE(findings.empty());
}

}  // namespace
}  // namespace hnote
