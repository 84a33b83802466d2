// Region locks and deny-write sharing between real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/dos_clock.h"
#include "support/file_access.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::Call;
using testing::FakeHost;
using testing::SyscallFaults;
using testing::TempDir;

// A forked process that runs `body` and exits with its result. It can tell the parent
// that it is ready and wait for the parent's word to go on; it is killed if the test
// ends early.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      to_parent_ = up[1];
      from_parent_ = down[0];
      _exit(body(*this));
    }
    close(up[1]);
    close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_child_);
    close(to_child_);
  }

  // In the child.
  void SignalReady() {
    const char byte = 'r';
    if (write(to_parent_, &byte, 1) != 1) _exit(90);
  }
  // In the child: returns when the parent says go on, or has gone.
  void AwaitRelease() {
    char byte;
    (void)read(from_parent_, &byte, 1);
  }

  // In the parent.
  bool AwaitReady() {
    char byte;
    return read(from_child_, &byte, 1) == 1;
  }
  void Release() {
    const char byte = 'g';
    (void)write(to_child_, &byte, 1);
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int to_parent_ = -1, from_parent_ = -1, from_child_ = -1, to_child_ = -1;
};

bool OpenWith(FileVar& file, const std::string& path, DosOpenMode mode) {
  AssignFile(file, path);
  SetOpenMode(mode);
  return OpenShared(file, 1);
}

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("MSGINFO.BBS", std::string(500, '\0')); }
  std::string Base() const { return dir_ / "MSGINFO.BBS"; }

  // A child that locks offset/length of the base, says so, and keeps the lock for
  // `hold` or, when that is zero, until released.
  ChildProcess LockingChild(int32_t offset, int32_t length, std::chrono::milliseconds hold) {
    return ChildProcess([=, this](ChildProcess& self) {
      FileVar file;
      if (!OpenWith(file, Base(), kOpenReadWriteDenyNone)) return 10;
      if (LockRegion(file, offset, length) != kStatusOk) return 11;
      self.SignalReady();
      if (hold.count() > 0) {
        std::this_thread::sleep_for(hold);
      } else {
        self.AwaitRelease();
      }
      return UnlockRegion(file, offset, length) == kStatusOk ? 0 : 12;
    });
  }

  // The status of one LockRegion made by a fresh process, without real pauses.
  int LockInOtherProcess(int32_t offset, int32_t length) {
    ChildProcess child([=, this](ChildProcess&) {
      FakeHost quick;
      ScopedHost scoped(quick);
      FileVar file;
      if (!OpenWith(file, Base(), kOpenReadWriteDenyNone)) return 10;
      return static_cast<int>(LockRegion(file, offset, length));
    });
    return child.Wait();
  }

  TempDir dir_;
};

TEST_F(FileLockTest, LockRegionWaitsForAnotherProcessToLetGo) {
  // The child takes both bytes of the Hudson convention; we ask for the second one only.
  ChildProcess child = LockingChild(406, 2, std::chrono::milliseconds(2000));
  ASSERT_TRUE(child.AwaitReady());
  FakeHost counting;
  counting.sleep_divisor = 1;  // really pauses 100 ms per attempt
  ScopedHost scoped(counting);
  FileVar file;
  ASSERT_TRUE(OpenWith(file, Base(), kOpenReadWriteDenyNone));
  EXPECT_EQ(LockRegion(file, 407, 1), kStatusOk);
  EXPECT_GE(counting.delays, 10u);
  EXPECT_LE(counting.delays, 22u);
  EXPECT_EQ(UnlockRegion(file, 407, 1), kStatusOk);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(FileLockTest, LockRegionGivesUpWithLockViolationAfterTheRetries) {
  ChildProcess child = LockingChild(0, 1, std::chrono::milliseconds(0));
  ASSERT_TRUE(child.AwaitReady());
  FakeHost quick;
  quick.sleep_divisor = 100;  // 1 ms instead of 100
  ScopedHost scoped(quick);
  FileVar file;
  ASSERT_TRUE(OpenWith(file, Base(), kOpenReadWriteDenyNone));
  EXPECT_EQ(LockRegion(file, 0, 1), kDosLockViolation);
  EXPECT_EQ(quick.delays, unsigned{kRetryCount});  // a pause after every refusal, the last too
  EXPECT_EQ(LockRegion(file, 1, 1), kStatusOk);    // the neighbouring byte is free
  child.Release();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(LockRegion(file, 0, 1), kStatusOk);
  EXPECT_EQ(quick.delays, unsigned{kRetryCount});
}

TEST_F(FileLockTest, ClosingAnotherHandleOfTheFileKeepsLockAndSharing) {
  FileVar locked, shared, other;
  ASSERT_TRUE(OpenWith(locked, Base(), kOpenReadWriteDenyNone));
  ASSERT_EQ(LockRegion(locked, 0, 1), kStatusOk);
  ASSERT_TRUE(OpenWith(shared, Base(), kOpenReadWriteDenyWrite));
  ASSERT_TRUE(OpenWith(other, Base(), kOpenReadDenyNone));
  ASSERT_TRUE(CloseFile(other));

  EXPECT_EQ(LockInOtherProcess(0, 1), kDosLockViolation);
  ChildProcess opener([this](ChildProcess&) {
    FileVar file;
    return OpenWith(file, Base(), kOpenReadWriteDenyWrite) ? 0 : LastIoStatus();
  });
  EXPECT_EQ(opener.Wait(), kDosAccessDenied);

  EXPECT_EQ(UnlockRegion(locked, 0, 1), kStatusOk);
  EXPECT_EQ(LockInOtherProcess(0, 1), kStatusOk);
}

TEST_F(FileLockTest, SecondDenyWriteOpenFailsAfterTheRetries) {
  ChildProcess child([this](ChildProcess& self) {
    FileVar file;
    if (!OpenWith(file, Base(), kOpenReadWriteDenyWrite)) return 10;
    self.SignalReady();
    self.AwaitRelease();
    return 0;
  });
  ASSERT_TRUE(child.AwaitReady());
  FileVar file;
  {
    SyscallFaults counting;
    EXPECT_FALSE(OpenWith(file, Base(), kOpenReadWriteDenyWrite));
    EXPECT_EQ(LastIoStatus(), kDosAccessDenied);
    EXPECT_EQ(counting.CountEndingWith(Call::kOpen, "MSGINFO.BBS"), kRetryCount);
    EXPECT_FALSE(file.IsOpen());
  }
  FileVar reader;
  EXPECT_TRUE(OpenWith(reader, Base(), kOpenReadDenyNone));
  child.Release();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(OpenWith(file, Base(), kOpenReadWriteDenyWrite));
}

TEST_F(FileLockTest, WithoutLockSupportLockingReportsSuccess) {
  FileVar file;
  ASSERT_TRUE(OpenWith(file, Base(), kOpenReadWriteDenyNone));
  SyscallFaults faults;
  faults.FailNth(Call::kFcntlLock, 1, ENOLCK, testing::kAlways);
  EXPECT_EQ(LockRegion(file, 0, 1), kStatusOk);
  EXPECT_EQ(UnlockRegion(file, 0, 1), kStatusOk);
  EXPECT_EQ(faults.Count(Call::kFcntlLock), 2);
}

}  // namespace
}  // namespace hnote
