// The built hnote run as a user runs it: arguments, environment, current directory,
// exit code and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "support/file_access.h"
#include "support/text.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using ::hnote::testing::ProgramRun;
using ::hnote::testing::StdoutMode;
using ::hnote::testing::TempDir;

// Tests pass LC_ALL=C so that system messages such as "No such file or directory" come in English,
// as the expected texts have them.
ProgramRun RunHnote(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, StdoutMode mode = StdoutMode::kCaptured) {
  return ::hnote::testing::RunProgram(HNOTE_BINARY, args,
                                      {.env = env, .cwd = cwd, .stdout_mode = mode});
}

// One lost carrier, at 23:30:00 on 6 October 1996. The real program reads the system clock, so the
// call is long over and a first run has exactly one notice to post.
const std::string kLog =
    "----------  Sun 06 Oct 96, RemoteAccess 2.62\r\n"
    "+ 23:22:10  John Smith on-line at 28800 bps\r\n"
    "! 23:30:00  Lost carrier\r\n";

TEST(HnoteProgramTest, UsageScreen) {
  TempDir bbs;
  for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{}, 1}, {{"/?"}, 1}, {{"-h"}, 0}, {{"--help"}, 0}}) {
    const ProgramRun r = RunHnote(args, {"LC_ALL=C"}, bbs.path());
    EXPECT_EQ(r.exit_code, code) << (args.empty() ? "" : args[0]);
    // Only the start and two lines are looked at, enough to show that the built program prints the
    // screen.
    EXPECT_EQ(r.out.rfind("\n     Hangnote Version 1.0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("           IE: HNOTE JC:\\JAM\\LOCAL\n"), std::string::npos);
    EXPECT_NE(r.out.find("           2 a notice not posted (the next run posts it),\n"),
              std::string::npos);
  }
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT"));
}

TEST(HnoteProgramTest, RunsOverTheLogInRa) {
  TempDir bbs;
  bbs.WriteFile("ra/RA.LOG", kLog);
  bbs.WriteFile("Hnote.Msg", "Hello\r");
  // The letter x has no format, so the run gets as far as its notice and fails there. RA is a
  // plain Linux path and needs no drive mapping.
  const ProgramRun r = RunHnote({"xc:\\mail"}, {"LC_ALL=C", "RA=" + (bbs / "ra")}, bbs.path());
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "Hangnote v1.0\nUnable to open msg base: XC:\\MAIL\n");
  EXPECT_EQ(r.err, "hnote: cannot open area xc:\\mail: no message base format has the letter X\n");
  // The failed notice does not keep the run from leaving a stamp.
  EXPECT_TRUE(bbs.Exists("HNOTE.DAT"));
}

TEST(HnoteProgramTest, RaUnset) {
  TempDir bbs;
  // Without RA the log is looked for in the root directory of the machine itself, so the test
  // expects no /RA.LOG there. The path shows as \RA.LOG on the screen and as /RA.LOG in the
  // system's message.
  const ProgramRun r = RunHnote({"f" + (bbs / "mail")}, {"LC_ALL=C"}, bbs.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Hangnote v1.0\n Error Reading \\RA.LOG\n Exiting with Errorlevel 1\n");
  EXPECT_EQ(r.err,
            "hnote: cannot read the activity log \\RA.LOG: status 2 (file not found): find "
            "/RA.LOG: No such file or directory (RA, the directory of the BBS and its RA.LOG, is "
            "not set)\n");
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT"));
}

// On Linux two areas may differ only in case; the one the user named gets the notice.
TEST(HnoteProgramTest, PostsIntoTheAreaAsSpelled) {
  TempDir bbs;
  bbs.WriteFile("ra/RA.LOG", kLog);
  bbs.WriteFile("Hnote.Msg", "Hello\r");
  bbs.MakeDirectory("Mail");
  bbs.MakeDirectory("mail");
  const ProgramRun r =
      RunHnote({"f" + (bbs / "mail")}, {"LC_ALL=C", "RA=" + (bbs / "ra")}, bbs.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the screen text turns the id into upper case; the path that is opened keeps its spelling.
  // The first message of an empty area is 1.msg.
  EXPECT_EQ(bbs.List("mail"), std::vector<std::string>{"1.msg"});
  EXPECT_TRUE(bbs.List("Mail").empty());
}

TEST(HnoteProgramTest, Version) {
  TempDir bbs;
  const ProgramRun r = RunHnote({"--version"}, {"LC_ALL=C"}, bbs.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "hnote (Hangnote) 1.0\n");
}

TEST(HnoteProgramTest, ClosedStandardOutputEndsTheRun) {
  TempDir bbs;
  bbs.WriteFile("ra/RA.LOG", kLog);
  const std::vector<std::string> env = {"LC_ALL=C", "RA=" + (bbs / "ra")};

  // No descriptor is open for the output, so the banner fails with 6. The area xc: is not reached
  // in either run.
  const ProgramRun closed = RunHnote({"xc:\\mail"}, env, bbs.path(), StdoutMode::kClosed);
  EXPECT_EQ(closed.exit_code, 6);  // invalid handle
  EXPECT_EQ(closed.err, "hnote: writing to the console failed with error 6\n");

  const ProgramRun broken = RunHnote({"xc:\\mail"}, env, bbs.path(), StdoutMode::kBrokenPipe);
  // By default a write to a broken pipe kills the process with SIGPIPE. The program has to survive
  // it and see the failed write, or it could not give an exit code of its own.
  ASSERT_TRUE(broken.exited) << "killed by a signal";
  EXPECT_EQ(broken.exit_code, 101);
  EXPECT_EQ(broken.err, "hnote: writing to the console failed with error 101\n");
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT")) << "the banner failed before the run stamp";
}

// A BBS directory with its log in ra/, the template, and a *.MSG area "mail".
class Bbs {
 public:
  // Neither a log nor a stamp is made: a test calls WriteLog before Run, and without SetStamp its
  // run counts as the first.
  Bbs() {
    bbs_.WriteFile("Hnote.Msg", "Hello\r");
    bbs_.MakeDirectory("ra");
    bbs_.MakeDirectory("mail");
  }

  // An empty id means the *.MSG area "mail" of this directory. TERM names a capable terminal, so
  // that missing escape sequences come from the captured output and not from an unknown terminal.
  ProgramRun Run(const std::string& id = "") {
    return RunHnote({id.empty() ? "F" + (bbs_ / "mail") : id},
                    {"LC_ALL=C", "TERM=xterm", "RA=" + (bbs_ / "ra")}, bbs_.path());
  }

  void WriteLog(const std::string& log) { bbs_.WriteFile("ra/RA.LOG", log); }

  // A failed ASSERT leaves only this function, and the test goes on. The file is closed here so
  // that the program, another process, finds it finished.
  void SetStamp(const DateTime& when) {
    DosFile file;
    ASSERT_EQ(DosCreate(bbs_ / "HNOTE.DAT", &file), kStatusOk);
    ASSERT_EQ(DosSetFileTime(file, PackDosDateTime(when)), kStatusOk);
    ASSERT_EQ(DosClose(file), kStatusOk);
  }
  // Gives nothing when the stamp cannot be opened, as before a first run. The seconds come back
  // even, since the packed time counts them in twos.
  std::optional<DateTime> Stamp() {
    DosFile file;
    if (DosOpen(bbs_ / "HNOTE.DAT", kOpenReadDenyNone, &file) != kStatusOk) return std::nullopt;
    uint32_t packed = 0;
    EXPECT_EQ(DosGetFileTime(file, &packed), kStatusOk);
    return UnpackDosDateTime(packed);
  }
  const TempDir& dir() const { return bbs_; }

  // The callers written to, in the order of HNOTE.LOG.
  std::vector<std::string> Notified() {
    std::vector<std::string> names;
    if (!bbs_.Exists("HNOTE.LOG")) return names;
    const std::string log = bbs_.ReadFile("HNOTE.LOG");
    // Each round moves past "Written to ", 11 characters, and takes the text up to the two spaces
    // before Subject. In " Message Written to Ann  Subject" the match is at 9, the name starts at
    // 20 and ends at 23. Single spaces stay part of the name, as in "Today Caller".
    for (std::size_t at = 0; (at = log.find("Written to ", at)) != std::string::npos;) {
      at += 11;
      names.push_back(log.substr(at, log.find("  Subject", at) - at));
    }
    return names;
  }

 private:
  TempDir bbs_;
};

std::string Header(const std::string& date) { return "----------  " + date + ", RA 2.62\r\n"; }
// The call starts with > where kLog has +; the program takes both as the start of a call. The
// second time decides whether a call is new.
std::string Call(const std::string& on, const std::string& name, const std::string& lost) {
  return "> " + on + "  " + name + " on-line at 33600 bps\r\n! " + lost + "  Lost carrier\r\n";
}

// Adding 100 gives three digits, of which the first is dropped: 7 becomes 107 and then "07". It
// holds for 0 to 99, so a year is first reduced to its last two digits.
std::string TwoDigits(uint16_t n) { return std::to_string(n + 100).substr(1); }

// "Fri 25 Dec 26" for a day.
std::string DateHeaderText(const DateTime& day) {
  using namespace std::chrono;
  // Sunday comes first because c_encoding counts from Sunday as 0; 25 December 2026 gives 5,
  // "Fri".
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // std::chrono::day is written in full because the parameter day hides the type.
  const year_month_day ymd{year{day.Year}, month{day.Month}, std::chrono::day{day.Day}};
  return std::string(kDays[weekday{sys_days{ymd}}.c_encoding()]) + " " + TwoDigits(day.Day) + " " +
         MonthAbbrev(day.Month) + " " + TwoDigits(day.Year % 100);
}

TEST(HnoteRunTest, LogsAndStampsGiveTheCallsSinceTheLastRun) {
  // The program under test reads the system clock, so a header for today has to be built from it.
  const DateTime now = RealHost().LocalNow();
  const DateTime today{now.Year, now.Month, now.Day, 0, 0, 0};
  struct Case {
    const char* what;
    std::string log;
    std::optional<DateTime> stamp;
    std::vector<std::string> notified;
  };
  // A call is new when it ended at or after the stamp and before the run. Today Caller ends
  // exactly at the stamp and counts. With the stamp at 13:00, Over Noon began earlier but ended at
  // 14:00 and counts, while Before Noon does not. Night Owl stands under the 13th, but 00:10 is
  // earlier than 23:50 and so belongs to the 14th. Year 80 is 1980, before the stamp, and 79 is
  // 2079, after the run.
  const std::vector<Case> cases = {
      {"today's header is this year's",
       Header(DateHeaderText(today)) + Call("00:00:00", "Today Caller", "00:00:00"),
       today,
       {"Today Caller"}},
      {"two-digit years 80 to 99 and 00 to 79 (2079 has not come yet)",
       Header("Tue 01 Jan 80") + Call("10:00:00", "In Eighty", "10:05:00") +
           Header("Fri 31 Dec 99") + Call("23:00:00", "In Ninety Nine", "23:05:00") +
           Header("Sat 01 Jan 00") + Call("10:00:00", "In Two Thousand", "10:05:00") +
           Header("Sat 31 Dec 79") + Call("10:00:00", "In Seventy Nine", "10:05:00"),
       DateTime{1999, 12, 31, 12, 0, 0},
       {"In Ninety Nine", "In Two Thousand"}},
      {"a stamp in the middle of a day",
       Header("Mon 14 Dec 26") + Call("08:00:00", "Before Noon", "08:10:00") +
           Call("12:00:00", "Over Noon", "14:00:00") + Header("Mon 14 Dec 26") +
           Call("15:00:00", "After Noon", "15:30:00"),
       DateTime{2026, 12, 14, 13, 0, 0},
       {"Over Noon", "After Noon"}},
      {"two lost carriers under one header",
       Header("Mon 14 Dec 26") + Call("08:00:00", "First Caller", "08:10:00") +
           Call("09:00:00", "Second Caller", "09:10:00"),
       std::nullopt,
       {"First Caller", "Second Caller"}},
      {"a call past midnight",
       Header("Sun 13 Dec 26") + Call("23:50:00", "Night Owl", "00:10:00"),
       DateTime{2026, 12, 14, 0, 0, 0},
       {"Night Owl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no stamp or notice carries over.
    Bbs bbs;
    bbs.WriteLog(c.log);
    // Without a stamp the run is a first one and takes every call up to now.
    if (c.stamp) bbs.SetStamp(*c.stamp);
    const ProgramRun run = bbs.Run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(bbs.Notified(), c.notified);
    // No screen clearing, cursor or colour sequence when the output is no terminal.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Hangnote v1.0\n"), std::string::npos) << run.out;
  }
}

// The first run reports every call and stamps the time of the run; the second finds
// nothing new, and a call logged after it is posted by the third.
TEST(HnoteRunTest, RunsInARowPostEachNoticeOnce) {
  Bbs bbs;
  const std::string log = Header("Sat 05 Oct 96") + Call("10:00:00", "Ann", "10:05:00") +
                          Header("Mon 14 Dec 26") + Call("08:00:00", "Bob", "08:10:00");
  bbs.WriteLog(log);
  const DateTime before = RealHost().LocalNow();
  EXPECT_EQ(bbs.Run().exit_code, 0);
  EXPECT_EQ(bbs.Notified(), (std::vector<std::string>{"Ann", "Bob"}));
  ASSERT_TRUE(bbs.Stamp());
  // Both sides are packed, which rounds them down alike: a run begun at 10:00:01 may leave
  // 10:00:00. Packed times compare in order of time because the date fills the upper bits.
  EXPECT_GE(PackDosDateTime(*bbs.Stamp()), PackDosDateTime(before));

  EXPECT_EQ(bbs.Run().exit_code, 0);
  EXPECT_EQ(bbs.Notified().size(), 2u);

  // A call that ends just now: this run reports it (waiting out the stamp's two seconds),
  // the next does not.
  const DateTime now = RealHost().LocalNow();
  // The header and both times of the call come from the same reading of the clock.
  const std::string time =
      TwoDigits(now.Hour) + ":" + TwoDigits(now.Minute) + ":" + TwoDigits(now.Second);
  // The earlier calls are written again, as in a log that only grows, so only the stamp keeps them
  // from being posted twice.
  bbs.WriteLog(log + Header(DateHeaderText(now)) + Call(time, "Cy", time));
  EXPECT_EQ(bbs.Run().exit_code, 0);
  EXPECT_EQ(bbs.Run().exit_code, 0);
  EXPECT_EQ(bbs.Notified(), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  // One message for each line of HNOTE.LOG, so nothing was stored without being logged.
  EXPECT_EQ(bbs.dir().List("mail").size(), 3u);
}

// Until the area is there, its notices wait: the run fails and the stamp stays at the
// first call not posted; the run after it posts that call and those after it, once.
TEST(HnoteRunTest, AnAreaThatCannotBeOpenedKeepsItsNotices) {
  Bbs bbs;
  bbs.WriteLog(Header("Sat 05 Oct 96") + Call("10:00:00", "Ann", "10:05:00") +
               Call("11:00:00", "Bob", "11:05:07"));
  // Set before both calls, so both are due.
  bbs.SetStamp({1996, 10, 5, 0, 0, 0});
  // The directory is left out on purpose; it is made further down.
  const std::string id = "F" + (bbs.dir() / "netmail");
  const ProgramRun failed = bbs.Run(id);
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_EQ(failed.out, "Hangnote v1.0\nUnable to open msg base: " + UpperText(id) + "\n");
  EXPECT_EQ(failed.err, "hnote: cannot open area " + id +
                            ": status 500 (no such directory): find " + (bbs.dir() / "netmail") +
                            ": No such file or directory\n");
  // Ann's call is the first one not posted, so the stamp stands at its end and Bob's waits with
  // it.
  EXPECT_EQ(bbs.Stamp(), (DateTime{1996, 10, 5, 10, 5, 0}));
  EXPECT_TRUE(bbs.Notified().empty());

  bbs.dir().MakeDirectory("netmail");
  EXPECT_EQ(bbs.Run(id).exit_code, 0);
  // The run before left a stamp later than both calls, so this one must add nothing to the two
  // messages.
  EXPECT_EQ(bbs.Run(id).exit_code, 0);
  EXPECT_EQ(bbs.Notified(), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(bbs.dir().List("netmail"), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// A mistyped location never builds a directory tree: the missing directory is named.
TEST(HnoteRunTest, AMissingParentDirectoryIsNeverMade) {
  Bbs bbs;
  bbs.WriteLog(Header("Sat 05 Oct 96") + Call("10:00:00", "Ann", "10:05:00"));
  // H and three digits stand before the directory, as in the Hudson example of the usage screen.
  // Both typo and the base below it are missing.
  const std::string id = "H001" + (bbs.dir() / "typo/base");
  const ProgramRun run = bbs.Run(id);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("cannot open area " + id + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("find " + (bbs.dir() / "typo/base")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": no such directory"), std::string::npos) << run.err;
  // Looks at the topmost missing directory, so a tree made only in part would show as well.
  EXPECT_FALSE(bbs.dir().Exists("typo"));
  // Even a first run stamps the time of the call it could not post, not its own.
  EXPECT_EQ(bbs.Stamp(), (DateTime{1996, 10, 5, 10, 5, 0}));
}

}  // namespace
}  // namespace hnote
