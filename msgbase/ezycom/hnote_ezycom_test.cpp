// hnote run on the example BBS, posting into an Ezycom area, then the notices listed
// and read by the msgbase tool and through EzycomArea, and the base checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_check.h"
#include "testing/bbs_fixture.h"
#include "testing/ezycom_fixtures.h"

namespace hnote {
namespace {

using testing::BbsDirectory;
using testing::ProgramRun;
using testing::RunMsgbase;
using testing::TempDir;

TEST(HnoteEzycomTest, NoticesPostedByHnoteAreListedAndRead) {
  BbsDirectory bbs;
  bbs.MakeDirectory("ezy/area1");
  const std::string id = "E0001" + bbs.path() + "/ezy";
  const ProgramRun run = bbs.RunHnote(id);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bbs.List("ezy"),
            (std::vector<std::string>{"area1", "msgcount.bbs", "msgexprt.bbs", "msgfast.bbs"}));
  EXPECT_EQ(bbs.List("ezy/area1"), (std::vector<std::string>{"msgh001.bbs", "msgt001.bbs"}));

  const char* const recipients[] = {"John Smith", "Mary Jones",
                                    "Bartholomew Maximilian Featherstone"};
  auto area = testing::OpenEzycom("0001" + bbs.path() + "/ezy");
  ASSERT_EQ(area->MessageCount(), 3);
  area->SeekFrom(1);
  for (const char* to : recipients) {
    ASSERT_TRUE(area->SeekSucceeded());
    area->LoadHeader();
    EXPECT_EQ(area->FetchSender(), "Sam Sysop");
    EXPECT_EQ(area->FetchRecipient(), to);
    EXPECT_TRUE(area->HasPrivate());
    EXPECT_TRUE(area->HasLocal());
    area->RewindText();
    EXPECT_FALSE(area->NextTextLine(79).empty());
    area->SeekForward();
  }
  EXPECT_FALSE(area->SeekSucceeded());
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckEzycomArea("0001" + bbs.path() + "/ezy", findings), kStatusOk);
  EXPECT_TRUE(findings.empty()) << findings.front().problem;

  const ProgramRun list = RunMsgbase({"list", id});
  ASSERT_EQ(list.exit_code, 0) << list.out << list.err;
  for (const char* to : recipients) EXPECT_NE(list.out.find(to), std::string::npos) << list.out;
  const ProgramRun read = RunMsgbase({"read", id, "2"});
  ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("Mary Jones"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Carrier Lost on Tue 08 Oct 96 at 09:20:01"), std::string::npos)
      << read.out;
  const ProgramRun check = RunMsgbase({"check", id});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(HnoteEzycomTest, TheToolCreatesPostsAndKeepsLastReadInTheSystemDirectory) {
  TempDir dir;
  const std::string id = "E0101" + dir.path() + "/base";
  const std::vector<std::string> env = {"LC_ALL=C", "NO_COLOR=1",
                                        "HNOTE_EZYCOM_SYSTEM_DIR=" + dir.path()};
  // The area's own directory is made, inside a base directory that is there.
  EXPECT_NE(RunMsgbase({"create", id}, {.env = env}).err.find("no such directory"),
            std::string::npos);
  EXPECT_FALSE(dir.Exists("base"));
  dir.MakeDirectory("base");
  ASSERT_EQ(RunMsgbase({"create", id}, {.env = env}).exit_code, 0);
  EXPECT_EQ(dir.List("base/area2"), (std::vector<std::string>{"msgh101.bbs", "msgt101.bbs"}));
  const ProgramRun post =
      RunMsgbase({"post", id, "--from", "Sysop", "--to", "Sam", "--subject", "Hi"},
                 {.stdin_text = "Hello Sam\n", .env = env});
  ASSERT_EQ(post.exit_code, 0) << post.err;
  EXPECT_EQ(post.out, "1\n");
  dir.WriteFile("LastComb.Bbs", std::string(2 * 2124, '\0'));
  ASSERT_EQ(RunMsgbase({"lastread", id, "1", "1"}, {.env = env}).exit_code, 0);
  const ProgramRun lastread = RunMsgbase({"lastread", id, "1"}, {.env = env});
  EXPECT_EQ(lastread.out, "1\n");
  // Area 101's word in user 1's record: 2 x ((101 - 1) / 16 + 101).
  EXPECT_EQ(dir.ReadFile("LastComb.Bbs")[2124 + 214], 2);
}

TEST(HnoteEzycomTest, AnAreaWithoutItsDirectoryTakesNoNotice) {
  BbsDirectory bbs;
  bbs.MakeDirectory("ezy");
  const ProgramRun run = bbs.RunHnote("E0001" + bbs.path() + "/ezy");
  EXPECT_EQ(run.exit_code, 2);  // a notice not posted
  EXPECT_NE(run.err.find("cannot open area E0001" + bbs.path() + "/ezy"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("Unable to open msg base: E"), std::string::npos) << run.out;
  EXPECT_EQ(bbs.List("ezy"), std::vector<std::string>{});
  EXPECT_FALSE(bbs.Exists("HNOTE.LOG"));
}

}  // namespace
}  // namespace hnote
