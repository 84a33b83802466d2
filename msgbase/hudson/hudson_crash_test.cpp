// Writers killed in the middle of their work: `msgbase post` and `msgbase delete` run
// in a forked child that is killed before its Nth write, for N = 1, 2, ... until the
// command completes. After each kill no message is lost, the board lists, the next
// save works and reads back as its own, and `check` passes after it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "msgbase/hudson/hudson_fixtures.h"
#include "testing/tool_in_child.h"

namespace hnote {
namespace {

using testing::BoardLocation;
using testing::OpenBoard;
using testing::TempDir;

constexpr int kKilled = 128 + SIGKILL;

// msgbase with the arguments, in a forked child killed before its nth write (never
// for 0), its standard input read from `input`; its exit code.
int MsgbaseKilledAt(const TempDir& dir, int nth, const std::vector<std::string>& args,
                    const std::string& input = "/dev/null") {
  return testing::RunToolInChild(
      dir, args, [nth] { testing::KillAtNthWrite(nth); }, input);
}

// Each message of the board as "number recipient: first line".
std::vector<std::string> Messages(HudsonArea& area) {
  std::vector<std::string> seen;
  for (area.SeekFrom(1); area.SeekSucceeded(); area.SeekForward()) {
    area.LoadHeader();
    area.RewindText();
    seen.push_back(std::to_string(area.MessageNumber()) + " " + area.FetchRecipient() + ": " +
                   area.NextTextLine(79));
  }
  return seen;
}

std::string Findings(const TempDir& dir) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckHudsonArea(BoardLocation(dir.path(), 1), findings), kStatusOk);
  std::string out;
  for (const CheckFinding& f : findings) out += f.file + ": " + f.problem + "\n";
  return out;
}

void WriteThreeMessages(const TempDir& dir) {
  testing::WriteBase(dir, {{.number = 1, .board = 1, .to = "Ann", .text = "one\r"},
                           {.number = 2, .board = 1, .to = "Bob", .text = "two\r"},
                           {.number = 3, .board = 1, .to = "Cy", .text = "three\r"}});
}

// Then the next save: numbered above every message, its own text, `check` clean.
void SaveAfterTheKill(const TempDir& dir, std::vector<std::string> expected) {
  EXPECT_EQ(MsgbaseKilledAt(dir, 0, {"list", "H" + BoardLocation(dir.path(), 1)}), 0);
  auto area = OpenBoard(dir, 1);
  ASSERT_EQ(testing::PostTo(*area, "Next", "after"), kStatusOk);
  const int32_t next = area->MessageNumber();
  expected.push_back(std::to_string(next) + " Next: after");
  EXPECT_EQ(Messages(*area), expected);
  EXPECT_EQ(Findings(dir), "");
}

TEST(HudsonCrashTest, APostKilledBeforeAnyOfItsWritesLosesNothing) {
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed before write " + std::to_string(nth));
    TempDir dir;
    WriteThreeMessages(dir);
    dir.WriteFile("body.txt", std::string(600, 'p') + "\n");  // three blocks
    const int code =
        MsgbaseKilledAt(dir, nth,
                        {"post", "H" + BoardLocation(dir.path(), 1), "--from", "Al", "--to", "Dead",
                         "--subject", "S", "--kind", "echo", "--export"},
                        dir / "body.txt");
    ASSERT_TRUE(code == kKilled || code == 0) << code;
    std::vector<std::string> expected = {"1 Ann: one", "2 Bob: two", "3 Cy: three"};
    auto area = OpenBoard(dir, 1);
    const std::vector<std::string> seen = Messages(*area);
    // Killed before its number index record, the message is not there; after it, whole.
    if (seen.size() == 4) expected.push_back("4 Dead: " + std::string(79, 'p'));
    EXPECT_EQ(seen, expected);
    SaveAfterTheKill(dir, expected);
    // Once it is a message it waits for export exactly once: listed by its own writer,
    // or by the next one where the kill came before the list entry.
    const std::string listed = dir.Exists("echomail.bbs") ? dir.ReadFile("echomail.bbs") : "";
    EXPECT_EQ(listed, seen.size() == 4 ? std::string("\x03\x00", 2) : std::string());
    if (code == 0) break;
    ASSERT_LT(nth, 40) << "the post never completed";
  }
  // Text, header, recipient, index, counters, export list: all were reached.
  EXPECT_GE(nth, 7);
}

TEST(HudsonCrashTest, ADeletionKilledBeforeAnyOfItsWritesLosesNothing) {
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed before write " + std::to_string(nth));
    TempDir dir;
    WriteThreeMessages(dir);
    const int code = MsgbaseKilledAt(dir, nth, {"delete", "H" + BoardLocation(dir.path(), 1), "2"});
    ASSERT_TRUE(code == kKilled || code == 0) << code;
    auto area = OpenBoard(dir, 1);
    const std::vector<std::string> seen = Messages(*area);
    // Begun at its index record: from there on readers pass message 2 over.
    if (seen.size() == 3) {
      EXPECT_EQ(seen, (std::vector<std::string>{"1 Ann: one", "2 Bob: two", "3 Cy: three"}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"1 Ann: one", "3 Cy: three"}));
    }
    SaveAfterTheKill(dir, seen);
    if (code == 0) {
      EXPECT_EQ(seen.size(), 2u);
      break;
    }
    ASSERT_LT(nth, 40) << "the deletion never completed";
  }
  EXPECT_GE(nth, 5);
}

}  // namespace
}  // namespace hnote
