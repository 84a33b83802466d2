// hnote run on the example BBS, posting into an Ezycom area, then the notices listed
// and read by the msgbase tool and through EzycomArea, and the base checked.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_check.h"
#include "msgbase/ezycom/ezycom_fixtures.h"
#include "testing/bbs_fixture.h"
#include "testing/tool_in_child.h"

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

// A user without a record in LastComb.Bbs gets none: the BBS makes them. The tool says
// so, and where the file is looked for; the file stays as it was.
TEST(HnoteEzycomTest, LastReadForAUserPastTheEndOfLastCombIsRefused) {
  TempDir dir;
  const std::string id = "E0001" + dir.path() + "/base";
  const std::vector<std::string> env = {"LC_ALL=C", "NO_COLOR=1",
                                        "HNOTE_EZYCOM_SYSTEM_DIR=" + dir.path()};
  dir.MakeDirectory("base");  // an area is made only inside a base that is there
  ASSERT_EQ(RunMsgbase({"create", id}, {.env = env}).exit_code, 0);
  const std::string two_users(2 * 2124, '\0');
  dir.WriteFile("LastComb.Bbs", two_users);
  for (const char* user : {"2", "40000"}) {
    const ProgramRun run = RunMsgbase({"lastread", id, user, "5"}, {.env = env});
    EXPECT_EQ(run.exit_code, 1) << user;
    EXPECT_NE(run.err.find("user " + std::string(user) + " has no record"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("HNOTE_EZYCOM_SYSTEM_DIR"), std::string::npos) << run.err;
    EXPECT_TRUE(dir.ReadFile("LastComb.Bbs") == two_users) << user;
  }
  EXPECT_EQ(RunMsgbase({"lastread", id, "1", "5"}, {.env = env}).exit_code, 0);
  EXPECT_EQ(RunMsgbase({"lastread", id, "1"}, {.env = env}).out, "5\n");
}

// The export mark reads back as it is on disk, for echo and net mail alike.
TEST(HnoteEzycomTest, TheExportMarkReadsBackAsWritten) {
  TempDir dir;
  const std::string id = "E0001" + dir.path();
  ASSERT_EQ(RunMsgbase({"create", id}).exit_code, 0);
  for (const char* kind : {"echo", "net", "local"}) {
    const ProgramRun post = RunMsgbase(
        {"post", id, "--from", "A", "--to", "B", "--subject", kind, "--kind", kind, "--export"},
        {.stdin_text = "text\n", .env = testing::kPlainEnvironment});
    ASSERT_EQ(post.exit_code, 0) << post.err;
    const std::string number = post.out.substr(0, post.out.size() - 1);
    const bool exported = std::string(kind) != "local";
    EXPECT_NE(RunMsgbase({"read", id, number})
                  .out.find(exported ? "Export:      awaiting export" : "Export:      no"),
              std::string::npos)
        << kind;
    EXPECT_NE(RunMsgbase({"read", id, number, "--json"})
                  .out.find(exported ? "\"export_mark\": true" : "\"export_mark\": false"),
              std::string::npos)
        << kind;
  }
}

// `msgbase post` and `msgbase delete` killed before each of their writes in turn, until
// they complete: no message is lost or stored twice, and the area lists, takes the next
// save and passes the check after it.
TEST(HnoteEzycomTest, PostAndDeleteKilledAtEveryWriteLeaveAWholeArea) {
  struct Command {
    const char* name;
    std::vector<std::string> args;  // after the id
  };
  const Command commands[] = {
      {"post",
       {"--from", "Sysop", "--to", "Killed", "--subject", "S", "--kind", "echo", "--export"}},
      {"delete", {"1"}},
  };
  for (const Command& command : commands) {
    bool completed = false;
    int kills = 0;
    for (int nth = 1; nth <= 20 && !completed; ++nth) {
      const std::string what =
          std::string(command.name) + " killed at write " + std::to_string(nth);
      TempDir dir;
      const std::string id = "E0001" + dir.path();
      ASSERT_EQ(RunMsgbase({"create", id}).exit_code, 0);
      for (const char* to : {"First", "Second"}) {
        const ProgramRun post = RunMsgbase(
            {"post", id, "--from", "Sysop", "--to", to, "--subject", "S", "--kind", "echo",
             "--export"},
            {.stdin_text = std::string("For ") + to + "\n", .env = testing::kPlainEnvironment});
        ASSERT_EQ(post.exit_code, 0) << post.err;
      }
      std::vector<std::string> args = {command.name, id};
      args.insert(args.end(), command.args.begin(), command.args.end());
      dir.WriteFile("body.txt", "Killed while saving\n");
      const int code = testing::RunToolInChild(
          dir, args, [nth] { testing::KillAtNthWrite(nth); }, dir / "body.txt");
      completed = code == 0;
      ASSERT_TRUE(completed || code == 128 + SIGKILL) << what << ": " << code;
      if (!completed) ++kills;

      // A deleted message is still there, marked.
      const ProgramRun list = RunMsgbase({"list", id, "--deleted"});
      EXPECT_EQ(list.exit_code, 0) << what << list.err;
      for (const char* to : {"First", "Second"}) {
        EXPECT_NE(list.out.find(to), std::string::npos) << what << ": " << list.out;
      }
      const std::size_t killed = list.out.find("Killed");
      if (std::string(command.name) == "post") {
        EXPECT_EQ(list.out.find("Killed", killed + 1), std::string::npos) << what << list.out;
        if (completed) {
          EXPECT_NE(killed, std::string::npos) << what;
        }
      }
      const ProgramRun next =
          RunMsgbase({"post", id, "--from", "Sysop", "--to", "Next", "--subject", "S", "--kind",
                      "echo", "--export"},
                     {.stdin_text = "After\n", .env = testing::kPlainEnvironment});
      EXPECT_EQ(next.exit_code, 0) << what << next.err;
      EXPECT_EQ(next.err, "") << what;
      const ProgramRun check = RunMsgbase({"check", id});
      EXPECT_EQ(check.exit_code, 0) << what << check.out << check.err;
    }
    EXPECT_TRUE(completed) << command.name;
    // The text, the export mark, the header, the count and MsgFast; one header for a
    // deletion.
    EXPECT_EQ(kills, std::string(command.name) == "post" ? 5 : 1) << command.name;
  }
}

}  // namespace
}  // namespace hnote
