#include "notifier/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "testing/fake_area.h"
#include "testing/captured_console.h"
#include "platform/dos_file.h"
#include "platform/syscalls.h"
#include "support/file_access.h"
#include "support/text.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using ::hnote::testing::CapturedConsole;
using ::hnote::testing::FakeArea;
using ::hnote::testing::FakeHost;
using ::hnote::testing::TempDir;
using Args = std::vector<std::string>;

const std::string kUsage =
    "\n"
    "     Hangnote Version 1.0\n"
    "\n"
    "           Proper syntax is:\n"
    "\n"
    "           HNOTE [MsgAreaId]\n"
    "\n"
    "           Squish MsgAreaId Example = SC:\\Max\\Msg\\Muffin\n"
    "           Hudson MsgAreaId Example = H042C:\\RA\\MsgBase\n"
    "           *.Msg  MsgAreaId Example = FC:\\Mail\n"
    "           Jam    MsgAreaId Example = JC:\\Jam\\General\n"
    "\n"
    "           IE: HNOTE JC:\\JAM\\LOCAL\n";

std::string Section(const std::string& date, const std::string& caller) {
  return "----------  " + date + ", RemoteAccess 2.62\r\n+ 10:00:00  " + caller +
         " on-line at 2400\r\n! 10:05:00  Lost carrier\r\n";
}

// The BBS directory is the current directory and drive C:, with the log in C:\RA.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    host_.now = {1996, 10, 7, 12, 0, 0};
    host_.current_directory = bbs_.path();
    host_.variables["HNOTE_DRIVE_C"] = bbs_.path();
    host_.variables["RA"] = "C:\\RA";
    bbs_.MakeDirectory("RA");
  }

  int Run(const Args& args) {
    out_ = std::make_unique<CapturedConsole>();
    err_ = std::make_unique<CapturedConsole>();
    return RunNotifier(args, out_->console(), err_->console());
  }
  std::string Out() const { return out_->Text(); }
  std::string Err() const { return err_->Text(); }

  uint32_t StampTime() {
    DosFile file;
    EXPECT_EQ(DosOpen(bbs_ / "HNOTE.DAT", kOpenReadDenyNone, &file), kStatusOk);
    uint32_t packed = 0;
    EXPECT_EQ(DosGetFileTime(file, &packed), kStatusOk);
    return packed;
  }
  void WriteStamp(const DateTime& when) {
    DosFile file;
    ASSERT_EQ(DosCreate(bbs_ / "HNOTE.DAT", &file), kStatusOk);
    ASSERT_EQ(DosSetFileTime(file, PackDosDateTime(when)), kStatusOk);
  }
  std::size_t LoggedNotices() {
    if (!bbs_.Exists("HNOTE.LOG")) return 0;
    const std::string log = bbs_.ReadFile("HNOTE.LOG");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  TempDir bbs_;
  FakeHost host_;
  ScopedHost scoped_host_{host_};
  std::unique_ptr<CapturedConsole> out_, err_;
  ScopedAreaFactory factory_{[](char letter) -> std::unique_ptr<MessageArea> {
    if (letter != 'T') return nullptr;
    return std::make_unique<FakeArea>(nullptr);
  }};
};

TEST_F(DriverTest, UsageScreenForNoArgumentOrHelp) {
  for (const Args& args : {Args{}, Args{"/?"}, Args{"/?", "TC:\\x"}, Args{"-h"}, Args{"--help"}}) {
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(Out(), kUsage);
  }
  EXPECT_FALSE(bbs_.Exists("HNOTE.DAT")) << "the usage screen leaves the run stamp alone";
}

TEST_F(DriverTest, AnyOtherFirstArgumentIsAnAreaId) {
  // Dated today, so every run reports it.
  bbs_.WriteFile("RA/RA.LOG", Section("Mon 07 Oct 96", "Ann"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  for (std::string id : {"/h", "/?x", "/??"}) {
    EXPECT_EQ(Run({id}), 0) << id;
    EXPECT_EQ(Out(), "Hangnote v1.0\nUnable to open msg base: " + UpperText(id) + "\n") << id;
  }
  EXPECT_TRUE(bbs_.Exists("HNOTE.DAT"));
}

TEST_F(DriverTest, VersionLine) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(Out(), "hnote (Hangnote) 1.0\n");
  EXPECT_FALSE(bbs_.Exists("HNOTE.DAT"));
}

TEST_F(DriverTest, LogPathFromRa) {
  struct Case {
    std::optional<std::string> ra;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "\\RA.LOG"},        {"", "\\RA.LOG"},
      {"C:\\RA", "C:\\RA\\RA.LOG"},      {"C:\\RA\\", "C:\\RA\\RA.LOG"},
      {"C:/RA/", "C:/RA/RA.LOG"},        {"C:\\NOWHERE", "C:\\NOWHERE\\RA.LOG"},
      {bbs_ / "RA", bbs_ / "RA/RA.LOG"},
  };
  // Missing logs show the path that was tried...
  for (const Case& c : cases) {
    if (c.ra) {
      host_.variables["RA"] = *c.ra;
    } else {
      host_.variables.erase("RA");
    }
    EXPECT_EQ(Run({"TC:\\MAIL"}), 1);
    EXPECT_EQ(Out(), "Hangnote v1.0\n Error Reading " + c.shown + "\n Exiting with Errorlevel 1\n");
  }
  // ... and each directory form finds the log that is there.
  bbs_.WriteFile("RA/RA.LOG", "");
  for (const std::string& ra :
       std::vector<std::string>{"C:\\RA", "C:\\RA\\", "C:/RA", bbs_ / "RA", bbs_ / "RA/"}) {
    host_.variables["RA"] = ra;
    EXPECT_EQ(Run({"TC:\\MAIL"}), 0) << ra;
    EXPECT_EQ(Out(), "Hangnote v1.0\n") << ra;
  }
}

TEST_F(DriverTest, LogPathTooLongForATextIsNotCut) {
  // Cut to 255 characters the path would name some other file.
  const std::string ra = "C:\\" + std::string(250, 'd');
  host_.variables["RA"] = ra;
  EXPECT_EQ(Run({"TC:\\MAIL"}), 1);
  EXPECT_EQ(Out(), "Hangnote v1.0\n Error Reading " + (ra + "\\RA.LOG").substr(0, 255) +
                       "\n Exiting with Errorlevel 1\n");
}

TEST_F(DriverTest, RunStampFromRunToRun) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sat 05 Oct 96", "Ann") + Section("Sun 06 Oct 96", "Bob") +
                                  Section("Mon 07 Oct 96", "Cy"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  struct RunCase {
    DateTime now;
    std::size_t notices;
    DateTime stamp_after;
  };
  const DateTime dos_epoch{1980, 1, 1, 0, 0, 0};
  const std::vector<RunCase> runs = {
      {{1996, 10, 6, 12, 0, 0}, 3, dos_epoch},                // created, 1980
      {{1996, 10, 6, 13, 0, 0}, 3, {1996, 10, 6, 13, 0, 0}},  // 1980 again
      {{1996, 10, 7, 9, 0, 0}, 2, {1996, 10, 7, 9, 0, 0}},    // from the 6th on
      {{1996, 10, 7, 10, 0, 1}, 1, {1996, 10, 7, 10, 0, 0}},  // the same day again
  };
  std::size_t before = 0;
  for (const RunCase& run : runs) {
    host_.now = run.now;
    EXPECT_EQ(Run({"TC:\\MAIL"}), 0);
    EXPECT_EQ(LoggedNotices() - before, run.notices);
    before = LoggedNotices();
    EXPECT_EQ(StampTime(), PackDosDateTime(run.stamp_after));
  }
}

TEST_F(DriverTest, UnreadableLogStillRenewsTheStamp) {
  WriteStamp({1996, 10, 1, 8, 0, 0});
  host_.now = {1996, 10, 7, 12, 34, 56};
  EXPECT_EQ(Run({"TC:\\MAIL"}), 1);
  EXPECT_EQ(Out(), "Hangnote v1.0\n Error Reading C:\\RA\\RA.LOG\n Exiting with Errorlevel 1\n");
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 7, 12, 34, 56}));
}

TEST_F(DriverTest, RunStampThatCannotBeCreatedEndsTheRun) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sun 06 Oct 96", "Ann"));
  ::hnote::testing::SyscallFaults faults;
  faults.FailPath(::hnote::testing::Call::kOpen, "HNOTE.DAT", EROFS, 2);
  EXPECT_EQ(Run({"TC:\\MAIL"}), kDiskWriteProtected);
  EXPECT_EQ(Out(), "Hangnote v1.0\n");
  EXPECT_EQ(Err(), "hnote: creating HNOTE.DAT failed with error 150\n");
}

TEST_F(DriverTest, NoticeLogWriteFailureEndsTheRunAfterTheEarlierNotices) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sat 05 Oct 96", "Ann") + Section("Sun 06 Oct 96", "Bob") +
                                  Section("Mon 07 Oct 96", "Cy"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  ScopedSyscalls restore;
  Syscalls().write = [](int fd, const void* buffer, unsigned long count) -> long {
    if (std::string_view(static_cast<const char*>(buffer), count).find("to Bob") !=
        std::string_view::npos) {
      errno = ENOSPC;
      return -1;
    }
    return RealSyscalls().write(fd, buffer, count);
  };
  EXPECT_EQ(Run({"TC:\\MAIL"}), kDiskWriteError);
  EXPECT_EQ(bbs_.ReadFile("HNOTE.LOG"), " Message Written to Ann  Subject - Lost Carrier\n");
  EXPECT_EQ(Out(),
            ::hnote::testing::ConsoleBytes(
                "Hangnote v1.0\nHangnote \xFB\nSending Message to Ann  Subject - Lost Carrier\n"));
  EXPECT_EQ(Err(), "hnote: writing HNOTE.LOG failed with error 101\n");
}

TEST_F(DriverTest, ClosingTheLogIsGuarded) {
  bbs_.WriteFile("RA/RA.LOG", "");
  static int log_fd;
  log_fd = -1;
  ScopedSyscalls restore;
  Syscalls().open = [](const char* path, int flags, unsigned mode) -> int {
    const int fd = RealSyscalls().open(path, flags, mode);
    if (std::string_view(path).ends_with("/RA.LOG")) log_fd = fd;
    return fd;
  };
  Syscalls().close = [](int fd) -> int {
    const int result = RealSyscalls().close(fd);
    if (fd != log_fd) return result;
    log_fd = -1;
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(Run({"TC:\\MAIL"}), kDiskWriteError);
  EXPECT_EQ(Err(), "hnote: closing RA.LOG failed with error 101\n");
}

TEST_F(DriverTest, ConsoleWriteFailureEndsTheRun) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sun 06 Oct 96", "Ann"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  ScopedSyscalls restore;
  Syscalls().write = [](int fd, const void* buffer, unsigned long count) -> long {
    if (std::string_view(static_cast<const char*>(buffer), count).starts_with("Sending")) {
      errno = EPIPE;
      return -1;
    }
    return RealSyscalls().write(fd, buffer, count);
  };
  EXPECT_EQ(Run({"TC:\\MAIL"}), kDiskWriteError);
  // The notice was saved and logged before the console failed.
  EXPECT_EQ(LoggedNotices(), 1u);
  EXPECT_EQ(Err(), "hnote: writing to the console failed with error 101\n");
}

}  // namespace
}  // namespace hnote
