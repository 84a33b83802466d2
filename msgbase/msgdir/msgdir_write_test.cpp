/*
 * Builds and saves messages in a temporary directory, then reads the saved files back and compares
 * their bytes at fixed offsets. A typical test opens an area, calls BeginMessage, then setters and
 * text in almost free order, then SaveMessage, which gives the message its number. Later tests
 * replace entries in the system call table to make opens, writes, closes or links fail, and check
 * that a failed save leaves both directory and numbering as they were. Header offsets are plain
 * numbers here, with the text starting at 190, so a change of layout must be repeated in these
 * tests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_check.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "platform/syscalls.h"
#include "support/file_access.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::FakeHost;
using testing::HeaderBytes;
using testing::HeaderFields;
using testing::OpenMsgDir;
using testing::TempDir;

// The second is even because a DOS time word counts in steps of two: 42 is stored as 21 and comes
// back unchanged.
const DateTime kNow{1996, 10, 7, 8, 15, 42};

// Saves a one-line message to the name; the status of SaveMessage.
Status SaveSimple(MsgDirArea& area, std::string_view to, std::string_view line = "Hi") {
  // BeginMessage has to come first, since it drops whatever was being built and writes a zeroed
  // header. The recipient may follow the text, because header fields have fixed offsets while text
  // goes to the current end.
  area.BeginMessage();
  area.AppendLine(line);
  area.PutRecipient(to);
  return area.SaveMessage();
}

// A notice built the way the notifier builds it, byte for byte.
TEST(MsgDirWriteTest, SavesANoticeWithEveryFieldInPlace) {
  TempDir dir;
  FakeHost clock;
  clock.now = kNow;
  // The fixed clock must be in place before SaveMessage, which stamps the current time into the
  // header.
  ScopedHost scoped_clock(clock);
  // Starts as a failure, so the assertion below also catches an OpenMsgDir that stores no status.
  Status open = 1;
  auto area = OpenMsgDir(dir, &open);
  ASSERT_EQ(open, kStatusOk);
  area->BeginMessage();
  area->AppendLine("We lost you.");
  area->AppendKludge("\x01PID: Hangnote 1.0");
  // An empty line adds just its CR, which is why the expected text ends in two of them before the
  // NUL.
  area->AppendLine("");
  area->PutSender("The Sysop");
  area->PutRecipient("John Doe");
  area->PutTopic("\"Carrier Lost on Sun 06 Oct 96 at 23:22:10\"");
  area->MarkPrivate(true);
  area->PutDateText("10-07-96");
  area->PutTimeText("08:15:42");
  area->MarkLocal(true);
  // Together with the local mark this makes SaveMessage set the sent bit. Both are looked at
  // during the save, so their order here does not matter.
  area->PutExportMark(false);
  // All-zero addresses add no control lines: there is no point to carry, and the other address has
  // no zone yet.
  area->PutOrigAddress(FidoAddress{});
  area->PutDestAddress(FidoAddress{});
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 1);

  HeaderFields h;
  h.from = "The Sysop";
  h.to = "John Doe";
  h.subject = "\"Carrier Lost on Sun 06 Oct 96 at 23:22:10\"";
  h.date_stamp = "07 Oct 96  08:15:42";
  // DOS years count from 1980, so 1996 gives 16. The time word carries no seconds, although the
  // text stamp above keeps its 42.
  h.written = (16u * 512 + 10 * 32 + 7) << 16 | (8 * 2048 + 15 * 32);
  h.processed = PackDosDateTime(kNow);
  // Not to be exported: sent, as tossers read it.
  h.attributes = kMsgPrivate | kMsgLocal | kMsgSent;
  const std::string expected =
      HeaderBytes(h) + "We lost you.\r\x01PID: Hangnote 1.0\r\r" + std::string(1, '\0');
  EXPECT_EQ(dir.List(), std::vector<std::string>{"1.msg"});
  const std::string saved = dir.ReadFile("1.msg");
  // The sizes must agree before the loop, which indexes the saved bytes by the expected length.
  ASSERT_EQ(saved.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(saved[i], expected[i]) << "offset " << i;
  }
  // The date word first, then the time word, as every other program reads them:
  // 10-07-96 is 0x2147, 08:15 0x41E0, and 08:15:42 (saved "now") 0x41F5.
  EXPECT_EQ(saved.substr(176, 8), "\x47\x21\xE0\x41\x47\x21\xF5\x41");
}

TEST(MsgDirWriteTest, FieldsAreCutAndTimesKeepTheirSeconds) {
  TempDir dir;
  auto area = OpenMsgDir(dir);
  area->BeginMessage();
  area->AppendLine("Hello");
  // Both texts are longer than their fields: 40 characters are cut to 35 and 80 to 71, leaving
  // room for the NUL in fields of 36 and 72 bytes.
  area->PutSender(std::string(40, 's'));
  area->PutTopic(std::string(80, 't'));
  area->PutTimeText("14:05:37");
  area->PutParentRef(0x12345);  // only the low 16 bits fit
  area->PutCharge(7);
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  const std::string m = dir.ReadFile("1.msg");
  // 190 bytes of header, 5 of "Hello", the CR of the line and the NUL added by the save make 197.
  ASSERT_EQ(m.size(), 197u);
  EXPECT_EQ(m.substr(0, 36), std::string(35, 's') + '\0');
  EXPECT_EQ(m.substr(72, 72), std::string(71, 't') + '\0');
  // The date stamp starts at 144 and its date part takes 11 characters, so the time stands at 155.
  // ":00" is appended to the given time and the result cut to 8 characters, so "14:05:37:00" loses
  // its tail while "14:05" below becomes "14:05:00".
  EXPECT_EQ(m.substr(155, 9), std::string("14:05:37\0", 9));
  EXPECT_EQ(m.substr(184, 2), "\x45\x23");
  EXPECT_EQ(m.substr(170, 2), std::string("\x07\0", 2));
  EXPECT_EQ(m.substr(190), std::string("Hello\r\0", 7));

  area->BeginMessage();
  area->PutTimeText("14:05");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(dir.ReadFile("2.msg").substr(155, 9), std::string("14:05:00\0", 9));
}

// A mark reads one header byte, changes one bit and writes the byte back. Bits above 0xFF go to
// the second byte: 0x0800 becomes mask 0x08 at offset 187.
TEST(MsgDirWriteTest, EachMarkSetsAndClearsOnlyItsBit) {
  struct Bit {
    void (MsgDirArea::*mark)(bool);
    bool (MsgDirArea::*has)();
    uint16_t value;
  };
  const Bit bits[] = {
      {&MsgDirArea::MarkPrivate, &MsgDirArea::HasPrivate, 0x0001},
      {&MsgDirArea::MarkCrash, &MsgDirArea::HasCrash, 0x0002},
      {&MsgDirArea::MarkReceived, &MsgDirArea::HasReceived, 0x0004},
      {&MsgDirArea::MarkSent, &MsgDirArea::HasSent, 0x0008},
      {&MsgDirArea::MarkFileAttach, &MsgDirArea::HasFileAttach, 0x0010},
      {&MsgDirArea::MarkKillSent, &MsgDirArea::HasKillSent, 0x0080},
      {&MsgDirArea::MarkLocal, &MsgDirArea::HasLocal, 0x0100},
      {&MsgDirArea::MarkFileRequest, &MsgDirArea::HasFileRequest, 0x0800},
      {&MsgDirArea::MarkReceiptRequest, &MsgDirArea::HasReceiptRequest, 0x1000},
      {&MsgDirArea::MarkIsReceipt, &MsgDirArea::HasIsReceipt, 0x2000},
      {&MsgDirArea::MarkAuditRequest, &MsgDirArea::HasAuditRequest, 0x4000},
  };
  TempDir dir;
  // Bits this base never touches must survive every Mark.
  HeaderFields h;
  // The marks in the table add up to 0x799F; 0x8660 is exactly the rest of the 16 bits, so every
  // bit of the word is watched.
  h.attributes = 0x8660;
  testing::WriteMessageFile(dir, "1.msg", h, "");
  auto area = OpenMsgDir(dir);
  for (const Bit& b : bits) {
    area->SeekFrom(1);
    area->LoadHeader();
    (area.get()->*b.mark)(true);
    area->LoadHeader();  // closes the file: the change reaches the disk
    const std::string m = dir.ReadFile("1.msg");
    EXPECT_EQ(LoadLe16(reinterpret_cast<const uint8_t*>(m.data() + 186)), 0x8660 | b.value);
    for (const Bit& other : bits) {
      EXPECT_EQ((area.get()->*other.has)(), &other == &b) << std::hex << b.value;
    }
    (area.get()->*b.mark)(false);
  }
  // The last clearing is still pending after the loop, and loading again writes it out. Earlier
  // clearings are proved by the next round, whose comparison would show a bit left behind.
  area->LoadHeader();
  const std::string m = dir.ReadFile("1.msg");
  EXPECT_EQ(LoadLe16(reinterpret_cast<const uint8_t*>(m.data() + 186)), 0x8660);
}

struct NumberingCase {
  const char* name;
  std::vector<std::string> files;
  std::string saved_as;
  // What a newly opened area counts, the saved message included; files that are not messages do
  // not count.
  int32_t count_after_rescan;
};

TEST(MsgDirWriteTest, NumbersFollowTheHighestMessageFileInAnyCase) {
  // A name counts by its value: $10 is hexadecimal 16, so the next message is 17. 65537 would turn
  // into 1 if it were cut to 16 bits, and 32000 lies just past the last usable number, 31999.
  const NumberingCase cases[] = {
      {"empty", {}, "1.msg", 1},
      {"gaps", {"1.MSG", "2.MSG", "7.MSG"}, "8.msg", 4},
      {"mixed case", {"1.msg", "2.MSG", "3.Msg"}, "4.msg", 4},
      {"not messages", {"0.MSG", "32000.MSG", "65537.MSG", "X.MSG", "5.txt", "6"}, "1.msg", 1},
      {"hexadecimal name", {"$10.msg"}, "17.msg", 2},
      {"next to the last number", {"31998.MSG"}, "31999.msg", 2},
  };
  for (const NumberingCase& c : cases) {
    TempDir dir;
    for (const std::string& f : c.files) dir.WriteFile(f, HeaderBytes({}) + '\0');
    auto area = OpenMsgDir(dir);
    ASSERT_EQ(SaveSimple(*area, "x"), kStatusOk) << c.name;
    EXPECT_TRUE(dir.Exists(c.saved_as)) << c.name;
    EXPECT_EQ(dir.List().size(), c.files.size() + 1) << c.name << ": no temporary file left";
    // Opens the directory a second time, so the count comes from a new scan and not from what the
    // saving area remembers.
    EXPECT_EQ(OpenMsgDir(dir)->MessageCount(), c.count_after_rescan) << c.name;
  }
}

// The bitmap is not refreshed before each save, so another program's new file is
// noticed only when it holds the chosen number; it is never overwritten or twinned.
TEST(MsgDirWriteTest, AFileMadeAfterOpeningIsNeitherReplacedNorTwinned) {
  TempDir dir;
  dir.WriteFile("1.msg", HeaderBytes({}) + '\0');
  auto area = OpenMsgDir(dir);
  dir.WriteFile("2.MSG", "theirs");
  dir.WriteFile("5.MSG", "theirs too");
  // The area still believes 1 is the highest, so it tries 2 and finds it taken, though the name
  // differs in case. The rescan then finds 5, and max(3, 6) gives 6; the gap at 3 and 4 stays
  // empty.
  ASSERT_EQ(SaveSimple(*area, "x"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 6);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"1.msg", "2.MSG", "5.MSG", "6.msg"}));
  EXPECT_EQ(dir.ReadFile("2.MSG"), "theirs");
}

TEST(MsgDirWriteTest, ControlLinesOnlyInNetMail) {
  struct Case {
    uint16_t kind;
    bool dest_first;
    std::string text;
  };
  // The address given first adds nothing, as the other zone is still 0 and its own point is 0; the
  // second adds its point line and then INTL, destination before origin. The literal is split
  // before FMPT because F is a hexadecimal digit and would be read as part of the \x01 escape.
  const Case cases[] = {
      {2, false, "Body\r\x01TOPT 5\r\x01INTL 2:250/102 1:105/42\r"},
      {2, true,
       "Body\r\x01"
       "FMPT 3\r\x01INTL 2:250/102 1:105/42\r"},
      {0, false, "Body"},
      {1, false, "Body"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto area = OpenMsgDir(dir);
    // The kind must be set before the addresses, because the control lines are written at the
    // moment an address is put.
    area->PutMailKind(c.kind);
    area->BeginMessage();
    area->AppendText("Body");  // no CR: the control line must start its own line
    if (c.dest_first) {
      area->PutDestAddress({2, 250, 102, 0});
      area->PutOrigAddress({1, 105, 42, 3});
    } else {
      area->PutOrigAddress({1, 105, 42, 0});
      area->PutDestAddress({2, 250, 102, 5});
    }
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    const std::string m = dir.ReadFile("1.msg");
    EXPECT_EQ(m.substr(190), c.text + '\0') << c.kind;
    // Nets and nodes go into the header whatever the kind of mail.
    const auto* p = reinterpret_cast<const uint8_t*>(m.data());
    EXPECT_EQ(LoadLe16(p + 174), 250);
    EXPECT_EQ(LoadLe16(p + 166), 102);
    EXPECT_EQ(LoadLe16(p + 172), 105);
    EXPECT_EQ(LoadLe16(p + 168), 42);
  }
}

TEST(MsgDirWriteTest, AMessageBegunAndNotSavedLeavesNothing) {
  TempDir dir;
  dir.WriteFile("1.msg", HeaderBytes({}) + '\0');
  {
    auto area = OpenMsgDir(dir);
    area->BeginMessage();
    area->AppendLine(std::string(9000, 'x'));  // large enough to reach the disk
    area->BeginMessage();                      // abandons the first
    area->AppendLine(std::string(9000, 'y'));
    // A message being built has no name at all.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"1.msg"});
    area->SeekFrom(1);
    area->LoadHeader();  // abandons the second
    EXPECT_EQ(dir.List(), std::vector<std::string>{"1.msg"});
    area->BeginMessage();
    area->AppendLine("third");
  }
  // The third message was still being built when the area was destroyed, so this covers the
  // clean-up by the destructor.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"1.msg"});
}

// The area's own directory is made, never a missing one above it.
TEST(MsgDirWriteTest, AreasAreCreatedAndOpenedByDirectory) {
  TempDir dir;
  auto area = std::make_unique<MsgDirArea>();
  area->AssignLocation(dir / "a/b/c");
  // Only the last directory, c, may be made. With a/b missing the call fails, names the parent it
  // looked for and leaves nothing half made.
  EXPECT_EQ(area->CreateArea(0, 0), 1);
  EXPECT_EQ(SystemFailureText(), "find " + (dir / "a/b/") + ": no such directory");
  EXPECT_FALSE(dir.Exists("a"));
  dir.MakeDirectory("a");
  dir.MakeDirectory("a/b");
  EXPECT_FALSE(area->AreaExists());
  EXPECT_EQ(area->OpenArea(), kMsgDirNoArea);
  EXPECT_EQ(area->CreateArea(0, 0), kStatusOk);
  EXPECT_TRUE(area->AreaExists());
  EXPECT_EQ(area->OpenArea(), kStatusOk);
  EXPECT_EQ(area->CloseArea(), kStatusOk);
}

TEST(MsgDirWriteTest, TheLocationGetsItsSeparator) {
  // The separator follows the style of the path: a slash after slashes, otherwise a backslash. An
  // empty location stays empty, and 110 characters is the longest that is kept, not counting the
  // added separator.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\MAIL\\NET", "C:\\MAIL\\NET\\"},
      {"C:\\MAIL\\NET\\", "C:\\MAIL\\NET\\"},
      {"/srv/bbs/net", "/srv/bbs/net/"},
      {"", ""},
      {std::string(110, 'a'), std::string(110, 'a') + "\\"},
  };
  for (const auto& [location, path] : cases) {
    MsgDirArea area;
    area.AssignLocation(location);
    EXPECT_EQ(area.State().AreaPath.str(), path);
    EXPECT_FALSE(area.State().LocationTooLong);
  }
}

// Kept to 110 characters, a longer location would name another directory.
TEST(MsgDirWriteTest, ALocationTooLongToKeepIsRefused) {
  TempDir dir;
  std::string cut = dir.path() + "/";
  // The temporary path has to be shorter than 110 characters, or this unsigned subtraction wraps
  // round.
  cut += std::string(110 - cut.size(), 'd');
  ASSERT_EQ(cut.size(), 110u);
  const std::string full = cut + "x";
  // Both directories exist, the full name and the one it would be cut to. A refusal therefore
  // cannot come from a missing directory, and a file written through a cut path would show up in
  // the lists below.
  dir.MakeDirectory(cut.substr(dir.path().size() + 1));
  dir.MakeDirectory(full.substr(dir.path().size() + 1));
  MsgDirArea area;
  area.AssignLocation(full);
  EXPECT_EQ(area.OpenArea(), kDosPathNotFound);
  EXPECT_FALSE(area.AreaExists());
  EXPECT_EQ(area.CreateArea(0, 0), kDosPathNotFound);
  EXPECT_NE(SaveSimple(area, "x"), kStatusOk);
  area.StoreLastRead(0, 5);
  EXPECT_EQ(dir.List(cut.substr(dir.path().size() + 1)), std::vector<std::string>{});
  EXPECT_EQ(dir.List(full.substr(dir.path().size() + 1)), std::vector<std::string>{});
}

// Every write(2) fails as on a full disk.
long FailingWrite(int, const void*, unsigned long) {
  errno = ENOSPC;
  return -1;
}

// Opens of existing files are refused; creating new ones still works.
int RefuseReopen(const char* path, int flags, unsigned mode) {
  if ((flags & O_CREAT) == 0) {
    errno = EACCES;
    return -1;
  }
  return RealSyscalls().open(path, flags, mode);
}

// Really closes the descriptor before reporting failure, so the test leaks none. By then the
// message already has its number, and SaveMessage has to erase the named file again.
int FailingClose(int fd) {
  RealSyscalls().close(fd);
  errno = EIO;
  return -1;
}

int FailingLink(int, const char*, int, const char*, int) {
  errno = EIO;
  return -1;
}

// A save that did not store its message must say so, use no number and leave no
// file behind.
TEST(MsgDirWriteTest, AFailedSaveReportsItAndLeavesNothing) {
  // Faults while building are lifted before SaveMessage, faults while saving start just before it.
  // A status of 0 in a case means that any failure will do.
  struct Case {
    const char* name;
    void (*fault_while_building)(SyscallTable&);
    void (*fault_while_saving)(SyscallTable&);
    std::string text;
    Status status;
  };
  // 9000 bytes outgrow the file's buffer, so a write fails during building. A single "x" stays in
  // the buffer until SaveMessage flushes it, which happens before the file gets a name.
  const Case cases[] = {
      {"temporary file cannot be opened", [](SyscallTable& t) { t.open = RefuseReopen; }, nullptr,
       "x", kMsgDirCannotCreate},
      {"write-out fails while building", [](SyscallTable& t) { t.write = FailingWrite; }, nullptr,
       std::string(9000, 'x'), kDiskWriteError},
      {"write-out fails on close", nullptr, [](SyscallTable& t) { t.write = FailingWrite; }, "x",
       kDiskWriteError},
      {"close fails", nullptr, [](SyscallTable& t) { t.close = FailingClose; }, "x", 0},
      {"link fails", nullptr, [](SyscallTable& t) { t.linkat = FailingLink; }, "x", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.WriteFile("3.msg", HeaderBytes({}) + '\0');
    auto area = OpenMsgDir(dir);
    Status status = 0;
    {
      ScopedSyscalls restore;
      if (c.fault_while_building != nullptr) c.fault_while_building(Syscalls());
      area->BeginMessage();
      area->AppendLine(c.text);
      area->PutRecipient("x");
      // The system works again from here, so the save can fail only because the earlier failure
      // was remembered.
      if (c.fault_while_building != nullptr) Syscalls() = RealSyscalls();
      if (c.fault_while_saving != nullptr) c.fault_while_saving(Syscalls());
      status = area->SaveMessage();
    }
    if (c.status != 0) {
      EXPECT_EQ(status, c.status) << c.name;
    } else {
      EXPECT_NE(status, kStatusOk) << c.name;
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"3.msg"}) << c.name;
    EXPECT_EQ(area->HighestNumber(), 3) << c.name;
    EXPECT_EQ(area->MessageCount(), 1) << c.name;
    // The area is still usable, and whole.
    ASSERT_EQ(SaveSimple(*area, "y"), kStatusOk) << c.name;
    EXPECT_EQ(area->MessageNumber(), 4) << c.name;
    std::vector<CheckFinding> findings;
    EXPECT_EQ(CheckMsgDirArea(testing::AreaLocation(dir), findings), kStatusOk);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(findings.empty()) << c.name << ": " << findings.front().file << ": "
                                  << findings.front().problem;
  }
}

// Every system call a save makes fails in turn: the save either reports the failure
// and leaves nothing, or stores the whole message; the area stays whole either way.
TEST(MsgDirWriteTest, AnyFailingCallOfASaveIsReportedOrHarmless) {
  const testing::Call calls[] = {testing::Call::kOpen,   testing::Call::kWrite,
                                 testing::Call::kLseek,  testing::Call::kClose,
                                 testing::Call::kStat,   testing::Call::kFstat,
                                 testing::Call::kLinkat, testing::Call::kListDirectory};
  const std::string text(9000, 'x');  // written out in three pieces
  for (const testing::Call call : calls) {
    // Has no upper bound: each round fails a later call, until nth is past the number of calls
    // made and the round runs without a fault.
    for (int nth = 1;; ++nth) {
      const std::string which =
          "call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth);
      TempDir dir;
      testing::WriteMessageFile(dir, "3.msg", {}, "x");
      Status status = 0;
      bool hit = false;
      {
        testing::SyscallFaults faults;
        faults.FailNth(call, nth, call == testing::Call::kWrite ? ENOSPC : EIO);
        // Opening happens under the fault too, and its status is not checked: if the scan failed,
        // SaveMessage scans again before it chooses a number.
        auto area = OpenMsgDir(dir);
        area->BeginMessage();
        area->AppendLine(text);
        area->PutRecipient("x");
        status = area->SaveMessage();
        // Counted before the area is destroyed, so calls made by its destructor do not prolong the
        // loop.
        hit = faults.Count(call) >= nth;
      }
      const std::vector<std::string> files = dir.List();
      if (status == kStatusOk) {
        ASSERT_EQ(files, (std::vector<std::string>{"3.msg", "4.msg"})) << which;
        EXPECT_EQ(dir.ReadFile("4.msg").substr(190), text + "\r" + std::string(1, '\0')) << which;
      } else {
        EXPECT_EQ(files, std::vector<std::string>{"3.msg"}) << which;
      }
      std::vector<CheckFinding> findings;
      EXPECT_EQ(CheckMsgDirArea(testing::AreaLocation(dir), findings), kStatusOk) << which;
      EXPECT_TRUE(findings.empty()) << which << ": " << findings.front().problem;
      if (!hit) break;
    }
  }
}

TEST(MsgDirWriteTest, ASaveWithoutAMessageBeingBuiltStoresNothing) {
  TempDir dir;
  auto missing = std::make_unique<MsgDirArea>();
  missing->AssignLocation(dir / "gone");
  missing->BeginMessage();
  EXPECT_EQ(missing->State().LoadStatus, kMsgDirNoTempName);
  // The save repeats the reason BeginMessage recorded; kFileNotOpen is the answer only when no
  // such reason exists, as in the two cases below.
  EXPECT_EQ(missing->SaveMessage(), kMsgDirNoTempName);
  EXPECT_EQ(missing->HighestNumber(), 0);

  auto area = OpenMsgDir(dir);
  EXPECT_EQ(area->SaveMessage(), kFileNotOpen) << "never begun";
  ASSERT_EQ(SaveSimple(*area, "x"), kStatusOk);
  EXPECT_EQ(area->SaveMessage(), kFileNotOpen) << "already saved";
  EXPECT_EQ(dir.List(), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(area->MessageCount(), 1);
}

}  // namespace
}  // namespace hnote
