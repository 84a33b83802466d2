// `msgbase pack` and `msgbase repair` on Hudson bases, run as a user runs them: what
// stays after a pack of the whole base (numbers, texts, references, last-read words,
// export lists), a pack killed at each of its writes, unlinks and renames or stopped
// by a full disk, and a repair of each finding check names on hand-damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_fixtures.h"
#include "testing/bbs_fixture.h"
#include "testing/tool_in_child.h"

namespace hnote {
namespace {

using testing::ProgramRun;
using testing::RawMessage;
using testing::RunMsgbase;
using testing::TempDir;

// One message as compared by the tests. The defaulted equality lets whole boards be compared as
// vectors, in order.
struct Seen {
  int32_t number;
  std::string text;
  int32_t parent, first_child;
  bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print messages readably, for instance \"#2 text 2 ^1 v0\" for a reply
// to message 1 without replies of its own.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "#" << s.number << " " << s.text << " ^" << s.parent << " v" << s.first_child;
}

// The messages of a board that are not deleted, as a reader sees them.
std::vector<Seen> Walk(const TempDir& dir, int board) {
  std::vector<Seen> seen;
  auto area = testing::OpenBoard(dir, board);
  // A board that cannot be opened gives an empty list, which fails the comparison with the
  // expected messages instead of crashing the test.
  if (!area) return seen;
  for (area->SeekFrom(0); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk) << area->MessageNumber();
    if (area->HasDeleted()) continue;
    std::string text;
    area->RewindText();
    // The end is tested before the character is appended, so what NextTextChar returns at the end
    // does not become part of the text.
    for (char c = area->NextTextChar(); !area->TextEnded(); c = area->NextTextChar()) text += c;
    seen.push_back(
        {area->MessageNumber(), text, area->FetchParentRef(), area->FetchFirstChildRef()});
  }
  return seen;
}

std::string Words(std::initializer_list<uint16_t> words) {
  std::string bytes;
  for (uint16_t w : words) testing::PutWord(bytes, w);
  return bytes;
}

// The last-read words of users 0 to 2 in boards 1 and 2.
std::vector<int> LastReads(const TempDir& dir) {
  const std::string bytes = dir.ReadFile("LASTREAD.BBS");
  std::vector<int> words;
  for (int user = 0; user < 3; ++user) {
    for (int board = 0; board < 2; ++board) {
      // A user's record is 400 bytes, two for each of 200 boards, so user 1 in board 2 is at 402.
      const std::size_t at = user * 400 + board * 2;
      // The casts keep a byte above 127 from turning negative before the low and high halves are
      // joined.
      words.push_back(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
    }
  }
  return words;
}

// A header is 187 bytes with the parent at offset 2 and the first child at 4, so record 3 is
// changed at bytes 563 to 566.
void SetRefs(std::string& hdr, int record, uint16_t parent, uint16_t child) {
  const std::string refs = Words({parent, child});
  hdr.replace(record * 187 + 2, 4, refs);
}

// Six messages in two boards, 3 and 6 deleted: 2 and 4 reply to 1, 5 to 4. Echomail
// waits for records 1, 2 (deleted) and 4; users 0 to 2 have read boards 1 and 2 up to
// 4/5, 6/2 and 3/0. Every file is written byte by byte, as a DOS program leaves it.
void WriteThread(const TempDir& dir) {
  std::vector<RawMessage> messages;
  // Indexed by number less one: board 1 holds messages 1, 3, 4 and 6, and board 2 holds 2 and 5.
  const uint8_t boards[] = {1, 2, 1, 1, 2, 1};
  for (uint16_t n = 1; n <= 6; ++n) {
    RawMessage m;
    m.number = n;
    m.board = boards[n - 1];
    m.text = "text " + std::to_string(n) + "\r";
    if (n == 4) m.text = std::string(300, 'x') + "\r";  // two blocks
    // Messages 2, 3 and 5 are records 1, 2 and 4, the very entries put in the export list below; a
    // mismatch would be a finding of check before any damage is done.
    if (n == 2 || n == 3 || n == 5) m.attributes |= kHudsonAttrEchoExport;
    if (n == 3 || n == 6) m.attributes |= kHudsonAttrDeleted;
    messages.push_back(m);
  }
  testing::WriteBase(dir, messages);
  std::string hdr = dir.ReadFile("MSGHDR.BBS");
  // Arguments are the record, counted from 0, then parent and first child by message number. The
  // deleted message 3 also names 1 as its parent, but no kept message points at it.
  SetRefs(hdr, 0, 0, 2);
  SetRefs(hdr, 1, 1, 0);
  SetRefs(hdr, 2, 1, 0);
  SetRefs(hdr, 3, 1, 5);
  SetRefs(hdr, 4, 4, 0);
  dir.WriteFile("MSGHDR.BBS", hdr);
  dir.WriteFile("ECHOMAIL.BBS", Words({1, 2, 4}));
  // Three users of 400 bytes each; the words not set below stay zero, meaning nothing read.
  std::string last_read(1200, '\0');
  last_read.replace(0, 4, Words({4, 5}));
  last_read.replace(400, 4, Words({6, 2}));
  last_read.replace(800, 4, Words({3, 0}));
  dir.WriteFile("LASTREAD.BBS", last_read);
}

const std::string kLong = std::string(300, 'x') + "\r";
// Fields are number, text, parent and first child. Message 4 keeps its number although its record
// moves from 3 to 2.
const std::vector<Seen> kBoard1 = {{1, "text 1\r", 0, 2}, {4, kLong, 1, 5}};
const std::vector<Seen> kBoard2 = {{2, "text 2\r", 1, 0}, {5, "text 5\r", 4, 0}};
// Kept messages 1, 2, 4 and 5 become 1, 2, 3 and 4, so the child 5 of the long message turns into
// 4, and the parent 4 of the last one into 3.
const std::vector<Seen> kBoard1Renumbered = {{1, "text 1\r", 0, 2}, {3, kLong, 1, 4}};
const std::vector<Seen> kBoard2Renumbered = {{2, "text 2\r", 1, 0}, {4, "text 5\r", 3, 0}};
// Ordered by user and then by board, as LastReads collects them.
const std::vector<int> kLastRead = {4, 5, 6, 2, 3, 0};
// 4 is now 3, 5 is 4; 6 went, the last kept at or below it is old 5; 3 went, 2 stays.
const std::vector<int> kLastReadRenumbered = {3, 4, 4, 2, 2, 0};

// The board only completes the id: pack, check and repair work on the whole base whichever board
// is named.
std::string Id(const TempDir& dir, int board = 1) {
  return "H" + testing::BoardLocation(dir.path(), board);
}

// Leaves out the counters, last-read and export files, so the expected saving can be worked out
// from record and block sizes alone.
int64_t BaseBytes(const TempDir& dir) {
  int64_t total = 0;
  for (const char* name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    total += static_cast<int64_t>(dir.ReadFile(name).size());
  return total;
}

TEST(HudsonPackTest, KeepsNumbersTextsReferencesLastReadAndExportList) {
  TempDir dir;
  WriteThread(dir);
  const int64_t before = BaseBytes(dir);
  // Packs through board 2, while the checks below also expect board 1 to be packed.
  const ProgramRun pack = RunMsgbase({"pack", Id(dir, 2)});
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  EXPECT_NE(pack.out.find("dropped 2 deleted messages"), std::string::npos) << pack.out;
  EXPECT_NE(pack.out.find("dropped 1 export list entries"), std::string::npos) << pack.out;
  EXPECT_EQ(Walk(dir, 1), kBoard1);
  EXPECT_EQ(Walk(dir, 2), kBoard2);
  EXPECT_EQ(LastReads(dir), kLastRead);
  // The entries follow their headers: records 1 and 4 are now 1 and 3.
  EXPECT_EQ(dir.ReadFile("ECHOMAIL.BBS"), Words({1, 3}));
  // Two headers, their index records and two text blocks fewer.
  EXPECT_EQ(BaseBytes(dir), before - 2 * (187 + 3 + 36 + 256));
  const std::string info = dir.ReadFile("MSGINFO.BBS");
  // The words are the lowest number, the highest number, the active total and the counts of boards
  // 1 and 2. The highest stays 6 although message 6 is gone.
  EXPECT_EQ(info.substr(0, 10), Words({1, 6, 4, 2, 2}));
  const ProgramRun check = RunMsgbase({"check", Id(dir)});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // A number once given is never given again.
  const ProgramRun post =
      RunMsgbase({"post", Id(dir), "--from", "A", "--to", "B", "--subject", "S"},
                 {.stdin_text = "new\n", .env = testing::kPlainEnvironment});
  EXPECT_EQ(post.out, "7\n") << post.err;
  // Nothing more to reclaim: the files stay byte for byte.
  const std::string hdr = dir.ReadFile("MSGHDR.BBS");
  const ProgramRun again = RunMsgbase({"pack", Id(dir)});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("nothing to reclaim"), std::string::npos) << again.out;
  EXPECT_EQ(dir.ReadFile("MSGHDR.BBS"), hdr);
  // The names used while packing must be gone once the pack has succeeded.
  for (const std::string& name : dir.List("")) {
    EXPECT_EQ(name.find("-new"), std::string::npos) << name;
    EXPECT_EQ(name.find("-part"), std::string::npos) << name;
  }
}

TEST(HudsonPackTest, ANewBaseHasNothingToPackOrRepair) {
  TempDir dir;
  ASSERT_EQ(RunMsgbase({"create", Id(dir, 200)}).exit_code, 0);
  const auto before = dir.List("");
  // Renumbering rules out the early exit for a base with nothing to reclaim, so this takes the
  // full path of writing and moving files with no messages at all.
  const ProgramRun pack = RunMsgbase({"pack", Id(dir, 200), "--renumber"});
  EXPECT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(RunMsgbase({"check", Id(dir)}).exit_code, 0);
  const ProgramRun repair = RunMsgbase({"repair", Id(dir)});
  EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("nothing to repair"), std::string::npos) << repair.out;
  EXPECT_EQ(dir.List(""), before);
  // A directory without a base must be an error and not lead to a new, empty one.
  EXPECT_EQ(RunMsgbase({"pack", "H001" + (dir / "none/")}).exit_code, 1);
}

TEST(HudsonPackTest, RenumberMovesLastReadAndReferences) {
  TempDir dir;
  WriteThread(dir);
  const ProgramRun pack = RunMsgbase({"pack", Id(dir), "--renumber"});
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  EXPECT_EQ(Walk(dir, 1), kBoard1Renumbered);
  EXPECT_EQ(Walk(dir, 2), kBoard2Renumbered);
  EXPECT_EQ(LastReads(dir), kLastReadRenumbered);
  // Unlike a plain pack, renumbering lowers the highest number, here from 6 to 4.
  EXPECT_EQ(dir.ReadFile("MSGINFO.BBS").substr(0, 4), Words({1, 4}));
  EXPECT_EQ(RunMsgbase({"check", Id(dir)}).exit_code, 0);
}

// The base of WriteThread, by its id.
std::string ThreadWritten(const TempDir& dir) {
  // Writes the files before giving the id, the form in which PackPreparation takes its setup.
  WriteThread(dir);
  return Id(dir);
}

TEST(HudsonPackTest, AKillAtAnyWriteUnlinkOrRenameLeavesTheOldBaseOrTheNewOne) {
  for (const bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "renumbering" : "keeping the numbers");
    const auto prepare = testing::PackPreparation(ThreadWritten, renumber);
    // Runs on the directory a stopped pack left behind, and must accept it whether the stop came
    // before or after the commit.
    const auto look = [renumber](const TempDir& dir, const testing::StoppedRun& run) {
      // The next opener finishes a pack that was committed (check names it, and a
      // repair is such an opener: it says it finished it).
      if (renumber) {
        // Looked up before repair runs, since repair finishes the pack and the name is then gone.
        const bool committed = dir.Exists("MSGINFO.BBS-new");
        const ProgramRun check = RunMsgbase({"check", Id(dir)});
        // A pack waiting to be moved in counts as a finding, so check fails exactly when the
        // commit had happened.
        EXPECT_EQ(check.exit_code, committed ? 1 : 0) << check.out;
        const ProgramRun repair = RunMsgbase({"repair", Id(dir)});
        EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
        EXPECT_EQ(repair.out.find("finished a pack") != std::string::npos, committed) << repair.out;
      }
      // Without renumbering no repair has run yet, so opening the boards here is what finishes a
      // committed pack.
      const std::vector<Seen> board1 = Walk(dir, 1), board2 = Walk(dir, 2);
      const std::vector<int> last_read = LastReads(dir);
      // Board 1 tells which base is there, and the other board and the last-read words must then
      // belong to the same one, so a mixture fails. Without renumbering the old and the new base
      // read alike, and one expectation serves for both.
      if (renumber && board1 == kBoard1Renumbered) {
        EXPECT_EQ(board2, kBoard2Renumbered);
        EXPECT_EQ(last_read, kLastReadRenumbered);
      } else {
        EXPECT_EQ(board1, kBoard1);
        EXPECT_EQ(board2, kBoard2);
        EXPECT_EQ(last_read, kLastRead);
      }
      // A run that reports success must have left the new base, not the old one.
      if (run.exit_code == 0) {
        EXPECT_EQ(board1, renumber ? kBoard1Renumbered : kBoard1);
      }
      const ProgramRun check = RunMsgbase({"check", Id(dir)});
      EXPECT_EQ(check.exit_code, 0) << check.out;
      // Posting shows that the base can still be written to, and the check after it that the new
      // message left it consistent.
      const ProgramRun post =
          RunMsgbase({"post", Id(dir), "--from", "A", "--to", "B", "--subject", "S"},
                     {.stdin_text = "next\n", .env = testing::kPlainEnvironment});
      EXPECT_EQ(post.exit_code, 0) << post.err;
      EXPECT_EQ(RunMsgbase({"check", Id(dir)}).exit_code, 0);
    };
    // The new files, the commit, the old files taken away and the new ones named.
    EXPECT_GT(testing::RunToolKilledAtEachCall(prepare, look).size(), 10u);
  }
}

TEST(HudsonPackTest, AFullDiskLeavesTheOldBaseUntouched) {
  // Uses the renumbering pack because its result differs from the old base, so the two cannot be
  // confused.
  const auto runs = testing::ExpectAFullDiskToLeaveEverything(
      testing::PackPreparation(ThreadWritten, true),
      [](const TempDir& dir) { EXPECT_EQ(Walk(dir, 1), kBoard1Renumbered); });
  EXPECT_GT(runs.size(), 5u);
}

// Overwrites bytes in place, so the file keeps its length as long as the patch ends within it.
void Patch(const TempDir& dir, const char* name, std::size_t at, const std::string& bytes) {
  std::string data = dir.ReadFile(name);
  data.replace(at, bytes.size(), bytes);
  dir.WriteFile(name, data);
}

// Cuts the file, or lengthens it with bytes of value 1, so an added tail is not made of zeros.
void Resize(const TempDir& dir, const char* name, std::size_t size) {
  std::string data = dir.ReadFile(name);
  data.resize(size, '\x01');
  dir.WriteFile(name, data);
}

TEST(HudsonRepairTest, MendsEachFindingOfCheckThatLosesNothing) {
  // The change text is looked for in the output of both the dry run and the real repair, so the
  // two must describe the mending alike.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
    const char* change;
  };
  // Offsets follow from the record sizes: 187 bytes for a header, 3 for a number index record, 36
  // for a recipient record and 256 for a text block. The six texts fill 7 blocks, since message 4
  // takes two, so 7 * 256 + 9 leaves 9 bytes of a torn eighth.
  const Case cases[] = {
      {"an index record of another number",
       [](const TempDir& d) { Patch(d, "MSGIDX.BBS", 3, Words({9})); },
       "index record set to number 2 board 2"},
      {"a recipient record of another name",
       [](const TempDir& d) { Patch(d, "MSGTOIDX.BBS", 0, std::string("\6Nobody")); },
       "recipient record set to \"Sysop\""},
      {"a board's count", [](const TempDir& d) { Patch(d, "MSGINFO.BBS", 8, Words({7})); },
       "board 2: set its count from 7 to 2"},
      {"the active total", [](const TempDir& d) { Patch(d, "MSGINFO.BBS", 4, Words({1})); },
       "set the active total from 1 to 4"},
      {"a highest number below a message",
       [](const TempDir& d) { Patch(d, "MSGINFO.BBS", 2, Words({3})); },
       "set the highest number from 3 to 6"},
      {"a number index two records short", [](const TempDir& d) { Resize(d, "MSGIDX.BBS", 4 * 3); },
       "4 records and 0 bytes made the 6 records of the headers"},
      {"a recipient index short and torn",
       [](const TempDir& d) { Resize(d, "MSGTOIDX.BBS", 3 * 36 + 10); },
       "3 records and 10 bytes made the 6 records of the headers"},
      {"a header cut short at the end",
       [](const TempDir& d) { Resize(d, "MSGHDR.BBS", 6 * 187 + 50); },
       "cut the torn last header (50 bytes)"},
      {"a save killed before its index record",
       [](const TempDir& d) { Resize(d, "MSGIDX.BBS", 5 * 3); }, "cut header record 5"},
      {"a length byte past its field",
       [](const TempDir& d) { Patch(d, "MSGHDR.BBS", 114, std::string("\xC8")); },
       "cut a length byte of 200 to its field's 72"},
      {"a text running past the file",
       [](const TempDir& d) { Patch(d, "MSGHDR.BBS", 5 * 187 + 10, Words({3})); },
       "cut its text to the 1 blocks the file holds"},
      {"a header naming no text",
       [](const TempDir& d) {
         // Record 5 is the deleted message 6, so giving it an empty text does not alter what Walk
         // returns.
         Patch(d, "MSGHDR.BBS", 5 * 187 + 8, Words({900, 1}));
       },
       "names no text in the file: given an empty one"},
      {"a torn last text block", [](const TempDir& d) { Resize(d, "MSGTXT.BBS", 7 * 256 + 9); },
       "filled the torn last text block with zero bytes"},
      {"an export entry past the headers",
       [](const TempDir& d) {
         // Record 40 does not exist among the six headers; the other three entries are valid and
         // must stay.
         d.WriteFile("ECHOMAIL.BBS", Words({1, 2, 4, 40}));
       },
       "dropped 1 entries naming no header marked for this export"},
      {"an export entry of a message not marked",
       [](const TempDir& d) {
         // Record 0 exists, but message 1 carries no export mark.
         d.WriteFile("ECHOMAIL.BBS", Words({0, 1, 2, 4}));
       },
       "dropped 1 entries naming no header marked for this export"},
      {"an export list ending in half an entry",
       [](const TempDir& d) {
         // The extra byte makes seven, three whole entries and half of a fourth.
         d.WriteFile("ECHOMAIL.BBS", Words({1, 2, 4}) + "\1");
       },
       "cut the half entry at its end"},
      {"a torn last-read record", [](const TempDir& d) { Resize(d, "LASTREAD.BBS", 1207); },
       "filled the torn last record with zero words"},
      {"a counters file of 407 bytes", [](const TempDir& d) { Resize(d, "MSGINFO.BBS", 407); },
       "made one record of 406 bytes from 407"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteThread(dir);
    c.damage(dir);
    // If check did not see the damage, the repair below would prove nothing, so the case stops
    // here.
    ASSERT_EQ(RunMsgbase({"check", Id(dir)}).exit_code, 1) << "the damage is a finding";
    // Taken after the damage, to show that the dry run leaves even the broken files alone.
    const auto damaged = testing::FilesOf(dir);
    const ProgramRun dry = RunMsgbase({"repair", Id(dir), "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find(c.change), std::string::npos) << dry.out;
    EXPECT_EQ(testing::FilesOf(dir), damaged) << "a dry run writes nothing";
    const ProgramRun repair = RunMsgbase({"repair", Id(dir)});
    EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(c.change), std::string::npos) << repair.out;
    const ProgramRun check = RunMsgbase({"check", Id(dir)});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    // Whatever was mended, a reader must find the same messages, texts and references as before
    // the damage.
    EXPECT_EQ(Walk(dir, 1), kBoard1);
    EXPECT_EQ(Walk(dir, 2), kBoard2);
    // Mended once, nothing is left to mend and nothing is written.
    const auto mended = testing::FilesOf(dir);
    const ProgramRun again = RunMsgbase({"repair", Id(dir)});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("nothing to repair"), std::string::npos) << again.out;
    EXPECT_EQ(testing::FilesOf(dir), mended);
  }
}

// A number index two records short is damage, not a killed save: packing to the
// common count would throw two messages away, so the pack refuses and repair mends it.
TEST(HudsonPackTest, RefusesRecordCountsThatDisagreeByMoreThanOneRecord) {
  TempDir dir;
  WriteThread(dir);
  // Leaves 4 index records against 6 headers and 6 recipient records, one more than a killed save
  // can account for.
  Resize(dir, "MSGIDX.BBS", 4 * 3);
  const auto damaged = testing::FilesOf(dir);
  const ProgramRun pack = RunMsgbase({"pack", Id(dir)});
  EXPECT_EQ(pack.exit_code, 1);
  EXPECT_NE(pack.err.find("disagree by more than one record (run msgbase repair)"),
            std::string::npos)
      << pack.err;
  EXPECT_EQ(testing::FilesOf(dir), damaged);
  // After the repair the same pack succeeds, and both boards still have their messages.
  ASSERT_EQ(RunMsgbase({"repair", Id(dir)}).exit_code, 0);
  ASSERT_EQ(RunMsgbase({"pack", Id(dir)}).exit_code, 0);
  EXPECT_EQ(Walk(dir, 1), kBoard1);
  EXPECT_EQ(Walk(dir, 2), kBoard2);
}

TEST(HudsonRepairTest, RefusesWhatCannotBeMendedWithoutALossAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
    const char* refusal;
  };
  // In these cases the files do not tell which side is right or what was lost, so a repair would
  // have to guess.
  const Case cases[] = {
      {"texts sharing blocks",
       [](const TempDir& d) {
         // Points message 5 at block 0, which already holds the text of message 1.
         Patch(d, "MSGHDR.BBS", 4 * 187 + 8, Words({0, 1}));
       },
       "share block 0"},
      {"a number that does not rise",
       [](const TempDir& d) { Patch(d, "MSGHDR.BBS", 2 * 187, Words({1})); },
       "does not rise above 2"},
      {"a message of no board",
       [](const TempDir& d) { Patch(d, "MSGHDR.BBS", 1 * 187 + 26, std::string("\xF0")); },
       "is in board 240"},
      {"headers gone from under their index records",
       [](const TempDir& d) { Resize(d, "MSGHDR.BBS", 3 * 187); }, "their headers are gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteThread(dir);
    c.damage(dir);
    const auto damaged = testing::FilesOf(dir);
    const ProgramRun repair = RunMsgbase({"repair", Id(dir)});
    EXPECT_EQ(repair.exit_code, 1) << repair.out << repair.err;
    // Both streams are searched, so the case does not depend on which one carries the refusal.
    EXPECT_NE((repair.out + repair.err).find(c.refusal), std::string::npos)
        << repair.out << repair.err;
    // A refusal must come before the first write, so the files are compared with the damaged state
    // and not with the original base.
    EXPECT_EQ(testing::FilesOf(dir), damaged);
  }
}

}  // namespace
}  // namespace hnote
