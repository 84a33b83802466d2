// hnote run on the example BBS, posting into a Hudson board, and the notices listed
// and read by the msgbase tool and read back through HudsonArea.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "testing/bbs_fixture.h"

namespace hnote {
namespace {

using testing::BbsDirectory;
using testing::ProgramRun;
using testing::RunMsgbase;

// The example BBS with the base in msgbase/; saves need not commit the files to the
// disk here.
struct HudsonBbs : BbsDirectory {
  // The directory has to be there beforehand: CreateArea returns 1 for a missing one and makes
  // only the five files in it.
  HudsonBbs() : BbsDirectory({"HNOTE_HUDSON_COMMIT=0"}) { MakeDirectory("msgbase"); }
};

TEST(HnoteHudsonTest, NoticesPostedIntoABoardAreListedAndRead) {
  HudsonBbs bbs;
  // ParseHudsonLocation takes the first three characters as the board and the rest as the
  // directory, so H007/tmp/msgbase means board 7 in /tmp/msgbase; AssignLocation below takes the
  // same text without the format letter.
  const std::string id = "H007" + bbs.path() + "/msgbase";
  const ProgramRun run = bbs.RunHnote(id);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bbs.List("msgbase"),
            (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                                      "msgtxt.bbs"}));

  HudsonArea area;
  area.AssignLocation("007" + bbs.path() + "/msgbase");
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  // The count comes from the board's own entry in the counters file, BoardActive[6] for board 7,
  // and not from the index the loop below walks.
  EXPECT_EQ(area.MessageCount(), 3);
  std::vector<std::string> recipients;
  // A seek only finds the message; LoadHeader must follow it before the getters speak of that
  // message.
  for (area.SeekFrom(1); area.SeekSucceeded(); area.SeekForward()) {
    area.LoadHeader();
    recipients.push_back(area.FetchRecipient());
    EXPECT_EQ(area.FetchSender(), "Sam Sysop");
    EXPECT_TRUE(area.HasPrivate() && area.HasLocal());
    EXPECT_EQ(area.SubAreaNumber(), 7);
    EXPECT_EQ(area.FetchTimeText().size(), 5u);
  }
  // Posting order is kept, and the last name, 35 characters long, must come back uncut.
  EXPECT_EQ(recipients, (std::vector<std::string>{"John Smith", "Mary Jones",
                                                  "Bartholomew Maximilian Featherstone"}));
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckHudsonArea("007" + bbs.path() + "/msgbase", findings), kStatusOk);
  EXPECT_TRUE(findings.empty());

  // The area above is still open, but its files are opened deny-none and it holds no lock, so the
  // tool can read them from a process of its own.
  const ProgramRun list = RunMsgbase({"list", id}, {.env = bbs.Environment()});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  for (const char* name : {"John Smith", "Mary Jones", "Carrier Lost on Mon 07 Oct 96"}) {
    EXPECT_NE(list.out.find(name), std::string::npos) << list.out;
  }
  const ProgramRun read = RunMsgbase({"read", id, "2"}, {.env = bbs.Environment()});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("Mary Jones"), std::string::npos) << read.out;
  const ProgramRun check = RunMsgbase({"check", id}, {.env = bbs.Environment()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(HnoteHudsonTest, TheExportMarkReadsBackAsPosted) {
  struct Case {
    const char* kind;
    bool exported;
    const char* shown;
  };
  // Both the flag and the kind decide: echo without --export stays unmarked, and so does local
  // with it.
  const Case cases[] = {{"echo", true, "awaiting export"},
                        {"net", true, "awaiting export"},
                        {"echo", false, "no"},
                        {"local", true, "no"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.exported ? " --export" : ""));
    // A new base for each case makes its post message 1, the number read back below.
    HudsonBbs bbs;
    const std::string id = "H002" + bbs.path() + "/msgbase";
    std::vector<std::string> post = {"post", id,          "--from", "A",      "--to",
                                     "B",    "--subject", "S",      "--kind", c.kind};
    if (c.exported) post.push_back("--export");
    ASSERT_EQ(RunMsgbase(post, {.env = bbs.Environment()}).exit_code, 0);
    const ProgramRun read = RunMsgbase({"read", id, "1"}, {.env = bbs.Environment()});
    // The line is matched to its end, so a longer text that merely begins with "no" does not pass.
    EXPECT_NE(read.out.find(std::string("Export:      ") + c.shown + "\n"), std::string::npos)
        << read.out;
    const ProgramRun json = RunMsgbase({"read", id, "1", "--json"}, {.env = bbs.Environment()});
    const bool marked = std::string(c.shown) != "no";
    EXPECT_NE(json.out.find(std::string("\"export_mark\": ") + (marked ? "true" : "false")),
              std::string::npos)
        << json.out;
  }
}

// Stored is stored: a list that cannot be written is told apart, and the number is
// printed, so that nobody posts the message again.
TEST(HnoteHudsonTest, AnEchoPostWhoseExportListCannotBeWrittenIsStoredOnce) {
  HudsonBbs bbs;
  const std::string id = "H001" + bbs.path() + "/msgbase";
  std::vector<std::string> env = bbs.Environment();
  // Only the export list is sent to a directory that is not there; the five base files stay
  // writable, so the save succeeds and just the append to the list fails.
  env.push_back("HNOTE_HUDSON_EXPORT_DIR=" + bbs.path() + "/missing");
  const ProgramRun post = RunMsgbase(
      {"post", id, "--from", "A", "--to", "B", "--subject", "S", "--kind", "echo", "--export"},
      {.env = env});
  EXPECT_EQ(post.exit_code, 0) << post.err;
  // Standard output carries the number alone, and the warning goes to the error stream, so a
  // script can still read the number.
  EXPECT_EQ(post.out, "1\n");
  EXPECT_NE(post.err.find("warning: message 1 was stored"), std::string::npos) << post.err;
  EXPECT_NE(post.err.find("echomail.bbs"), std::string::npos) << post.err;
  const ProgramRun list = RunMsgbase({"list", id, "--json"}, {.env = env});
  EXPECT_EQ(list.exit_code, 0);
  HudsonArea area;
  area.AssignLocation("001" + bbs.path() + "/msgbase");
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  EXPECT_EQ(area.MessageCount(), 1);
  // A failed append must not make the directory it was given.
  EXPECT_FALSE(bbs.Exists("missing"));
}

TEST(HnoteHudsonTest, ABoardOutsideTheBaseIsNotPostedTo) {
  // Boards 300 and 000 lie outside 1 to 200; the third has a good board, 1, but 60 more characters
  // make its directory too long to keep.
  for (const std::string& location :
       {std::string("300"), std::string("000"), "001" + std::string(60, 'x') + "/"}) {
    HudsonBbs bbs;  // a fresh one each: the run stamp would hide the calls from a second run
    const std::string id =
        "H" + location.substr(0, 3) + bbs.path() + "/msgbase/" + location.substr(3);
    const ProgramRun run = bbs.RunHnote(id);
    EXPECT_EQ(run.exit_code, 2) << run.err;  // a notice not posted
    EXPECT_NE(run.out.find("Unable to open msg base"), std::string::npos) << id << run.out;
    EXPECT_NE(run.err.find("cannot open area " + id), std::string::npos) << run.err;
    // The msgbase directory itself exists, so for the two bad boards only a refusal ahead of
    // CreateArea keeps it empty.
    EXPECT_EQ(bbs.List("msgbase"), std::vector<std::string>{});
    EXPECT_FALSE(bbs.Exists("HNOTE.LOG"));
  }
}

}  // namespace
}  // namespace hnote
