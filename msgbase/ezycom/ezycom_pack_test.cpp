// `msgbase pack` and `msgbase repair` on Ezycom areas built byte by byte, run as a
// user runs them: what stays after a pack (numbers, texts, references, last-read,
// MsgFast, the count), a pack killed at each of its writes, removals and renames or
// stopped by a full disk, and a repair of each finding check names that it can mend.
#include "msgbase/ezycom/ezycom_pack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_fixtures.h"
#include "support/le_coding.h"
#include "testing/bbs_fixture.h"
#include "testing/tool_in_child.h"

namespace hnote {
namespace {

using testing::EzyBase;
using testing::EzyFields;
using testing::ProgramRun;
using testing::TempDir;

struct Seen {
  int32_t number;
  std::string text;
  int32_t parent, first_child;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "#" << s.number << " " << s.text << " ^" << s.parent << " v" << s.first_child;
}

constexpr int32_t kUserRecord = 2124;

// The base's LastComb.Bbs lies in the test's own directory, named by the setting.
std::vector<std::string> Env(const TempDir& dir) {
  std::vector<std::string> env(testing::kPlainEnvironment.begin(),
                               testing::kPlainEnvironment.end());
  env.push_back("HNOTE_EZYCOM_SYSTEM_DIR=" + dir.path() + "/sys");
  return env;
}

ProgramRun Msgbase(const TempDir& dir, const std::vector<std::string>& args,
                   std::string stdin_text = "") {
  return testing::RunMsgbase(args, {.stdin_text = std::move(stdin_text), .env = Env(dir)});
}

std::string Id(const TempDir& dir) { return "E0001" + dir.path(); }

// The messages that are not deleted, as a reader sees them.
std::vector<Seen> Walk(const TempDir& dir) {
  setenv("HNOTE_EZYCOM_SYSTEM_DIR", (dir.path() + "/sys").c_str(), 1);
  std::vector<Seen> seen;
  auto area = testing::OpenEzycom("0001" + dir.path());
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk) << area->MessageNumber();
    if (area->HasDeleted()) continue;
    std::string text;
    area->RewindText();
    while (!area->TextEnded()) text.push_back(area->NextTextChar());
    seen.push_back(
        {area->MessageNumber(), text, area->FetchParentRef(), area->FetchFirstChildRef()});
  }
  return seen;
}

std::vector<int32_t> LastReads(const TempDir& dir) {
  const std::string bytes = dir.ReadFile("sys/lastcomb.bbs");
  std::vector<int32_t> numbers;
  for (int u = 0; u < 3; ++u) {
    numbers.push_back(
        LoadLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + u * kUserRecord + 2) - 1);
  }
  return numbers;
}

uint16_t Count(const TempDir& dir) {
  return LoadLe16(reinterpret_cast<const uint8_t*>(dir.ReadFile("msgcount.bbs").data()));
}

std::string FastRecord(uint16_t number) {
  std::string bytes(8, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  StoreLe32(p, EzycomNameCrc("Ann"));
  StoreLe16(p + 4, 1);
  StoreLe16(p + 6, number);
  return bytes;
}

// A record of area 2, which every pack and repair of area 1 keeps.
const std::string kOtherArea = std::string("\x11\x22\x33\x44\x02\x00\x07\x00", 8);

// Six messages to Ann: 2 and 4 reply to 1, 5 to 4; 3 and 6 deleted; 4 waits for
// export. Users 0, 1 and 2 have read up to 4, 6 and 3. MsgFast lists all six and a
// message of area 2; the count is 6.
void WriteThread(const TempDir& dir) {
  EzyBase base(dir);
  const std::map<int, std::pair<uint16_t, uint16_t>> refs = {
      {1, {0, 2}}, {2, {1, 0}}, {4, {1, 5}}, {5, {4, 0}}};
  std::string fast;
  for (int i = 1; i <= 6; ++i) {
    EzyFields f;
    f.to = "Ann";
    f.from = "Bob";
    f.subject = "Note " + std::to_string(i);
    if (refs.count(i) != 0) std::tie(f.parent, f.first_child) = refs.at(i);
    if (i == 3 || i == 6) f.attributes |= kEzyDeleted;
    if (i == 4) f.attributes |= kEzyEchoExport;
    base.Add(f, "text " + std::to_string(i) + std::string("\r\0", 2));
    fast += FastRecord(static_cast<uint16_t>(i));
    if (i == 2) fast += kOtherArea;
  }
  dir.WriteFile("msgfast.bbs", fast);
  std::string counts(2048, '\0');
  counts[0] = 6;
  dir.WriteFile("msgcount.bbs", counts);
  std::string exports(1024, '\0');
  exports[0] = 1;
  dir.WriteFile("msgexprt.bbs", exports);
  std::string users(3 * kUserRecord, '\0');
  const int read[] = {4, 6, 3};
  for (int u = 0; u < 3; ++u) users[u * kUserRecord + 2] = static_cast<char>(read[u] + 1);
  dir.WriteFile("sys/lastcomb.bbs", users);
}

// A text as the reader gives it: its return and the NUL that ends it.
std::string T(int n) { return "text " + std::to_string(n) + std::string("\r\0", 2); }

const std::vector<Seen> kKept = {
    {1, T(1), 0, 2}, {2, T(2), 1, 0}, {4, T(4), 1, 5}, {5, T(5), 4, 0}};
const std::vector<Seen> kRenumbered = {
    {1, T(1), 0, 2}, {2, T(2), 1, 0}, {3, T(4), 1, 4}, {4, T(5), 3, 0}};

TEST(EzycomPackTest, KeepsNumbersTextsReferencesLastReadAndExportMarks) {
  TempDir dir;
  WriteThread(dir);
  const std::string fast_before = dir.ReadFile("msgfast.bbs");
  const ProgramRun pack = Msgbase(dir, {"pack", Id(dir)});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_NE(pack.out.find("reclaimed the texts of 2 deleted messages; their header records stay"),
            std::string::npos)
      << pack.out;
  EXPECT_NE(pack.out.find(": 4 messages, "), std::string::npos) << pack.out;
  EXPECT_EQ(Walk(dir), kKept);
  EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{4, 6, 3}));
  // The texts one after another, the deleted ones gone; every record stays.
  EXPECT_EQ(dir.ReadFile("area1/msgt001.bbs"),
            std::string("text 1\r\0text 2\r\0text 4\r\0text 5\r\0", 32));
  const std::string headers = dir.ReadFile("area1/msgh001.bbs");
  ASSERT_EQ(headers.size(), 6u * 186);
  const auto* h = reinterpret_cast<const uint8_t*>(headers.data());
  for (int deleted : {3, 6}) {
    EXPECT_EQ(h[(deleted - 1) * 186 + 30], kEzyDeleted);
    EXPECT_EQ(LoadLe32(h + (deleted - 1) * 186 + 4), 0u);
    EXPECT_EQ(LoadLe32(h + (deleted - 1) * 186 + 8), 0u);
  }
  EXPECT_EQ(h[3 * 186 + 30], kEzyEchoExport);
  EXPECT_EQ(LoadLe32(h + 3 * 186 + 4), 16u);
  EXPECT_EQ(dir.ReadFile("msgfast.bbs"), fast_before);
  EXPECT_EQ(Count(dir), 6);
  const ProgramRun check = Msgbase(dir, {"check", Id(dir)});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_TRUE(testing::FilesOf(dir).count("area1/msgh001.bbs-commit") == 0);

  // Packed again, nothing changes.
  const std::map<std::string, std::string> packed = testing::FilesOf(dir);
  const ProgramRun again = Msgbase(dir, {"pack", Id(dir)});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("nothing to reclaim"), std::string::npos) << again.out;
  EXPECT_EQ(testing::FilesOf(dir), packed);
}

TEST(EzycomPackTest, RenumberMovesLastReadReferencesMsgFastAndTheCount) {
  TempDir dir;
  WriteThread(dir);
  const ProgramRun pack = Msgbase(dir, {"pack", Id(dir), "--renumber"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(Walk(dir), kRenumbered);
  EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{3, 4, 2}));
  EXPECT_EQ(dir.ReadFile("area1/msgh001.bbs").size(), 4u * 186);
  // Area 2's record first, then area 1's messages in number order.
  EXPECT_EQ(dir.ReadFile("msgfast.bbs"),
            kOtherArea + FastRecord(1) + FastRecord(2) + FastRecord(3) + FastRecord(4));
  EXPECT_EQ(Count(dir), 4);
  EXPECT_EQ(dir.ReadFile("msgexprt.bbs")[0], 1);
  const ProgramRun check = Msgbase(dir, {"check", Id(dir)});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const ProgramRun post =
      Msgbase(dir, {"post", Id(dir), "--from", "A", "--to", "Ann", "--subject", "S"}, "next\n");
  EXPECT_EQ(post.exit_code, 0) << post.err;
  EXPECT_NE(post.out.find("5"), std::string::npos) << post.out;
}

// A writer that opened the area before the pack saves into the packed files.
TEST(EzycomPackTest, AWriterThatOpenedTheAreaBeforeSavesIntoThePackedBase) {
  TempDir dir;
  WriteThread(dir);
  setenv("HNOTE_EZYCOM_SYSTEM_DIR", (dir.path() + "/sys").c_str(), 1);
  auto writer = testing::OpenEzycom("0001" + dir.path());
  PackOptions options;
  options.renumber = true;
  PackReport report;
  ASSERT_EQ(PackEzycomArea("0001" + dir.path(), options, report), kStatusOk) << report.failure;
  writer->BeginMessage();
  writer->AppendLine("after");
  writer->PutRecipient("Ann");
  writer->PutSender("Bob");
  ASSERT_EQ(writer->SaveMessage(), kStatusOk);
  EXPECT_EQ(writer->MessageNumber(), 5);
  std::vector<Seen> expected = kRenumbered;
  expected.push_back({5, std::string("after\r\0", 7), 0, 0});
  EXPECT_EQ(Walk(dir), expected);
  EXPECT_EQ(Msgbase(dir, {"check", Id(dir)}).exit_code, 0);
}

// In a child running the tool: its last-read file is in the test's sys/.
void UseTheSystemDirectoryOf(const TempDir& dir) {
  setenv("HNOTE_EZYCOM_SYSTEM_DIR", (dir.path() + "/sys").c_str(), 1);
}

// The base of WriteThread, by its id.
std::string ThreadWritten(const TempDir& dir) {
  WriteThread(dir);
  return Id(dir);
}

TEST(EzycomPackTest, AKillAtAnyWriteRemovalOrRenameLeavesTheOldBaseOrTheNewOne) {
  for (const bool renumber : {false, true}) {
    SCOPED_TRACE(renumber ? "renumbering" : "keeping the numbers");
    const auto prepare = testing::PackPreparation(ThreadWritten, renumber);
    const auto look = [renumber](const TempDir& dir, const testing::StoppedRun& run) {
      // The next opener finishes a pack that was committed.
      const std::vector<Seen> after = Walk(dir);
      if (renumber && after == kRenumbered) {
        EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{3, 4, 2}));
      } else {
        EXPECT_EQ(after, kKept);
        EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{4, 6, 3}));
      }
      if (run.exit_code == 0) {
        EXPECT_EQ(after, renumber ? kRenumbered : kKept);
      }
      EXPECT_NE(dir.ReadFile("msgfast.bbs").find(kOtherArea), std::string::npos);
      const ProgramRun check = Msgbase(dir, {"check", Id(dir)});
      EXPECT_EQ(check.exit_code, 0) << check.out;
      const ProgramRun post =
          Msgbase(dir, {"post", Id(dir), "--from", "A", "--to", "B", "--subject", "S"}, "next\n");
      EXPECT_EQ(post.exit_code, 0) << post.err;
      EXPECT_EQ(Msgbase(dir, {"check", Id(dir)}).exit_code, 0);
    };
    // The new files, the commit record, the old files taken away and the new ones named.
    EXPECT_GT(testing::RunToolKilledAtEachCall(prepare, look, UseTheSystemDirectoryOf).size(),
              renumber ? 12u : 8u);
  }
}

// A full disk fails a write of the new files (the texts, the headers, MsgFast, the
// commit record): the old base is left byte for byte. The writes after the commit
// put words over bytes that are there (last-read, the count), which take no new
// space; one failing there leaves the committed pack to the next opener.
TEST(EzycomPackTest, AFullDiskLeavesTheOldBaseUntouched) {
  int untouched = 0;
  testing::RunToolUntilTheDiskHasRoom(
      testing::PackPreparation(ThreadWritten, true),
      [&](const TempDir& dir, const testing::StoppedRun& run) {
        if (run.exit_code == 0) {
          EXPECT_EQ(Walk(dir), kRenumbered);
        } else if (run.untouched) {
          ++untouched;
          EXPECT_EQ(untouched, run.nth) << "every write before the commit leaves the old base";
        } else {
          EXPECT_TRUE(dir.Exists("area1/msgh001.bbs-commit"));
          EXPECT_EQ(Walk(dir), kRenumbered);
          EXPECT_EQ(LastReads(dir), (std::vector<int32_t>{3, 4, 2}));
          EXPECT_EQ(Msgbase(dir, {"check", Id(dir)}).exit_code, 0);
        }
      },
      UseTheSystemDirectoryOf);
  EXPECT_EQ(untouched, 4) << "the texts, the headers, MsgFast and the commit record";
}

// Three messages to Ann, whole, with their MsgFast records, count and export mark.
void WriteSound(const TempDir& dir, EzyBase& base) {
  dir.MakeDirectory("sys");
  std::string fast;
  for (int i = 1; i <= 3; ++i) {
    EzyFields f;
    f.to = "Ann";
    f.from = "Bob";
    f.subject = "Note";
    if (i == 2) f.attributes = kEzyNetExport;
    base.Add(f, "text " + std::to_string(i) + std::string("\r\0", 2));
    fast += FastRecord(static_cast<uint16_t>(i));
  }
  dir.WriteFile("msgfast.bbs", kOtherArea + fast);
  std::string counts(2048, '\0');
  counts[0] = 3;
  dir.WriteFile("msgcount.bbs", counts);
  std::string exports(1024, '\0');
  exports[0] = 1;
  dir.WriteFile("msgexprt.bbs", exports);
}

struct Damage {
  const char* what;
  std::function<void(const TempDir&, EzyBase&)> damage;
  const char* check_names;  // a piece of what check says of it
  const char* repair_says;
};

TEST(EzycomRepairTest, MendsEachMendableFinding) {
  const std::string header_name = "area1/msgh001.bbs";
  const std::vector<Damage> cases = {
      {"a count one short",
       [](const TempDir& dir, EzyBase&) {
         std::string counts(2048, '\0');
         counts[0] = 2;
         dir.WriteFile("msgcount.bbs", counts);
       },
       "counts 2 messages", "set area 1's count 2 to 3"},
      {"MsgFast with a missing message, one twice and a wrong checksum",
       [](const TempDir& dir, EzyBase&) {
         std::string wrong = FastRecord(3);
         wrong[0] ^= 1;
         dir.WriteFile("msgfast.bbs",
                       FastRecord(1) + FastRecord(9) + kOtherArea + FastRecord(1) + wrong);
       },
       "names message 9", "rebuilt area 1's 3 records from its headers (there were 4)"},
      {"MsgFast cut short",
       [](const TempDir& dir, EzyBase&) {
         dir.WriteFile("msgfast.bbs", dir.ReadFile("msgfast.bbs") + "abc");
       },
       "its last record is cut short", "cut the last record, cut short"},
      {"records of zeros between messages and at the end",
       [](const TempDir& dir, EzyBase& base) {
         std::string headers = base.headers();
         headers.insert(186, std::string(186, '\0'));
         headers += std::string(2 * 186, '\0');
         base.SetHeaders(headers);
         (void)dir;
       },
       "record 2 is all zeros", "as a deleted message so the numbers after it stay"},
      {"a header record cut short",
       [](const TempDir&, EzyBase& base) { base.SetHeaders(base.headers() + "torn"); },
       "the last header record is cut short", "cut the last record, cut short (4 bytes"},
      {"bytes after the last text",
       [](const TempDir& dir, EzyBase&) {
         dir.WriteFile("area1/msgt001.bbs", dir.ReadFile("area1/msgt001.bbs") + "left over");
       },
       "9 bytes at its end belong to no message", "cut 9 bytes at its end"},
      {"mail to export the table does not tell of",
       [](const TempDir& dir, EzyBase&) { dir.WriteFile("msgexprt.bbs", std::string(1024, '\0')); },
       "waits for export", "marked area 1 as having mail to export"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    EzyBase base(dir);
    WriteSound(dir, base);
    c.damage(dir, base);
    // What a reader sees of the damaged base is what it sees after the repair.
    const std::vector<Seen> sound = Walk(dir);
    EXPECT_EQ(sound.size(), 3u);
    const ProgramRun before = Msgbase(dir, {"check", Id(dir)});
    EXPECT_EQ(before.exit_code, 1);
    EXPECT_NE(before.out.find(c.check_names), std::string::npos) << before.out;

    const std::map<std::string, std::string> damaged = testing::FilesOf(dir);
    const ProgramRun dry = Msgbase(dir, {"repair", Id(dir), "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find("would change: "), std::string::npos) << dry.out;
    EXPECT_EQ(testing::FilesOf(dir), damaged);

    const ProgramRun repair = Msgbase(dir, {"repair", Id(dir)});
    EXPECT_EQ(repair.exit_code, 0) << repair.err;
    EXPECT_NE(repair.out.find("changed: "), std::string::npos) << repair.out;
    EXPECT_NE(repair.out.find(c.repair_says), std::string::npos) << repair.out;
    const ProgramRun after = Msgbase(dir, {"check", Id(dir)});
    EXPECT_EQ(after.exit_code, 0) << after.out;
    EXPECT_EQ(Walk(dir), sound);
    EXPECT_NE(dir.ReadFile("msgfast.bbs").find(kOtherArea), std::string::npos);

    const std::map<std::string, std::string> mended = testing::FilesOf(dir);
    const ProgramRun again = Msgbase(dir, {"repair", Id(dir)});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("nothing to repair"), std::string::npos) << again.out;
    EXPECT_EQ(testing::FilesOf(dir), mended);
  }
}

TEST(EzycomRepairTest, RefusesWhatItCannotMendAndWritesNothing) {
  const std::vector<std::pair<const char*, std::function<void(EzyBase&)>>> cases = {
      {"its text lies outside the text file",
       [](EzyBase& base) {
         EzyFields f;
         f.to = "Ann";
         f.text_length = 5000;
         base.Add(f, "short\r");
       }},
      {"refers to a message that does not exist",
       [](EzyBase& base) {
         EzyFields f;
         f.to = "Ann";
         f.parent = 40;
         base.Add(f, std::string("reply\r\0", 7));
       }},
  };
  for (const auto& [refusal, damage] : cases) {
    SCOPED_TRACE(refusal);
    TempDir dir;
    EzyBase base(dir);
    WriteSound(dir, base);
    damage(base);
    // Wrong as well, and mendable: still nothing is written.
    dir.WriteFile("msgcount.bbs", std::string(2048, '\0'));
    const std::map<std::string, std::string> damaged = testing::FilesOf(dir);
    const ProgramRun repair = Msgbase(dir, {"repair", Id(dir)});
    EXPECT_EQ(repair.exit_code, 1);
    EXPECT_NE(repair.out.find(std::string("cannot mend without a loss: ")), std::string::npos)
        << repair.out;
    EXPECT_NE(repair.out.find(refusal), std::string::npos) << repair.out;
    EXPECT_NE(repair.err.find("nothing was changed"), std::string::npos) << repair.err;
    EXPECT_EQ(testing::FilesOf(dir), damaged);
  }
}

}  // namespace
}  // namespace hnote
