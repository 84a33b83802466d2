/*
 * Tests files that get their name only when they are whole, and files opened a second time through
 * their descriptor. Both operations have a preferred way and a fallback, so the tests put
 * substitutes into the Syscalls() table that fail with the errno the code takes as its cue, and
 * pass other calls to the real ones. ScopedSyscalls is declared before a substitute goes in, so
 * the table is put back at the end of the scope. Results are read from the directory itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/syscalls.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::Call;
using testing::SyscallFaults;
using testing::TempDir;

// In both modes the sharing field, (mode >> 4) & 7, is 4; DosReopen refuses 1 and 2 there.
constexpr DosOpenMode kReadDenyNone = 0x40;
constexpr DosOpenMode kReadWriteDenyNone = 0x42;

// The file systems under test have unnamed files; these make them look as if not.
int OpenWithoutTmpfile(const char* path, int flags, unsigned mode) {
  // On Linux O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; a plain nonzero
  // test would also catch an ordinary open of a directory.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return RealSyscalls().open(path, flags, mode);
}

// And these as if /proc were not mounted.
bool InProc(const char* path) { return path != nullptr && std::strncmp(path, "/proc/", 6) == 0; }
int OpenWithoutProc(const char* path, int flags, unsigned mode) {
  if (InProc(path)) {
    errno = ENOENT;
    return -1;
  }
  return RealSyscalls().open(path, flags, mode);
}
int LinkWithoutProc(int old_dir, const char* old_path, int new_dir, const char* new_path,
                    int flags) {
  // ENOENT sends LinkUnnamed on to its second linkat, whose old path is empty and therefore goes
  // through to the real call.
  if (InProc(old_path)) {
    errno = ENOENT;
    return -1;
  }
  return RealSyscalls().linkat(old_dir, old_path, new_dir, new_path, flags);
}

void WriteAll(DosFile& file, std::string_view bytes) {
  ASSERT_EQ(DosWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size())), kStatusOk);
}

TEST(DosUnnamedTest, ANewFileHasNoNameUntilItIsLinked) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
    TempDir dir;
    ScopedSyscalls restore;
    if (named) Syscalls().open = OpenWithoutTmpfile;
    DosFile file;
    std::string temp_name;
    ASSERT_EQ(DosCreateNew(dir.path(), &file, &temp_name), kStatusOk);
    if (named) {
      // Eight hexadecimal digits and no extension, in the directory.
      ASSERT_EQ(temp_name.size(), dir.path().size() + 1 + 8);
      EXPECT_EQ(dir.List(), std::vector<std::string>{temp_name.substr(dir.path().size() + 1)});
    } else {
      EXPECT_EQ(temp_name, "");
      EXPECT_EQ(dir.List(), std::vector<std::string>{});
    }
    WriteAll(file, "the message");
    // Starts as the opposite of the expected value, so the check below proves that DosLinkNew sets
    // it.
    bool taken = true;
    ASSERT_EQ(DosLinkNew(file, temp_name, dir / "7.msg", &taken), kStatusOk);
    EXPECT_FALSE(taken);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"7.msg"});
    WriteAll(file, ", whole");  // still open, and the same file
    ASSERT_EQ(DosClose(file), kStatusOk);
    EXPECT_EQ(dir.ReadFile("7.msg"), "the message, whole");
  }
}

TEST(DosUnnamedTest, ATakenNameIsNeverReplacedNorTwinned) {
  struct Case {
    const char* name;
    void (*make)(const TempDir&);
  };
  // CaseVariantExists tries other spellings only. With three letters 7.msg has seven of them, and
  // 7.MsG is found at flips 5, binary 101, which changes the m and the g. Where 7.msg itself is
  // there, the link or rename has to fail with EEXIST, even for a dangling link, which a stat
  // reports as missing.
  const Case cases[] = {
      {"a file", [](const TempDir& d) { d.WriteFile("7.msg", "theirs"); }},
      {"a case-variant", [](const TempDir& d) { d.WriteFile("7.MsG", "theirs"); }},
      {"a directory", [](const TempDir& d) { d.MakeDirectory("7.msg"); }},
      {"a pipe", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "7.msg").c_str(), 0666), 0); }},
      {"a dangling link",
       [](const TempDir& d) { ASSERT_EQ(symlink("nowhere", (d / "7.msg").c_str()), 0); }},
  };
  for (const bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary file" : ""));
      TempDir dir;
      c.make(dir);
      const std::vector<std::string> before = dir.List();
      ScopedSyscalls restore;
      if (named) Syscalls().open = OpenWithoutTmpfile;
      DosFile file;
      std::string temp_name;
      ASSERT_EQ(DosCreateNew(dir.path(), &file, &temp_name), kStatusOk);
      WriteAll(file, "mine");
      bool taken = false;
      EXPECT_EQ(DosLinkNew(file, temp_name, dir / "7.msg", &taken), kDosAccessDenied);
      EXPECT_TRUE(taken);
      ASSERT_EQ(DosClose(file), kStatusOk);
      // A refused link leaves the named temporary file in place for the caller to delete, while an
      // unnamed one vanishes when closed.
      if (named) {
        ASSERT_EQ(DosDelete(temp_name), kStatusOk);
      }
      EXPECT_EQ(dir.List(), before);
      if (c.make == cases[0].make) {
        EXPECT_EQ(dir.ReadFile("7.msg"), "theirs");
      }
    }
  }
}

TEST(DosUnnamedTest, AFailedLinkIsReportedAndNotTakenForATakenName) {
  TempDir dir;
  DosFile file;
  std::string temp_name;
  ASSERT_EQ(DosCreateNew(dir.path(), &file, &temp_name), kStatusOk);
  {
    SyscallFaults faults;
    // EROFS is neither ENOENT, which would start the attempt through the descriptor, nor EEXIST,
    // which would set taken.
    faults.FailNth(Call::kLinkat, 1, EROFS, testing::kAlways);
    bool taken = true;
    EXPECT_EQ(DosLinkNew(file, temp_name, dir / "1.msg", &taken), kDiskWriteProtected);
    EXPECT_FALSE(taken);
    EXPECT_NE(SystemFailureText().find("1.msg"), std::string::npos) << SystemFailureText();
  }
  bool taken = true;
  EXPECT_EQ(DosLinkNew(file, temp_name, dir / "gone/1.msg", &taken), kDosPathNotFound);
  EXPECT_FALSE(taken);
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

// Without /proc the descriptor itself is linked, which needs CAP_DAC_READ_SEARCH.
TEST(DosUnnamedTest, WithoutProcTheDescriptorIsLinked) {
  if (geteuid() != 0) GTEST_SKIP() << "linking by descriptor needs CAP_DAC_READ_SEARCH";
  TempDir dir;
  ScopedSyscalls restore;
  Syscalls().linkat = LinkWithoutProc;
  DosFile file;
  std::string temp_name;
  ASSERT_EQ(DosCreateNew(dir.path(), &file, &temp_name), kStatusOk);
  WriteAll(file, "x");
  bool taken = true;
  ASSERT_EQ(DosLinkNew(file, temp_name, dir / "2.msg", &taken), kStatusOk);
  EXPECT_EQ(dir.ReadFile("2.msg"), "x");
}

TEST(DosUnnamedTest, AReopenReachesTheSameFileWhateverItsNameNowNames) {
  for (const bool proc : {true, false}) {
    SCOPED_TRACE(proc ? "through /proc" : "by name");
    TempDir dir;
    dir.WriteFile("1.msg", "abc");
    ScopedSyscalls restore;
    if (!proc) Syscalls().open = OpenWithoutProc;
    DosFile reading;
    ASSERT_EQ(DosOpen(dir / "1.msg", kReadDenyNone, &reading), kStatusOk);
    EXPECT_NE(DosWrite(reading, "x", 1), kStatusOk);  // opened for reading only
    DosFile writing;
    ASSERT_EQ(DosReopen(reading, kReadWriteDenyNone, &writing), kStatusOk);
    // The reopened file has a position of its own, starting at 0, so the X replaces the a.
    WriteAll(writing, "X");
    ASSERT_EQ(DosClose(writing), kStatusOk);
    EXPECT_EQ(dir.ReadFile("1.msg"), "Xbc");

    // Another program replaces the file under the same name.
    ASSERT_EQ(rename((dir / "1.msg").c_str(), (dir / "old").c_str()), 0);
    // The first file lives on as old, so the new one must have a different inode. Without /proc,
    // DosReopen opens this new file by name, sees the mismatch and closes it again.
    dir.WriteFile("1.msg", "new");
    DosFile again;
    const Status status = DosReopen(reading, kReadWriteDenyNone, &again);
    if (proc) {
      ASSERT_EQ(status, kStatusOk);
      WriteAll(again, "Y");
      ASSERT_EQ(DosClose(again), kStatusOk);
      EXPECT_EQ(dir.ReadFile("old"), "Ybc");
    } else {
      EXPECT_EQ(status, kDosFileNotFound);
      EXPECT_FALSE(again.IsOpen());
    }
    EXPECT_EQ(dir.ReadFile("1.msg"), "new");
  }
}

TEST(DosUnnamedTest, AReopenOfAnErasedOrUnopenedFileOrWithDenyWriteIsRefused) {
  TempDir dir;
  dir.WriteFile("1.msg", "abc");
  DosFile reading;
  ASSERT_EQ(DosOpen(dir / "1.msg", kReadDenyNone, &reading), kStatusOk);
  DosFile writing;
  // The sharing field of 0x22 is 2, deny-write, which is refused before anything is opened.
  EXPECT_EQ(DosReopen(reading, 0x22, &writing), kDosInvalidAccess);
  EXPECT_EQ(DosReopen(writing, kReadWriteDenyNone, &reading), kFileNotOpen);
  ASSERT_EQ(::unlink((dir / "1.msg").c_str()), 0);
  // Through /proc the erased file can still be opened; its link count of 0 is what makes DosReopen
  // turn it down.
  EXPECT_EQ(DosReopen(reading, kReadWriteDenyNone, &writing), kDosFileNotFound);
  EXPECT_FALSE(writing.IsOpen());
}

}  // namespace
}  // namespace hnote
