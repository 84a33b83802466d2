// The *.MSG base shared with other processes and other programs: readers racing
// deleters, read-only files and mounts, files that cannot be erased, many writers at
// once, writers killed while they build a message, and whatever stands at the next
// number. Everything that involves another process runs in forked ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_check.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "platform/syscalls.h"
#include "testing/forked_child.h"

namespace hnote {
namespace {

using testing::ChildOutcome;
using testing::ChildReport;
using testing::ForkedChild;
using testing::HeaderFields;
using testing::OpenMsgDir;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteMessageFile;

std::string Recipient(int n) { return "To " + std::to_string(n); }
std::string Text(int n) { return "Text of " + std::to_string(n); }

// Messages 1..count, each addressed and worded after its number.
void WriteNumbered(const TempDir& dir, int count, const std::string& sub = "") {
  for (int n = 1; n <= count; ++n) {
    HeaderFields h;
    h.to = Recipient(n);
    WriteMessageFile(dir, (sub.empty() ? "" : sub + "/") + std::to_string(n) + ".msg", h,
                     Text(n) + "\r");
  }
}

std::unique_ptr<MsgDirArea> OpenAt(const std::string& location) {
  return testing::OpenAreaAt<MsgDirArea>(location);
}

// In a child: the loaded message is message n, read whole.
void CheckLoaded(MsgDirArea& area, int n, ChildReport& report) {
  const std::string which = " (message " + std::to_string(n) + ")";
  report.Check(area.HeaderStatus() == kStatusOk,
               "header status " + std::to_string(area.HeaderStatus()) + which);
  report.Check(area.FetchRecipient() == Recipient(n), "recipient " + area.FetchRecipient() + which);
  report.Check(area.NextTextLine(79) == Text(n), "text" + which);
}

// The findings of the area's check, "file: problem" each.
std::vector<std::string> CheckFindings(const TempDir& dir) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckMsgDirArea(testing::AreaLocation(dir), findings), kStatusOk);
  std::vector<std::string> lines;
  for (const CheckFinding& f : findings) lines.push_back(f.file + ": " + f.problem);
  return lines;
}

void Expect(const ChildOutcome& outcome, const std::string& name) {
  if (outcome.skipped()) {
    std::printf("[ SKIPPED  ] %s: %s", name.c_str(), outcome.report.c_str());
    return;
  }
  EXPECT_EQ(outcome.exit_code, 0) << name;
  EXPECT_EQ(outcome.report, "") << name;
}

// Readers walk the area again and again while other processes delete its messages:
// a reader may find a message gone, but never makes its file again, and never shows
// a message it could not read as an empty one.
TEST(MsgDirSharingTest, ReadersRacingDeletersNeverMakeAMessageAgain) {
  TempDir dir;
  constexpr int kCount = 1500;
  WriteNumbered(dir, kCount);
  const std::string location = testing::AreaLocation(dir);
  std::vector<std::unique_ptr<ForkedChild>> children;
  for (int r = 0; r < 3; ++r) {
    children.push_back(std::make_unique<ForkedChild>([&](ChildReport& report) {
      for (int round = 0; round < 100000; ++round) {
        auto area = OpenAt(location);
        if (area->MessageCount() == 0) return;
        for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
          area->LoadHeader();
          const int n = area->MessageNumber();
          if (area->HeaderStatus() == kStatusOk) {
            CheckLoaded(*area, n, report);
          } else {
            report.Check(area->HeaderStatus() == kDosFileNotFound,
                         "status " + std::to_string(area->HeaderStatus()));
            report.Check(area->HasDeleted() && area->FetchRecipient().empty(), "a gone message");
          }
        }
      }
      report.Check(false, "the area never emptied");
    }));
  }
  for (int d = 0; d < 2; ++d) {
    children.push_back(std::make_unique<ForkedChild>([&, d](ChildReport& report) {
      std::vector<int> mine;
      for (int n = 1 + d; n <= kCount; n += 2) mine.push_back(n);
      std::shuffle(mine.begin(), mine.end(), std::mt19937(d));
      for (int n : mine) {
        report.Check(::unlink((dir / (std::to_string(n) + ".msg")).c_str()) == 0, "unlink");
        sched_yield();
      }
    }));
  }
  for (auto& child : children) Expect(child->Wait(), "child");
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
  EXPECT_EQ(CheckFindings(dir), std::vector<std::string>{});
}

// A header that cannot be read gives a status, never an empty message.
TEST(MsgDirSharingTest, UnreadableMessagesGiveAStatusNeverAnEmptyMessage) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  WriteNumbered(dir, 6);
  auto prepared = OpenMsgDir(dir);  // the scan sees all six
  ASSERT_EQ(::chmod((dir / "1.msg").c_str(), 0), 0);
  ASSERT_EQ(::unlink((dir / "2.msg").c_str()), 0);
  dir.WriteFile("3.msg", "");
  dir.WriteFile("4.msg", std::string(100, 'x'));
  ASSERT_EQ(::unlink((dir / "5.msg").c_str()), 0);
  dir.MakeDirectory("5.msg");
  Expect(RunInChild([&](ChildReport& report) {
           testing::BecomeUnprivileged(report);
           const struct {
             int number;
             Status status;
             bool deleted;
           } cases[] = {
               {1, kDosAccessDenied, false},  // no permission to read it
               {2, kDosFileNotFound, true},   // gone since the scan
               {3, kDiskReadError, false},    // empty
               {4, kDiskReadError, false},    // shorter than a header
               {5, kDosAccessDenied, false},  // a directory now
               {6, kStatusOk, false},
           };
           for (const auto& c : cases) {
             const std::string which = "message " + std::to_string(c.number);
             prepared->SetPosition(c.number);
             prepared->LoadHeader();
             report.Check(prepared->HeaderStatus() == c.status,
                          which + ": status " + std::to_string(prepared->HeaderStatus()));
             report.Check(prepared->HasDeleted() == c.deleted, which + ": deleted");
             if (c.number <= 2 || c.number == 5) {
               report.Check(prepared->FetchRecipient().empty() && prepared->NextTextChar() == '\0',
                            which + ": nothing of another message");
             }
           }
         }),
         "unreadable");
  EXPECT_FALSE(dir.Exists("2.msg")) << "never made again";
}

// The restrictions other programs and sysops put on an area. Reading works under each;
// a change that cannot be made is not made, and says so.
TEST(MsgDirSharingTest, ReadOnlyAreasAreReadAndRefuseChangesVisibly) {
  struct Case {
    const char* name;
    // Run in the child before the area is opened; may skip.
    void (*impose)(const TempDir&, ChildReport&);
    bool without_permissions;  // files 0444 and the directory 0555
    Status update_status;      // of a Mark on a loaded message
    bool saves;                // whether a new message can still be saved
  };
  const Case cases[] = {
      {"no write permission",
       [](const TempDir&, ChildReport& report) { testing::BecomeUnprivileged(report); }, true,
       kDosAccessDenied, false},
      {"a read-only mount",
       [](const TempDir& dir, ChildReport& report) {
         if (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             ::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                     nullptr) != 0) {
           report.Skip(std::string("no private read-only mount: ") + std::strerror(errno));
         }
       },
       false, kDiskWriteProtected, false},
      {"immutable files",
       [](const TempDir& dir, ChildReport& report) {
         for (const std::string& name : dir.List("area")) {
           const int fd = ::open((dir / ("area/" + name)).c_str(), O_RDONLY);
           int flags = 0;
           if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) report.Skip("no file flags");
           flags |= FS_IMMUTABLE_FL;
           if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
             report.Skip("cannot make files immutable");
           ::close(fd);
         }
       },
       false, kDosAccessDenied, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteNumbered(dir, 3, "area");
    const std::vector<std::string> files = dir.List("area");
    std::map<std::string, std::string> before;
    for (const std::string& f : files) before[f] = dir.ReadFile("area/" + f);
    if (c.without_permissions) {
      for (const std::string& f : files) ASSERT_EQ(::chmod((dir / ("area/" + f)).c_str(), 0444), 0);
      ASSERT_EQ(::chmod((dir / "area").c_str(), 0555), 0);
    }
    const ChildOutcome outcome = RunInChild([&](ChildReport& report) {
      c.impose(dir, report);
      auto area = OpenAt(dir / "area");
      report.Check(area->MessageCount() == 3, "count");
      for (int n = 1; n <= 3; ++n) {
        area->SeekFrom(n);
        area->LoadHeader();
        CheckLoaded(*area, n, report);
      }
      area->SeekFrom(2);
      area->LoadHeader();
      area->MarkReceived(true);
      area->RewriteHeader();
      report.Check(!area->HasReceived(), "a refused change is not shown as made");
      report.Check(area->UpdateStatus() == c.update_status,
                   "update status " + std::to_string(area->UpdateStatus()));
      area->LoadHeader();
      report.Check(!area->HasReceived() && area->UpdateStatus() == kStatusOk, "reloaded");

      area->DeleteMessage();
      report.Check(!area->HasDeleted(), "a message whose file stays is not deleted");
      report.Check(area->MessageCount() == 3, "still three");
      area->SeekFrom(2);
      report.Check(area->MessageNumber() == 2, "still found");

      area->BeginMessage();
      area->AppendLine("new");
      const Status saved = area->SaveMessage();
      report.Check((saved == kStatusOk) == c.saves, "save status " + std::to_string(saved));
    });
    // Whatever was done, the files are as they were (and removable again).
    for (const std::string& f : files) {
      const int fd = ::open((dir / ("area/" + f)).c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(dir.ReadFile("area/" + f), before[f]) << c.name << ": " << f;
    }
    std::vector<std::string> expected = files;
    if (c.saves && !outcome.skipped()) expected.push_back("4.msg");
    EXPECT_EQ(dir.List("area"), expected) << c.name;
    Expect(outcome, c.name);
  }
}

// Eight processes post into one directory at once, each through one area object whose
// picture of the directory grows old: no save fails and every message is there once.
TEST(MsgDirSharingTest, EightWritersAtOnceLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kSaves = 250;
  TempDir dir;
  const std::string location = testing::AreaLocation(dir);
  {
    std::vector<std::unique_ptr<ForkedChild>> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.push_back(std::make_unique<ForkedChild>([&, w](ChildReport& report) {
        auto area = OpenAt(location);
        int failed = 0;
        for (int i = 0; i < kSaves; ++i) {
          area->BeginMessage();
          area->AppendLine("writer " + std::to_string(w) + " message " + std::to_string(i));
          area->PutRecipient("W" + std::to_string(w));
          const Status status = area->SaveMessage();
          if (status != kStatusOk && failed++ < 3) {
            report.Check(false, "save failed with status " + std::to_string(status));
          }
        }
        report.Check(failed == 0, std::to_string(failed) + " saves failed");
      }));
    }
    for (auto& writer : writers) Expect(writer->Wait(), "writer");
  }
  const std::vector<std::string> names = dir.List();
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kSaves));
  auto area = OpenMsgDir(dir);
  EXPECT_EQ(area->MessageCount(), kWriters * kSaves);
  std::set<std::string> texts;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    ASSERT_EQ(area->HeaderStatus(), kStatusOk) << area->MessageNumber();
    const std::string text = area->NextTextLine(79);
    EXPECT_EQ(area->FetchRecipient(), "W" + text.substr(7, text.find(' ', 7) - 7)) << text;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kWriters * kSaves)) << "each saved once";
  EXPECT_EQ(CheckFindings(dir), std::vector<std::string>{});
}

int OpenWithoutTmpfile(const char* path, int flags, unsigned mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return RealSyscalls().open(path, flags, mode);
}

// A writer stopped while it builds a message: in an unnamed file nothing is left;
// where the file system has none, its named temporary file is (the check names it).
TEST(MsgDirSharingTest, AWriterKilledWhileBuildingLeavesNoFile) {
  for (const bool unnamed : {true, false}) {
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
      const std::string name = std::string(unnamed ? "" : "named, ") + strsignal(signal);
      TempDir dir;
      WriteNumbered(dir, 1);
      testing::HeldChild writer([&] {
        if (!unnamed) Syscalls().open = OpenWithoutTmpfile;
        // Left open: the child is stopped in the middle of the message.
        MsgDirArea* area = OpenMsgDir(dir).release();
        area->BeginMessage();
        area->AppendLine(std::string(20000, 'x'));  // much of it on the disk already
        area->PutRecipient("Sysop");
        return true;
      });
      ASSERT_TRUE(writer.held()) << name;
      ASSERT_EQ(::kill(writer.pid(), signal), 0);
      EXPECT_EQ(writer.Release(), 128 + signal) << name;
      std::vector<std::string> left = dir.List();
      // The temporary name is 8 hexadecimal digits, which may sort before "1.msg".
      const auto saved = std::find(left.begin(), left.end(), "1.msg");
      ASSERT_NE(saved, left.end()) << name;
      left.erase(saved);
      if (unnamed) {
        EXPECT_EQ(left, std::vector<std::string>{}) << name;
        EXPECT_EQ(CheckFindings(dir), std::vector<std::string>{}) << name;
      } else {
        ASSERT_EQ(left.size(), 1u) << name;
        EXPECT_EQ(CheckFindings(dir),
                  std::vector<std::string>{left[0] +
                                           ": a temporary file left by a writer that was stopped"})
            << name;
      }
    }
  }
}

// Without unnamed files a message is built under a temporary name and renamed to its
// number; the name never outlives the save, whatever happens to it.
TEST(MsgDirSharingTest, WithoutUnnamedFilesATemporaryNameIsUsedAndNeverLeft) {
  TempDir dir;
  WriteNumbered(dir, 1);
  ScopedSyscalls restore;
  Syscalls().open = OpenWithoutTmpfile;
  auto area = OpenMsgDir(dir);
  area->BeginMessage();
  area->AppendLine("abandoned");
  ASSERT_EQ(dir.List().size(), 2u) << "the temporary file";
  area->BeginMessage();  // abandons the first
  area->AppendLine("second");
  ASSERT_EQ(dir.List().size(), 2u);
  dir.WriteFile("2.msg", "another program's");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 3);
  area->BeginMessage();
  area->AppendLine("third");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(dir.ReadFile("3.msg").substr(190), std::string("second\r\0", 8));
  EXPECT_EQ(dir.ReadFile("2.msg"), "another program's");
  dir.WriteFile("2.msg", dir.ReadFile("1.msg"));
  EXPECT_EQ(CheckFindings(dir), std::vector<std::string>{});
}

// Whatever holds the next number keeps it, and the save takes the one after; nothing
// there ever blocks later saves.
TEST(MsgDirSharingTest, WhateverStandsAtTheNextNumberIsPassedOver) {
  struct Case {
    const char* name;
    void (*make)(const TempDir&);
  };
  const Case cases[] = {
      {"a directory", [](const TempDir& d) { d.MakeDirectory("2.msg"); }},
      {"a pipe", [](const TempDir& d) { ::mkfifo((d / "2.msg").c_str(), 0666); }},
      {"a dangling link", [](const TempDir& d) { ::symlink("gone", (d / "2.msg").c_str()); }},
      {"a case-variant made after the scan", [](const TempDir& d) { d.WriteFile("2.MSG", "x"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteNumbered(dir, 1);
    auto area = OpenMsgDir(dir);
    c.make(dir);
    const std::vector<std::string> before = dir.List();
    for (int expected : {3, 4}) {
      area->BeginMessage();
      area->AppendLine("new");
      ASSERT_EQ(area->SaveMessage(), kStatusOk) << c.name;
      EXPECT_EQ(area->MessageNumber(), expected) << c.name;
    }
    // A fresh look at the area goes on after the highest.
    auto again = OpenMsgDir(dir);
    again->BeginMessage();
    ASSERT_EQ(again->SaveMessage(), kStatusOk) << c.name;
    EXPECT_EQ(again->MessageNumber(), 5) << c.name;
    std::vector<std::string> expected = before;
    for (const char* added : {"3.msg", "4.msg", "5.msg"}) expected.push_back(added);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.List(), expected) << c.name;
  }
}

// 31999 is the highest number any reader counts: a save past it is refused.
TEST(MsgDirSharingTest, NoMessageIsSavedPastTheLastNumber) {
  for (const bool after_scan : {false, true}) {
    TempDir dir;
    WriteNumbered(dir, 1);
    dir.WriteFile(after_scan ? "31998.msg" : "31999.msg", dir.ReadFile("1.msg"));
    auto area = OpenMsgDir(dir);
    // Another program takes the last number after the scan: the save finds it taken.
    if (after_scan) dir.WriteFile("31999.msg", dir.ReadFile("1.msg"));
    const std::vector<std::string> before = dir.List();
    area->SeekFrom(1);
    area->BeginMessage();
    area->AppendLine("one too many");
    EXPECT_EQ(area->SaveMessage(), kMsgDirNoNumberLeft) << after_scan;
    EXPECT_EQ(dir.List(), before) << after_scan;
    EXPECT_EQ(area->HighestNumber(), 31999) << after_scan;
    EXPECT_EQ(area->MessageNumber(), 1) << "the current message stays";
  }
}

}  // namespace
}  // namespace hnote
