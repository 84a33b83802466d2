// Sharing the area: the lock on byte 0 of .jhr against other processes, nesting within
// one object, many writers at once, and saves that fail at each of their system calls.
// Everything that involves another process runs in forked ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"
#include "testing/jam_fixtures.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::Call;
using testing::FakeHost;
using testing::OpenJam;
using testing::SaveJamNote;
using testing::SyscallFaults;
using testing::TempDir;

std::vector<CheckFinding> Check(const TempDir& dir) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckJamArea(dir / "general", findings), kStatusOk);
  for (const CheckFinding& f : findings) ADD_FAILURE() << f.file << ": " << f.problem;
  return findings;
}

// Whether another process can take the area's lock at once (1) or not (0).
int OtherProcessCanLock(const TempDir& dir) {
  return testing::RunForked([&] {
    FakeHost fast;  // one attempt's worth of waiting, counted, not slept
    ScopedHost scoped(fast);
    JamArea area;
    area.AssignLocation(dir / "general");
    if (area.OpenArea() != kStatusOk) return 2;
    return area.LockArea() ? 1 : 0;
  });
}

// A child that holds the lock until released.
testing::HeldChild LockHolder(const TempDir& dir) {
  return testing::HeldChild([&] {
    auto* area = new JamArea;  // left open, lock and all, until the child ends
    area->AssignLocation(dir / "general");
    return area->OpenArea() == kStatusOk && area->LockArea();
  });
}

TEST(JamSharingTest, ASaveWaitsForTheLockThenFailsAndChangesNothing) {
  TempDir dir;
  auto area = OpenJam(dir);
  ASSERT_EQ(SaveJamNote(*area, "First"), kStatusOk);
  const std::string files[] = {"general.jhr", "general.jdt", "general.jdx"};
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(dir.ReadFile(f));

  testing::HeldChild holder = LockHolder(dir);
  ASSERT_TRUE(holder.held());
  FakeHost host;
  ScopedHost scoped(host);
  EXPECT_EQ(SaveJamNote(*area, "Second"), kDosAccessDenied);
  EXPECT_EQ(host.delays, 150u) << "every attempt pauses";
  EXPECT_EQ(host.delayed_ms, 15000u);
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(dir.ReadFile(files[i]), before[i]);
  area->SeekFrom(1);
  area->LoadHeader();
  area->MarkReceived(true);
  area->RewriteHeader();
  EXPECT_EQ(area->IoStatus(), kDosAccessDenied);
  area->DeleteMessage();
  EXPECT_EQ(area->IoStatus(), kDosAccessDenied);
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(dir.ReadFile(files[i]), before[i]);
  EXPECT_EQ(area->State().LockCount, 0);

  EXPECT_EQ(holder.Release(), 0);
  EXPECT_EQ(SaveJamNote(*area, "Second"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 2);
  EXPECT_EQ(OtherProcessCanLock(dir), 1) << "no lock is left behind";
  EXPECT_TRUE(Check(dir).empty());
}

TEST(JamSharingTest, TheLockNestsWithinOneObject) {
  TempDir dir;
  auto area = OpenJam(dir);
  ASSERT_EQ(SaveJamNote(*area, "Sam"), kStatusOk);
  EXPECT_FALSE(area->UnlockArea()) << "nothing to release";
  ASSERT_TRUE(area->LockArea());
  ASSERT_TRUE(area->LockArea());
  EXPECT_EQ(area->State().LockCount, 2);
  // A save inside the outer holder's lock takes no new region and keeps it held.
  ASSERT_EQ(SaveJamNote(*area, "Ann"), kStatusOk);
  EXPECT_EQ(area->State().LockCount, 2);
  EXPECT_TRUE(area->UnlockArea());
  EXPECT_EQ(OtherProcessCanLock(dir), 0) << "the outer holder keeps it";
  EXPECT_TRUE(area->UnlockArea());
  EXPECT_EQ(area->State().LockCount, 0);
  EXPECT_EQ(OtherProcessCanLock(dir), 1);
  EXPECT_EQ(area->MessageCount(), 2);

  // The lock re-reads the base header: counters another writer raised are kept.
  auto other = OpenJam(dir);
  ASSERT_EQ(SaveJamNote(*other, "Cy"), kStatusOk);
  EXPECT_EQ(area->MessageCount(), 2) << "as read at the last lock";
  ASSERT_EQ(SaveJamNote(*area, "Di"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 4);
  EXPECT_EQ(area->MessageCount(), 4);
  EXPECT_TRUE(Check(dir).empty());
}

TEST(JamSharingTest, EightWritersSaveTwoThousandMessagesWithoutLosingOne) {
  TempDir dir;
  OpenJam(dir);
  constexpr int kWriters = 8;
  constexpr int kSaves = 250;
  const std::vector<int> codes = testing::RunForked(kWriters, [&](int w) {
    FakeHost host;
    host.sleep_divisor = 20;  // 5 ms between lock attempts
    ScopedHost scoped(host);
    JamArea area;
    area.AssignLocation(dir / "general");
    if (area.OpenArea() != kStatusOk) return 2;
    for (int i = 0; i < kSaves; ++i) {
      if (SaveJamNote(area, "Writer " + std::to_string(w),
                      std::to_string(w) + "/" + std::to_string(i)) != kStatusOk) {
        return 1;
      }
    }
    return 0;
  });
  for (int code : codes) EXPECT_EQ(code, 0);
  auto area = OpenJam(dir, "general", false);
  EXPECT_EQ(area->MessageCount(), kWriters * kSaves);
  EXPECT_EQ(area->HighestNumber(), kWriters * kSaves);
  std::set<std::string> texts;
  int32_t expected_number = 1;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    EXPECT_EQ(area->MessageNumber(), expected_number++);
    EXPECT_EQ(area->State().Header.Number, static_cast<uint32_t>(area->MessageNumber()));
    const std::string text = testing::JamTextOf(*area);
    EXPECT_TRUE(texts.insert(text).second) << "saved twice: " << text;
    EXPECT_EQ(area->FetchRecipient(), "Writer " + text.substr(0, text.find('/')));
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kWriters * kSaves));
  EXPECT_TRUE(Check(dir).empty());
}

// A save that fails at any of its system calls reports it, leaves the earlier messages
// and the counters as they were, holds no lock, and the next save goes on from there.
// A failure after the message was stored and counted (releasing the lock) is no failed
// save: it is told apart, so that nobody saves the message twice. With every ftruncate
// failing as well, what a failed save wrote cannot be cut off: it stays as dead bytes
// and an emptied index record, and still no message shows.
TEST(JamSharingTest, ASaveFailingAtAnyCallLeavesTheAreaWhole) {
  struct Case {
    Call call;
    int err;
    bool no_ftruncate;
  };
  const Case cases[] = {{Call::kWrite, ENOSPC, false}, {Call::kWrite, EIO, false},
                        {Call::kLseek, EIO, false},    {Call::kFstat, EIO, false},
                        {Call::kRead, EIO, false},     {Call::kFcntlLock, EIO, false},
                        {Call::kWrite, ENOSPC, true}};
  for (const Case& c : cases) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(c.call)) + " #" + std::to_string(nth) +
                   (c.no_ftruncate ? ", no ftruncate" : ""));
      TempDir dir;
      auto area = OpenJam(dir);
      ASSERT_EQ(SaveJamNote(*area, "Ann", "first"), kStatusOk);
      ASSERT_EQ(SaveJamNote(*area, "Bob", "second"), kStatusOk);
      // A read that shows the first text, so that a failed save can be seen not to show its own.
      area->SeekFrom(1);
      area->LoadHeader();
      testing::JamTextOf(*area);
      Status status = kStatusOk;
      int truncations = 0;
      {
        FakeHost host;  // a failed lock attempt is retried without sleeping
        ScopedHost scoped(host);
        SyscallFaults faults;
        faults.FailNth(c.call, nth, c.err);
        if (c.no_ftruncate) faults.FailNth(Call::kFtruncate, 1, EIO, testing::kAlways);
        area->BeginMessage();
        area->AppendText(std::string(5000, 'u'));
        area->PutRecipient("Cy");
        status = area->SaveMessage();
        truncations = faults.Count(Call::kFtruncate);
        if (faults.Count(c.call) < nth) {
          ASSERT_EQ(status, kStatusOk) << "nothing failed";
          EXPECT_EQ(area->AfterSaveStatus(), kStatusOk);
          break;
        }
      }
      // Only the lock's release comes after the message is stored.
      const bool stored = status == kStatusOk;
      if (stored) {
        EXPECT_EQ(c.call, Call::kFcntlLock);
        EXPECT_NE(area->AfterSaveStatus(), kStatusOk);
        EXPECT_EQ(area->AfterSaveStep(), "releasing the area's lock");
        EXPECT_EQ(area->MessageNumber(), 3);
      }
      if (c.no_ftruncate && nth > 1) {
        EXPECT_GT(truncations, 0) << "what was written is put back";
      }
      EXPECT_EQ(area->State().LockCount, 0);
      EXPECT_EQ(OtherProcessCanLock(dir), 1);
      area->SeekFrom(1);
      area->LoadHeader();
      EXPECT_EQ(testing::JamTextOf(*area), "first\r");
      area->SeekForward();
      area->LoadHeader();
      EXPECT_EQ(testing::JamTextOf(*area), "second\r");
      area->SeekForward();
      EXPECT_EQ(area->SeekSucceeded(), stored);
      EXPECT_TRUE(Check(dir).empty());
      ASSERT_EQ(SaveJamNote(*area, "Di", "next"), kStatusOk);
      EXPECT_EQ(area->MessageCount(), stored ? 4 : 3);
      area->LoadHeader();
      EXPECT_EQ(testing::JamTextOf(*area), "next\r");
      EXPECT_TRUE(Check(dir).empty());
      ASSERT_LT(nth, 20) << "a save makes few calls";
    }
  }
}

}  // namespace
}  // namespace hnote
