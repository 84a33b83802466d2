// Damaged Hudson bases and failed saves: files of the wrong size or record count,
// length bytes past their fields, board numbers past the counters, records cut short
// by a crash, a base past 65,535 records, and a failure injected at every write of
// a save, after which the base is as it was and another process can save into it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "msgbase/hudson/hudson_fixtures.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::BoardLocation;
using testing::BoardNumbers;
using testing::OpenBoard;
using testing::RawMessage;
using testing::TempDir;

const char* const kBaseFiles[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS",
                                  "MSGTXT.BBS"};

std::string BaseBytes(const TempDir& dir) {
  std::string all;
  for (const char* name : kBaseFiles) all += std::string(name) + ":" + dir.ReadFile(name) + "\n";
  return all;
}

// An export list's bytes, empty when there is none.
std::string ExportList(const TempDir& dir, const char* name) {
  return dir.Exists(name) ? dir.ReadFile(name) : std::string();
}

std::vector<CheckFinding> Check(const TempDir& dir, int board = 1) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckHudsonArea(BoardLocation(dir.path(), board), findings), kStatusOk);
  return findings;
}

std::string Describe(const std::vector<CheckFinding>& findings) {
  std::string out;
  for (const CheckFinding& f : findings) out += f.file + ": " + f.problem + "\n";
  return out;
}

TEST(HudsonDamagedTest, FilesOfTheWrongSizeAreADamagedBase) {
  struct Case {
    const char* what;
    const char* file;
    int change;  // bytes added (negative: cut), or 0 to remove the file
  };
  const Case cases[] = {{"a 407-byte counters file", "MSGINFO.BBS", 1},
                        {"a 405-byte counters file", "MSGINFO.BBS", -1},
                        {"no number index", "MSGIDX.BBS", 0},
                        {"no counters", "MSGINFO.BBS", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}, {.number = 2}});
    const std::string bytes = dir.ReadFile(c.file);
    if (c.change == 0) {
      std::filesystem::remove(dir / c.file);
    } else if (c.change > 0) {
      dir.WriteFile(c.file, bytes + std::string(c.change, '\0'));
    } else {
      dir.WriteFile(c.file, bytes.substr(0, bytes.size() + c.change));
    }
    const std::string before = dir.List().size() == 5 ? BaseBytes(dir) : "";
    Status status = 0;
    auto area = OpenBoard(dir, 1, &status);
    EXPECT_EQ(status, kHudsonDamaged);
    EXPECT_TRUE(area->AreaExists());
    EXPECT_EQ(area->CheckFiles(), 2);
    EXPECT_EQ(testing::PostTo(*area, "X"), kFileNotOpen);
    EXPECT_FALSE(Check(dir).empty());
    if (!before.empty()) {
      EXPECT_EQ(BaseBytes(dir), before);
    }
  }
}

TEST(HudsonDamagedTest, LengthBytesPastTheirFieldsAreCutToTheField) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .to = "Sam", .subject = "Hi"}});
  std::string hdr = dir.ReadFile("MSGHDR.BBS");
  for (int offset : {27, 33, 42, 78, 114}) hdr[offset] = '\xFF';
  for (std::size_t i = 115; i < hdr.size(); ++i) hdr[i] = 's';
  dir.WriteFile("MSGHDR.BBS", hdr);
  std::string txt = dir.ReadFile("MSGTXT.BBS");
  auto area = OpenBoard(dir, 1);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->FetchTimeText().size(), 5u);
  EXPECT_EQ(area->FetchDateText().size(), 8u);
  EXPECT_EQ(area->FetchRecipient().size(), 35u);
  EXPECT_EQ(area->FetchSender().size(), 35u);
  EXPECT_EQ(area->FetchTopic(), std::string(72, 's'));
}

TEST(HudsonDamagedTest, BoardsAndCountersFromDamagedFilesStayInsideTheRecord) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 250}, {.number = 2, .board = 1}});
  std::string info = dir.ReadFile("MSGINFO.BBS");
  info[4] = 0;  // active total 0
  info[5] = 0;
  info[6] = 0;  // board 1 counts 0
  dir.WriteFile("MSGINFO.BBS", info);
  auto area = OpenBoard(dir, 1);
  area->SetPosition(0);
  area->DeleteMessage();  // board 250: no board counter to lower
  area->SetPosition(1);
  area->DeleteMessage();  // counters at 0 stay 0
  EXPECT_EQ(dir.ReadFile("MSGINFO.BBS"), info);
  EXPECT_EQ(dir.ReadFile("MSGIDX.BBS"), std::string("\xFF\xFF\xFA\xFF\xFF\x01", 6));
  EXPECT_EQ(BoardNumbers(*area), std::vector<int32_t>{});
}

TEST(HudsonDamagedTest, RecordsCutShortByACrashNeverShiftLaterOnes) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .to = "First", .text = "one\r"}});
  for (const auto& [name, extra] : {std::pair{"MSGHDR.BBS", 50}, std::pair{"MSGIDX.BBS", 2},
                                    std::pair{"MSGTOIDX.BBS", 10}, std::pair{"MSGTXT.BBS", 100}}) {
    dir.WriteFile(name, dir.ReadFile(name) + std::string(extra, '\x7F'));
  }
  auto area = OpenBoard(dir, 1);
  ASSERT_EQ(testing::PostTo(*area, "Second", "two"), kStatusOk);
  EXPECT_EQ(area->CurrentPosition(), 1);
  EXPECT_EQ(dir.ReadFile("MSGHDR.BBS").size(), 2u * 187);
  EXPECT_EQ(dir.ReadFile("MSGTXT.BBS").size(), 2u * 256);
  std::vector<std::string> seen;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    area->RewindText();
    seen.push_back(area->FetchRecipient() + "/" + area->NextTextLine(79));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"First/one", "Second/two"}));
  EXPECT_EQ(Describe(Check(dir)), "");
}

TEST(HudsonDamagedTest, ABasePast65535RecordsNeverWraps) {
  TempDir dir;
  testing::WriteBase(dir, {});
  constexpr uint64_t kRecords = 65536 + 2;
  std::filesystem::resize_file(dir / "MSGHDR.BBS", kRecords * 187);
  std::filesystem::resize_file(dir / "MSGIDX.BBS", kRecords * 3);
  std::filesystem::resize_file(dir / "MSGTOIDX.BBS", kRecords * 36);
  auto area = OpenBoard(dir, 1);
  ASSERT_EQ(testing::PostTo(*area, "Far"), kStatusOk);
  EXPECT_EQ(area->CurrentPosition(), static_cast<int32_t>(kRecords));
  EXPECT_EQ(area->IndexRecordCount(), static_cast<int32_t>(kRecords + 1));
  area->SeekFrom(1);
  ASSERT_TRUE(area->SeekSucceeded());
  EXPECT_EQ(area->CurrentPosition(), static_cast<int32_t>(kRecords));
  area->LoadHeader();
  EXPECT_EQ(area->FetchRecipient(), "Far");
  // Its export list entry would not fit in 16 bits: refused before anything is written.
  const std::string before = BaseBytes(dir);
  area->PutMailKind(kMailEcho);
  area->BeginMessage();
  area->PutExportMark(true);
  EXPECT_EQ(area->SaveMessage(), kHudsonExportOutOfRange);
  EXPECT_EQ(BaseBytes(dir), before);
}

TEST(HudsonDamagedTest, HalfAnExportEntryIsWrittenOver) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1}});
  dir.WriteFile("ECHOMAIL.BBS", std::string("\x05\x00\x09", 3));
  auto area = OpenBoard(dir, 1);
  area->PutMailKind(kMailEcho);
  area->BeginMessage();
  area->PutExportMark(true);
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(dir.ReadFile("ECHOMAIL.BBS"), std::string("\x05\x00\x01\x00", 4));
}

// What a writer killed between its appends leaves: the base opens and lists, and the
// next writer cuts the files back to their common count under the lock.
TEST(HudsonDamagedTest, RecordCountsThatDisagreeAreCutBackByTheNextWriter) {
  struct Case {
    const char* what;
    const char* file;
    std::size_t extra;  // whole records beyond the common count
  };
  const Case cases[] = {{"a header more", "MSGHDR.BBS", 187},
                        {"a header and its recipient more", "MSGTOIDX.BBS", 36},
                        {"one index record fewer than headers", "MSGIDX.BBS", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}, {.number = 2}});
    if (c.extra == 0) {
      const std::string idx = dir.ReadFile("MSGIDX.BBS");
      dir.WriteFile("MSGIDX.BBS", idx.substr(0, 3));
    } else {
      if (std::string(c.file) == "MSGTOIDX.BBS" && c.extra == 36) {
        dir.WriteFile("MSGHDR.BBS", dir.ReadFile("MSGHDR.BBS") + std::string(187, '\x33'));
      }
      dir.WriteFile(c.file, dir.ReadFile(c.file) + std::string(c.extra, '\x33'));
    }
    const std::vector<int32_t> listed =
        c.extra == 0 ? std::vector<int32_t>{1} : std::vector<int32_t>{1, 2};
    Status status = 1;
    auto area = OpenBoard(dir, 1, &status);
    ASSERT_EQ(status, kStatusOk);
    EXPECT_EQ(BoardNumbers(*area), listed);
    ASSERT_EQ(testing::PostTo(*area, "X"), kStatusOk);
    EXPECT_EQ(BoardNumbers(*area).back(), 3);
    const std::size_t records = listed.size() + 1;
    EXPECT_EQ(dir.ReadFile("MSGHDR.BBS").size(), records * 187);
    EXPECT_EQ(dir.ReadFile("MSGIDX.BBS").size(), records * 3);
    EXPECT_EQ(dir.ReadFile("MSGTOIDX.BBS").size(), records * 36);
    // Message 2 without its index record is no message: the counters are made the index's.
    EXPECT_EQ(Describe(Check(dir)), "");
    EXPECT_FALSE(area->State().IsLocked);
  }
}

// A header and recipient record without their index record (a save killed before it)
// are no message: a find never lands there, so a reader never rewrites them over the
// message the next writer saves in their place.
TEST(HudsonDamagedTest, AFindPassesOverRecordsWithoutTheirIndexRecord) {
  TempDir dir;
  testing::WriteBase(
      dir,
      {{.number = 1, .to = "Ghost"}, {.number = 2, .to = "Ann"}, {.number = 3, .to = "Ghost"}});
  dir.WriteFile("MSGIDX.BBS", dir.ReadFile("MSGIDX.BBS").substr(0, 6));
  auto reader = OpenBoard(dir, 1);
  std::vector<int32_t> found;
  for (reader->FindAddressedFirst("Ghost", ""); reader->FindAddressedSucceeded();
       reader->FindAddressedNext()) {
    found.push_back(reader->MessageNumber());
  }
  EXPECT_EQ(found, std::vector<int32_t>{1});
  reader->FindAddressedFirst("Ghost", "");
  reader->FindAddressedNext();
  ASSERT_EQ(testing::RunForked([&] {
              auto writer = OpenBoard(dir, 1);
              return testing::PostTo(*writer, "Bob") == kStatusOk ? 0 : 1;
            }),
            0);
  reader->MarkReceived(true);
  reader->RewriteHeader();  // nothing found: nothing written
  auto after = OpenBoard(dir, 1);
  EXPECT_EQ(BoardNumbers(*after), (std::vector<int32_t>{1, 2, 4}));  // HighNumber said 3
  after->FindAddressedFirst("Bob", "");
  ASSERT_TRUE(after->FindAddressedSucceeded());
  EXPECT_EQ(after->CurrentPosition(), 2);
  EXPECT_EQ(Describe(Check(dir)), "");
}

// More than one record over the common count is no interrupted save but damage (an
// index cut short): nothing is cut, the save is refused and `check` names it.
TEST(HudsonDamagedTest, RecordCountsThatDisagreeByMoreThanOneRecordAreNotCut) {
  const std::pair<const char*, std::size_t> cases[] = {{"MSGTOIDX.BBS", 72}, {"MSGIDX.BBS", 0}};
  for (const auto& [file, extra] : cases) {
    SCOPED_TRACE(file);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}, {.number = 2}, {.number = 3}});
    if (extra == 0) {
      dir.WriteFile(file, dir.ReadFile(file).substr(0, 3));  // two index records lost
    } else {
      dir.WriteFile(file, dir.ReadFile(file) + std::string(extra, '\x33'));
    }
    const std::string before = BaseBytes(dir);
    Status status = 1;
    auto area = OpenBoard(dir, 1, &status);
    ASSERT_EQ(status, kStatusOk);
    EXPECT_EQ(testing::PostTo(*area, "X"), kHudsonDamaged);
    EXPECT_FALSE(area->State().IsLocked);
    EXPECT_EQ(BaseBytes(dir), before);
    EXPECT_NE(Describe(Check(dir))
                  .find(std::string(file) == "MSGIDX.BBS"
                            ? "msgidx.bbs: holds 1 records, the headers 3"
                            : "msgtoidx.bbs: holds 5 records, the headers 3"),
              std::string::npos)
        << Describe(Check(dir));
  }
}

// A failure at each write of a save, the export list's included: every one is
// reported, the lock is released, and the base is whole for the next writer, whose
// local message is listed for export nowhere.
TEST(HudsonDamagedTest, AFailureAtEachWriteOfASaveLeavesTheBaseWhole) {
  struct Case {
    int write;  // which write of the save fails
    bool message_kept;
  };
  // Text, header, recipient index, number index, counters, export list.
  const Case cases[] = {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("write " + std::to_string(c.write));
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1, .board = 2}});
    const std::string before = BaseBytes(dir);
    {
      auto area = OpenBoard(dir, 2);
      testing::SyscallFaults faults;
      faults.FailNth(testing::Call::kWrite, c.write, ENOSPC);
      area->PutMailKind(kMailEcho);
      area->BeginMessage();
      area->PutRecipient("Lost");
      area->AppendLine(std::string(600, 'x'));
      area->PutExportMark(true);
      const Status status = area->SaveMessage();
      EXPECT_FALSE(area->State().IsLocked);
      if (c.message_kept) {
        // Stored, so it is a success, and the list that failed is told apart.
        EXPECT_EQ(status, kStatusOk);
        EXPECT_EQ(area->AfterSaveStatus(), kDiskWriteError);
        EXPECT_EQ(area->AfterSaveStep(), "listing it in echomail.bbs for export");
      } else {
        EXPECT_EQ(status, kDiskWriteError);
        EXPECT_EQ(BaseBytes(dir), before);
      }
      EXPECT_EQ(ExportList(dir, "echomail.bbs"), "") << "no entry for a message not stored";
    }
    const int child = testing::RunForked([&] {
      auto other = OpenBoard(dir, 2);
      return testing::PostTo(*other, "Next") == kStatusOk ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    auto area = OpenBoard(dir, 2);
    EXPECT_EQ(BoardNumbers(*area),
              c.message_kept ? (std::vector<int32_t>{1, 2, 3}) : (std::vector<int32_t>{1, 2}));
    // The message stored without its entry is listed by the next writer.
    EXPECT_EQ(ExportList(dir, "echomail.bbs"),
              c.message_kept ? std::string("\x01\x00", 2) : std::string());
    EXPECT_EQ(Describe(Check(dir, 2)), "");
  }
}

// A deletion whose write fails after its index record is half done: readers pass
// the message over but its header and recipient record still say it waits. Its
// counters stay as they were, so the next writer sees them disagree with the index
// and completes the deletion; retried, it counts once.
TEST(HudsonDamagedTest, ADeletionFailedAfterItsIndexRecordIsCompletedByTheNextWriter) {
  for (int write = 1; write <= 3; ++write) {  // index, recipient, header
    SCOPED_TRACE("write " + std::to_string(write));
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1, .to = "Ann"}, {.number = 2, .to = "Bob"}});
    {
      auto area = OpenBoard(dir, 1);
      area->SeekFrom(2);
      testing::SyscallFaults faults;
      faults.FailNth(testing::Call::kWrite, write, EIO);
      area->DeleteMessage();
      EXPECT_NE(area->State().LastError, kStatusOk);
      EXPECT_FALSE(area->State().IsLocked);
    }
    const int child = testing::RunForked([&] {
      auto other = OpenBoard(dir, 1);
      return testing::PostTo(*other, "Next") == kStatusOk ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    auto area = OpenBoard(dir, 1);
    const std::vector<int32_t> kept =
        write == 1 ? std::vector<int32_t>{1, 2, 3} : std::vector<int32_t>{1, 3};
    EXPECT_EQ(BoardNumbers(*area), kept);
    area->FindAddressedFirst("Bob", "");
    EXPECT_EQ(area->FindAddressedSucceeded(), write == 1);
    EXPECT_EQ(area->MessageCount(), static_cast<int32_t>(kept.size()));
    EXPECT_EQ(Describe(Check(dir)), "");
  }
}

TEST(HudsonDamagedTest, TheCheckNamesSharedBlocksTextsPastTheEndAndLongLengthBytes) {
  struct Case {
    const char* what;
    int offset;  // of the byte changed in the second header
    uint8_t value;
    const char* finding;
  };
  const Case cases[] = {
      {"the second text starts in the first", 8, 0,
       "msgtxt.bbs: the texts of records 0 and 1 share block 0\n"},
      {"the first text runs into the second", -(187 - 10), 2,
       "msgtxt.bbs: the texts of records 0 and 1 share block 1\n"},
      {"a text past the end of the file", 10, 4,
       "msgtxt.bbs: message 2 (record 1): text blocks 1 to 4 are not all in the file (2 blocks)\n"},
      {"a subject length past its field", 114, 80,
       "msghdr.bbs: message 2 (record 1): the subject says 80 characters, its field holds 72\n"},
      {"a time length past its field", 27, 6,
       "msghdr.bbs: message 2 (record 1): the time says 6 characters, its field holds 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}, {.number = 2}});
    std::string hdr = dir.ReadFile("MSGHDR.BBS");
    hdr[187 + c.offset] = static_cast<char>(c.value);
    dir.WriteFile("MSGHDR.BBS", hdr);
    EXPECT_EQ(Describe(Check(dir)), c.finding);
  }
}

TEST(HudsonDamagedTest, TheCheckNamesExportEntriesOfMessagesNotMarkedForExport) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .attributes = 0x60}, {.number = 2, .attributes = 0x48}});
  dir.WriteFile("ECHOMAIL.BBS", std::string("\x00\x00\x01\x00", 4));
  EXPECT_EQ(Describe(Check(dir)),
            "echomail.bbs: entry 1 names record 1, whose message is not marked for export\n");
}

// The message built once is saved whole by the retry: its text ends once.
TEST(HudsonDamagedTest, AFailedSaveRetriedStoresTheMessageOnce) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}});
  auto area = OpenBoard(dir, 1);
  area->BeginMessage();
  area->AppendText("no return at the end");
  area->PutRecipient("Again");
  {
    testing::SyscallFaults faults;
    faults.FailNth(testing::Call::kWrite, 1, ENOSPC);
    EXPECT_EQ(area->SaveMessage(), kDiskWriteError);
  }
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(BoardNumbers(*area), (std::vector<int32_t>{1, 2}));
  area->SeekFrom(2);
  area->LoadHeader();
  std::string text;
  area->RewindText();
  for (char c = area->NextTextChar(); !area->TextEnded(); c = area->NextTextChar()) text += c;
  EXPECT_EQ(text, "no return at the end\r");
  EXPECT_EQ(Describe(Check(dir)), "");
}

TEST(HudsonDamagedTest, AFailedCounterReadAtTheLockTakesNoLock) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1}});
  auto area = OpenBoard(dir, 1);
  const std::string before = BaseBytes(dir);
  {
    testing::SyscallFaults faults;
    faults.FailNth(testing::Call::kRead, 1, EIO);
    EXPECT_EQ(testing::PostTo(*area, "X"), kDosAccessDenied);
  }
  EXPECT_FALSE(area->State().IsLocked);
  EXPECT_EQ(BaseBytes(dir), before);
  EXPECT_EQ(testing::RunForked([&] {
              auto other = OpenBoard(dir, 1);
              return testing::PostTo(*other, "Y") == kStatusOk ? 0 : 1;
            }),
            0);
}

// A file far longer than a base reaches is read only as far as that, and said to be.
TEST(HudsonDamagedTest, TheCheckReadsEachFileNoFurtherThanABaseReaches) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .attributes = 0x60}});
  // Every entry names record 0, which waits for export: only the length is a break.
  dir.WriteFile("ECHOMAIL.BBS", std::string(2 * (65536 + 2), '\0'));
  EXPECT_EQ(Describe(Check(dir)),
            "echomail.bbs: holds 65538 entries, more than the base has records: only the first "
            "65536 are checked\n");

  std::filesystem::resize_file(dir / "MSGHDR.BBS", (65536 + 3) * 187);
  const std::vector<CheckFinding> findings = Check(dir);
  const std::string all = Describe(findings);
  EXPECT_NE(all.find("msgidx.bbs: holds 1 records, the headers 65539\n"), std::string::npos);
  EXPECT_NE(all.find("msghdr.bbs: holds 65539 records, more than any base numbers: only the "
                     "first 65536 are checked\n"),
            std::string::npos);
  EXPECT_NE(all.find("(record 65535)"), std::string::npos);
  EXPECT_EQ(all.find("(record 65536)"), std::string::npos);
}

TEST(HudsonDamagedTest, TheCheckNamesEachBreak) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}, {.number = 2, .board = 1}});
  EXPECT_EQ(Describe(Check(dir)), "");
  std::string idx = dir.ReadFile("MSGIDX.BBS");
  idx[3] = 9;  // record 1 says number 9
  dir.WriteFile("MSGIDX.BBS", idx);
  std::string info = dir.ReadFile("MSGINFO.BBS");
  info[6] = 5;  // board 1 counts 5
  dir.WriteFile("MSGINFO.BBS", info);
  std::string hdr = dir.ReadFile("MSGHDR.BBS");
  hdr[187 + 10] = 9;  // nine blocks of text that the file does not hold
  dir.WriteFile("MSGHDR.BBS", hdr);
  const std::vector<CheckFinding> findings = Check(dir);
  ASSERT_EQ(findings.size(), 3u) << Describe(findings);
  EXPECT_EQ(findings[0].file, "msgtxt.bbs");
  EXPECT_EQ(findings[1].file, "msgidx.bbs");
  EXPECT_EQ(findings[2].file, "msginfo.bbs");
  std::vector<CheckFinding> none;
  TempDir empty;
  EXPECT_NE(CheckHudsonArea(BoardLocation(empty.path(), 1), none), kStatusOk);
}

}  // namespace
}  // namespace hnote
