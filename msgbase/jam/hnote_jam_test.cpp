// hnote run on the example BBS, posting into a JAM area, and the notices read back
// through JamArea and shown by the msgbase tool, as a sysop would run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_fixtures.h"
#include "support/text.h"
#include "testing/bbs_fixture.h"

namespace hnote {
namespace {

using testing::BbsDirectory;
using testing::ProgramRun;
using testing::RunMsgbase;

class HnoteJamTest : public ::testing::Test {
 protected:
  void SetUp() override { bbs_.MakeDirectory("jam"); }
  BbsDirectory bbs_;
};

TEST_F(HnoteJamTest, PostsNoticesThatMsgbaseListsAndReads) {
  const std::string id = "J" + bbs_.path() + "/jam/General";
  ASSERT_EQ(RunMsgbase({"create", id}).exit_code, 0);
  const ProgramRun run = bbs_.RunHnote(id);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bbs_.List("jam"),
            (std::vector<std::string>{"General.jdt", "General.jdx", "General.jhr", "General.jlr"}));

  const char* const recipients[] = {"John Smith", "Mary Jones",
                                    "Bartholomew Maximilian Featherstonehaugh-Worthingt"};
  JamArea area;
  area.AssignLocation(bbs_.path() + "/jam/General");
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  EXPECT_EQ(area.MessageCount(), 3);
  area.SeekFrom(1);
  for (const char* to : recipients) {
    ASSERT_TRUE(area.SeekSucceeded()) << to;
    area.LoadHeader();
    EXPECT_EQ(area.FetchSender(), "Sam Sysop");
    EXPECT_EQ(area.FetchRecipient(), to);
    EXPECT_TRUE(area.HasPrivate() && area.HasLocal());
    EXPECT_NE(area.FetchTopic().find("Carrier Lost on"), std::string::npos);
    // The template's control line became a subfield and comes back before the text.
    EXPECT_EQ(area.NextTextLine(79), "\x01PID: Hangnote 1.0");
    EXPECT_EQ(area.NextTextLine(79), "Hello,");
    area.SeekForward();
  }
  EXPECT_FALSE(area.SeekSucceeded());

  const ProgramRun list = RunMsgbase({"list", id});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  for (const char* to : recipients) EXPECT_NE(list.out.find(to), std::string::npos) << list.out;
  const ProgramRun read = RunMsgbase({"read", id, "2", "--kludges"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("To:          Mary Jones"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("^APID: Hangnote 1.0"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("It looks like your last call was cut off"), std::string::npos);
  const ProgramRun check = RunMsgbase({"check", id});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

TEST_F(HnoteJamTest, AMissingAreaOrATooLongLocationPostsNothing) {
  const ProgramRun missing = bbs_.RunHnote("J" + bbs_.path() + "/jam/nowhere");
  EXPECT_EQ(missing.exit_code, 2);  // a notice not posted
  EXPECT_NE(missing.err.find("cannot open area J" + bbs_.path() + "/jam/nowhere"),
            std::string::npos)
      << missing.err;
  EXPECT_NE(missing.out.find("Unable to open msg base: J"), std::string::npos) << missing.out;
  EXPECT_EQ(bbs_.List("jam"), std::vector<std::string>{});
  EXPECT_FALSE(bbs_.Exists("HNOTE.LOG"));

  std::string location = bbs_.path() + "/jam/";
  location += std::string(125 - location.size(), 'a');
  EXPECT_NE(RunMsgbase({"create", "J" + location}).exit_code, 0);
  const ProgramRun too_long = bbs_.RunHnote("J" + location);
  EXPECT_NE(too_long.out.find("Unable to open msg base: J"), std::string::npos) << too_long.out;
  EXPECT_EQ(bbs_.List("jam"), std::vector<std::string>{});
}

// A time-zone subfield is shown and copied as its control line, a last empty line is
// shown, and a text cut short by its file is shown as far as it goes and reported.
TEST_F(HnoteJamTest, MsgbaseShowsEveryLineAndReportsADamagedText) {
  testing::WriteJamArea(
      bbs_, "jam/general",
      {{"Sam", "one\r\r", 0, testing::JamSubfieldBytes(2004, "0200")}, {"Ann", "Hello there\r"}});
  const std::string id = "J" + bbs_.path() + "/jam/general";
  const std::string copy_id = "J" + bbs_.path() + "/jam/copy";
  ASSERT_EQ(RunMsgbase({"create", copy_id}).exit_code, 0);
  ASSERT_EQ(RunMsgbase({"copy", id, copy_id}).exit_code, 0);
  for (const std::string& area : {id, copy_id}) {
    const ProgramRun read = RunMsgbase({"read", area, "1", "--kludges"});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_TRUE(read.out.ends_with("none\n\n^ATZUTC: 0200\none\n\n")) << area << read.out;
  }
  const ProgramRun plain = RunMsgbase({"read", id, "1"});
  EXPECT_TRUE(plain.out.ends_with("none\n\none\n\n")) << "the empty last line" << plain.out;

  // The text file ends inside the second text.
  bbs_.WriteFile("jam/general.jdt", "one\r\rHel");
  const ProgramRun damaged = RunMsgbase({"read", id, "2"});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_TRUE(damaged.out.ends_with("none\n\nHel\n")) << damaged.out;
  EXPECT_NE(damaged.err.find("cannot read the text of message 2 of " + id + ": "),
            std::string::npos)
      << damaged.err;
  EXPECT_NE(damaged.err.find("the text lies outside the text file"), std::string::npos)
      << damaged.err;
  EXPECT_EQ(RunMsgbase({"read", id, "1"}).exit_code, 0);

  // Nor is it copied as if it were whole: copy reports it, or with --cut copies what
  // could be read, with a warning.
  const std::string damaged_copy = "J" + bbs_.path() + "/jam/damaged";
  ASSERT_EQ(RunMsgbase({"create", damaged_copy}).exit_code, 0);
  const ProgramRun copied = RunMsgbase({"copy", id, damaged_copy});
  EXPECT_EQ(copied.exit_code, 1);
  EXPECT_NE(copied.err.find("message 2 not copied: its text could not be read whole"),
            std::string::npos)
      << copied.err;
  EXPECT_NE(RunMsgbase({"info", damaged_copy}).out.find("Messages:       1\n"), std::string::npos);
  const ProgramRun cut = RunMsgbase({"copy", id, damaged_copy, "--cut"});
  EXPECT_NE(cut.err.find("warning: message 2: its text could not be read whole"), std::string::npos)
      << cut.err;
  EXPECT_TRUE(RunMsgbase({"read", damaged_copy, "3"}).out.ends_with("none\n\nHel\n"));
}

}  // namespace
}  // namespace hnote
