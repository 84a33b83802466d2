// The built hnote run as a user runs it: arguments, environment, current directory,
// exit code and what it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using ::hnote::testing::ProgramRun;
using ::hnote::testing::StdoutMode;
using ::hnote::testing::TempDir;

ProgramRun RunHnote(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, StdoutMode mode = StdoutMode::kCaptured) {
  return ::hnote::testing::RunProgram(HNOTE_BINARY, args,
                                      {.env = env, .cwd = cwd, .stdout_mode = mode});
}

const std::string kLog =
    "----------  Sun 06 Oct 96, RemoteAccess 2.62\r\n"
    "+ 23:22:10  John Smith on-line at 28800 bps\r\n"
    "! 23:30:00  Lost carrier\r\n";

TEST(HnoteProgramTest, UsageScreen) {
  TempDir bbs;
  const ProgramRun r = RunHnote({}, {"LC_ALL=C"}, bbs.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("\n     Hangnote Version 1.0\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("           IE: HNOTE JC:\\JAM\\LOCAL\n"), std::string::npos);
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT"));
}

TEST(HnoteProgramTest, RunsOverTheLogInRa) {
  TempDir bbs;
  bbs.WriteFile("ra/RA.LOG", kLog);
  bbs.WriteFile("Hnote.Msg", "Hello\r");
  const ProgramRun r = RunHnote({"xc:\\mail"}, {"LC_ALL=C", "RA=" + (bbs / "ra")}, bbs.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Hangnote v1.0\nUnable to open msg base: XC:\\MAIL\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(bbs.Exists("HNOTE.DAT"));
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

  const ProgramRun closed = RunHnote({"xc:\\mail"}, env, bbs.path(), StdoutMode::kClosed);
  EXPECT_EQ(closed.exit_code, 6);  // invalid handle
  EXPECT_EQ(closed.err, "hnote: writing to the console failed with error 6\n");

  const ProgramRun broken = RunHnote({"xc:\\mail"}, env, bbs.path(), StdoutMode::kBrokenPipe);
  ASSERT_TRUE(broken.exited) << "killed by a signal";
  EXPECT_EQ(broken.exit_code, 101);
  EXPECT_EQ(broken.err, "hnote: writing to the console failed with error 101\n");
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT")) << "the banner failed before the run stamp";
}

}  // namespace
}  // namespace hnote
