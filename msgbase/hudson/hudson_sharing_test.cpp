// The Hudson base shared with other processes: the lock on bytes 406 and 407 of the
// counters file excludes writers of either convention and is excluded by them, and
// many writers saving at once lose nothing and never share a number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "platform/dos_clock.h"
#include "testing/fake_host.h"
#include "testing/hudson_fixtures.h"

namespace hnote {
namespace {

using testing::BoardLocation;
using testing::OpenBoard;
using testing::TempDir;

// A classic fcntl write lock on one byte, as the other programs take it.
bool LockByte(int fd, off_t offset, bool lock) {
  struct flock fl {};
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// Another program holding one byte of the counters file until told to let go.
class OtherProgramLock {
 public:
  OtherProgramLock(const std::string& info_path, off_t offset) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);  // else its own copy would keep the pipe open for ever
      const int fd = ::open(info_path.c_str(), O_RDWR);
      const char ok = fd >= 0 && LockByte(fd, offset, true) ? 'y' : 'n';
      [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
      char c;
      [[maybe_unused]] auto r = ::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~OtherProgramLock() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(HudsonSharingTest, ALockOnEitherByteByAnotherProgramKeepsOurWritersOut) {
  for (off_t byte : {406, 407}) {
    SCOPED_TRACE(byte);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}});
    testing::FakeHost host;  // pauses are counted, not slept
    ScopedHost scoped(host);
    auto area = OpenBoard(dir, 1);
    const std::string before = dir.ReadFile("MSGINFO.BBS") + dir.ReadFile("MSGHDR.BBS");
    OtherProgramLock other(dir / "MSGINFO.BBS", byte);
    ASSERT_TRUE(other.locked());
    EXPECT_EQ(testing::PostTo(*area, "X"), kDosAccessDenied);
    EXPECT_EQ(host.delays, static_cast<unsigned>(kRetryCount));
    area->SeekFrom(1);
    area->DeleteMessage();
    EXPECT_EQ(dir.ReadFile("MSGINFO.BBS") + dir.ReadFile("MSGHDR.BBS"), before);
    other.Release();
    EXPECT_EQ(testing::PostTo(*area, "X"), kStatusOk);
  }
}

TEST(HudsonSharingTest, OurLockKeepsOtherProgramsOffBothBytes) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1}});
  auto area = OpenBoard(dir, 1);
  const std::string info = dir / "MSGINFO.BBS";
  const auto try_bytes = [&] {
    return testing::RunForked([&] {
      const int fd = ::open(info.c_str(), O_RDWR);
      return (LockByte(fd, 406, true) ? 1 : 0) + (LockByte(fd, 407, true) ? 2 : 0);
    });
  };
  ASSERT_TRUE(area->LockArea());
  EXPECT_EQ(try_bytes(), 0) << "neither byte can be had while we hold the lock";
  ASSERT_TRUE(area->UnlockArea());
  EXPECT_EQ(try_bytes(), 3);
  // A save takes and releases the lock by itself.
  ASSERT_EQ(testing::PostTo(*area, "X"), kStatusOk);
  EXPECT_EQ(try_bytes(), 3);
}

TEST(HudsonSharingTest, EightWritersIntoTwoBoardsLoseNothing) {
  TempDir dir;
  testing::WriteBase(dir, {});
  constexpr int kWriters = 8;
  constexpr int kSaves = 250;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      testing::FakeHost host;
      host.sleep_divisor = 10;  // 10 ms between lock attempts
      host.variables["HNOTE_HUDSON_COMMIT"] = "0";
      ScopedHost scoped(host);
      Status opened = 0;
      auto area = OpenBoard(dir, 1 + w % 2, &opened);
      if (opened != kStatusOk) ::_exit(3);
      for (int i = 0; i < kSaves; ++i) {
        const std::string to = "W" + std::to_string(w) + " " + std::to_string(i);
        Status status = testing::PostTo(*area, to);
        // The lock may stay busy past its retries under this load: try again.
        for (int again = 0; status == kDosAccessDenied && again < 20; ++again) {
          status = area->SaveMessage();
        }
        if (status != kStatusOk) ::_exit(10 + status % 100);
      }
      ::_exit(area->CloseArea() == kStatusOk ? 0 : 2);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  }

  std::set<int32_t> numbers;
  std::map<std::string, int> recipients;
  for (int board : {1, 2}) {
    auto area = OpenBoard(dir, board);
    EXPECT_EQ(area->MessageCount(), kWriters / 2 * kSaves);
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      numbers.insert(area->MessageNumber());
      ++recipients[area->FetchRecipient()];
      EXPECT_EQ(area->SubAreaNumber(), board);
    }
    EXPECT_EQ(area->HighestNumber(), kWriters * kSaves);
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kWriters * kSaves));
  EXPECT_EQ(*numbers.rbegin(), kWriters * kSaves);
  EXPECT_EQ(recipients.size(), static_cast<std::size_t>(kWriters * kSaves));
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckHudsonArea(BoardLocation(dir.path(), 1), findings), kStatusOk);
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings, first: "
                                << (findings.empty() ? "" : findings[0].problem);
}

}  // namespace
}  // namespace hnote
