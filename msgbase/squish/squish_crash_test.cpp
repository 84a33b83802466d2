// Writers killed part way: `msgbase post` and `msgbase delete` run in a forked child
// that is killed before its Nth write to a file (N = 1, 2, ... until the command ends
// by itself). After each kill no message is lost, the area lists, the next save works
// and check passes after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "testing/tool_in_child.h"

namespace hnote {
namespace {

using testing::EchoPrefix;
using testing::NewSquish;
using testing::OpenSquish;
using testing::SaveTo;
using testing::TempDir;

constexpr int kKilled = 128 + SIGKILL;

std::multiset<std::string> Listed(const TempDir& dir, bool* whole) {
  std::multiset<std::string> to;
  Status status = kStatusOk;
  auto area = OpenSquish(EchoPrefix(dir), &status);
  *whole = status == kStatusOk;
  if (!*whole) return to;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    if (area->HeaderStatus() != kStatusOk) *whole = false;
    to.insert(area->FetchRecipient());
  }
  if (static_cast<int32_t>(to.size()) != area->MessageCount()) *whole = false;
  return to;
}

struct Case {
  const char* what;
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> args;  // after the area's id
  std::string changed;            // the recipient saved or deleted
  bool adds;
};

// Messages A, B (long, deleted: a free frame a short post reuses), C, D.
void FourWithAFreeFrame(const TempDir& dir) {
  auto area = NewSquish(dir);
  for (const char* to : {"A", "Freed", "C", "D"}) {
    ASSERT_EQ(SaveTo(*area, to, std::string(std::string(to) == "Freed" ? 600 : 20, 'x')),
              kStatusOk);
  }
  area->SeekFrom(2);
  area->LoadHeader();
  area->DeleteMessage();
  ASSERT_EQ(area->MessageCount(), 3);
}

void FourWithALimit(const TempDir& dir) {
  auto area = NewSquish(dir, 4);
  for (const char* to : {"A", "B", "C", "D"}) ASSERT_EQ(SaveTo(*area, to), kStatusOk);
}

TEST(SquishCrashTest, AKillBeforeAnyWriteOfAPostOrADeleteLosesNothing) {
  const Case cases[] = {
      {"post at the end",
       FourWithAFreeFrame,
       {"post", "", "--from", "Sam", "--to", "New", "--subject", std::string(60, 's')},
       "New",
       true},
      {"post into a free frame",
       FourWithAFreeFrame,
       {"post", "", "--from", "Sam", "--to", "New", "--subject", "S"},
       "New",
       true},
      {"post past a limit",
       FourWithALimit,
       {"post", "", "--from", "Sam", "--to", "New", "--subject", "S"},
       "New",
       true},
      {"delete in the middle", FourWithAFreeFrame, {"delete", "", "3"}, "C", false},
      {"delete the first", FourWithAFreeFrame, {"delete", "", "1"}, "A", false},
      {"delete the last", FourWithAFreeFrame, {"delete", "", "4"}, "D", false},
  };
  for (const Case& c : cases) {
    int kills = 0;
    for (int n = 1; n < 60; ++n) {
      TempDir dir;
      c.prepare(dir);
      bool whole = false;
      const std::multiset<std::string> before = Listed(dir, &whole);
      dir.WriteFile("text", std::string(c.what) == "post at the end" ? std::string(900, 't') + "\n"
                                                                     : "Short\n");
      std::vector<std::string> args = c.args;
      args[1] = "S" + EchoPrefix(dir);
      // Cutting a file and linking one into place change the base as a write does.
      const int end = testing::RunToolInChild(
          dir, args, [n] { testing::KillAtNthCall(n, testing::kKillAtCutsAndLinks); },
          dir / "text");
      const std::string where = std::string(c.what) + ", killed at write " + std::to_string(n);
      std::multiset<std::string> after = Listed(dir, &whole);
      EXPECT_TRUE(whole) << where;
      // Every message is there, and the one changed either is or is not.
      std::multiset<std::string> expected = before;
      if (!c.adds) expected.erase(expected.find(c.changed));
      if (c.adds) after.erase(c.changed);
      if (c.adds && std::string(c.what) == "post past a limit" && after.size() < expected.size()) {
        expected.erase(expected.find("A"));  // the limit's delete was under way
      }
      if (!c.adds && after.count(c.changed) > 0) after.erase(after.find(c.changed));
      EXPECT_EQ(after, expected) << where;
      auto next = OpenSquish(EchoPrefix(dir));
      ASSERT_NE(next, nullptr) << where;
      EXPECT_EQ(SaveTo(*next, "Next"), kStatusOk) << where;
      next.reset();
      EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << where;
      EXPECT_EQ(Listed(dir, &whole).count("Next"), 1u) << where;
      EXPECT_TRUE(whole) << where;
      if (end != kKilled) {
        EXPECT_EQ(end, 0) << where;
        EXPECT_EQ(Listed(dir, &whole).count(c.changed), c.adds ? 1u : 0u) << where;
        break;
      }
      ++kills;
    }
    EXPECT_GE(kills, 3) << c.what;
  }
}

// A save into a free frame that fails at one of its writes and is killed while it puts
// back what it wrote: once the next writer has mended the area, it holds its messages
// as before, perhaps the new one, and never the freed message again.
TEST(SquishCrashTest, AKillWhileAFailedSaveIsPutBackLosesAndRevivesNothing) {
  int cases = 0;
  for (int f = 1; f < 20; ++f) {
    bool saved = false;
    for (int k = 1; k < 20; ++k) {
      TempDir dir;
      FourWithAFreeFrame(dir);
      bool whole = false;
      const std::multiset<std::string> before = Listed(dir, &whole);
      const int end = testing::RunForked([&] {
        auto area = OpenSquish(EchoPrefix(dir));
        if (area == nullptr) return 120;
        // The fth write fails (the disk full); the kill comes k writes after it, while
        // the save puts back what it wrote.
        testing::KillAtNthWrite(f + k);
        static testing::SyscallFaults* faults = new testing::SyscallFaults;
        faults->FailNth(testing::Call::kWrite, f, ENOSPC);
        return SaveTo(*area, "New", "Short\r") == kStatusOk ? 0 : 1;
      });
      const std::string where = "failed at write " + std::to_string(f) + ", killed " +
                                std::to_string(k) + " writes later";
      if (end == 0) {
        saved = true;
        break;
      }
      // The next writer mends what the kill left.
      auto next = OpenSquish(EchoPrefix(dir));
      ASSERT_NE(next, nullptr) << where;
      EXPECT_EQ(SaveTo(*next, "Next"), kStatusOk) << where;
      next.reset();
      std::multiset<std::string> after = Listed(dir, &whole);
      EXPECT_TRUE(whole) << where;
      EXPECT_EQ(after.count("Next"), 1u) << where;
      after.erase("Next");
      after.erase("New");
      EXPECT_EQ(after, before) << where;
      EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << where;
      if (end != kKilled) break;
      ++cases;
    }
    if (saved) break;
  }
  EXPECT_GE(cases, 3);
}

}  // namespace
}  // namespace hnote
