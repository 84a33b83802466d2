// hnote run on the example BBS, posting into a *.MSG area, and the messages read
// back through MsgDirArea.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "support/text.h"
#include "testing/bbs_fixture.h"

namespace hnote {
namespace {

using testing::BbsDirectory;
using testing::ProgramRun;
using testing::TempDir;

// The template's body as the notifier copies it: every line but the sender line.
std::vector<std::string> TemplateBody(const TempDir& bbs) {
  const std::string text = bbs.ReadFile("Hnote.Msg");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    if (line.rfind("%F", 0) != 0) lines.push_back(line);
    start = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

TEST(HnoteMsgDirTest, PostsOneNoticePerLostCarrierIntoTheArea) {
  BbsDirectory bbs;
  bbs.MakeDirectory("netmail");
  const std::string today_before = PackedDateText(CurrentPackedTime());
  const ProgramRun run = bbs.RunHnote("F" + bbs.path() + "/netmail");
  const std::string today_after = PackedDateText(CurrentPackedTime());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bbs.List("netmail"), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));

  struct Expected {
    std::string recipient;
    std::string subject;
  };
  const Expected expected[] = {
      {"John Smith", "\"Carrier Lost on Mon 07 Oct 96 at 11:02:10\""},
      {"Mary Jones", "\"Carrier Lost on Tue 08 Oct 96 at 09:20:01\""},
      // The notifier keeps 50 characters, the header 35.
      {"Bartholomew Maximilian Featherstone", "\"Carrier Lost on Sun 20 Dec 26 at 21:10:09\""},
  };
  const std::vector<std::string> body = TemplateBody(bbs);
  MsgDirArea area;
  area.AssignLocation(bbs.path() + "/netmail");
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  EXPECT_EQ(area.MessageCount(), 3);
  area.SeekFrom(1);
  for (const Expected& e : expected) {
    ASSERT_TRUE(area.SeekSucceeded()) << e.recipient;
    area.LoadHeader();
    EXPECT_EQ(area.FetchSender(), "Sam Sysop");
    EXPECT_EQ(area.FetchRecipient(), e.recipient);
    EXPECT_EQ(area.FetchTopic(), e.subject);
    EXPECT_TRUE(area.HasPrivate());
    EXPECT_TRUE(area.HasLocal());
    EXPECT_FALSE(area.HasReceived() || area.HasCrash());
    // A notice is never exported: it is marked sent, so that no tosser sends it on.
    EXPECT_TRUE(area.HasSent());
    EXPECT_FALSE(area.HasExportMark());
    const std::string date = area.FetchDateText();
    EXPECT_TRUE(date == today_before || date == today_after) << date;
    const std::string time = area.FetchTimeText();
    ASSERT_EQ(time.size(), 5u);
    EXPECT_EQ(time[2], ':');
    std::vector<std::string> lines;
    while (!area.TextEnded()) {
      std::string line = area.NextTextLine(79);
      if (!area.TextEnded() || !line.empty()) lines.push_back(line);
      EXPECT_FALSE(area.LineWasWrapped() && !area.TextEnded()) << line;
    }
    EXPECT_EQ(lines, body);
    area.SeekForward();
  }
  EXPECT_FALSE(area.SeekSucceeded());

  for (const char* name :
       {"John Smith", "mary jones", "Bartholomew Maximilian Featherstonehaugh-Worthington"}) {
    EXPECT_NE(run.out.find(std::string("Sending Message to ") + name), std::string::npos)
        << run.out;
  }
  for (const char* name : {"Sam Sysop", "Bob Brown", "Carol King", "Guest User"}) {
    EXPECT_EQ((run.out + run.err).find(name), std::string::npos) << "their calls ended normally";
  }
}

// With 31999 in use there is no number left that a reader would show: hnote says it
// could not save, logs nothing as sent, and leaves no file past the last number.
TEST(HnoteMsgDirTest, AFullAreaTakesNoNoticeAndSaysSo) {
  BbsDirectory bbs;
  bbs.MakeDirectory("netmail");
  bbs.WriteFile("netmail/31999.msg", std::string(190, '\0') + "last\r" + std::string(1, '\0'));
  const ProgramRun run = bbs.RunHnote("F" + bbs.path() + "/netmail");
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;  // a notice not posted
  EXPECT_EQ(bbs.List("netmail"), std::vector<std::string>{"31999.msg"});
  EXPECT_NE(run.out.find("Error saving message"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("cannot save the notice to John Smith in area F"), std::string::npos)
      << run.err;
  EXPECT_FALSE(bbs.Exists("HNOTE.LOG")) << "no notice was sent";
}

TEST(HnoteMsgDirTest, AMissingAreaDirectoryPostsNothing) {
  BbsDirectory bbs;
  bbs.MakeDirectory("netmail");
  const ProgramRun run = bbs.RunHnote("F" + bbs.path() + "/nowhere");
  EXPECT_EQ(run.exit_code, 2);  // a notice not posted
  EXPECT_NE(run.err.find("cannot open area F" + bbs.path() + "/nowhere"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("Unable to open msg base: F"), std::string::npos) << run.out;
  EXPECT_FALSE(bbs.Exists("nowhere"));
  EXPECT_FALSE(bbs.Exists("HNOTE.LOG"));
  EXPECT_EQ(bbs.List("netmail"), std::vector<std::string>{});
}

}  // namespace
}  // namespace hnote
