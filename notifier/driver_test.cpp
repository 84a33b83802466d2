/*
 * Runs the whole program in-process through RunNotifier and checks its exit code, its console text
 * and the files it leaves. The fixture gives it a temporary directory, a settable clock and
 * environment, fresh captured consoles for each run, and a fake area behind the letter T. The
 * directory, the host and the count of area opens last from one Run to the next within a test.
 * Tests of several runs rest on this: the time of HNOTE.DAT, left by one run, decides which calls
 * the next one reports. Failures come from the list of area opens that fail or from replaced
 * system calls.
 */
#include "notifier/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "platform/dos_file.h"
#include "platform/syscalls.h"
#include "support/file_access.h"
#include "support/text.h"
#include "testing/captured_console.h"
#include "testing/fake_area.h"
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

// Compared with the whole output, so a change of one space in the usage screen must be made here
// too.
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
    "           IE: HNOTE JC:\\JAM\\LOCAL\n"
    "\n"
    "           Exit codes: 0 done, 1 this screen or RA.LOG not read,\n"
    "           2 a notice not posted (the next run posts it),\n"
    "           any other: the error number of a failed file or console operation\n";

// One day of the log: a date header and a single call from 10:00:00 to 10:05:00 that ends in a
// lost carrier, so each section is worth one notice.
std::string Section(const std::string& date, const std::string& caller) {
  return "----------  " + date + ", RemoteAccess 2.62\r\n+ 10:00:00  " + caller +
         " on-line at 2400\r\n! 10:05:00  Lost carrier\r\n";
}

// The BBS directory is the current directory and drive C:, with the log in C:\RA.
class DriverTest : public ::testing::Test {
 protected:
  // Noon of 7 October lies after the calls that the tests log for that day and before. The
  // directory RA is made but no RA.LOG, so a test that writes none gets the run that cannot read
  // its log.
  DriverTest() {
    host_.now = {1996, 10, 7, 12, 0, 0};
    host_.current_directory = bbs_.path();
    host_.variables["HNOTE_DRIVE_C"] = bbs_.path();
    host_.variables["RA"] = "C:\\RA";
    bbs_.MakeDirectory("RA");
  }

  // New consoles each time, so Out and Err show the last run alone. The files, the host and opens_
  // are left as the run before left them.
  int Run(const Args& args) {
    out_ = std::make_unique<CapturedConsole>();
    err_ = std::make_unique<CapturedConsole>();
    return RunNotifier(args, out_->console(), err_->console());
  }
  std::string Out() const { return out_->Text(); }
  std::string Err() const { return err_->Text(); }

  // The time stays packed because a DOS time counts in steps of two seconds: 12:00:01 packs to the
  // same value as 12:00:00. Tests therefore compare it with a packed time.
  uint32_t StampTime() {
    DosFile file;
    EXPECT_EQ(DosOpen(bbs_ / "HNOTE.DAT", kOpenReadDenyNone, &file), kStatusOk);
    uint32_t packed = 0;
    EXPECT_EQ(DosGetFileTime(file, &packed), kStatusOk);
    return packed;
  }
  // Returns void because the ASSERT macros leave the function with a plain return.
  void WriteStamp(const DateTime& when) {
    DosFile file;
    ASSERT_EQ(DosCreate(bbs_ / "HNOTE.DAT", &file), kStatusOk);
    ASSERT_EQ(DosSetFileTime(file, PackDosDateTime(when)), kStatusOk);
  }
  // HNOTE.LOG gets one line for each notice and grows from run to run, so this is the total of all
  // runs so far. No file counts as zero.
  std::size_t LoggedNotices() {
    if (!bbs_.Exists("HNOTE.LOG")) return 0;
    const std::string log = bbs_.ReadFile("HNOTE.LOG");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  TempDir bbs_;
  FakeHost host_;
  // Declared after host_, which it refers to, so that it is built later and destroyed earlier than
  // the host.
  ScopedHost scoped_host_{host_};
  std::unique_ptr<CapturedConsole> out_, err_;
  // The letter T opens an area that records nothing; the opens listed in failing_opens_
  // (counted from 1) fail with "path not found".
  int opens_ = 0;
  // The count goes on over several runs: with {2} only the second open of the whole test fails,
  // and a repeated run gets through.
  std::vector<int> failing_opens_;
  // A null result stands for a letter without a format. The letter arrives in upper case, since
  // the id tc:\mail reaches this area as well.
  ScopedAreaFactory factory_{[this](char letter) -> std::unique_ptr<MessageArea> {
    if (letter != 'T') return nullptr;
    ::hnote::testing::FakeAreaScript script;
    // Counted before the lookup, so the first open has the number 1.
    ++opens_;
    if (std::find(failing_opens_.begin(), failing_opens_.end(), opens_) != failing_opens_.end()) {
      script.open_status = kDosPathNotFound;
    }
    return std::make_unique<FakeArea>(nullptr, script);
  }};
};

// A first argument of /? brings the screen whatever follows it.
TEST_F(DriverTest, UsageScreenForNoArgumentOrHelp) {
  for (const Args& args : {Args{}, Args{"/?"}, Args{"/?", "TC:\\x"}}) {
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(Out(), kUsage);
  }
  // Asked for, help is a success.
  for (const Args& args : {Args{"-h"}, Args{"--help"}}) {
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(Out(), kUsage);
  }
  EXPECT_FALSE(bbs_.Exists("HNOTE.DAT")) << "the usage screen leaves the run stamp alone";
}

// Only the exact spellings ask for help; in /h the slash is taken as the area letter. The log and
// the template are needed because the area is opened only when there is a notice to post. The
// failed notice stays due, so the same single call serves all three ids.
TEST_F(DriverTest, AnyOtherFirstArgumentIsAnAreaId) {
  bbs_.WriteFile("RA/RA.LOG", Section("Mon 07 Oct 96", "Ann"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  for (std::string id : {"/h", "/?x", "/??"}) {
    // The screen shows the id in upper case, the error line as it was typed.
    EXPECT_EQ(Run({id}), 2) << id;
    EXPECT_EQ(Out(), "Hangnote v1.0\nUnable to open msg base: " + UpperText(id) + "\n") << id;
    EXPECT_EQ(Err(),
              "hnote: cannot open area " + id + ": no message base format has the letter /\n");
  }
}

// Answered without banner, log or run stamp.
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
  // A missing and an empty RA give the same path. C:\RA lacks a final separator and gets one,
  // C:/RA/ keeps its own, and a Linux path is continued with a slash.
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
    // ... and standard error says why.
    EXPECT_EQ(Err().rfind("hnote: cannot read the activity log " + c.shown + ": status ", 0), 0u)
        << Err();
    // The hint belongs to a missing or empty RA alone: C:\NOWHERE fails as well, but without it.
    const bool unset = !c.ra || c.ra->empty();
    EXPECT_EQ(Err().find("(RA, the directory of the BBS and its RA.LOG, is not set)\n") !=
                  std::string::npos,
              unset)
        << Err();
  }
  EXPECT_FALSE(bbs_.Exists("HNOTE.DAT")) << "a run that cannot read the log stamps nothing";
  // The fixture maps drive C: only, so D: fails before any directory is looked up.
  host_.variables["RA"] = "D:\\RA";
  EXPECT_EQ(Run({"TC:\\MAIL"}), 1);
  EXPECT_EQ(Err(),
            "hnote: cannot read the activity log D:\\RA\\RA.LOG: status 3 (path not found): find "
            "D:\\RA\\RA.LOG: drive D: is not mapped (set HNOTE_DRIVE_D to the directory it "
            "stands for)\n");
  // ... and each directory form finds the log that is there.
  bbs_.WriteFile("RA/RA.LOG", "");
  for (const std::string& ra :
       std::vector<std::string>{"C:\\RA", "C:\\RA\\", "C:/RA", bbs_ / "RA", bbs_ / "RA/"}) {
    host_.variables["RA"] = ra;
    // An empty log is a complete run: the banner, nothing to post, exit code 0.
    EXPECT_EQ(Run({"TC:\\MAIL"}), 0) << ra;
    EXPECT_EQ(Out(), "Hangnote v1.0\n") << ra;
  }
}

TEST_F(DriverTest, LogPathTooLongForATextIsNotCut) {
  // Cut to 255 characters the path would name some other file.
  const std::string ra = "C:\\" + std::string(250, 'd');
  host_.variables["RA"] = ra;
  EXPECT_EQ(Run({"TC:\\MAIL"}), 1);
  // Only the text on the screen is cut. RA has 3 + 250 = 253 characters and \RA.LOG adds 7, which
  // makes 260; the first 255 end in \R.
  EXPECT_EQ(Out(), "Hangnote v1.0\n Error Reading " + (ra + "\\RA.LOG").substr(0, 255) +
                       "\n Exiting with Errorlevel 1\n");
}

// The calls of the sections below end at 10:05:00 of their day.
TEST_F(DriverTest, RunStampFromRunToRun) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sat 05 Oct 96", "Ann") + Section("Sun 06 Oct 96", "Bob") +
                                  Section("Mon 07 Oct 96", "Cy"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  struct RunCase {
    const char* what;
    std::vector<DateTime> clock;  // the readings of the run
    std::size_t notices;
    DateTime stamp_after;
    unsigned pauses;
  };
  // The runs share one directory and build on each other, so their order matters. A run reports
  // the calls that ended at or after the old stamp and before the new one. At 10:05:01 the new
  // stamp would be 10:05:00, which is not after Cy's call; two pauses later the clock reads
  // 10:05:02 and the call falls inside.
  const std::vector<RunCase> runs = {
      {"the first run: every call up to now",
       {{1996, 10, 6, 12, 0, 1}},
       2,
       {1996, 10, 6, 12, 0, 0},
       0},
      {"nothing new", {{1996, 10, 6, 13, 0, 0}}, 0, {1996, 10, 6, 13, 0, 0}, 0},
      {"the day's call not ended yet", {{1996, 10, 7, 9, 0, 0}}, 0, {1996, 10, 7, 9, 0, 0}, 0},
      // A second after the carrier was lost: the run waits for the next two seconds
      // rather than leave that call to the run after it.
      {"a call that has just ended",
       {{1996, 10, 7, 10, 5, 1}, {1996, 10, 7, 10, 5, 1}, {1996, 10, 7, 10, 5, 2}},
       1,
       {1996, 10, 7, 10, 5, 2},
       2},
      {"and never again", {{1996, 10, 7, 10, 30, 0}}, 0, {1996, 10, 7, 10, 30, 0}, 0},
  };
  std::size_t before = 0;
  for (const RunCase& run : runs) {
    SCOPED_TRACE(run.what);
    // The run takes these readings one after the other, so their number must match the times it
    // looks at the clock.
    host_.clock_readings.assign(run.clock.begin(), run.clock.end());
    host_.delays = 0;
    EXPECT_EQ(Run({"TC:\\MAIL"}), 0) << Err();
    // The log holds the notices of all runs, so the difference to the count before is what this
    // run posted.
    EXPECT_EQ(LoggedNotices() - before, run.notices);
    before = LoggedNotices();
    EXPECT_EQ(StampTime(), PackDosDateTime(run.stamp_after));
    EXPECT_EQ(host_.delays, run.pauses);
  }
}

// A clock that does not move on is waited for two and a half seconds at most; the call
// that has just ended is then left to the next run.
TEST_F(DriverTest, ACallOfTheLastTwoSecondsWaitsForAClockThatStands) {
  bbs_.WriteFile("RA/RA.LOG", Section("Mon 07 Oct 96", "Cy"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  // now stays at this value however long the run waits.
  host_.now = {1996, 10, 7, 10, 5, 1};
  EXPECT_EQ(Run({"TC:\\MAIL"}), 0);
  EXPECT_EQ(LoggedNotices(), 0u);
  EXPECT_EQ(host_.delayed_ms, 2500u);
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 7, 10, 5, 0}));
  // The stamp left at 10:05:00 still takes in a call that ended at that very second, and 10:05:02
  // is late enough to report it.
  host_.now = {1996, 10, 7, 10, 5, 2};
  EXPECT_EQ(Run({"TC:\\MAIL"}), 0);
  EXPECT_EQ(LoggedNotices(), 1u);
}

// A notice that cannot be posted stays for the next run, and so do the calls after it;
// the ones before it are not posted again.
TEST_F(DriverTest, AnAreaThatCannotBeOpenedKeepsTheNoticeForTheNextRun) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sat 05 Oct 96", "Ann") + Section("Sun 06 Oct 96", "Bob") +
                                  Section("Mon 07 Oct 96", "Cy"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  // Ann's notice is the first open and Bob's the second. Cy's is not tried, because the run stops
  // posting at the first notice that fails.
  failing_opens_ = {2};
  EXPECT_EQ(Run({"tc:\\mail"}), 2);
  EXPECT_EQ(Out(), ::hnote::testing::ConsoleBytes(
                       "Hangnote v1.0\nHangnote \xFB\nSending Message to Ann  Subject - Lost "
                       "Carrier\nUnable to open msg base: TC:\\MAIL\n"));
  EXPECT_EQ(Err(), "hnote: cannot open area tc:\\mail: status 3 (path not found)\n");
  // The stamp goes to the end of Bob's call, not to the noon of the clock: Ann's call lies before
  // it, Bob's and Cy's do not.
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 6, 10, 5, 0}));

  // These are the opens 3 and 4, which succeed.
  EXPECT_EQ(Run({"tc:\\mail"}), 0);
  EXPECT_EQ(bbs_.ReadFile("HNOTE.LOG"),
            " Message Written to Ann  Subject - Lost Carrier\n"
            " Message Written to Bob  Subject - Lost Carrier\n"
            " Message Written to Cy  Subject - Lost Carrier\n");
  EXPECT_EQ(StampTime(), PackDosDateTime(host_.now));
}

// A header without a readable year dates its calls in 1900, a time no stamp can hold:
// cut to its bits it would read as 2028 and pass over every call until then.
TEST_F(DriverTest, ACallNoStampCanHoldNeverMovesTheStampPastTheOthers) {
  // A DOS date keeps the year as an offset from 1980 in seven bits. For 1900 that is -80, which
  // cut to seven bits is 48, and 1980 + 48 = 2028.
  bbs_.WriteFile("RA/RA.LOG",
                 "----------\r\n+ 09:00:00  Ann on-line at 2400\r\n"
                 "! 09:05:00  Lost carrier\r\n" +
                     Section("Sun 06 Oct 96", "Bob"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  failing_opens_ = {1};
  EXPECT_EQ(Run({"TC:\\MAIL"}), 2);
  // Ann's call is the one that failed, but the stamp takes the time of the first waiting call it
  // can hold, Bob's. Ann's call then lies before the stamp and is not tried again.
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 6, 10, 5, 0}));
  EXPECT_EQ(Run({"TC:\\MAIL"}), 0);
  EXPECT_EQ(bbs_.ReadFile("HNOTE.LOG"), " Message Written to Bob  Subject - Lost Carrier\n");
}

TEST_F(DriverTest, UnreadableLogLeavesTheStamp) {
  WriteStamp({1996, 10, 1, 8, 0, 0});
  // Later than the stamp, so a stamp renewed by this run would show.
  host_.now = {1996, 10, 7, 12, 34, 56};
  EXPECT_EQ(Run({"TC:\\MAIL"}), 1);
  EXPECT_EQ(Out(), "Hangnote v1.0\n Error Reading C:\\RA\\RA.LOG\n Exiting with Errorlevel 1\n");
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 1, 8, 0, 0}));
}

TEST_F(DriverTest, RunStampThatCannotBeWrittenEndsTheRunBeforeAnyNotice) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sun 06 Oct 96", "Ann"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  const std::string path = bbs_ / "HNOTE.DAT";
  {
    ::hnote::testing::SyscallFaults faults;
    // There is no stamp yet, so the run has to create one.
    faults.FailPath(::hnote::testing::Call::kOpen, "HNOTE.DAT", EROFS, ::hnote::testing::kAlways);
    // The exit code is the status of the failed operation itself, 150 here.
    EXPECT_EQ(Run({"TC:\\MAIL"}), kDiskWriteProtected);
    EXPECT_EQ(Out(), "Hangnote v1.0\n");
    EXPECT_EQ(Err(), "hnote: cannot create the run stamp " + path +
                         ": status 150 (disk is write-protected): create " + path +
                         ": Read-only file system\n");
  }
  // Written outside the blocks, while no fault stands in the way of its own open.
  WriteStamp({1996, 10, 1, 8, 0, 0});
  {
    // One that is there but cannot be read is no first run, which would report again
    // every call of the log.
    ::hnote::testing::SyscallFaults faults;
    faults.FailPath(::hnote::testing::Call::kOpen, "HNOTE.DAT", EACCES, ::hnote::testing::kAlways);
    EXPECT_EQ(Run({"TC:\\MAIL"}), kDosAccessDenied);
    EXPECT_EQ(Err(), "hnote: cannot open the run stamp " + path +
                         ": status 5 (access denied): open " + path + ": Permission denied\n");
  }
  {
    ::hnote::testing::SyscallFaults faults;
    // The stamp opens this time, and only setting its time fails.
    faults.FailNth(::hnote::testing::Call::kFutimens, 1, EPERM);
    EXPECT_EQ(Run({"TC:\\MAIL"}), kDosAccessDenied);
    EXPECT_EQ(Err(), "hnote: cannot set the time of the run stamp " + path +
                         ": status 5 (access denied): set the time of " + path +
                         ": Operation not permitted\n");
  }
  // Ann's call was due in all three runs; none posted it, because the stamp is settled before the
  // first notice.
  EXPECT_EQ(LoggedNotices(), 0u);
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 1, 8, 0, 0}));
}

TEST_F(DriverTest, NoticeLogWriteFailureEndsTheRunAfterTheEarlierNotices) {
  bbs_.WriteFile("RA/RA.LOG", Section("Sat 05 Oct 96", "Ann") + Section("Sun 06 Oct 96", "Bob") +
                                  Section("Mon 07 Oct 96", "Cy"));
  bbs_.WriteFile("Hnote.Msg", "Hi\r");
  ScopedSyscalls restore;
  // The screen line "Sending Message to Bob" would match too. The error names HNOTE.LOG because
  // the log line is written first.
  Syscalls().write = [](int fd, const void* buffer, unsigned long count) -> long {
    if (std::string_view(static_cast<const char*>(buffer), count).find("to Bob") !=
        std::string_view::npos) {
      errno = ENOSPC;
      return -1;
    }
    // Goes to the real call; the table entry would lead back into this function.
    return RealSyscalls().write(fd, buffer, count);
  };
  EXPECT_EQ(Run({"TC:\\MAIL"}), kDiskWriteError);
  EXPECT_EQ(bbs_.ReadFile("HNOTE.LOG"), " Message Written to Ann  Subject - Lost Carrier\n");
  // Bob's notice was stored: the next run starts after it, with Cy's call.
  EXPECT_EQ(StampTime(), PackDosDateTime({1996, 10, 7, 10, 5, 0}));
  EXPECT_EQ(Out(),
            ::hnote::testing::ConsoleBytes(
                "Hangnote v1.0\nHangnote \xFB\nSending Message to Ann  Subject - Lost Carrier\n"));
  EXPECT_EQ(Err(), "hnote: writing HNOTE.LOG failed with error 101\n");
}

TEST_F(DriverTest, ClosingTheLogIsGuarded) {
  bbs_.WriteFile("RA/RA.LOG", "");
  // Static, so that lambdas without captures can reach it. It is set in a statement of its own
  // because an initializer would run only once, even if the test were repeated in one process.
  static int log_fd;
  log_fd = -1;
  ScopedSyscalls restore;
  Syscalls().open = [](const char* path, int flags, unsigned mode) -> int {
    const int fd = RealSyscalls().open(path, flags, mode);
    if (std::string_view(path).ends_with("/RA.LOG")) log_fd = fd;
    return fd;
  };
  Syscalls().close = [](int fd) -> int {
    // The descriptor is really closed before the error is reported, so none is leaked. log_fd is
    // then cleared, because the system may give the same number to the next file opened.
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
    // Matches the screen line alone: the line in HNOTE.LOG starts with " Message Written", and the
    // banner passes as well.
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
