// Sharing the area: the lock on byte 0 of .jhr against other processes, nesting within
// one object, many writers at once, and saves that fail at each of their system calls.
// Everything that involves another process runs in forked ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_fixtures.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"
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
  EXPECT_EQ(area->LastStatus(), kDosAccessDenied);
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kDosAccessDenied);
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

// Another program changes a message between our load and our rewrite: our change is
// applied to the header as it is then, never over it, and a message deleted or moved
// meanwhile is left alone.
TEST(JamSharingTest, ARewriteAppliesOnlyItsOwnChangesToTheHeaderAsItIsNow) {
  TempDir dir;
  testing::WriteJamArea(dir, "general", {{"Ann", "1\r", kJamPrivate}, {"Bob", "2\r"}});
  auto ours = OpenJam(dir, "general", false);
  auto theirs = OpenJam(dir, "general", false);
  auto load = [](JamArea& area, int32_t number) {
    area.SeekFrom(number);
    area.LoadHeader();
    ASSERT_EQ(area.HeaderStatus(), kStatusOk);
  };
  load(*ours, 1);
  // A tosser exports it (Sent) and clears the private bit; a reference is added.
  load(*theirs, 1);
  theirs->MarkSent(true);
  theirs->MarkPrivate(false);
  theirs->PutFirstChildRef(2);
  theirs->RewriteHeader();
  ASSERT_EQ(theirs->LastStatus(), kStatusOk);
  // We mark it received and set our own reference.
  ours->MarkReceived(true);
  ours->PutParentRef(7);
  ours->RewriteHeader();
  ASSERT_EQ(ours->LastStatus(), kStatusOk);
  auto fresh = OpenJam(dir, "general", false);
  load(*fresh, 1);
  EXPECT_TRUE(fresh->HasSent()) << "the tosser's mark stays: no second export";
  EXPECT_TRUE(fresh->HasReceived());
  EXPECT_FALSE(fresh->HasPrivate()) << "cleared by the other program";
  EXPECT_EQ(fresh->FetchFirstChildRef(), 2);
  EXPECT_EQ(fresh->FetchParentRef(), 7);
  EXPECT_TRUE(ours->HasSent()) << "our copy is the header as written";

  // Deleted by another program meanwhile: neither a rewrite nor a deletion touches it.
  load(*ours, 2);
  load(*theirs, 2);
  theirs->DeleteMessage();
  ASSERT_EQ(theirs->LastStatus(), kStatusOk);
  const std::string jhr = dir.ReadFile("general.jhr");
  const std::string jdx = dir.ReadFile("general.jdx");
  ours->MarkReceived(true);
  ours->RewriteHeader();
  EXPECT_EQ(ours->LastStatus(), kJamMessageDeleted);
  ours->DeleteMessage();
  EXPECT_EQ(ours->LastStatus(), kJamMessageDeleted);
  EXPECT_EQ(dir.ReadFile("general.jhr"), jhr) << "not un-deleted, not counted twice";
  EXPECT_EQ(dir.ReadFile("general.jdx"), jdx);

  // Rewritten elsewhere by another program (its header copied to the end, the index
  // pointing there): our rewrite would go to a header no one reads.
  load(*ours, 1);
  const int32_t old_offset = ours->State().LoadedOffset;
  std::string moved = dir.ReadFile("general.jhr");
  const std::string header = moved.substr(old_offset, 76 + ours->State().Header.SubfieldLength);
  std::string index = dir.ReadFile("general.jdx");
  index.replace(4, 4, testing::Le32(static_cast<uint32_t>(moved.size())));
  moved += header;
  dir.WriteFile("general.jhr", moved);
  dir.WriteFile("general.jdx", index);
  ours->MarkCrash(true);
  ours->RewriteHeader();
  EXPECT_EQ(ours->LastStatus(), kJamMessageMoved);
  ours->DeleteMessage();
  EXPECT_EQ(ours->LastStatus(), kJamMessageMoved);
  EXPECT_EQ(dir.ReadFile("general.jhr"), moved);
  EXPECT_EQ(dir.ReadFile("general.jdx"), index);
}

// The same across processes: eight children each set their own bit of one message at
// once, each from a header loaded before the others wrote; every bit is kept.
TEST(JamSharingTest, ConcurrentMarksOfOneMessageAreAllKept) {
  TempDir dir;
  testing::WriteJamArea(dir, "general", {{"Ann", "1\r"}});
  using Mark = void (MessageArea::*)(bool);
  const std::vector<Mark> marks = {&MessageArea::MarkLocal,      &MessageArea::MarkPrivate,
                                   &MessageArea::MarkReceived,   &MessageArea::MarkSent,
                                   &MessageArea::MarkKillSent,   &MessageArea::MarkCrash,
                                   &MessageArea::MarkFileAttach, &MessageArea::MarkReceiptRequest};
  const std::vector<int> codes = testing::RunForked(8, [&](int w) {
    const Mark mark = marks.at(static_cast<std::size_t>(w));
    FakeHost host;
    host.sleep_divisor = 20;
    ScopedHost scoped(host);
    JamArea area;
    area.AssignLocation(dir / "general");
    if (area.OpenArea() != kStatusOk) return 2;
    area.SeekFrom(1);
    area.LoadHeader();
    ::usleep(50000);  // all of them have loaded before any writes
    (area.*mark)(true);
    area.RewriteHeader();
    return area.LastStatus() == kStatusOk ? 0 : 1;
  });
  for (int code : codes) EXPECT_EQ(code, 0);
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->State().Header.Attributes, kJamLocal | kJamPrivate | kJamReceived | kJamSent |
                                                 kJamKillSent | kJamCrash | kJamFileAttach |
                                                 kJamReceiptRequest);
  EXPECT_TRUE(Check(dir).empty());
}

// A seek or find that ran out stays ended when another program appends; the next step
// forward then reaches what was appended.
TEST(JamSharingTest, AnEndedSeekOrFindStaysEndedWhenAnotherWriterAppends) {
  TempDir dir;
  testing::WriteJamArea(dir, "general", {{"Ann", "1\r"}, {"Carol", "2\r"}});
  auto reader = OpenJam(dir, "general", false);
  auto writer = OpenJam(dir, "general", false);
  reader->FindAddressedFirst("Bob", "Bob");
  ASSERT_FALSE(reader->FindAddressedSucceeded());
  reader->SeekFrom(2);
  reader->SeekForward();
  ASSERT_FALSE(reader->SeekSucceeded());
  ASSERT_EQ(SaveJamNote(*writer, "Carol"), kStatusOk);
  EXPECT_FALSE(reader->SeekSucceeded()) << "a message to Carol is no found Bob";
  reader->SeekForward();
  ASSERT_TRUE(reader->SeekSucceeded());
  EXPECT_EQ(reader->MessageNumber(), 3);

  reader->FindAddressedFirst("Bob", "Bob");
  ASSERT_FALSE(reader->FindAddressedSucceeded());
  ASSERT_EQ(SaveJamNote(*writer, "Carol"), kStatusOk);
  EXPECT_FALSE(reader->FindAddressedSucceeded());
  ASSERT_EQ(SaveJamNote(*writer, "Bob"), kStatusOk);
  EXPECT_FALSE(reader->FindAddressedSucceeded());
  reader->FindAddressedNext();
  ASSERT_TRUE(reader->FindAddressedSucceeded());
  EXPECT_EQ(reader->MessageNumber(), 5);
  reader->FindAddressedNext();
  EXPECT_FALSE(reader->FindAddressedSucceeded());
}

// Eight processes store last-read numbers for new users at once, the file missing at
// the start: every record is there once, and the file is never emptied.
TEST(JamSharingTest, ConcurrentLastReadStoresForNewUsersLoseNone) {
  constexpr int kStorers = 8;
  constexpr int kUsers = 25;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    OpenJam(dir);
    ASSERT_EQ(::unlink((dir / "general.jlr").c_str()), 0);
    const std::vector<int> codes = testing::RunForked(kStorers, [&](int w) {
      FakeHost host;
      host.sleep_divisor = 100;
      ScopedHost scoped(host);
      JamArea area;
      area.AssignLocation(dir / "general");
      if (area.OpenArea() != kStatusOk) return 2;
      for (int u = 0; u < kUsers; ++u) {
        area.StoreLastRead(w * 1000 + u, u + 1);
        if (area.LastStatus() != kStatusOk) return 1;
      }
      return 0;
    });
    for (int code : codes) EXPECT_EQ(code, 0);
    EXPECT_EQ(dir.ReadFile("general.jlr").size(), static_cast<std::size_t>(kStorers * kUsers * 16));
    auto area = OpenJam(dir, "general", false);
    for (int w = 0; w < kStorers; ++w) {
      for (int u = 0; u < kUsers; ++u) EXPECT_EQ(area->FetchLastRead(w * 1000 + u), u + 1);
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"general.jdt", "general.jdx", "general.jhr",
                                                    "general.jlr"}));
  }
}

// Run once, by the next fstat of a .jdt file, before that fstat.
std::function<void()> g_on_text_size;

int StatRunningWriter(int fd, struct stat* st) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096] = {};
  const long n = ::readlink(link, target, sizeof target - 1);
  if (g_on_text_size && n > 4 &&
      std::string_view(target, static_cast<std::size_t>(n)).ends_with(".jdt")) {
    const std::function<void()> run = std::move(g_on_text_size);
    g_on_text_size = nullptr;
    run();
  }
  return RealSyscalls().fstat(fd, st);
}

// A reader loads the older message of a text that runs past the end of .jdt while
// another writer saves: the writer cuts that text to the file, then appends its own.
// Even when the reader measures the file just after that append, the new text never
// reads as the older one's.
TEST(JamSharingTest, AReaderNeverTakesTheTextASaveAppendsAfterAnOverrunningOne) {
  TempDir dir;
  testing::JamHeaderFields h;
  h.number = 1;
  h.text_offset = 6;
  h.text_length = 1000;
  h.subfields = testing::JamSubfieldBytes(3, "Sam");
  dir.WriteFile("general.jhr", testing::JamBaseBytes(1, 1) + testing::JamHeaderBytes(h));
  dir.WriteFile("general.jdt", "Hello there\r");
  dir.WriteFile("general.jdx", testing::JamIndexBytes(JamNameCrc("Sam"), 1024));
  auto reader = OpenJam(dir, "general", false);
  auto writer = OpenJam(dir, "general", false);
  ScopedSyscalls restore;
  Syscalls().fstat = StatRunningWriter;
  g_on_text_size = [&] { EXPECT_EQ(SaveJamNote(*writer, "Ann", "Newer"), kStatusOk); };
  reader->SeekFrom(1);
  reader->LoadHeader();
  EXPECT_EQ(g_on_text_size, nullptr) << "the writer ran while the reader loaded";
  EXPECT_EQ(testing::JamTextOf(*reader), "there\r");
  reader->SeekForward();
  reader->LoadHeader();
  EXPECT_EQ(testing::JamTextOf(*reader), "Newer\r");
}

// Run once, by the next open of any file, before that open.
std::function<void()> g_on_open;

int OpenRunningOther(const char* path, int flags, unsigned mode) {
  if (g_on_open) {
    const std::function<void()> run = std::move(g_on_open);
    g_on_open = nullptr;
    run();
  }
  return RealSyscalls().open(path, flags, mode);
}

// Two programs create one area at once: the second has looked for the files before the
// first made them, and the first has saved a message before the second makes any.
// The second never cuts back or writes over what the first made: it finds the area
// there.
TEST(JamSharingTest, ACreatorNeverTakesTheFilesAnotherMadeMeanwhile) {
  TempDir dir;
  JamArea late;
  late.AssignLocation(dir / "general");
  ScopedSyscalls restore;
  Syscalls().open = OpenRunningOther;
  g_on_open = [&] {
    auto first = OpenJam(dir);
    EXPECT_EQ(SaveJamNote(*first, "Ann", "Made first"), kStatusOk);
  };
  EXPECT_EQ(late.CreateArea(0, 0), kJamFilesExist);
  EXPECT_EQ(g_on_open, nullptr) << "the first creator ran after the second had looked";
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(testing::JamTextOf(*area), "Made first\r");
  EXPECT_EQ(area->TextStatus(), kStatusOk);
  EXPECT_EQ(area->MessageCount(), 1);
  EXPECT_TRUE(Check(dir).empty());
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"general.jdt", "general.jdx", "general.jhr", "general.jlr"}));
}

}  // namespace
}  // namespace hnote
