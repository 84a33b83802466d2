/*
 * Checks how system errors become DOS status numbers and the text shown to a user. A fixture sets
 * up a small directory and a fake host; failures then come from missing or misused paths, or from
 * SyscallFaults making a chosen system call fail. Later tests follow the account of a failure:
 * FailureWatch limits which failures are seen, FailureKept puts the account back after a clean-up,
 * and threads do not mix. The last ones cover short writes, interrupted calls and a fault tied to
 * one path.
 */
#include "platform/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::Call;
using hnote::testing::FakeHost;
using hnote::testing::SyscallFaults;
using hnote::testing::TempDir;

TEST(ErrnoTest, ContextDecidesTheAmbiguousNumbers) {
  EXPECT_EQ(StatusFromErrno(ENOENT, ErrnoContext::kPathLast), 2);
  EXPECT_EQ(StatusFromErrno(ENOENT, ErrnoContext::kPathDirectory), 3);
  EXPECT_EQ(StatusFromErrno(ENOTDIR, ErrnoContext::kPathLast), 3);
  EXPECT_EQ(StatusFromErrno(EIO, ErrnoContext::kRead), 100);
  EXPECT_EQ(StatusFromErrno(EIO, ErrnoContext::kWrite), 101);
  // Errno 0 converts to success here, yet the "errno 0" cases below expect 5, 100 and 101 from the
  // services. Those go through CallFailed, which must not pass this 0 on.
  EXPECT_EQ(StatusFromErrno(0, ErrnoContext::kWrite), 0);
}

// Each failure arranged for real or injected through the system-call table, and the
// status the file services then give.
class FailureTest : public ::testing::Test {
 protected:
  FailureTest() {
    host_.current_directory = dir_.path();
    dir_.WriteFile("data.bin", "0123456789");
    dir_.MakeDirectory("area");
  }
  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_{host_};
};

TEST_F(FailureTest, RealFailures) {
  DosFile file;
  EXPECT_EQ(DosOpen("missing.bin", 0x40, &file), 2);
  EXPECT_EQ(DosOpen("missing\\data.bin", 0x40, &file), 3);
  EXPECT_EQ(DosOpen("data.bin\\x", 0x40, &file), 3);
  EXPECT_EQ(DosOpen("area", 0x42, &file), 5);
  EXPECT_EQ(DosOpen("Q:\\data.bin", 0x40, &file), 3);  // unmapped drive
}

TEST_F(FailureTest, InjectedFailures) {
  auto open_existing = [](DosFile& f) { return DosOpen("data.bin", 0x42, &f); };
  auto create = [](DosFile& f) { return DosCreate("new.bin", &f); };
  auto write = [&](DosFile& f) {
    Status s = open_existing(f);
    // 999 marks a set-up that failed. No case expects it, so a broken open cannot pass for the
    // failure under test.
    return s != 0 ? Status(999) : DosWrite(f, "abcdef", 6);
  };
  auto read = [&](DosFile& f) {
    Status s = open_existing(f);
    char buffer[4];
    uint32_t got;
    return s != 0 ? Status(999) : DosRead(f, buffer, 4, &got);
  };
  auto commit = [&](DosFile& f) { return open_existing(f) != 0 ? 999 : DosCommit(f); };
  auto close = [&](DosFile& f) { return open_existing(f) != 0 ? 999 : DosClose(f); };
  auto lock = [&](DosFile& f) { return open_existing(f) != 0 ? 999 : DosLockRegion(f, 0, 1); };
  // Mode 0x22 is read/write access with sharing 2, deny write, so this open asks for the sentinel
  // lock; 0x42 has sharing 4 and asks for none.
  auto deny_write = [](DosFile& f) { return DosOpen("data.bin", 0x22, &f); };
  auto rename = [](DosFile&) { return DosRename("data.bin", "other.bin"); };
  auto set_time = [&](DosFile& f) { return open_existing(f) != 0 ? 999 : DosSetFileTime(f, 0); };

  struct Case {
    const char* what;
    Call call;
    int err;
    std::function<Status(DosFile&)> run;
    Status status;
  };
  const Case cases[] = {
      {"open EACCES", Call::kOpen, EACCES, open_existing, 5},
      {"open EPERM", Call::kOpen, EPERM, open_existing, 5},
      {"open EMFILE", Call::kOpen, EMFILE, open_existing, 4},
      {"open ENFILE", Call::kOpen, ENFILE, open_existing, 4},
      {"open ENOMEM", Call::kOpen, ENOMEM, open_existing, 8},
      {"create EROFS", Call::kOpen, EROFS, create, 150},
      {"create ENOSPC", Call::kOpen, ENOSPC, create, 101},
      {"create EEXIST", Call::kOpen, EEXIST, create, 5},
      {"write ENOSPC", Call::kWrite, ENOSPC, write, 101},
      {"write EDQUOT", Call::kWrite, EDQUOT, write, 101},
      {"write EFBIG", Call::kWrite, EFBIG, write, 101},
      {"write EIO", Call::kWrite, EIO, write, 101},
      {"write EBADF", Call::kWrite, EBADF, write, 6},
      {"read EIO", Call::kRead, EIO, read, 100},
      {"commit EIO", Call::kFsync, EIO, commit, 101},
      {"close EIO", Call::kClose, EIO, close, 101},
      {"lock ENOLCK", Call::kFcntlLock, ENOLCK, lock, 1},  // no lock support
      {"lock EINVAL", Call::kFcntlLock, EINVAL, lock, 1},
      {"lock EOPNOTSUPP", Call::kFcntlLock, EOPNOTSUPP, lock, 1},
      {"deny-write without lock support", Call::kFcntlLock, ENOLCK, deny_write, 0},
      {"rename EEXIST", Call::kRename, EEXIST, rename, 5},
      {"rename EXDEV", Call::kRename, EXDEV, rename, 17},
      {"set time EPERM", Call::kFutimens, EPERM, set_time, 5},
      {"set time EROFS", Call::kFutimens, EROFS, set_time, 150},
      // A call that failed without saying why has still failed.
      {"open errno 0", Call::kOpen, 0, open_existing, 5},
      {"read errno 0", Call::kRead, 0, read, 100},
      {"write errno 0", Call::kWrite, 0, write, 101},
      {"rename errno 0", Call::kRename, 0, rename, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so call counts start again and a fault left over from one case
    // cannot reach the next. The file is declared after it and so is closed while the faults are
    // still in place.
    SyscallFaults faults;
    faults.FailNth(c.call, 1, c.err);
    DosFile file;
    EXPECT_EQ(c.run(file), c.status);
    // Exactly one call shows that the fault was reached and that none of these errors is retried.
    // For the lock cases it also shows that LockForAccess did not go on to its second try with a
    // read lock.
    EXPECT_EQ(faults.Count(c.call), 1);
  }
}

// What a user is told: the status in words, then the call, the file and the reason
// the system gave, for the last failure within the watch around the operation.
TEST_F(FailureTest, TheSystemsAccountOfTheLastFailure) {
  const FailureWatch outer;
  {
    SyscallFaults faults;
    faults.FailNth(Call::kOpen, 1, EROFS);
    DosFile file;
    EXPECT_EQ(FailureReport(kDosAccessDenied), "status 5 (access denied)");
    ASSERT_EQ(DosOpen("DATA.BIN", 0x42, &file), 150);
  }
  // The slash binds tighter than the plus, so the full path is built first. It ends in "data.bin"
  // although "DATA.BIN" was asked for: the account gives the host's spelling.
  const std::string read_only = "open " + dir_ / "data.bin" + ": Read-only file system";
  EXPECT_EQ(SystemFailureText(), read_only);
  EXPECT_EQ(FailureReport(150), "status 150 (disk is write-protected): " + read_only);
  {
    // A new operation's watch shows nothing of the earlier failure, then its own.
    const FailureWatch watch;
    EXPECT_EQ(SystemFailureText(), "");
    EXPECT_TRUE(watch.Account().empty());
    EXPECT_EQ(FailureReport(1001), "status 1001");
    DosFile file;
    // The lookup fails before any open call is made, yet it leaves an account of its own, with
    // "find" as the call and the DOS path as the file.
    EXPECT_EQ(DosOpen("Q:\\data.bin", 0x40, &file), 3);
    const std::string unmapped =
        "find Q:\\data.bin: drive Q: is not mapped (set HNOTE_DRIVE_Q to the directory it "
        "stands for)";
    EXPECT_EQ(watch.Account().Text(), unmapped);
    EXPECT_EQ(SystemFailureText(), unmapped);
  }
  // The watch around it saw that failure too.
  EXPECT_EQ(outer.Account().path, "Q:\\data.bin");
  for (Status status : {1, 2, 3, 4, 5, 6, 8, 12, 17, 18, 33, 100, 101, 103, 150}) {
    EXPECT_NE(StatusName(status), "status " + std::to_string(status)) << status;
  }
}

// A clean-up after a failure never becomes its reason, and a clean-up that fails
// nothing leaves the account as it was.
TEST_F(FailureTest, ACleanUpKeepsTheAccountOfTheFailure) {
  const FailureWatch watch;
  NoteSystemFailure("write", "/srv/bbs/a.jdt", ENOSPC);
  {
    const FailureKept kept;
    NoteSystemFailure("ftruncate", "/srv/bbs/a.jdt", EIO);
    EXPECT_EQ(watch.Account().call, "ftruncate");
  }
  EXPECT_EQ(watch.Account().Text(), "write /srv/bbs/a.jdt: No space left on device");
  // A watch begun after the write failure sees none of it, so what has to be restored here is an
  // empty account; the failed close must not fill it.
  const FailureWatch later;
  {
    const FailureKept kept;
    NoteSystemFailure("close", "/srv/bbs/a.jdt", EIO);
  }
  EXPECT_TRUE(later.Account().empty()) << later.Account().Text();
}

// Each thread has its own account: a failure in one never shows as another's reason.
TEST_F(FailureTest, EachThreadKeepsItsOwnAccount) {
  const FailureWatch watch;
  NoteSystemFailure("open", "/srv/bbs/mine", EACCES);
  std::string seen_there;
  std::thread other([&] {
    seen_there = SystemFailureText();
    NoteSystemFailure("read", "/srv/bbs/theirs", EIO);
  });
  // Joining first makes the thread's value of seen_there visible here, and its failure has been
  // noted by the time this thread's account is checked.
  other.join();
  EXPECT_EQ(seen_there, "");
  EXPECT_EQ(SystemFailureText(), "open /srv/bbs/mine: Permission denied");
}

TEST_F(FailureTest, AShortWriteIsADiskWriteError) {
  DosFile file;
  ASSERT_EQ(DosOpen("data.bin", 0x42, &file), 0);
  SyscallFaults faults;
  faults.ShortWrites(4);
  // The first call offers 6 bytes and 4 are taken, which DosWrite reports at once without offering
  // the other 2. The second offers exactly 4, is taken whole and gives 0.
  EXPECT_EQ(DosWrite(file, "abcdef", 6), 101);
  EXPECT_EQ(DosWrite(file, "abcd", 4), 0);
}

TEST_F(FailureTest, InterruptedCallsAreRetried) {
  DosFile file;
  ASSERT_EQ(DosOpen("data.bin", 0x42, &file), 0);
  SyscallFaults faults;
  faults.FailNth(Call::kWrite, 1, EINTR);
  faults.FailNth(Call::kRead, 1, EINTR);
  EXPECT_EQ(DosWrite(file, "abc", 3), 0);
  ASSERT_EQ(DosSeek(file, 0, SeekOrigin::kStart), 0);
  char buffer[3];
  uint32_t got = 0;
  EXPECT_EQ(DosRead(file, buffer, 3, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "abc");
  // One interrupted call and one that succeeded: EINTR counts neither as a failure nor as
  // progress.
  EXPECT_EQ(faults.Count(Call::kWrite), 2);
}

TEST_F(FailureTest, AFailedOpenOfOnePathLeavesOthersAlone) {
  SyscallFaults faults;
  faults.FailPath(Call::kOpen, "data.bin", EACCES);
  DosFile file;
  // The fault is armed but tied to "data.bin", so this open passes without using it up, and it is
  // still there for the next one.
  EXPECT_EQ(DosCreate("other.bin", &file), 0);
  EXPECT_EQ(DosOpen("data.bin", 0x40, &file), 5);
  EXPECT_EQ(DosOpen("data.bin", 0x40, &file), 0);  // once only
}

}  // namespace
}  // namespace hnote
