// hnote run on the example BBS posting into a Squish area, and the msgbase tool on
// Squish areas: listing and reading the notices, control information shown with
// --kludges and carried by copy, and check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "testing/bbs_fixture.h"
#include "testing/squish_fixtures.h"

namespace hnote {
namespace {

using testing::BbsDirectory;
using testing::FrameSpec;
using testing::ProgramRun;
using testing::RunMsgbase;
using testing::TempDir;

TEST(HnoteSquishTest, NoticesPostedByHnoteAreListedAndRead) {
  BbsDirectory bbs;
  const std::string id = "S" + bbs.path() + "/echo";
  ASSERT_EQ(RunMsgbase({"create", id}).exit_code, 0);
  const ProgramRun run = bbs.RunHnote(id);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bbs.List(), (std::vector<std::string>{"HNOTE.DAT", "HNOTE.LOG", "Hnote.Msg", "RA.LOG",
                                                  "echo.sqd", "echo.sqi", "echo.sql"}));

  const ProgramRun list = RunMsgbase({"list", id});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  for (const char* to : {"John Smith", "Mary Jones", "Bartholomew Maximilian Featherst"}) {
    EXPECT_NE(list.out.find(to), std::string::npos) << list.out;
  }
  const ProgramRun read = RunMsgbase({"read", id, "2"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("Mary Jones"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Carrier Lost on Tue 08 Oct 96 at 09:20:01"), std::string::npos);
  EXPECT_NE(read.out.find("private local"), std::string::npos) << read.out;
  const ProgramRun check = RunMsgbase({"check", id});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  auto area = testing::OpenSquish(bbs / "echo");
  EXPECT_EQ(area->MessageCount(), 3);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->FetchSender(), "Sam Sysop");
  EXPECT_FALSE(area->HasExportMark());
}

TEST(HnoteSquishTest, AMissingAreaPostsNothing) {
  BbsDirectory bbs;
  const ProgramRun run = bbs.RunHnote("S" + bbs.path() + "/nowhere");
  EXPECT_EQ(run.exit_code, 2);  // a notice not posted
  EXPECT_NE(run.err.find("cannot open area S" + bbs.path() + "/nowhere"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("Unable to open msg base: S"), std::string::npos) << run.out;
  EXPECT_FALSE(bbs.Exists("HNOTE.LOG"));
  EXPECT_FALSE(bbs.Exists("nowhere.sqd"));
}

// Control information that another program stored in front of the text.
TEST(HnoteSquishTest, ControlInformationIsShownWithKludgesAndCarriedByCopy) {
  TempDir dir;
  testing::WriteSquishArea(
      dir, {FrameSpec{.to = "Sysop", .text = "Hello there\r",
                      .control = "\x01MSGID: 2:250/102 12345678\x01PID: Other 2.0\x01"}});
  const std::string id = "S" + dir.path() + "/echo";
  const ProgramRun plain = RunMsgbase({"read", id, "1"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out.find("MSGID"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("Hello there"), std::string::npos);

  const ProgramRun kludges = RunMsgbase({"read", id, "1", "--kludges"});
  ASSERT_EQ(kludges.exit_code, 0);
  const std::size_t msgid = kludges.out.find("^AMSGID: 2:250/102 12345678");
  const std::size_t pid = kludges.out.find("^APID: Other 2.0");
  const std::size_t body = kludges.out.find("Hello there");
  ASSERT_NE(msgid, std::string::npos) << kludges.out;
  ASSERT_NE(pid, std::string::npos);
  EXPECT_LT(msgid, pid);
  EXPECT_LT(pid, body);
  const ProgramRun json = RunMsgbase({"read", id, "1", "--kludges", "--json"});
  EXPECT_NE(json.out.find("\\u0001MSGID: 2:250/102 12345678"), std::string::npos) << json.out;

  const std::string copy_id = "S" + dir.path() + "/copy";
  ASSERT_EQ(RunMsgbase({"create", copy_id}).exit_code, 0);
  const ProgramRun copy = RunMsgbase({"copy", id, copy_id});
  ASSERT_EQ(copy.exit_code, 0) << copy.out << copy.err;
  auto area = testing::OpenSquish(dir / "copy");
  area->SeekFrom(1);
  area->LoadHeader();
  area->RewindText();
  EXPECT_EQ(area->NextTextLine(79), "\x01MSGID: 2:250/102 12345678");
  EXPECT_EQ(area->NextTextLine(79), "\x01PID: Other 2.0");
  EXPECT_EQ(area->NextPlainLine(79), "Hello there");
  EXPECT_EQ(RunMsgbase({"check", copy_id}).exit_code, 0);
}

TEST(HnoteSquishTest, CheckNamesWhatIsBroken) {
  TempDir dir;
  testing::WriteSquishArea(dir, {FrameSpec{.to = "One"}, FrameSpec{.to = "Two"}});
  SquishBaseHeader base = testing::ReadBase(dir);
  base.NumMessages = 1;
  testing::WriteBase(dir, base);
  const ProgramRun check = RunMsgbase({"check", "S" + dir.path() + "/echo"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.out.find("chains 2 messages where the base header counts 1"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("holds 2 records for 1 messages"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace hnote
