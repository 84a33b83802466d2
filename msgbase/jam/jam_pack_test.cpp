// `msgbase pack` and `msgbase repair` on JAM areas, run as a user runs them: what
// stays after a pack (numbers, texts, references, last-read), a pack killed at each of
// its writes and renames or stopped by a full disk, crashmail reading a packed base,
// and a repair of each finding check names on hand-damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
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

// One message as the walk finds it. The three references are message numbers, 0 for none. The
// defaulted equality lets a whole walk be compared in one EXPECT_EQ, so a wrong number, text or
// reference fails alike.
struct Seen {
  int32_t number;
  std::string text;
  int32_t parent, first_child, next_sibling;
  bool operator==(const Seen&) const = default;
};

// gtest picks this up to print a mismatch: message 2 of the thread shows as "#2 text 2", its
// carriage return, then "^1 v0 >4" for parent, first child and next sibling.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "#" << s.number << " " << s.text << " ^" << s.parent << " v" << s.first_child << " >"
            << s.next_sibling;
}

// The messages that are not deleted, as a reader sees them.
std::vector<Seen> Walk(const TempDir& dir) {
  std::vector<Seen> seen;
  JamArea area;
  area.AssignLocation(dir / "general");
  EXPECT_EQ(area.OpenArea(), kStatusOk);
  // The seeks already pass over empty index records, so the HasDeleted test below catches only a
  // message whose header is marked while its index record still points at it.
  for (area.SeekFrom(1); area.SeekSucceeded(); area.SeekForward()) {
    area.LoadHeader();
    EXPECT_EQ(area.HeaderStatus(), kStatusOk) << area.MessageNumber();
    if (area.HasDeleted()) continue;
    seen.push_back({area.MessageNumber(), testing::JamTextOf(area), area.FetchParentRef(),
                    area.FetchFirstChildRef(), area.FetchNextSiblingRef()});
  }
  return seen;
}

// Users 0, 1 and 2 are the ones WriteThread stores pointers for, in the same order.
std::vector<int32_t> LastReads(const TempDir& dir) {
  JamArea area;
  area.AssignLocation(dir / "general");
  EXPECT_EQ(area.OpenArea(), kStatusOk);
  return {area.FetchLastRead(0), area.FetchLastRead(1), area.FetchLastRead(2)};
}

// Six messages: 2 and 4 reply to 1, 5 to 4; 3 and 6 deleted. Users 0, 1 and 2 have
// read up to 4, 6 and 3.
void WriteThread(const TempDir& dir) {
  auto area = testing::OpenJam(dir);
  for (int i = 1; i <= 6; ++i) {
    // A failed ASSERT here returns from WriteThread only; the calling test goes on and fails at
    // its own comparisons.
    ASSERT_EQ(testing::SaveJamNote(*area, "Ann", "text " + std::to_string(i)), kStatusOk);
  }
  // Each number maps to its parent, first child and next sibling: 1 leads down to 2, 2 across to
  // 4, 4 down to 5. No reference names 3 or 6, so deleting them breaks no link.
  const std::map<int32_t, std::array<int32_t, 3>> refs = {
      {1, {0, 2, 0}}, {2, {1, 0, 4}}, {4, {1, 5, 0}}, {5, {4, 0, 0}}};
  for (const auto& [number, r] : refs) {
    area->SeekFrom(number);
    // The load has to come before the setters: it resets the header fields, and RewriteHeader
    // writes only what differs from the header as loaded.
    area->LoadHeader();
    area->PutParentRef(r[0]);
    area->PutFirstChildRef(r[1]);
    area->PutNextSiblingRef(r[2]);
    area->RewriteHeader();
    ASSERT_EQ(area->LastStatus(), kStatusOk);
  }
  for (int32_t number : {3, 6}) {
    area->SeekFrom(number);
    // DeleteMessage works on the loaded message, not on the one sought; without this load it would
    // answer kJamNotLoaded or act on the message loaded before.
    area->LoadHeader();
    area->DeleteMessage();
    ASSERT_EQ(area->LastStatus(), kStatusOk);
  }
  area->StoreLastRead(0, 4);
  // Users 1 and 2 point at the deleted messages 6 and 3 on purpose: a renumbering pack then has no
  // new number for them and must fall back to a message below.
  area->StoreLastRead(1, 6);
  area->StoreLastRead(2, 3);
}

// The base of WriteThread, by its id.
std::string ThreadWritten(const TempDir& dir) {
  WriteThread(dir);
  return "J" + (dir / "general");
}

// What a pack without renumbering must leave, with gaps at 3 and 6. The base before the pack walks
// the same way, since Walk leaves deleted messages out.
const std::vector<Seen> kKept = {{1, "text 1\r", 0, 2, 0},
                                 {2, "text 2\r", 1, 0, 4},
                                 {4, "text 4\r", 1, 5, 0},
                                 {5, "text 5\r", 4, 0, 0}};
// The same thread with old 4 as 3 and old 5 as 4. Three references move with them: the next
// sibling of 2 from 4 to 3, the child of old 4 from 5 to 4, and the parent of old 5 from 4 to 3.
const std::vector<Seen> kRenumbered = {{1, "text 1\r", 0, 2, 0},
                                       {2, "text 2\r", 1, 0, 3},
                                       {3, "text 4\r", 1, 4, 0},
                                       {4, "text 5\r", 3, 0, 0}};

// The last-read file is left out of the sum: a pack reclaims headers, texts and index records, not
// pointers.
int64_t AreaBytes(const TempDir& dir) {
  int64_t total = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx"})
    total += dir.ReadFile(std::string("general") + ext).size();
  return total;
}

TEST(JamPackTest, KeepsNumbersTextsReferencesAndLastRead) {
  TempDir dir;
  WriteThread(dir);
  const std::string id = "J" + (dir / "general");
  // Measured after the deletions, which overwrite records in place and free nothing, so all the
  // shrinking is the pack's. The bound below is 2 * 76 + 2 * 7 = 166 bytes; the comparison is
  // strict because the subfields of the dropped headers go as well.
  const int64_t before = AreaBytes(dir);
  const ProgramRun pack = RunMsgbase({"pack", id});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_NE(pack.out.find("dropped 2 deleted messages"), std::string::npos) << pack.out;
  EXPECT_EQ(Walk(dir), kKept);
  EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{4, 6, 3}));
  // Two headers and two texts fewer.
  EXPECT_LT(AreaBytes(dir), before - 2 * 76 - 2 * 7);
  EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
  // A number once given is never given again.
  const ProgramRun post = RunMsgbase({"post", id, "--from", "A", "--to", "B", "--subject", "S"},
                                     {.stdin_text = "new\n", .env = testing::kPlainEnvironment});
  // Post prints the number it gave. Message 6 was the last one and is gone, so 7 shows that the
  // packed index still counts its place; an index cut after message 5 would give 6 again.
  EXPECT_EQ(post.out, "7\n") << post.err;
  // Nothing more to reclaim: the files stay byte for byte.
  const std::string jhr = dir.ReadFile("general.jhr");
  const ProgramRun again = RunMsgbase({"pack", id});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("nothing to reclaim"), std::string::npos) << again.out;
  EXPECT_EQ(dir.ReadFile("general.jhr"), jhr);
  for (const std::string& name : dir.List(""))
    EXPECT_EQ(name.find("-new"), std::string::npos) << name;
}

TEST(JamPackTest, RenumberMovesLastReadAndReferences) {
  TempDir dir;
  WriteThread(dir);
  const std::string id = "J" + (dir / "general");
  const ProgramRun pack = RunMsgbase({"pack", id, "--renumber"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(Walk(dir), kRenumbered);
  // 4 is now 3; 6 went, the last message at or below it is old 5, now 4; 3 went, 2 stays.
  EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{3, 4, 2}));
  EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
}

TEST(JamPackTest, AKillAtAnyWriteOrRenameLeavesTheOldBaseOrTheNewOne) {
  for (const bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "renumbering" : "keeping the numbers");
    const auto prepare = testing::PackPreparation(ThreadWritten, renumber);
    // Judges the base a stopped run left. The order matters: check and repair come before Walk,
    // because opening the area finishes a committed pack, and repair would then have nothing to
    // report.
    const auto look = [renumber](const TempDir& dir, const testing::StoppedRun& run) {
      const std::string id = "J" + (dir / "general");
      // check names a pack stopped after its commit, which repair (as any opener of
      // ours) finishes.
      if (RunMsgbase({"check", id}).exit_code != 0) {
        const ProgramRun repair = RunMsgbase({"repair", id});
        EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
        EXPECT_NE(repair.out.find("finished a pack that was stopped"), std::string::npos)
            << repair.out;
      }
      const std::vector<Seen> after = Walk(dir);
      const std::vector<int32_t> last_read = LastReads(dir);
      // Messages and last-read pointers are judged as a pair: new numbers with old pointers, or
      // the reverse, fail. Without renumbering the two bases look alike here, and kKept stands for
      // both.
      if (renumber && after == kRenumbered) {
        EXPECT_EQ(last_read, (std::vector<int32_t>{3, 4, 2}));
      } else {
        EXPECT_EQ(after, kKept);
        EXPECT_EQ(last_read, (std::vector<int32_t>{4, 6, 3}));
      }
      // A run that reports success must have left the new base; finding the old numbers after exit
      // code 0 would mean a pack that claimed work it had not done.
      if (run.exit_code == 0) {
        EXPECT_EQ(after, renumber ? kRenumbered : kKept);
      }
      const ProgramRun check = RunMsgbase({"check", id});
      EXPECT_EQ(check.exit_code, 0) << check.out;
      // The base must also take a new message, not just read well. The number given is not
      // compared, as it depends on which of the two bases was left.
      const ProgramRun post =
          RunMsgbase({"post", id, "--from", "A", "--to", "B", "--subject", "S"},
                     {.stdin_text = "next\n", .env = testing::kPlainEnvironment});
      EXPECT_EQ(post.exit_code, 0) << post.err;
      EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
    };
    // The new files, the mark, the old files taken away and the new ones named.
    EXPECT_GT(testing::RunToolKilledAtEachCall(prepare, look).size(), 8u);
  }
}

TEST(JamPackTest, AFullDiskLeavesTheOldBaseUntouched) {
  // The callback asks for the renumbered thread, which an untouched base cannot show, so it fits
  // only a pack that had room to finish.
  const auto runs = testing::ExpectAFullDiskToLeaveEverything(
      testing::PackPreparation(ThreadWritten, true),
      [](const TempDir& dir) { EXPECT_EQ(Walk(dir), kRenumbered); });
  // Guards against a test that passes without trying: more than three runs must have taken place.
  EXPECT_GT(runs.size(), 3u);
}

// A packed base as another program reads it: crashmail exports the message that is
// left under its number and tosses the next one behind it.
TEST(JamPackTest, CrashmailReadsAPackedBase) {
  struct stat st {};
  if (stat("/usr/bin/crashmail", &st) != 0) GTEST_SKIP() << "crashmail is not installed";
  TempDir dir;
  for (const char* d : {"in", "out", "tmp", "msg"}) dir.MakeDirectory(d);
  const std::string& d = dir.path();
  // The AREA line of TEST names the base written below, and EXPORT follows it to give that area a
  // node to send to. The paths are absolute, inside the temporary directory.
  dir.WriteFile("cm.prefs", "SYSOP \"Sam Sysop\"\nLOGFILE \"" + d + "/cm.log\"\nLOGLEVEL 6\n" +
                                "DUPEFILE \"" + d + "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n" +
                                "INBOUND \"" + d + "/in\"\nOUTBOUND \"" + d + "/out\"\n" +
                                "TEMPDIR \"" + d + "/tmp\"\nCREATEPKTDIR \"" + d + "/tmp\"\n" +
                                "PACKETDIR \"" + d + "/out\"\nSTATSFILE \"" + d + "/stats\"\n" +
                                "AKA 2:250/102.0\nDOMAIN \"FidoNet\"\nNODE 2:250/1.0 \"\" \"\"\n" +
                                "NETMAIL \"NETMAIL\" 2:250/102.0 JAM \"" + d + "/msg/netmail\"\n" +
                                "AREA \"BAD\" 2:250/102.0 JAM \"" + d + "/msg/bad\"\n" +
                                "AREA \"TEST\" 2:250/102.0 JAM \"" + d + "/msg/test\"\n" +
                                "EXPORT 2:250/1.0\n");
  {
    // The block ends this object's life before pack and crashmail, which are separate processes,
    // work on the same files.
    JamArea area;
    area.AssignLocation(dir / "msg/test");
    ASSERT_EQ(area.CreateArea(0, 0), kStatusOk);
    ASSERT_EQ(area.OpenArea(), kStatusOk);
    for (int i = 1; i <= 4; ++i) {
      area.BeginMessage();
      area.PutMailKind(kMailEcho);
      area.PutOrigAddress({2, 250, 102, 0});
      // The escape \x01 ends at the M, which is no hex digit; a control line starting with a
      // letter from A to F would need the literal split after it.
      area.AppendKludge("\x01MSGID: 2:250/102 0000abc" + std::to_string(i));
      area.AppendText("Number " + std::to_string(i) + "\r");
      area.PutSender("Sam Sysop");
      area.PutRecipient("All");
      area.PutTopic("Topic " + std::to_string(i));
      // An echo message counts as waiting for export only while it is marked local and not yet
      // sent; without the mark the scan would have nothing to find.
      area.MarkLocal(true);
      ASSERT_EQ(area.SaveMessage(), kStatusOk);
    }
    // Deleting the first three leaves one message behind a gap, so a reader that counted headers
    // instead of index records would call it 1, not 4.
    for (int32_t number : {1, 2, 3}) {
      area.SeekFrom(number);
      area.LoadHeader();
      area.DeleteMessage();
    }
  }
  ASSERT_EQ(RunMsgbase({"pack", "J" + (dir / "msg/test")}).exit_code, 0);
  const ProgramRun scan =
      testing::RunProgram("/usr/bin/crashmail", {"SETTINGS", dir / "cm.prefs", "SCAN"}, {.cwd = d});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  EXPECT_NE(scan.out.find("Exporting message #4 from \"Sam Sysop\" to \"All\" in TEST"),
            std::string::npos)
      << scan.out;
  // The packet's name is not known beforehand, so whatever packets came out are joined and
  // searched as one.
  std::string packets;
  for (const std::string& name : dir.List("out")) {
    if (name.ends_with(".pkt")) packets += dir.ReadFile("out/" + name);
  }
  EXPECT_NE(packets.find("Topic 4"), std::string::npos);
  EXPECT_NE(packets.find("Number 4\r"), std::string::npos);
  EXPECT_EQ(packets.find("Number 3"), std::string::npos);
}

// Repairs on files damaged by hand: each finding check names that can be mended
// without a loss is mended, check passes after, and a second repair writes nothing.
TEST(JamRepairTest, MendsEachMendableFinding) {
  using testing::JamIndexBytes;
  struct Case {
    const char* name;
    int32_t active;  // as the base header counts
    std::function<void(TempDir&)> damage;
    const char* change;
  };
  // The first case needs no damage: a count of 3 over two messages is the fault. The others start
  // from the right count, so the damage is the only finding. The numbers follow from the sizes: 20
  // bytes of last-read data are one 16-byte record and 4 over; the texts take 6 and 7 bytes, so a
  // file cut to 9 leaves message 2 with 9 - 6 = 3.
  const std::vector<Case> cases = {
      {"count off by one, as a killed writer leaves it", 3, [](TempDir&) {},
       "set the count of active messages from 3 to 2"},
      {"a torn last index record", 2,
       [](TempDir& dir) { dir.WriteFile("general.jdx", dir.ReadFile("general.jdx") + "abc"); },
       "cut the torn last index record (3 bytes"},
      {"a torn last-read record", 2,
       [](TempDir& dir) { dir.WriteFile("general.jlr", std::string(20, '\x01')); },
       "cut the torn last last-read record (4 bytes)"},
      {"an index checksum of another name", 2,
       [](TempDir& dir) {
         std::string jdx = dir.ReadFile("general.jdx");
         // The first eight bytes are message 1's record. The offset 1024 is where its header
         // really lies, so only the checksum is wrong.
         jdx.replace(0, 8, JamIndexBytes(0x12345678, 1024));
         dir.WriteFile("general.jdx", jdx);
       },
       "set the checksum of message 1's recipient"},
      {"a text past the end of the text file", 2,
       [](TempDir& dir) { dir.WriteFile("general.jdt", dir.ReadFile("general.jdt").substr(0, 9)); },
       "cut the text length of message 2 from 7 to the 3 bytes the file holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::WriteJamArea(dir, "general", {{"Ann", "first\r"}, {"Bob", "second\r"}}, c.active);
    c.damage(dir);
    const std::string id = "J" + (dir / "general");
    // Without this, a case whose damage went unnoticed would pass as mended.
    ASSERT_EQ(RunMsgbase({"check", id}).exit_code, 1) << "the damage is one check names";
    const std::string jhr = dir.ReadFile("general.jhr"), jdx = dir.ReadFile("general.jdx");
    // The dry run must come first, while there is still something to mend, and must leave both
    // files as they were.
    const ProgramRun dry = RunMsgbase({"repair", id, "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find(std::string("would change: ")), std::string::npos) << dry.out;
    EXPECT_EQ(dir.ReadFile("general.jhr"), jhr);
    EXPECT_EQ(dir.ReadFile("general.jdx"), jdx);

    const ProgramRun repair = RunMsgbase({"repair", id});
    EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(c.change), std::string::npos) << repair.out;
    const ProgramRun check = RunMsgbase({"check", id});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    const std::vector<Seen> seen = Walk(dir);
    // Fatal, because the next line indexes the vector. Only message 1's text is compared: in the
    // cut-text case message 2 rightly reads "sec".
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "first\r");

    const std::string mended = dir.ReadFile("general.jhr") + dir.ReadFile("general.jdx");
    const ProgramRun again = RunMsgbase({"repair", id});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "Area " + id + ": nothing to repair.\n");
    EXPECT_EQ(dir.ReadFile("general.jhr") + dir.ReadFile("general.jdx"), mended);
  }
}

// A deletion stopped after it marked the header: the index record is emptied and the
// count follows.
TEST(JamRepairTest, FinishesAHalfDoneDeletion) {
  TempDir dir;
  // The state DeleteMessage leaves when stopped after its first write: the header of message 2
  // carries the deleted bit, while its index record and the count of 3 are still the old ones.
  testing::WriteJamArea(
      dir, "general", {{"Ann", "first\r"}, {"Bob", "second\r", kJamDeleted}, {"Cy", "third\r"}}, 3);
  const std::string id = "J" + (dir / "general");
  const ProgramRun repair = RunMsgbase({"repair", id});
  EXPECT_EQ(repair.exit_code, 0) << repair.out;
  EXPECT_NE(repair.out.find("emptied the index record of message 2"), std::string::npos)
      << repair.out;
  EXPECT_NE(repair.out.find("from 3 to 2"), std::string::npos) << repair.out;
  // Bytes 8 to 15 are the second index record; the empty record is all ones, with no checksum and
  // an offset of -1.
  EXPECT_EQ(dir.ReadFile("general.jdx").substr(8, 8), std::string(8, '\xFF'));
  EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
}

// Each break that check names and no repair can mend without a loss: repair exits 1,
// says why, and writes nothing; pack refuses the base too.
TEST(JamRepairTest, RefusesWhatItCannotMendAndWritesNothing) {
  using testing::JamIndexBytes;
  // Overwrites as many bytes as it is given, so the file keeps its length and the offsets of
  // everything behind the patch stay true.
  auto patch = [](TempDir& dir, const char* file, std::size_t at, const std::string& bytes) {
    std::string data = dir.ReadFile(file);
    data.replace(at, bytes.size(), bytes);
    dir.WriteFile(file, data);
  };
  // The second header starts after the first one's 76 bytes and its two subfields
  // (recipient "Ann", sender "Sysop").
  constexpr std::size_t kSecond = 1024 + 76 + 8 + 3 + 8 + 5;
  struct Case {
    const char* name;
    std::function<void(TempDir&)> damage;
    const char* said;
  };
  // The offsets count from the start of message 2's header: 8 is its subfield length, 48 its
  // number, 60 its text offset. Index byte 8 starts its index record. An offset of 5 falls inside
  // the 1024-byte base header, and 1024 is message 1's header. A subfield length of 10 is too
  // short even for the recipient, which takes 8 + 3 = 11 bytes. A text offset of 0 is where
  // message 1's text begins.
  const std::vector<Case> cases = {
      {"a header without its signature",
       [&](TempDir& dir) { patch(dir, "general.jhr", kSecond, "XXXX"); },
       "the header of message 2 is damaged"},
      {"a header of another number",
       [&](TempDir& dir) { patch(dir, "general.jhr", kSecond + 48, testing::Le32(7)); },
       "the header of message 2 is damaged"},
      {"an index record pointing where no header can be",
       [&](TempDir& dir) { patch(dir, "general.jdx", 8, JamIndexBytes(JamNameCrc("Bob"), 5)); },
       "points where no header can be"},
      {"two index records pointing at one header",
       [&](TempDir& dir) { patch(dir, "general.jdx", 8, JamIndexBytes(JamNameCrc("Bob"), 1024)); },
       "points at another message's header"},
      {"subfields running past their length",
       [&](TempDir& dir) { patch(dir, "general.jhr", kSecond + 8, testing::Le32(10)); },
       "runs past its header's subfield length"},
      {"two messages sharing one text",
       [&](TempDir& dir) { patch(dir, "general.jhr", kSecond + 60, testing::Le32(0)); },
       "lies in the text of message 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The count of 3 is wrong as well, a finding repair can mend by itself. The unchanged files
    // below thus show that one break it cannot mend holds back every change.
    testing::WriteJamArea(dir, "general", {{"Ann", "first\r"}, {"Bob", "second\r"}}, 3);
    c.damage(dir);
    const std::string id = "J" + (dir / "general");
    ASSERT_EQ(RunMsgbase({"check", id}).exit_code, 1);
    const std::string jhr = dir.ReadFile("general.jhr"), jdx = dir.ReadFile("general.jdx");
    const ProgramRun repair = RunMsgbase({"repair", id});
    EXPECT_EQ(repair.exit_code, 1);
    EXPECT_NE(repair.out.find("cannot mend without a loss: "), std::string::npos) << repair.out;
    EXPECT_NE(repair.out.find(c.said), std::string::npos) << repair.out;
    EXPECT_NE(repair.err.find("nothing was changed"), std::string::npos) << repair.err;
    EXPECT_EQ(dir.ReadFile("general.jhr"), jhr);
    EXPECT_EQ(dir.ReadFile("general.jdx"), jdx);
  }
}

// Nor does a pack take on a base whose headers it cannot tell apart.
TEST(JamPackTest, RefusesADamagedBaseAndWritesNothing) {
  TempDir dir;
  testing::WriteJamArea(dir, "general", {{"Ann", "first\r"}, {"Bob", "second\r"}});
  std::string jhr = dir.ReadFile("general.jhr");
  // Message 1's header starts at 1024, so the search from 1028 passes its signature and finds
  // message 2's. The explicit length of 4 keeps the zero byte in the pattern.
  jhr.replace(jhr.find(std::string("JAM\0", 4), 1024 + 4), 4, "XXXX");
  dir.WriteFile("general.jhr", jhr);
  const ProgramRun pack = RunMsgbase({"pack", "J" + (dir / "general")});
  EXPECT_EQ(pack.exit_code, 1);
  EXPECT_NE(pack.err.find("message 2 has no \"JAM\\0\" header"), std::string::npos) << pack.err;
  EXPECT_EQ(dir.ReadFile("general.jhr"), jhr);
  // A refused pack must leave no new files beside the old ones either.
  for (const std::string& name : dir.List("")) EXPECT_EQ(name.find("-new"), std::string::npos);
}

}  // namespace
}  // namespace hnote
