/*
 * Runs the shared file access calls against real files in a temporary directory, with a fake host
 * in place of the system's. Tests of failures and retries hold a SyscallFaults object for a
 * limited scope: it makes chosen system calls fail or counts them, and the results are then
 * compared with the status codes, the bytes on disk and the number of open descriptors. Two kinds
 * of status are kept apart throughout: the one LastIoStatus returns for the retrying primitives,
 * and the pending one that TakeIoResult hands out and clears. Table-driven tests mostly build a
 * new directory per case, and where cases share one directory their order can matter.
 */
#include "support/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_clock.h"
#include "testing/descriptors.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::Call;
using testing::FakeHost;
using testing::kAlways;
using testing::OpenDescriptorCount;
using testing::SyscallFaults;
using testing::TempDir;

// Members are built in the order they are declared and destroyed in reverse, so host_ must stay
// above scoped_host_, which is constructed from it.
class FileAccessTest : public ::testing::Test {
 protected:
  FileAccessTest() { host_.current_directory = dir_.path(); }
  std::string P(std::string_view name) const { return dir_ / name; }

  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_host_{host_};
};

TEST_F(FileAccessTest, FileExistsMatchesPlainFilesOnlyAndSizeByNameEveryEntry) {
  dir_.WriteFile("Plain.txt", "0123456789");
  dir_.WriteFile("Empty.dat", "");
  dir_.WriteFile(".hidden", "abc");
  dir_.MakeDirectory("Sub");
  // A pipe has a directory entry but is neither a plain file nor a directory, so FileExists must
  // refuse it for its kind and not for a missing name.
  ASSERT_EQ(mkfifo(P("Pipe").c_str(), 0600), 0);

  struct Case {
    std::string name;
    // What FileExists should return. Nul counts as present inside a directory that exists, with
    // either separator and in either case, but not inside a missing one.
    bool exists;
    // Expected FileSizeByName result: -1 is the real answer for a name not found, while -2 is a
    // marker of this table meaning that the size is not checked.
    int32_t size;
  };
  const std::vector<Case> cases = {
      {"Plain.txt", true, 10},    {"PLAIN.TXT", true, 10},     {"Empty.dat", true, 0},
      {".hidden", true, 3},       {"Pipe", false, -2},         {"Sub", false, -2},
      {"Sub\\Nul", true, -2},     {"sub/NUL", true, -2},       {"Missing\\Nul", false, -1},
      {"Missing.txt", false, -1}, {"Sub\\Missing", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(P(c.name)), c.exists);
    if (c.size != -2) {
      EXPECT_EQ(FileSizeByName(P(c.name)), c.size);
    }
  }
}

TEST_F(FileAccessTest, EachStatusHasOneHomeAndReadingThePendingOneClearsIt) {
  FileVar file;
  ASSERT_TRUE(AssignFile(file, P("missing")));
  EXPECT_FALSE(SeekFile(file, 0));  // leaves 103 pending
  SetOpenMode(kOpenReadDenyNone);
  EXPECT_FALSE(OpenShared(file, 1));
  EXPECT_EQ(LastIoStatus(), kDosFileNotFound);
  // The open inside the primitive is a run-time operation of its own, whose status
  // the primitive has taken; the earlier 103 is gone with it.
  EXPECT_EQ(TakeIoResult(), kStatusOk);

  // The same failure again, this time taken twice: the first TakeIoResult returns it, and the
  // second finds it already cleared.
  EXPECT_FALSE(SeekFile(file, 0));
  EXPECT_EQ(TakeIoResult(), kFileNotOpen);
  EXPECT_EQ(TakeIoResult(), kStatusOk);

  // A stale pending status is gone once FileExists has run.
  EXPECT_FALSE(CloseFile(file));
  dir_.WriteFile("here", "x");
  EXPECT_TRUE(FileExists(P("here")));
  EXPECT_EQ(TakeIoResult(), kStatusOk);

  // A successful plain operation replaces an earlier failure.
  EXPECT_FALSE(SeekFile(file, 0));
  ASSERT_TRUE(AssignFile(file, P("here")));
  EXPECT_TRUE(OpenShared(file, 1));
  EXPECT_EQ(LastIoStatus(), kStatusOk);
  // This success must overwrite the pending failure left by the seek before the file was bound
  // again; otherwise TakeIoResult would still report the file as not open.
  EXPECT_TRUE(SeekFile(file, 1));
  EXPECT_EQ(TakeIoResult(), kStatusOk);
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(FileAccessTest, PlainOperationsOnAFileVariable) {
  dir_.WriteFile("f.dat", "old contents");
  FileVar file;
  AssignFile(file, P("F.DAT"));
  ASSERT_TRUE(CreateFile(file, 1));  // creating truncates the existing file
  EXPECT_EQ(FileSizeOf(file), 0);
  ASSERT_TRUE(WriteBlock(file, "abcdef", 6));
  EXPECT_EQ(FilePosition(file), 6);
  ASSERT_TRUE(SeekFile(file, 2));
  // The cut is made at the current position, not at a given size: six bytes were written, the seek
  // went back to 2, so only "ab" remains.
  ASSERT_TRUE(TruncateFile(file));
  EXPECT_EQ(FileSizeOf(file), 2);
  CommitFile(file);
  EXPECT_TRUE(CloseFile(file));
  // The first close gave up the handle, so a second one fails and leaves kFileNotOpen pending
  // rather than passing silently.
  EXPECT_FALSE(CloseFile(file));
  EXPECT_EQ(TakeIoResult(), kFileNotOpen);
  EXPECT_EQ(FileSizeOf(file), -1);
  // The file was created as F.DAT, yet the directory still holds one entry under its old spelling:
  // the existing case-variant was reused.
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"f.dat"});
  EXPECT_EQ(dir_.ReadFile("f.dat"), "ab");
}

TEST_F(FileAccessTest, ReadFileBlock) {
  dir_.WriteFile("data.bin", "0123456789abcdefghij");  // 20 bytes
  struct Case {
    std::string name;
    int32_t offset;
    Status status;
    std::string expected;  // of the 30-byte buffer, prefilled with '#'
  };
  const std::string fill(30, '#');
  // Bytes past the end of the file leave the buffer as it was: 30 bytes asked at offset 10 of 20
  // copy 10 and keep 20 fill characters. An offset of 25 copies nothing and is still a success;
  // only a missing file gets a status of its own.
  const std::vector<Case> cases = {
      {"data.bin", 0, kStatusOk, "0123456789abcdefghij" + fill.substr(20)},
      {"DATA.BIN", 10, kStatusOk, "abcdefghij" + fill.substr(10)},  // short read at the end
      {"data.bin", 25, kStatusOk, fill},
      {"missing.bin", 0, kStatusFileMissing, fill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " @" + std::to_string(c.offset));
    std::string buffer = fill;
    EXPECT_EQ(ReadFileBlock(P(c.name), buffer.data(), 30, c.offset), c.status);
    EXPECT_EQ(buffer, c.expected);
  }
  std::string start(4, '#');
  EXPECT_EQ(ReadFileStart(P("data.bin"), start.data(), 4), kStatusOk);
  EXPECT_EQ(start, "0123");
  // Asking to read a missing file must not create it.
  EXPECT_FALSE(dir_.Exists("missing.bin"));
}

TEST_F(FileAccessTest, WriteFileBlock) {
  struct Case {
    // No value means the file does not exist before the write, which differs from an empty string,
    // an existing file of no bytes.
    std::optional<std::string> before;
    int32_t offset;
    std::string data;
    std::string after;
  };
  using namespace std::string_literals;
  // A write past the end fills the gap with zeros: "hello" with one byte at offset 7 gets two
  // zeros, at 5 and 6. The s suffix keeps those zeros in the expected text, since a plain literal
  // would end at the first one.
  const std::vector<Case> cases = {
      {std::nullopt, 0, "abc", "abc"},  {std::nullopt, 3, "xy", "\0\0\0xy"s},
      {"hello", 7, "!", "hello\0\0!"s}, {"hello", 1, "EL", "hELlo"},
      {std::nullopt, 0, "", ""},  // count 0 only creates
      {"hello", 0, "", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    // A new directory per case, so that the cases without a file do not find the one written by
    // the case before.
    TempDir dir;
    if (c.before) dir.WriteFile("f.dat", *c.before);
    EXPECT_EQ(WriteFileBlock(dir / "f.dat", c.data.data(), static_cast<uint16_t>(c.data.size()),
                             c.offset),
              kStatusOk);
    EXPECT_EQ(dir.ReadFile("f.dat"), c.after);
  }

  // An existing case-variant is written, not twinned.
  dir_.WriteFile("Data.Bin", "1234");
  EXPECT_EQ(WriteFileStart(P("DATA.BIN"), "ab", 2), kStatusOk);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Data.Bin"});
  EXPECT_EQ(dir_.ReadFile("Data.Bin"), "ab34");
}

// Finding the file and opening it look the same name up twice: a directory spelled in
// another case must still be listed only once for the whole call.
TEST_F(FileAccessTest, ByPathOperationsListADirectoryOnceUnderAnySpelling) {
  dir_.WriteFile("Sub/Data.Bin", "1234");
  char buffer[4] = {};
  // The order matters because the three work on the same file: the read must see 1234, the write
  // turns it into ab34, and the extension then adds four zeros to reach 8 bytes.
  const std::vector<std::pair<std::string, std::function<Status()>>> operations = {
      {"read", [&] { return ReadFileBlock(P("SUB/Data.Bin"), buffer, 4, 0); }},
      {"write", [&] { return WriteFileBlock(P("SUB/Data.Bin"), "ab", 2, 0); }},
      {"extend", [&] { return ExtendFile(P("SUB/Data.Bin"), 8); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // Created inside the loop so that the listing count starts afresh for each operation.
    SyscallFaults faults;
    EXPECT_EQ(operation(), kStatusOk);
    EXPECT_EQ(faults.ListingCalls(), 1);
  }
  EXPECT_EQ(std::string(buffer, 4), "1234");
  // The length is given explicitly because the expected bytes contain zeros, at which a string
  // built from the literal alone would stop.
  EXPECT_EQ(dir_.ReadFile("Sub/Data.Bin"), std::string("ab34\0\0\0\0", 8));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Sub"});
  EXPECT_EQ(dir_.List("Sub"), std::vector<std::string>{"Data.Bin"});
}

TEST_F(FileAccessTest, ExtendFileAppendsZerosInFewWritesAndNeverShortens) {
  struct Case {
    int32_t before;  // -1: no file
    int32_t size;
    int32_t after;
    int writes;
  };
  // Zeros go out in blocks of at most 8000 bytes. From 100 to 20000 there are 19900 to add,
  // written as 8000, 8000 and 3900, hence 3 writes; from 0 to 16001 the third write carries a
  // single byte. A size at or below the present one, negative ones included, writes nothing.
  const std::vector<Case> cases = {
      {100, 20000, 20000, 3}, {30000, 20000, 30000, 0}, {-1, 8000, 8000, 1},
      {0, 16001, 16001, 3},   {7999, 8000, 8000, 1},    {100, 100, 100, 0},
      {100, -5, 100, 0},      {100, INT32_MIN, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.size));
    TempDir dir;
    std::string original;
    // With -1 the loop does not run, so original stays empty and the checks below serve for a
    // missing file as well.
    for (int32_t i = 0; i < c.before; ++i) original.push_back(static_cast<char>('a' + i % 26));
    if (c.before >= 0) dir.WriteFile("f.dat", original);
    SyscallFaults faults;
    EXPECT_EQ(ExtendFile(dir / "f.dat", c.size), kStatusOk);
    EXPECT_EQ(faults.Count(Call::kWrite), c.writes);
    const std::string after = dir.ReadFile("f.dat");
    ASSERT_EQ(static_cast<int32_t>(after.size()), c.after);
    EXPECT_EQ(after.substr(0, original.size()), original);
    // Searches from the old end for a byte that is not zero; finding none also covers the cases
    // where nothing was added.
    EXPECT_EQ(after.find_first_not_of('\0', original.size()), std::string::npos);
  }
}

// Every failing step of a by-path operation gives its own status, and the file it
// opened is closed again.
TEST_F(FileAccessTest, ByPathFailuresReportTheStepAndLeaveNoDescriptor) {
  const char data[4] = {'d', 'a', 't', 'a'};
  auto write_at = [&data](const char* name, int32_t offset) {
    // The returned lambda outlives this call, so name and offset are copied into it; data lives
    // until the end of the test and can be held by reference.
    return [&data, name, offset](const TempDir& dir) {
      return WriteFileBlock(dir / name, data, 4, offset);
    };
  };
  auto read_at = [](int32_t offset) {
    return [offset](const TempDir& dir) {
      char buffer[4];
      return ReadFileBlock(dir / "f.dat", buffer, 4, offset);
    };
  };
  constexpr Status kAnyFailure = 0xFFFF;  // whatever the seek reports, it is not success
  struct Fault {
    Call call;  // fails every time from the first; opens only of the .dat files
    int err;
  };
  struct Case {
    std::string what;
    std::optional<Fault> fault;
    std::function<Status(const TempDir&)> operation;
    Status status;
  };
  const std::vector<Case> cases = {
      {"write, full disk", Fault{Call::kWrite, ENOSPC}, write_at("f.dat", 0), kDiskWriteError},
      {"create, full disk", Fault{Call::kWrite, ENOSPC}, write_at("new.dat", 0), kDiskWriteError},
      {"read, I/O error", Fault{Call::kRead, EIO}, read_at(0), kDiskReadError},
      {"write, open denied", Fault{Call::kOpen, EACCES}, write_at("f.dat", 0), kDosAccessDenied},
      {"read, negative offset", std::nullopt, read_at(-4), kAnyFailure},
      {"write, negative offset", std::nullopt, write_at("f.dat", -4), kAnyFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("f.dat", "0123456789");
    // Counted after the directory is set up and before the operation, so a difference later on can
    // only come from a file that the operation left open.
    const int descriptors = OpenDescriptorCount();
    Status status;
    {
      SyscallFaults faults;
      if (c.fault && c.fault->call == Call::kOpen) {
        // Only opens of .dat files fail, so that other opens made on the way, such as one to list
        // the directory, do not change which step is being tested.
        faults.FailNthEndingWith(Call::kOpen, ".dat", 1, c.fault->err, kAlways);
      } else if (c.fault) {
        faults.FailNth(c.fault->call, 1, c.fault->err, kAlways);
      }
      // The faults end with this block, so the checks below read the file and count descriptors
      // through working system calls.
      status = c.operation(dir);
    }
    if (c.status == kAnyFailure) {
      EXPECT_NE(status, kStatusOk);
      // A failed seek must not be passed off as a missing file either, since a caller may treat
      // that status as a normal case.
      EXPECT_NE(status, kStatusFileMissing);
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(dir.ReadFile("f.dat"), "0123456789");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // By-path calls return their status directly, so a failure inside them must not stay pending
    // and be mistaken for that of a later plain operation.
    EXPECT_EQ(TakeIoResult(), kStatusOk);
  }
}

TEST_F(FileAccessTest, ExtendFileKeepsWhatFitBeforeTheDiskFilledUp) {
  dir_.WriteFile("f.dat", std::string(100, 'x'));
  const int descriptors = OpenDescriptorCount();
  {
    SyscallFaults faults;
    // The first block of 8000 zeros is written and the second fails, so the file ends at 100 +
    // 8000 = 8100 bytes: what fitted is kept, not cut back.
    faults.FailNth(Call::kWrite, 2, ENOSPC, kAlways);
    EXPECT_EQ(ExtendFile(P("f.dat"), 50000), kDiskWriteError);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  const std::string after = dir_.ReadFile("f.dat");
  EXPECT_EQ(after.size(), 8100u);
  EXPECT_EQ(after.substr(0, 100), std::string(100, 'x'));
}

// Access denied normally leads to kRetryCount attempts at an existing file, but when the file has
// to be created the refusal is reported after a single open.
TEST_F(FileAccessTest, CreatingAMissingFileIsNotRetried) {
  SyscallFaults faults;
  faults.FailNthEndingWith(Call::kOpen, "new.dat", 1, EACCES, kAlways);
  EXPECT_EQ(WriteFileStart(P("new.dat"), "x", 1), kDosAccessDenied);
  EXPECT_EQ(faults.CountEndingWith(Call::kOpen, "new.dat"), 1);
}

TEST_F(FileAccessTest, OpensReadsAndWritesAreRetriedWhileAccessIsDenied) {
  struct Case {
    std::string what;
    Call call;  // refused `times` times (opens only of f.dat), then let through
    int times;
    int err;
    bool ok;
    Status status;
    int attempts;  // of that call
  };
  // Only a denied access is tried again; a vanished file or a full disk ends after one attempt.
  // kRetryCount counts attempts, not repeats: 149 refusals still succeed on attempt 150, while a
  // refusal that persists stops after 150.
  const std::vector<Case> cases = {
      {"open denied 3 times", Call::kOpen, 3, EACCES, true, kStatusOk, 4},
      {"open always denied", Call::kOpen, kAlways, EACCES, false, kDosAccessDenied, kRetryCount},
      {"open, file vanished", Call::kOpen, kAlways, ENOENT, false, kDosFileNotFound, 1},
      {"read denied twice", Call::kRead, 2, EACCES, true, kStatusOk, 3},
      {"read always denied", Call::kRead, kAlways, EACCES, false, kDosAccessDenied, kRetryCount},
      {"write denied 149 times", Call::kWrite, kRetryCount - 1, EACCES, true, kStatusOk,
       kRetryCount},
      {"write always denied", Call::kWrite, kAlways, EACCES, false, kDosAccessDenied, kRetryCount},
      {"write, disk full", Call::kWrite, kAlways, ENOSPC, false, kDiskWriteError, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("f.dat", "abcd");
    FileVar file;
    ASSERT_TRUE(AssignFile(file, dir / "f.dat"));
    SyscallFaults faults;
    if (c.call == Call::kOpen) {
      faults.FailNthEndingWith(Call::kOpen, "f.dat", 1, c.err, c.times);
    } else {
      faults.FailNth(c.call, 1, c.err, c.times);
    }
    SetOpenMode(kOpenReadWriteDenyNone);
    bool ok = OpenShared(file, 1);
    char buffer[4] = {};
    uint16_t got = 0;
    // Once a step has failed the following ones are skipped, so LastIoStatus below still belongs
    // to the call that failed.
    if (ok && c.call == Call::kRead) ok = ReadBlock(file, buffer, 4, &got);
    if (ok && c.call == Call::kWrite) ok = WriteBlock(file, "WXYZ", 4);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(LastIoStatus(), static_cast<int16_t>(c.status));
    // Opens are counted by name because opens of other paths would otherwise inflate the number;
    // reads and writes are counted whole.
    const int attempts =
        c.call == Call::kOpen ? faults.CountEndingWith(Call::kOpen, "f.dat") : faults.Count(c.call);
    EXPECT_EQ(attempts, c.attempts);
    if (c.call == Call::kRead && c.ok) {
      EXPECT_EQ(got, 4);
      EXPECT_EQ(std::string(buffer, 4), "abcd");
    }
  }
}

TEST_F(FileAccessTest, ReadBlockReportsAShortReadAsSuccess) {
  dir_.WriteFile("f.dat", "abc");
  FileVar file;
  AssignFile(file, P("f.dat"));
  SetOpenMode(kOpenReadDenyNone);
  ASSERT_TRUE(OpenShared(file, 1));
  char buffer[10];
  // Starts at a value no read here can give, so the checks show that ReadBlock sets it, including
  // to 0 at the end of the file, where it still returns true.
  uint16_t got = 99;
  EXPECT_TRUE(ReadBlock(file, buffer, 10, &got));
  EXPECT_EQ(got, 3);
  EXPECT_TRUE(ReadBlock(file, buffer, 10, &got));
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(WriteBlock(file, "x", 1));  // opened for reading only
  EXPECT_NE(LastIoStatus(), 0);
}

// Only the last directory is ever made: a mistyped parent is an error that names it.
TEST_F(FileAccessTest, EnsureDirectory) {
  // Maps drive C to a subdirectory of the test directory; Q is left unmapped on purpose for the
  // case that expects that failure.
  host_.variables["HNOTE_DRIVE_C"] = P("c");
  dir_.MakeDirectory("c");
  dir_.MakeDirectory("Sub");
  dir_.WriteFile("Plain.txt", "x");
  struct Case {
    std::string path;
    bool result;
    std::string made;     // relative to the test directory
    std::string failure;  // the system's account after a failure
  };
  const std::vector<Case> cases = {
      {"C:\\A", true, "c/A", ""},
      {"C:\\A\\B\\", true, "c/A/B", ""},
      {"C:NEW", true, "c/NEW", ""},
      {"MSG\\", true, "MSG", ""},           // relative to the current directory
      {"SUB\\Deep", true, "Sub/Deep", ""},  // an existing case-variant is used
      {P("x"), true, "x", ""},
      {"Sub", true, "Sub", ""},
      {"C:\\Typo\\Area", false, "", "find C:\\Typo\\: no such directory"},
      {"NONE\\SUB\\", false, "", "find NONE\\: no such directory"},
      {P("y/z"), false, "", "find " + P("y") + "/: no such directory"},
      {"Q:\\X", false, "",
       "find Q:\\Nul: drive Q: is not mapped (set HNOTE_DRIVE_Q to the directory it stands for)"},
      {"Plain.txt\\Inner", false, "", "find Plain.txt\\: no such directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One watch per case, so that the account compared below is taken for this call.
    const FailureWatch watch;
    EXPECT_EQ(EnsureDirectory(c.path), c.result);
    if (!c.made.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(P(c.made)));
    }
    if (!c.failure.empty()) {
      EXPECT_EQ(watch.Account().Text(), c.failure);
    }
  }
  // Sub\Deep was made through the spelling SUB, so a separate SUB here would mean that the
  // existing directory had been twinned.
  EXPECT_FALSE(dir_.Exists("SUB"));
  EXPECT_FALSE(dir_.Exists("c/Typo"));
  EXPECT_FALSE(dir_.Exists("NONE"));
  EXPECT_FALSE(dir_.Exists("y"));
  EXPECT_TRUE(DirectoryThere("C:\\A\\B"));
  EXPECT_FALSE(DirectoryThere("C:\\A\\None"));
  EXPECT_EQ(SystemFailureText(), "find C:\\A\\None: no such directory");
}

TEST_F(FileAccessTest, UniqueFileNameGivesAFreeNameAndLeavesNoFile) {
  host_.variables["HNOTE_DRIVE_U"] = dir_.path();
  dir_.MakeDirectory("msg");
  // Pairs a directory with the prefix its names must have: a separator is added in the style of
  // the path, and one already there is not doubled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {P("msg"), P("msg") + "/"},
      {P("msg") + "/", P("msg") + "/"},
      {"U:\\MSG", "U:\\MSG\\"},
  };
  for (const auto& [directory, prefix] : cases) {
    SCOPED_TRACE(directory);
    const std::string first = UniqueFileName(directory);
    const std::string second = UniqueFileName(directory);
    // The name after the prefix is eight hexadecimal digits, without an extension.
    ASSERT_EQ(first.size(), prefix.size() + 8);
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    for (char c : first.substr(prefix.size()))
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)));
    // No file is left under the first name, so the second must differ by itself and not because
    // the first is taken.
    EXPECT_NE(first, second);
    EXPECT_FALSE(FileExists(first));
    EXPECT_TRUE(dir_.List("msg").empty());
  }
  EXPECT_EQ(UniqueFileName(P("missing")), "");
}

TEST_F(FileAccessTest, EraseFile) {
  dir_.WriteFile("Plain.txt", "x");
  EXPECT_TRUE(EraseFile(P("PLAIN.TXT")));
  EXPECT_FALSE(dir_.Exists("Plain.txt"));
  EXPECT_FALSE(EraseFile(P("Plain.txt")));
  // The failed erase leaves its cause pending, which tells a file already gone from one that could
  // not be removed.
  EXPECT_EQ(TakeIoResult(), kDosFileNotFound);
}

}  // namespace
}  // namespace hnote
