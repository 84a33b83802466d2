// `msgbase post` and `msgbase delete` on a JAM area, each run in a forked child that
// is killed before its Nth write, for N = 1, 2, ... until the command completes.
// After every kill: no message is lost, the area lists, the next save works, and
// `check` passes, or names only the count of active messages, which a recount mends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_fixtures.h"
#include "testing/bbs_fixture.h"
#include "testing/tool_in_child.h"

namespace hnote {
namespace {

using testing::ProgramRun;
using testing::RunMsgbase;
using testing::TempDir;

// Runs the tool in a child killed at its nth write, a new message's text on its
// standard input; its exit code, 128 + 9 when it was killed.
int MsgbaseKilledAtWrite(const TempDir& dir, std::vector<std::string> args, int nth) {
  dir.WriteFile("body.txt", "A new message\n");
  return testing::RunToolInChild(
      dir, std::move(args), [nth] { testing::KillAtNthWrite(nth); }, dir / "body.txt");
}

// The texts of the messages that are not deleted, by number.
std::vector<std::pair<int32_t, std::string>> Messages(const TempDir& dir) {
  std::vector<std::pair<int32_t, std::string>> messages;
  JamArea area;
  area.AssignLocation(dir / "general");
  EXPECT_EQ(area.OpenArea(), kStatusOk);
  for (area.SeekFrom(1); area.SeekSucceeded(); area.SeekForward()) {
    area.LoadHeader();
    EXPECT_EQ(area.HeaderStatus(), kStatusOk) << area.MessageNumber();
    if (!area.HasDeleted()) messages.emplace_back(area.MessageNumber(), testing::JamTextOf(area));
  }
  return messages;
}

const char* const kCountFinding = "the base header counts";

// What a sysop would do next: list, post, check. The only finding allowed is the count.
void ExpectTheAreaTakesTheNextSave(const TempDir& dir, const std::string& id,
                                   std::size_t messages_before) {
  const ProgramRun list = RunMsgbase({"list", id});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  const ProgramRun post =
      RunMsgbase({"post", id, "--from", "Sam", "--to", "Ann", "--subject", "Next"},
                 {.stdin_text = "After the kill\n", .env = testing::kPlainEnvironment});
  ASSERT_EQ(post.exit_code, 0) << post.err;
  const auto after = Messages(dir);
  ASSERT_EQ(after.size(), messages_before + 1);
  EXPECT_EQ(after.back().first, std::stoi(post.out));
  EXPECT_EQ(after.back().second, "After the kill\r");
  const ProgramRun check = RunMsgbase({"check", id});
  if (check.exit_code != 0) {
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = check.out.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << check.out;
    EXPECT_NE(check.out.find(kCountFinding), std::string::npos) << check.out;
  }
}

// Also where the last text runs past the end of .jdt (its writer put the header down
// first and was stopped): the save first cuts that text to the file, one write more.
TEST(JamCrashTest, APostKilledAtAnyWriteLosesNothing) {
  for (const bool overrun : {false, true}) {
    int completed_at = 0;
    for (int nth = 1; completed_at == 0; ++nth) {
      SCOPED_TRACE("killed at write " + std::to_string(nth) +
                   (overrun ? ", last text overruns" : ""));
      ASSERT_LT(nth, 20) << "a post makes few writes";
      TempDir dir;
      testing::WriteJamArea(dir, "general", {{"Ann", "first\r"}, {"Bob", "second\r"}});
      if (overrun) dir.WriteFile("general.jdt", "first\rsec");
      const std::string id = "J" + (dir / "general");
      const auto before = Messages(dir);
      const int code = MsgbaseKilledAtWrite(
          dir, {"post", id, "--from", "Sam", "--to", "Cy", "--subject", "Killed"}, nth);
      if (code == 0) {
        completed_at = nth;
      } else {
        ASSERT_EQ(code, 128 + SIGKILL);
      }
      // The two messages there before are there as they were; the new one is there
      // whole or not at all.
      auto after = Messages(dir);
      ASSERT_GE(after.size(), before.size());
      EXPECT_EQ(std::vector(after.begin(), after.begin() + 2), before);
      if (after.size() == 3) {
        EXPECT_EQ(after[2], (std::pair<int32_t, std::string>{3, "A new message\r"}));
      }
      if (code == 0) {
        EXPECT_EQ(after.size(), 3u);
        EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
      }
      ExpectTheAreaTakesTheNextSave(dir, id, after.size());
    }
    // The cut where a text overruns, then text, header, index record, counters: a kill
    // before each of them was tried.
    EXPECT_EQ(completed_at, overrun ? 6 : 5);
  }
}

TEST(JamCrashTest, ADeleteKilledAtAnyWriteLosesNothingElse) {
  int completed_at = 0;
  for (int nth = 1; completed_at == 0; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    ASSERT_LT(nth, 20) << "a deletion makes few writes";
    TempDir dir;
    testing::WriteJamArea(dir, "general",
                          {{"Ann", "first\r"}, {"Bob", "second\r"}, {"Cy", "third\r"}});
    const std::string id = "J" + (dir / "general");
    const int code = MsgbaseKilledAtWrite(dir, {"delete", id, "2"}, nth);
    if (code == 0) {
      completed_at = nth;
    } else {
      ASSERT_EQ(code, 128 + SIGKILL);
    }
    const auto after = Messages(dir);
    const std::vector<std::pair<int32_t, std::string>> kept = {{1, "first\r"}, {3, "third\r"}};
    if (after.size() == 3) {
      EXPECT_EQ(after, (std::vector<std::pair<int32_t, std::string>>{
                           {1, "first\r"}, {2, "second\r"}, {3, "third\r"}}));
    } else {
      EXPECT_EQ(after, kept);
    }
    if (code == 0) {
      EXPECT_EQ(after, kept);
      EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
    }
    ExpectTheAreaTakesTheNextSave(dir, id, after.size());
  }
  // The header marked, the index record emptied, the counters.
  EXPECT_EQ(completed_at, 4);
}

}  // namespace
}  // namespace hnote
