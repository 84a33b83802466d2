/*
 * Exercises the appending, replacing, reading and hidden-input functions on real files in a
 * temporary directory and on a pseudo-terminal. The locking tests use separate processes, since
 * the lock has to hold between programs. Failures are provoked by missing directories, a size
 * limit and an injected write error, and are checked through the returned text.
 */
#include "platform/own_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/forked_child.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::TempDir;

// Each process writes 200 lines of its own letter, so a line torn by another writer would show a
// wrong length or a second letter. The total of 4 * 200 = 800 lines shows that none was lost.
TEST(AppendLocked, LinesOfManyProcessesNeverInterleave) {
  TempDir dir;
  const std::string path = dir / "echotoss.log";
  constexpr int kWriters = 4, kEach = 200;
  const std::vector<int> codes = testing::RunForked(kWriters, [&](int which) {
    const std::string line = std::string(100, static_cast<char>('a' + which)) + "\n";
    for (int i = 0; i < kEach; ++i) {
      if (!AppendLocked(path, line).empty()) return 1;
    }
    return 0;
  });
  EXPECT_EQ(codes, std::vector<int>(kWriters, 0));
  std::vector<std::string> lines;
  const std::string text = dir.ReadFile("echotoss.log");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a last line without its end";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kEach));
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 100u);
    EXPECT_EQ(line, std::string(100, line[0]));
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(AppendLocked, WaitsForTheFlockOfAnotherProgram) {
  TempDir dir;
  const std::string path = dir / "echotoss.log";
  dir.WriteFile("echotoss.log", "");
  // A tosser that holds the list's lock, writes its line a while later and lets go.
  testing::HeldChild tosser(
      [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return false;
        // The wait runs on a detached thread so that the callback can return while the lock is
        // still held. Had AppendLocked not waited those 200 ms, "posted" would come first in the
        // file.
        std::thread([fd] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (write(fd, "tossed\n", 7) != 7) _exit(3);
          flock(fd, LOCK_UN);
        }).detach();
        return true;
      },
      400);
  ASSERT_TRUE(tosser.held());
  EXPECT_EQ(AppendLocked(path, "posted\n"), "");
  EXPECT_EQ(dir.ReadFile("echotoss.log"), "tossed\nposted\n");
}

TEST(AppendLocked, SaysWhyItCannot) {
  TempDir dir;
  EXPECT_EQ(AppendLocked(dir / "no/dir/list", "x\n"),
            "open " + dir / "no/dir/list" + ": No such file or directory");
  // Set up after the first check, which needs the real open to fail on the missing directory.
  testing::SyscallFaults faults;
  faults.FailNth(testing::Call::kWrite, 1, ENOSPC);
  EXPECT_EQ(AppendLocked(dir / "list", "x\n"),
            "write " + dir / "list" + ": No space left on device");
}

TEST(ReplaceFile, PutsTheWholeNewFileInPlaceWithItsMode) {
  TempDir dir;
  const std::string path = dir / "users";
  dir.WriteFile("users", "old\n");
  // The old mode differs from the 0600 asked for below, so the result shows that the mode comes
  // from the argument and not from the replaced file.
  chmod(path.c_str(), 0644);
  const mode_t saved = umask(0077);
  EXPECT_EQ(ReplaceFile(path, "new\n", 0600), "");
  umask(saved);
  EXPECT_EQ(dir.ReadFile("users"), "new\n");
  EXPECT_EQ(PermissionBits(path), 0600u);
  // The single entry shows that the temporary copy's name is gone after the rename.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"users"});
  EXPECT_EQ(PermissionBits(dir / "none"), std::nullopt);

  EXPECT_NE(ReplaceFile(dir / "no/dir/users", "x", 0600).find("No such file or directory"),
            std::string::npos);
}

TEST(ReadOwnFile, ReadsWholeOrSaysWhy) {
  TempDir dir;
  // 20000 bytes is more than two of ReadOwnFile's 8192-byte buffers, so the content has to be
  // joined from several reads.
  dir.WriteFile("f", std::string(20000, 'x'));
  EXPECT_EQ(ReadOwnFile(dir / "f", 1 << 20).content, std::string(20000, 'x'));
  const OwnFileRead large = ReadOwnFile(dir / "f", 100);
  EXPECT_EQ(large.content, "");
  EXPECT_NE(large.problem.find("larger than 100 bytes"), std::string::npos);
  const OwnFileRead missing = ReadOwnFile(dir / "none", 100);
  EXPECT_TRUE(missing.missing);
  EXPECT_NE(missing.problem.find("No such file"), std::string::npos);
}

TEST(ReadHiddenLine, ShowsNothingOfWhatIsTypedAndPutsTheEchoBack) {
  // The test types and looks at the screen through master, while ReadHiddenLine sees slave as its
  // terminal.
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  std::optional<std::string> line;
  std::thread reader([&] { line = ReadHiddenLine(slave); });
  // Typed once the echo is off, as a user types after the prompt.
  for (int i = 0; i < 500; ++i) {
    termios now{};
    tcgetattr(slave, &now);
    // Typing sooner would be echoed, and the switch with TCSAFLUSH would throw the unread input
    // away. The loop waits at most about 5 seconds.
    if ((now.c_lflag & ECHO) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(write(master, "pass word\n", 10), 10);
  reader.join();
  EXPECT_EQ(line, "pass word");
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  // What the terminal showed: the line's end, none of the password.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char shown[64];
  // Non-blocking, so an empty screen gives -1 here and not a hang.
  const ssize_t got = read(master, shown, sizeof shown);
  const std::string echoed = got > 0 ? std::string(shown, static_cast<std::size_t>(got)) : "";
  EXPECT_EQ(echoed.find("pass"), std::string::npos) << echoed;
  close(master);
  close(slave);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe has no terminal settings, so this returns before reading; a read would block, as the
  // write end is still open.
  EXPECT_EQ(ReadHiddenLine(pipe_fds[0]), std::nullopt);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace hnote
