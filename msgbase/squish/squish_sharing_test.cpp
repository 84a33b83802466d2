// Several processes on one area: the lock on byte 0 of ".sqd" keeps out other writers
// (ours and other programs' fcntl locks alike), and many savers at once lose nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"

namespace hnote {
namespace {

using testing::EchoPrefix;
using testing::NewSquish;
using testing::OpenSquish;
using testing::ReadBase;
using testing::ReadIndexFile;
using testing::RunForked;
using testing::SaveTo;
using testing::TempDir;

// Another program's classic fcntl lock on byte 0 keeps our writer out, and ours keeps
// its lock attempt out.
TEST(SquishSharingTest, TheLockIsByteZeroOfTheDataFileAcrossProcesses) {
  TempDir dir;
  ASSERT_NE(NewSquish(dir), nullptr);
  const std::string data = dir / "echo.sqd";
  {
    testing::HeldChild other_program([&] {
      const int fd = ::open(data.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 1;
      return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
    });
    testing::FakeHost host;
    ScopedHost scoped(host);
    auto area = OpenSquish(EchoPrefix(dir));
    EXPECT_FALSE(area->LockArea());
    EXPECT_EQ(SaveTo(*area, "Blocked"), kSquishLockFailed);
    EXPECT_EQ(other_program.Release(), 0);
    EXPECT_TRUE(area->LockArea());
    // While we hold it, another process cannot take byte 0, but byte 1 is free.
    EXPECT_EQ(RunForked([&] {
                const int fd = ::open(data.c_str(), O_RDWR);
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_len = 1;
                lock.l_start = 0;
                const bool zero_taken = ::fcntl(fd, F_SETLK, &lock) != 0;
                lock.l_start = 1;
                const bool one_free = ::fcntl(fd, F_SETLK, &lock) == 0;
                return zero_taken && one_free ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(area->UnlockArea());
  }
  EXPECT_EQ(ReadBase(dir).NumMessages, 0u);
}

// A delete in another process leaves the index one record short of the count until it
// writes the base header, and holds the lock meanwhile: a reader that opens the area
// then cannot take the lock to mend it, says so, and holds no lock afterwards.
TEST(SquishSharingTest, AReaderOfAShortIndexWhileAnotherHoldsTheLockGivesUpCleanly) {
  TempDir dir;
  {
    auto area = NewSquish(dir);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(SaveTo(*area, "One"), kStatusOk);
    ASSERT_EQ(SaveTo(*area, "Two"), kStatusOk);
  }
  const std::string index = dir.ReadFile("echo.sqi");
  dir.WriteFile("echo.sqi", index.substr(0, index.size() - SquishIndexRecord::kSize));
  const std::string data = dir / "echo.sqd";
  testing::HeldChild other_program([&] {
    const int fd = ::open(data.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
  });
  ASSERT_TRUE(other_program.held());
  EXPECT_EQ(RunForked([&] {
              testing::FakeHost host;
              ScopedHost scoped(host);
              SquishArea area;
              area.AssignLocation(EchoPrefix(dir));
              return area.OpenArea() == kSquishLockFailed && !area.UnlockArea() ? 0 : 1;
            }),
            0);
}

TEST(SquishSharingTest, EightProcessesSavingTwoHundredFiftyEachLoseNothing) {
  TempDir dir;
  ASSERT_NE(NewSquish(dir), nullptr);
  constexpr int kWriters = 8;
  constexpr int kSaves = 250;
  const std::vector<int> codes = RunForked(kWriters, [&](int w) {
    testing::FakeHost host;
    host.sleep_divisor = 50;  // waits of 2 ms between lock attempts
    ScopedHost scoped(host);
    for (int i = 0; i < kSaves; ++i) {
      auto area = OpenSquish(EchoPrefix(dir));
      const std::string to = "W" + std::to_string(w) + " " + std::to_string(i);
      if (SaveTo(*area, to, to + "\r") != kStatusOk) return 1;
    }
    return 0;
  });
  for (int code : codes) EXPECT_EQ(code, 0);
  const std::vector<SquishIndexRecord> index = ReadIndexFile(dir);
  ASSERT_EQ(index.size(), static_cast<std::size_t>(kWriters * kSaves));
  std::set<uint32_t> uids;
  for (const SquishIndexRecord& r : index) uids.insert(r.Uid);
  EXPECT_EQ(uids.size(), index.size());
  EXPECT_EQ(ReadBase(dir).NextUid, static_cast<uint32_t>(kWriters * kSaves + 1));
  std::set<std::string> seen;
  auto area = OpenSquish(EchoPrefix(dir));
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    ASSERT_EQ(area->HeaderStatus(), kStatusOk);
    EXPECT_EQ(area->NextTextLine(79), area->FetchRecipient());
    seen.insert(area->FetchRecipient());
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kSaves));
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace hnote
