// `msgbase pack` and `msgbase repair` on Squish areas, run as a user runs them: what
// stays after a pack (numbers, texts, reply links, export marks, last-read, the base
// header's limits and high-water mark), a pack killed at each of its writes, unlinks
// and renames or stopped by a full disk, and a repair of each finding check names on
// hand-damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msgbase/squish/squish_fixtures.h"
#include "support/le_coding.h"
#include "testing/bbs_fixture.h"
#include "testing/run_program.h"
#include "testing/tool_in_child.h"

namespace hnote {
namespace {

using testing::ProgramRun;
using testing::RunMsgbase;
using testing::TempDir;

// One message as the area's reader interface shows it. The defaulted comparison lets a test hold a
// whole area against a list of these in one check.
struct Seen {
  int32_t number;
  std::string text;
  int32_t parent, first_child;
  bool to_export;
  bool operator==(const Seen&) const = default;
};

// Makes a failed comparison readable: "#4 text 4 ^1 v5 to export" is message 4 with parent 1 and
// first child 5.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "#" << s.number << " " << s.text << " ^" << s.parent << " v" << s.first_child
            << (s.to_export ? " to export" : "");
}

// The messages as a reader sees them.
std::vector<Seen> Walk(const TempDir& dir) {
  std::vector<Seen> seen;
  auto area = testing::OpenSquish(testing::EchoPrefix(dir));
  EXPECT_NE(area, nullptr);
  // EXPECT_NE goes on after a failure, and ASSERT_NE cannot be used in a function that returns a
  // value, so the null is turned away by hand.
  if (area == nullptr) return seen;
  // The walk starts from number 1 even where no message has it; in an area that holds 5 and 9 the
  // first one found is 5.
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk) << area->MessageNumber();
    std::string text;
    for (char c = area->NextTextChar(); c != '\0'; c = area->NextTextChar()) text += c;
    seen.push_back({area->MessageNumber(), text, area->FetchParentRef(), area->FetchFirstChildRef(),
                    area->HasExportMark()});
  }
  return seen;
}

// Calls no OpenArea itself, so a test that stops a pack runs Walk first to have the pack finished.
std::vector<int32_t> LastReads(const TempDir& dir) {
  SquishArea area;
  area.AssignLocation(testing::EchoPrefix(dir));
  return {area.FetchLastRead(0), area.FetchLastRead(1), area.FetchLastRead(2)};
}

// Six messages: 2 and 4 reply to 1, 5 to 4, 2 was exported (its export mark is off); 3 and 6
// deleted. Users 0, 1 and 2 have read up to 4, 6 and 3; the base keeps 100 messages for 10 days,
// the first one always, and has exported up to 5.
void WriteThread(const TempDir& dir) {
  auto area = testing::NewSquish(dir, 100);
  ASSERT_NE(area, nullptr);
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(testing::SaveTo(*area, "Ann", "text " + std::to_string(i) + "\r"), kStatusOk);
  }
  // Each number maps to its parent and its first child. 3 and 6 have no entry, as they are deleted
  // below, and no link points to them.
  const std::map<int32_t, std::array<int32_t, 2>> refs = {
      {1, {0, 2}}, {2, {1, 0}}, {4, {1, 5}}, {5, {4, 0}}};
  for (const auto& [number, r] : refs) {
    area->SeekFrom(number);
    area->LoadHeader();
    area->PutParentRef(r[0]);
    area->PutFirstChildRef(r[1]);
    if (number == 2) area->PutExportMark(false);
    area->RewriteHeader();
    ASSERT_EQ(area->LastStatus(), kStatusOk);
  }
  // Deleting one message in the middle and one at the end leaves two free frames and a gap in the
  // numbers, which a renumbering closes.
  for (int32_t number : {3, 6}) {
    area->SeekFrom(number);
    area->LoadHeader();
    area->DeleteMessage();
    ASSERT_EQ(area->LastStatus(), kStatusOk);
  }
  area->StoreLastRead(0, 4);
  // 6 and 3 are deleted by now; such last-read numbers are what NewLastRead has to round down.
  area->StoreLastRead(1, 6);
  area->StoreLastRead(2, 3);
  area->CloseArea();
  SquishBaseHeader base = testing::ReadBase(dir);
  base.KeepDays = 10;
  base.SkipMessages = 1;
  base.HighWater = 5;
  testing::WriteBase(dir, base);
}

// Numbers and links as written, less 3 and 6. A pack without renumbering has to leave exactly
// this, and so does one that never got to its mark.
const std::vector<Seen> kKept = {{1, "text 1\r", 0, 2, true},
                                 {2, "text 2\r", 1, 0, false},
                                 {4, "text 4\r", 1, 5, true},
                                 {5, "text 5\r", 4, 0, true}};
// Old 4 is now 3 and old 5 is 4, so the first child of the one goes from 5 to 4 and the parent of
// the other from 4 to 3.
const std::vector<Seen> kRenumbered = {{1, "text 1\r", 0, 2, true},
                                       {2, "text 2\r", 1, 0, false},
                                       {3, "text 4\r", 1, 4, true},
                                       {4, "text 5\r", 3, 0, true}};

int64_t AreaBytes(const TempDir& dir) {
  return static_cast<int64_t>(dir.ReadFile("echo.sqd").size() + dir.ReadFile("echo.sqi").size());
}

std::string Id(const TempDir& dir) { return "S" + testing::EchoPrefix(dir); }

TEST(SquishPackTest, KeepsNumbersTextsLinksLastReadAndTheBaseHeader) {
  TempDir dir;
  WriteThread(dir);
  const std::string id = Id(dir);
  const int64_t before = AreaBytes(dir);
  const SquishBaseHeader old_base = testing::ReadBase(dir);
  // Without a free frame the pack could find nothing to reclaim, and the test would prove little.
  ASSERT_NE(old_base.FirstFreeFrame, 0u);
  const ProgramRun pack = RunMsgbase({"pack", id});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_NE(pack.out.find("dropped 2 free frames"), std::string::npos) << pack.out;
  EXPECT_EQ(Walk(dir), kKept);
  EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{4, 6, 3}));
  // Two frames fewer: each a frame header, a message header and its text.
  EXPECT_LE(AreaBytes(dir), before - 2 * (28 + 238 + 7));
  const SquishBaseHeader base = testing::ReadBase(dir);
  EXPECT_EQ(base.NumMessages, 4u);
  EXPECT_EQ(base.HighMessage, 4u);
  // 6 was the highest number ever given, so 7 stays the next one although the highest left is 5.
  EXPECT_EQ(base.NextUid, 7u);
  EXPECT_EQ(base.HighWater, 5u);
  EXPECT_EQ(base.MaxMessages, 100u);
  EXPECT_EQ(base.KeepDays, 10u);
  EXPECT_EQ(base.SkipMessages, 1u);
  EXPECT_EQ(base.BaseName, old_base.BaseName);
  EXPECT_EQ(base.FirstFreeFrame, 0u);
  EXPECT_EQ(base.LastFreeFrame, 0u);
  EXPECT_EQ(base.EndFrame, dir.ReadFile("echo.sqd").size());
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
  // A number once given is never given again.
  const ProgramRun post = RunMsgbase({"post", id, "--from", "A", "--to", "B", "--subject", "S"},
                                     {.stdin_text = "new\n", .env = testing::kPlainEnvironment});
  EXPECT_EQ(post.out, "7\n") << post.err;
  // Nothing more to reclaim: the files stay byte for byte.
  const std::string sqd = dir.ReadFile("echo.sqd");
  // The message just posted lies tight behind the others, so AlreadyPacked still holds and no file
  // is rewritten.
  const ProgramRun again = RunMsgbase({"pack", id});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("nothing to reclaim"), std::string::npos) << again.out;
  EXPECT_EQ(dir.ReadFile("echo.sqd"), sqd);
  for (const std::string& name : dir.List("")) {
    EXPECT_EQ(name.find("-new"), std::string::npos) << name;
  }
}

TEST(SquishPackTest, RenumberMovesLastReadLinksAndHighWater) {
  TempDir dir;
  WriteThread(dir);
  const ProgramRun pack = RunMsgbase({"pack", Id(dir), "--renumber"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(Walk(dir), kRenumbered);
  // 4 is now 3; 6 went, the last message at or below it is old 5, now 4; 3 went, 2 stays.
  EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{3, 4, 2}));
  const SquishBaseHeader base = testing::ReadBase(dir);
  // Four messages remain, so the next number is 5. The high-water mark 5 becomes 4, the count of
  // kept numbers up to 5.
  EXPECT_EQ(base.NextUid, 5u);
  EXPECT_EQ(base.HighWater, 4u);
  EXPECT_EQ(base.MaxMessages, 100u);
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

// Another program's layout: frames longer than their messages, and a longer frame
// header; what the messages hold stays, the slack goes.
TEST(SquishPackTest, CutsFramesToTheirMessages) {
  TempDir dir;
  // The numbers 5 and 9 leave gaps: no renumbering is asked for, so they must come through as they
  // are.
  testing::WriteSquishArea(
      dir, {{.to = "Ann", .text = "one\r", .control = "\x01MSGID: 1:2/3 1", .uid = 5, .slack = 100},
            {.to = "Bob", .text = "two\r", .uid = 9, .slack = 40}});
  const ProgramRun pack = RunMsgbase({"pack", Id(dir)});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  // 20 is 15 bytes of control text, 4 of message text and one more byte; 5 is 4 of text and one
  // more. The total is 813, with none of the 140 bytes of slack.
  EXPECT_EQ(dir.ReadFile("echo.sqd").size(), 256u + 2 * (28 + 238) + 20 + 5);
  const std::vector<Seen> seen = Walk(dir);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].number, 5);
  EXPECT_EQ(seen[0].text, "\x01MSGID: 1:2/3 1\rone\r");
  EXPECT_EQ(seen[1].number, 9);
  EXPECT_EQ(seen[1].text, "two\r");
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

// The base of WriteThread, by its id.
std::string ThreadWritten(const TempDir& dir) {
  WriteThread(dir);
  return Id(dir);
}

TEST(SquishPackTest, AKillAtAnyWriteOrRenameLeavesTheOldBaseOrTheNewOne) {
  for (const bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "renumbering" : "keeping the numbers");
    const auto prepare = testing::PackPreparation(ThreadWritten, renumber);
    // Looks at the area after a stopped run. The order matters: opening the area in Walk may move
    // files in, so the last-read numbers are read after it.
    const auto look = [renumber](const TempDir& dir, const testing::StoppedRun& run) {
      // The next opener finishes a pack that was committed.
      const std::vector<Seen> after = Walk(dir);
      const std::vector<int32_t> last_read = LastReads(dir);
      // Messages and last-read numbers have to be from the same side of the commit. Renumbered
      // messages with the old last-read numbers would fail here.
      if (renumber && after == kRenumbered) {
        EXPECT_EQ(last_read, (std::vector<int32_t>{3, 4, 2}));
      } else {
        EXPECT_EQ(after, kKept);
        EXPECT_EQ(last_read, (std::vector<int32_t>{4, 6, 3}));
      }
      // A run that reported success must show the packed area, not the old one. With the numbers
      // kept, both look the same to Walk.
      if (run.exit_code == 0) {
        EXPECT_EQ(after, renumber ? kRenumbered : kKept);
      }
      EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
      // Posting shows that the area can still be locked and written after the stop, and the check
      // after it shows that the new message fits in.
      const ProgramRun post =
          RunMsgbase({"post", Id(dir), "--from", "A", "--to", "B", "--subject", "S"},
                     {.stdin_text = "next\n", .env = testing::kPlainEnvironment});
      EXPECT_EQ(post.exit_code, 0) << post.err;
      EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
    };
    // The new files, the mark, the old files taken away and the new ones named.
    EXPECT_GT(testing::RunToolKilledAtEachCall(prepare, look).size(), 8u);
  }
}

TEST(SquishPackTest, AFullDiskLeavesTheOldBaseUntouched) {
  // Renumbering writes a last-read file as well, so there is one more file for the disk to fill up
  // on.
  const auto runs = testing::ExpectAFullDiskToLeaveEverything(
      testing::PackPreparation(ThreadWritten, true),
      [](const TempDir& dir) { EXPECT_EQ(Walk(dir), kRenumbered); });
  EXPECT_GT(runs.size(), 3u);
}

void PutLe32(std::string& bytes, std::size_t at, uint32_t v) {
  StoreLe32(reinterpret_cast<uint8_t*>(bytes.data()) + at, v);
}

// Three messages laid out by hand: frames at 256, 256 + 273 and 256 + 2 * 273.
constexpr uint32_t kFrame2 = 256 + 28 + 238 + 7;
// As numbers these are 529 and 802, with the end of the file at 1075; the tool's messages expected
// below quote them.
constexpr uint32_t kFrame3 = kFrame2 + 28 + 238 + 7;
// Each text, "secnd" too, is six bytes with its return, so the frames are equally long and the
// offsets above hold.
void WriteThree(TempDir& dir) {
  testing::WriteSquishArea(dir, {{.to = "Ann", .text = "first\r"},
                                 {.to = "Bob", .text = "secnd\r"},
                                 {.to = "Cy", .text = "third\r"}});
}

void SetBase(TempDir& dir, const std::function<void(SquishBaseHeader&)>& change) {
  SquishBaseHeader base = testing::ReadBase(dir);
  change(base);
  testing::WriteBase(dir, base);
}

// Repairs on files damaged by hand: each finding check names that can be mended
// without a loss is mended, check passes after, and a second repair writes nothing.
TEST(SquishRepairTest, MendsEachMendableFinding) {
  // Each case damages a fresh WriteThree area in one way and lists pieces of text the repair has
  // to print for it.
  struct Case {
    const char* name;
    std::function<void(TempDir&)> damage;
    std::vector<const char*> changes;
  };
  const std::vector<Case> cases = {
      {"a save killed after it linked its frame",
       [](TempDir& dir) {
         // 24 bytes are two records of 12, so the third message is in the chain but not in the
         // index, and the counters are set back to match the index.
         dir.WriteFile("echo.sqi", dir.ReadFile("echo.sqi").substr(0, 24));
         SetBase(dir,
                 [](SquishBaseHeader& b) { b.NumMessages = b.HighMessage = 2, b.NextUid = 3; });
       },
       {"indexed the message in the frame at 802 as number 3", "count of messages from 2 to 3",
        "next number to give from 3 to 4"}},
      {"two frames no record names",
       [](TempDir& dir) {
         // One record is left for three linked frames, so the repair has to find two numbers, one
         // after the other.
         dir.WriteFile("echo.sqi", dir.ReadFile("echo.sqi").substr(0, 12));
         SetBase(dir,
                 [](SquishBaseHeader& b) { b.NumMessages = b.HighMessage = 1, b.NextUid = 2; });
       },
       {"frame at 529 as number 2", "frame at 802 as number 3", "from 1 to 3"}},
      {"a record left past the count by a cut-short delete",
       [](TempDir& dir) {
         // Bytes 12 to 23 are the second record; appended, it makes a fourth that the count of 3
         // does not cover.
         std::string sqi = dir.ReadFile("echo.sqi");
         dir.WriteFile("echo.sqi", sqi + sqi.substr(12, 12));
       },
       {"rebuilt from the message chain: 3 records, 4 before"}},
      {"a torn index record",
       [](TempDir& dir) { dir.WriteFile("echo.sqi", dir.ReadFile("echo.sqi") + "abcde"); },
       {"3 records, 3 before and a torn one"}},
      {"a name hash of another name",
       [](TempDir& dir) {
         std::string sqi = dir.ReadFile("echo.sqi");
         // The second record starts at 12 and its name hash is 8 bytes in.
         PutLe32(sqi, 12 + 8, 12345);
         dir.WriteFile("echo.sqi", sqi);
       },
       {"number 2: set the name hash to that of \"Bob\""}},
      {"a back link to another frame",
       [](TempDir& dir) {
         // The frame before the third is at 529, so a back link to 256 skips one, while the
         // forward links stay right.
         SquishFrameHeader h = testing::ReadFrameAt(dir, kFrame3);
         h.PrevFrame = 256;
         testing::WriteFrameAt(dir, kFrame3, h);
       },
       {"the message frame at 802: set its back link from 256 to 529"}},
      {"a last frame the chain does not end at",
       [](TempDir& dir) { SetBase(dir, [](SquishBaseHeader& b) { b.LastFrame = kFrame2; }); },
       {"set the last message frame from 529 to 802"}},
      {"a free chain that leaves the file",
       [](TempDir& dir) {
         SetBase(dir, [](SquishBaseHeader& b) { b.FirstFreeFrame = b.LastFreeFrame = 90000; });
       },
       {"cut the free chain at its start", "free chain's ends to 0 and 0"}},
      {"a free chain running into a message",
       [](TempDir& dir) {
         // The frame at 529 is still linked as a message, so the two chains would share it.
         SetBase(dir, [](SquishBaseHeader& b) { b.FirstFreeFrame = b.LastFreeFrame = kFrame2; });
       },
       {"the frame at 529 is in the message chain"}},
      {"frames that end past the end of the file",
       [](TempDir& dir) { SetBase(dir, [](SquishBaseHeader& b) { b.EndFrame += 500; }); },
       {"set the end of the frames from 1575 to 1075"}},
      {"a next number already given",
       [](TempDir& dir) { SetBase(dir, [](SquishBaseHeader& b) { b.NextUid = 2; }); },
       {"next number to give from 2 to 4"}},
      {"a torn last-read number",
       [](TempDir& dir) { dir.WriteFile("echo.sql", std::string(6, '\x01')); },
       {"cut the torn last number (2 bytes)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteThree(dir);
    c.damage(dir);
    const std::string id = Id(dir);
    // If check saw nothing wrong, the case would not test a repair at all.
    ASSERT_NE(testing::CheckFindings(dir), std::vector<std::string>{}) << "check names the damage";
    const std::map<std::string, std::string> before = testing::FilesOf(dir);
    const ProgramRun dry = RunMsgbase({"repair", id, "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("would change: "), std::string::npos) << dry.out;
    for (const auto& [name, bytes] : before) EXPECT_EQ(dir.ReadFile(name), bytes) << name;

    const ProgramRun repair = RunMsgbase({"repair", id});
    EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
    for (const char* change : c.changes) {
      EXPECT_NE(repair.out.find(change), std::string::npos) << change << "\n" << repair.out;
    }
    EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
    // An area that lost a message could still pass check, so the three messages are compared as
    // well.
    const std::vector<Seen> seen = Walk(dir);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Seen{1, "first\r", 0, 0, true}));
    EXPECT_EQ(seen[1], (Seen{2, "secnd\r", 0, 0, true}));
    EXPECT_EQ(seen[2], (Seen{3, "third\r", 0, 0, true}));

    const std::map<std::string, std::string> mended = testing::FilesOf(dir);
    const ProgramRun again = RunMsgbase({"repair", id});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "Area " + id + ": nothing to repair.\n");
    for (const auto& [name, bytes] : mended) EXPECT_EQ(dir.ReadFile(name), bytes) << name;
  }
}

// A delete stopped after it moved the frame to the free chain, before the index and
// counters: the index decides nothing here, since the frame is free.
TEST(SquishRepairTest, CompletesADeleteStoppedBeforeTheIndex) {
  TempDir dir;
  WriteThree(dir);
  SquishFrameHeader first = testing::ReadFrameAt(dir, 256);
  SquishFrameHeader second = testing::ReadFrameAt(dir, kFrame2);
  SquishFrameHeader third = testing::ReadFrameAt(dir, kFrame3);
  // The neighbours of the second frame are linked past it and the frame is free, alone on its
  // chain with both links 0. The index still names it and the count is still 3, which is the state
  // the repair has to complete.
  first.NextFrame = kFrame3;
  third.PrevFrame = 256;
  second.FrameType = kSquishFreeFrame;
  second.NextFrame = second.PrevFrame = 0;
  testing::WriteFrameAt(dir, 256, first);
  testing::WriteFrameAt(dir, kFrame2, second);
  testing::WriteFrameAt(dir, kFrame3, third);
  SetBase(dir, [](SquishBaseHeader& b) { b.FirstFreeFrame = b.LastFreeFrame = kFrame2; });
  ASSERT_NE(testing::CheckFindings(dir), std::vector<std::string>{});
  const ProgramRun repair = RunMsgbase({"repair", Id(dir)});
  EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("completed the delete of number 2, whose frame at 529 is on the "
                            "free chain"),
            std::string::npos)
      << repair.out;
  EXPECT_NE(repair.out.find("count of messages from 3 to 2"), std::string::npos) << repair.out;
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
  // 3 keeps its number: finishing a delete does not renumber.
  EXPECT_EQ(Walk(dir), (std::vector<Seen>{{1, "first\r", 0, 0, true}, {3, "third\r", 0, 0, true}}));
}

TEST(SquishRepairTest, RefusesWhatItCannotMendAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> damage;
    const char* refusal;
    // Null skips the pack. Numbers that do not rise stop ReadChain only when renumbering, so a
    // plain pack has no error to expect there.
    const char* pack_error;
  };
  const std::vector<Case> cases = {
      {"a frame that lost its id",
       [](TempDir& dir) {
         SquishFrameHeader h = testing::ReadFrameAt(dir, kFrame2);
         // ReadChain checks the id of each frame, so the pack stops here although links and
         // lengths are right.
         h.FrameId = 0x12345678;
         testing::WriteFrameAt(dir, kFrame2, h);
       },
       "the message frame at 529 is no whole frame within the file",
       "(frame at 529) is no message frame"},
      {"numbers that do not rise",
       [](TempDir& dir) {
         std::string sqi = dir.ReadFile("echo.sqi");
         // The second record's number is at 12 + 4. With 7 there the numbers run 1, 7, 3, and
         // NextUid goes to 8 so that it stays above them.
         PutLe32(sqi, 12 + 4, 7);
         dir.WriteFile("echo.sqi", sqi);
         SetBase(dir, [](SquishBaseHeader& b) { b.NextUid = 8; });
       },
       "has the number 3 after 7", nullptr},
      {"an index record of a frame the chain lost",
       [](TempDir& dir) {
         SquishFrameHeader h = testing::ReadFrameAt(dir, kFrame2);
         // The chain now ends at the second frame while the index names a third: ReadChain meets
         // offset 0 with a record still to go.
         h.NextFrame = 0;
         testing::WriteFrameAt(dir, kFrame2, h);
       },
       "names the frame at 802, which the message chain does not hold",
       "the message chain ends after 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteThree(dir);
    c.damage(dir);
    const std::string id = Id(dir);
    const std::map<std::string, std::string> before = testing::FilesOf(dir);
    const ProgramRun repair = RunMsgbase({"repair", id});
    EXPECT_EQ(repair.exit_code, 1);
    EXPECT_NE(repair.out.find("cannot mend without a loss: "), std::string::npos) << repair.out;
    EXPECT_NE(repair.out.find(c.refusal), std::string::npos) << repair.out;
    EXPECT_NE(repair.err.find("nothing was changed"), std::string::npos) << repair.err;
    for (const auto& [name, bytes] : before) EXPECT_EQ(dir.ReadFile(name), bytes) << name;
    // Nor does a pack take it on.
    if (c.pack_error != nullptr) {
      const ProgramRun pack = RunMsgbase({"pack", id});
      EXPECT_EQ(pack.exit_code, 1);
      EXPECT_NE(pack.err.find(c.pack_error), std::string::npos) << pack.err;
      for (const auto& [name, bytes] : before) EXPECT_EQ(dir.ReadFile(name), bytes) << name;
    }
  }
}

}  // namespace
}  // namespace hnote
