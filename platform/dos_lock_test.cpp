// Region locks and deny-write sharing, seen from other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::FakeHost;
using hnote::testing::TempDir;

// The low three bits are the access: 0 reads, 2 reads and writes. So 0x42 and 0x22 differ only in
// the sharing they ask for.
constexpr DosOpenMode kReadDenyNone = 0x40;
constexpr DosOpenMode kReadWriteDenyNone = 0x42;
constexpr DosOpenMode kReadWriteDenyWrite = 0x22;

// A forked process running `body`, whose result becomes its exit code. The two sides
// step each other along with single bytes through pipes.
class Child {
 public:
  // The pipes must exist before the fork for both sides to have them. Each side then closes the
  // ends it does not use; otherwise a read could not see that the other side has gone.
  explicit Child(std::function<int(Child&)> body) {
    if (pipe(down_) != 0 || pipe(up_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(down_[1]);
      close(up_[0]);
      // Ends the child here, so it neither returns into the test nor runs the exit handlers copied
      // from the parent.
      _exit(body(*this));
    }
    close(down_[0]);
    close(up_[1]);
  }
  // Closing the pipe before waiting matters: a child still in Await then reads end of file and
  // goes on, so a failed assertion in the parent does not leave both waiting.
  ~Child() {
    close(down_[1]);
    close(up_[0]);
    if (pid_ > 0) Join();
  }

  // Child side.
  void Tell() { (void)!write(up_[1], "!", 1); }
  // False once the parent has closed its end.
  bool Await() {
    char c;
    return read(down_[0], &c, 1) == 1;
  }

  // Parent side.
  void Signal() { (void)!write(down_[1], "!", 1); }
  // Waits ten seconds at most. A child that exits early without a byte closes the pipe, which
  // wakes the poll, and the empty read gives false.
  bool Heard() {
    pollfd p{up_[0], POLLIN, 0};
    char c;
    return poll(&p, 1, 10000) == 1 && read(up_[0], &c, 1) == 1;
  }
  // Gives -1 for a child ended by a signal. Clearing pid_ keeps the destructor from waiting a
  // second time.
  int Join() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int down_[2] = {-1, -1};
  int up_[2] = {-1, -1};
};

// Tries one thing in a fresh process and gives its status.
int InChild(std::function<int()> body) {
  // The child inherits the parent's descriptors, so a body that tests locks or sharing must open
  // the file itself.
  Child child([&](Child&) { return body(); });
  return child.Join();
}

// Each count includes the descriptor that reads the directory, so two counts compare fairly.
int OpenCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

class LockTest : public ::testing::Test {
 protected:
  LockTest() {
    host_.current_directory = dir_.path();
    dir_.WriteFile("base.jhr", std::string(1024, 'x'));
  }
  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_{host_};
};

TEST_F(LockTest, RegionHeldByAnotherProcessIsALockViolationUntilReleased) {
  // Exit codes 1 to 3 tell which step failed in the child.
  Child child([](Child& self) {
    DosFile file;
    if (DosOpen("base.jhr", kReadWriteDenyNone, &file) != 0) return 1;
    if (DosLockRegion(file, 0, 1) != 0) return 2;
    self.Tell();
    self.Await();
    if (DosUnlockRegion(file, 0, 1) != 0) return 3;
    self.Tell();
    // Keeps the file open until the parent has taken the byte, which shows that the unlock freed
    // it and not a close.
    self.Await();
    return 0;
  });
  ASSERT_TRUE(child.Heard());
  DosFile file;
  ASSERT_EQ(DosOpen("BASE.JHR", kReadWriteDenyNone, &file), 0);
  EXPECT_EQ(DosLockRegion(file, 0, 1), 33);
  EXPECT_EQ(DosLockRegion(file, 0, 100), 33);  // overlapping
  EXPECT_EQ(DosLockRegion(file, 1, 1), 0);     // the next byte is free
  child.Signal();
  ASSERT_TRUE(child.Heard());
  EXPECT_EQ(DosLockRegion(file, 0, 1), 0);
  child.Signal();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(LockTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  DosFile held, other;
  ASSERT_EQ(DosOpen("base.jhr", kReadWriteDenyNone, &held), 0);
  // Covers bytes 406 and 407; the probes below try the second.
  ASSERT_EQ(DosLockRegion(held, 406, 2), 0);
  ASSERT_EQ(DosOpen("base.jhr", kReadDenyNone, &other), 0);
  ASSERT_EQ(DosClose(other), 0);  // would drop a classic process lock

  // An open failure gives 1, which neither expected result, 33 or 0, can be mistaken for.
  auto try_byte = [](int64_t offset) {
    return InChild([offset] {
      DosFile file;
      if (DosOpen("base.jhr", kReadWriteDenyNone, &file) != 0) return 1;
      return static_cast<int>(DosLockRegion(file, offset, 1));
    });
  };
  EXPECT_EQ(try_byte(407), 33);
  ASSERT_EQ(DosClose(held), 0);  // the lock goes with its descriptor
  EXPECT_EQ(try_byte(407), 0);
}

TEST_F(LockTest, ClassicLocksOfOtherProgramsKeepUsOut) {
  std::string path = dir_ / "base.jhr";
  Child child([&](Child& self) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Only the last byte of the region 406 to 407 asked for below, so a partial overlap must be
    // enough to refuse it.
    lock.l_start = 407;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) return 1;
    self.Tell();
    self.Await();
    return 0;
  });
  ASSERT_TRUE(child.Heard());
  DosFile file;
  ASSERT_EQ(DosOpen("base.jhr", kReadWriteDenyNone, &file), 0);
  EXPECT_EQ(DosLockRegion(file, 406, 2), 33);
  // The lock lasts until the child exits; its destructor does the waiting.
  child.Signal();
}

TEST_F(LockTest, AReaderCanLockAgainstWriters) {
  DosFile reader;
  ASSERT_EQ(DosOpen("base.jhr", kReadDenyNone, &reader), 0);
  // A POSIX write lock needs a descriptor open for writing, which this one is not, yet the lock
  // must still turn a read/write opener away.
  ASSERT_EQ(DosLockRegion(reader, 0, 1), 0);
  EXPECT_EQ(InChild([] {
              DosFile file;
              if (DosOpen("base.jhr", kReadWriteDenyNone, &file) != 0) return 1;
              return static_cast<int>(DosLockRegion(file, 0, 1));
            }),
            33);
}

TEST_F(LockTest, DenyWriteOpensExcludeEachOther) {
  DosFile first;
  ASSERT_EQ(DosOpen("base.jhr", kReadWriteDenyWrite, &first), 0);

  // Taken with the first file open, so a descriptor left behind by the refused open would show as
  // one more.
  int before = OpenCount();
  DosFile second;
  EXPECT_EQ(DosOpen("BASE.JHR", kReadWriteDenyWrite, &second), 5);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(OpenCount(), before);  // closed again

  auto open_in_child = [](DosOpenMode mode) {
    return InChild([mode] {
      DosFile file;
      return static_cast<int>(DosOpen("base.jhr", mode, &file));
    });
  };
  EXPECT_EQ(open_in_child(kReadWriteDenyWrite), 5);
  EXPECT_EQ(open_in_child(kReadWriteDenyNone), 0);
  EXPECT_EQ(open_in_child(kReadDenyNone), 0);
  // Deny-none opens succeed beside the deny-write one, in this process as in another.
  DosFile beside;
  EXPECT_EQ(DosOpen("base.jhr", kReadWriteDenyNone, &beside), 0);

  ASSERT_EQ(DosClose(first), 0);
  // Closing the first is enough, even though beside is still open for writing.
  EXPECT_EQ(open_in_child(kReadWriteDenyWrite), 0);
}

}  // namespace
}  // namespace hnote
