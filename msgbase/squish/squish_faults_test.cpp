// Failures injected at each write of a save, a deletion and the index rewrite: every
// one is reported, the area stays whole for the next writer, and no lock is left.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::Call;
using testing::EchoPrefix;
using testing::NewSquish;
using testing::OpenSquish;
using testing::ReadBase;
using testing::SaveTo;
using testing::SyscallFaults;
using testing::TempDir;

std::vector<std::string> Recipients(const TempDir& dir) {
  std::vector<std::string> to;
  auto area = OpenSquish(EchoPrefix(dir));
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    to.push_back(area->HeaderStatus() == kStatusOk ? area->FetchRecipient() : "?");
  }
  return to;
}

// An area of two messages with a freed frame between them, large enough for a notice:
// `reuse` picks a text that fits it.
void Prepare(const TempDir& dir) {
  auto area = NewSquish(dir);
  ASSERT_EQ(SaveTo(*area, "One"), kStatusOk);
  ASSERT_EQ(SaveTo(*area, "Freed", std::string(400, 'f')), kStatusOk);
  ASSERT_EQ(SaveTo(*area, "Three"), kStatusOk);
  area->SeekFrom(2);
  area->LoadHeader();
  area->DeleteMessage();
  ASSERT_EQ(ReadBase(dir).NumMessages, 2u);
}

TEST(SquishFaultsTest, EveryFailedWriteOfASaveIsReportedAndUndone) {
  for (bool reuse : {false, true}) {
    int failures = 0;
    for (int n = 1; n < 100; ++n) {
      TempDir dir;
      Prepare(dir);
      const std::string index_before = dir.ReadFile("echo.sqi");
      const std::string text = reuse ? "short\r" : std::string(600, 'n');
      Status status = kStatusOk;
      int writes = 0;
      {
        auto area = OpenSquish(EchoPrefix(dir));
        SyscallFaults faults;
        faults.FailNth(Call::kWrite, n, ENOSPC);
        status = SaveTo(*area, "New", text);
        writes = faults.Count(Call::kWrite);
      }
      if (writes < n) {
        EXPECT_EQ(status, kStatusOk);
        break;
      }
      ++failures;
      EXPECT_NE(status, kStatusOk) << "write " << n << (reuse ? " reusing" : " appending");
      EXPECT_EQ(Recipients(dir), (std::vector<std::string>{"One", "Three"})) << n;
      EXPECT_EQ(dir.ReadFile("echo.sqi"), index_before) << n;
      EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << n;
      // The lock is free, and the next writer saves where this one failed.
      auto next = OpenSquish(EchoPrefix(dir));
      ASSERT_TRUE(next->LockArea()) << n;
      ASSERT_TRUE(next->UnlockArea());
      ASSERT_EQ(SaveTo(*next, "After", text), kStatusOk) << n;
      EXPECT_EQ(Recipients(dir), (std::vector<std::string>{"One", "Three", "After"})) << n;
      EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << n;
      if (reuse) {
        EXPECT_EQ(ReadBase(dir).FirstFreeFrame, 0u) << n;
      }
    }
    EXPECT_GE(failures, 5) << "a save writes header, text, frames, index and counters";
  }
}

TEST(SquishFaultsTest, FailedDeletionsAndRewritesChangeNothing) {
  for (int n = 1; n < 50; ++n) {
    TempDir dir;
    Prepare(dir);
    int writes = 0;
    Status status = kStatusOk;
    {
      auto area = OpenSquish(EchoPrefix(dir));
      area->SeekFrom(1);
      area->LoadHeader();
      SyscallFaults faults;
      faults.FailNth(Call::kWrite, n, EIO);
      area->DeleteMessage();
      status = area->LastStatus();
      writes = faults.Count(Call::kWrite);
    }
    if (writes < n) break;
    EXPECT_NE(status, kStatusOk) << n;
    EXPECT_EQ(Recipients(dir), (std::vector<std::string>{"One", "Three"})) << n;
    EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << n;
  }
  TempDir dir;
  Prepare(dir);
  auto area = OpenSquish(EchoPrefix(dir));
  area->SeekFrom(1);
  area->LoadHeader();
  area->MarkReceived(true);
  {
    SyscallFaults faults;
    faults.FailNth(Call::kWrite, 2, ENOSPC);  // the message header goes, then the index
    area->RewriteHeader();
  }
  EXPECT_NE(area->LastStatus(), kStatusOk);
  EXPECT_EQ(testing::CheckFindings(dir).size(), 0u);
}

// A delete writes the index from the removed record on and then cuts it; a save that
// cannot measure the index under the lock writes nothing. Either failure is reported,
// and the records that were there stay.
TEST(SquishFaultsTest, AFailedIndexCutOrMeasureKeepsTheOldRecords) {
  for (Call call : {Call::kFtruncate, Call::kFstat}) {
    TempDir dir;
    Prepare(dir);
    const std::string before = dir.ReadFile("echo.sqi");
    Status status = kStatusOk;
    {
      auto area = OpenSquish(EchoPrefix(dir));
      area->SeekFrom(1);
      area->LoadHeader();
      SyscallFaults faults;
      faults.FailNth(call, 1, EIO);
      if (call == Call::kFtruncate) {
        area->DeleteMessage();
        status = area->LastStatus();
      } else {
        status = SaveTo(*area, "New");
      }
    }
    EXPECT_NE(status, kStatusOk) << static_cast<int>(call);
    EXPECT_EQ(dir.ReadFile("echo.sqi"), before) << static_cast<int>(call);
    EXPECT_EQ(Recipients(dir), (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
  }
}

// Another process holds byte 0 of the data file: the save waits its retries, then
// reports the lock, writes nothing and holds nothing.
TEST(SquishFaultsTest, ALockHeldElsewhereIsWaitedForThenReported) {
  TempDir dir;
  Prepare(dir);
  const std::string before = dir.ReadFile("echo.sqd");
  testing::HeldChild holder([&] {
    auto area = OpenSquish(EchoPrefix(dir));
    if (!area->LockArea()) return false;
    area.release();  // the lock stays while the child waits
    return true;
  });
  testing::FakeHost host;
  ScopedHost scoped(host);
  auto area = OpenSquish(EchoPrefix(dir));
  EXPECT_EQ(SaveTo(*area, "Blocked"), kSquishLockFailed);
  EXPECT_EQ(host.delays, 150u);
  EXPECT_FALSE(area->LockArea());
  EXPECT_EQ(dir.ReadFile("echo.sqd"), before);
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_EQ(SaveTo(*area, "Now"), kStatusOk);
  EXPECT_EQ(Recipients(dir), (std::vector<std::string>{"One", "Three", "Now"}));
}

}  // namespace
}  // namespace hnote
