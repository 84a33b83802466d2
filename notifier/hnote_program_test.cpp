// The built hnote run as a user runs it: arguments, environment, current directory,
// exit code and what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace hnote {
namespace {

using ::hnote::testing::TempDir;

enum class Stdout { kCaptured, kClosed, kBrokenPipe };

struct Result {
  bool exited = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

Result RunHnote(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& cwd, Stdout mode = Stdout::kCaptured) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  int broken[2] = {-1, -1};
  if (mode == Stdout::kBrokenPipe) {
    EXPECT_EQ(pipe(broken), 0);
    close(broken[0]);  // nobody will ever read
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err_fd, 2);
    if (mode == Stdout::kCaptured) {
      dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    } else if (mode == Stdout::kClosed) {
      close(1);
    } else {
      dup2(broken[1], 1);
    }
    std::vector<char*> argv{const_cast<char*>(HNOTE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(HNOTE_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  if (broken[1] >= 0) close(broken[1]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  Result result;
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  if (capture.Exists("out")) result.out = capture.ReadFile("out");
  if (capture.Exists("err")) result.err = capture.ReadFile("err");
  return result;
}

const std::string kLog =
    "----------  Sun 06 Oct 96, RemoteAccess 2.62\r\n"
    "+ 23:22:10  John Smith on-line at 28800 bps\r\n"
    "! 23:30:00  Lost carrier\r\n";

TEST(HnoteProgramTest, UsageScreen) {
  TempDir bbs;
  const Result r = RunHnote({}, {"LC_ALL=C"}, bbs.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("\n     Hangnote Version 1.0\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("           IE: HNOTE JC:\\JAM\\LOCAL\n"), std::string::npos);
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT"));
}

TEST(HnoteProgramTest, RunsOverTheLogInRa) {
  TempDir bbs;
  bbs.WriteFile("ra/RA.LOG", kLog);
  bbs.WriteFile("Hnote.Msg", "Hello\r");
  const Result r = RunHnote({"xc:\\mail"}, {"LC_ALL=C", "RA=" + (bbs / "ra")}, bbs.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Hangnote v1.0\nUnable to open msg base: XC:\\MAIL\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(bbs.Exists("HNOTE.DAT"));
}

TEST(HnoteProgramTest, Version) {
  TempDir bbs;
  const Result r = RunHnote({"--version"}, {"LC_ALL=C"}, bbs.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "hnote (Hangnote) 1.0\n");
}

TEST(HnoteProgramTest, ClosedStandardOutputEndsTheRun) {
  TempDir bbs;
  bbs.WriteFile("ra/RA.LOG", kLog);
  const std::vector<std::string> env = {"LC_ALL=C", "RA=" + (bbs / "ra")};

  const Result closed = RunHnote({"xc:\\mail"}, env, bbs.path(), Stdout::kClosed);
  EXPECT_EQ(closed.exit_code, 6);  // invalid handle
  EXPECT_EQ(closed.err, "hnote: writing to the console failed with error 6\n");

  const Result broken = RunHnote({"xc:\\mail"}, env, bbs.path(), Stdout::kBrokenPipe);
  ASSERT_TRUE(broken.exited) << "killed by a signal";
  EXPECT_EQ(broken.exit_code, 101);
  EXPECT_EQ(broken.err, "hnote: writing to the console failed with error 101\n");
  EXPECT_FALSE(bbs.Exists("HNOTE.DAT")) << "the banner failed before the run stamp";
}

}  // namespace
}  // namespace hnote
