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
#include "msgbase/hudson/hudson_fixtures.h"
#include "platform/dos_clock.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"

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

// Another program holding one byte of the counters file until released.
testing::HeldChild OtherProgramLock(const std::string& info_path, off_t offset) {
  return testing::HeldChild([&] {
    const int fd = ::open(info_path.c_str(), O_RDWR);  // left open, lock and all
    return fd >= 0 && LockByte(fd, offset, true);
  });
}

TEST(HudsonSharingTest, ALockOnEitherByteByAnotherProgramKeepsOurWritersOut) {
  for (off_t byte : {406, 407}) {
    SCOPED_TRACE(byte);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}});
    testing::FakeHost host;  // pauses are counted, not slept
    ScopedHost scoped(host);
    auto area = OpenBoard(dir, 1);
    const std::string before = dir.ReadFile("MSGINFO.BBS") + dir.ReadFile("MSGHDR.BBS");
    testing::HeldChild other = OtherProgramLock(dir / "MSGINFO.BBS", byte);
    ASSERT_TRUE(other.held());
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

// Each stores its own board's pointer for the same user, over and over, from a file
// that none of them finds at first: not one value is lost, and the file is made once.
TEST(HudsonSharingTest, TwoProcessesStoringOneUsersPointersLoseNone) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1}});
    constexpr int kStores = 200;
    const std::vector<int> codes = testing::RunForked(2, [&](int w) {
      auto area = OpenBoard(dir, 1 + w);
      for (int i = 1; i <= kStores; ++i) {
        area->StoreLastRead(3, i);
        if (area->FetchLastRead(3) != i) return 1;
      }
      return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(dir.List().size(), 6u) << "one last-read file";
    EXPECT_EQ(dir.ReadFile("lastread.bbs").size(), 4u * 400);
    for (int board : {1, 2}) {
      EXPECT_EQ(OpenBoard(dir, board)->FetchLastRead(3), kStores) << board;
    }
  }
}

// An object that another process saved past answers from the files as they are now.
TEST(HudsonSharingTest, AStaleObjectsHighestActiveNumberIsTheFilesOne) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}, {.number = 2, .board = 2}});
  auto stale = OpenBoard(dir, 1);
  EXPECT_EQ(stale->HighestActiveNumber(), 1);
  EXPECT_EQ(testing::RunForked([&] {
              auto other = OpenBoard(dir, 1);
              for (const char* to : {"A", "B", "C"}) {
                if (testing::PostTo(*other, to) != kStatusOk) return 1;
              }
              return 0;
            }),
            0);
  EXPECT_EQ(stale->HighestActiveNumber(), 5);
  stale->LoadHeader();
  EXPECT_EQ(stale->FetchRecipient(), "C");
}

// A writer killed after its index record but before the counters leaves HighNumber
// below the last message (and a damaged one may say 0): the highest is found all the
// same, not the message numbered HighNumber or the board's first.
TEST(HudsonSharingTest, HighestActiveNumberIsTheIndexsWhenHighNumberIsBehind) {
  for (uint16_t high : {3, 0}) {
    SCOPED_TRACE(high);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1, .board = 1},
                             {.number = 2, .board = 2},
                             {.number = 3, .board = 1},
                             {.number = 4, .board = 1}});
    std::string info = dir.ReadFile("MSGINFO.BBS");
    info[2] = static_cast<char>(high);
    info[3] = 0;
    dir.WriteFile("MSGINFO.BBS", info);
    auto area = OpenBoard(dir, 1);
    EXPECT_EQ(area->HighestActiveNumber(), 4);
  }
}

TEST(HudsonSharingTest, EightWritersIntoTwoBoardsLoseNothing) {
  TempDir dir;
  testing::WriteBase(dir, {});
  constexpr int kWriters = 8;
  constexpr int kSaves = 250;
  const std::vector<int> codes = testing::RunForked(kWriters, [&](int w) {
    testing::FakeHost host;
    host.sleep_divisor = 10;  // 10 ms between lock attempts
    host.variables["HNOTE_HUDSON_COMMIT"] = "0";
    ScopedHost scoped(host);
    Status opened = 0;
    auto area = OpenBoard(dir, 1 + w % 2, &opened);
    if (opened != kStatusOk) return 3;
    for (int i = 0; i < kSaves; ++i) {
      const std::string to = "W" + std::to_string(w) + " " + std::to_string(i);
      Status status = testing::PostTo(*area, to);
      // The lock may stay busy past its retries under this load: try again.
      for (int again = 0; status == kDosAccessDenied && again < 20; ++again) {
        status = area->SaveMessage();
      }
      if (status != kStatusOk) return 10 + status % 100;
    }
    return area->CloseArea() == kStatusOk ? 0 : 2;
  });
  for (int code : codes) EXPECT_EQ(code, 0);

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
