/*
 * Runs the file services on real files in a temporary directory, which the fake host has as its
 * current directory so that short DOS names resolve there. The tests compare status numbers and
 * often look at the disk through TempDir or stat as well, so a service is not judged by its own
 * word alone. Many names are given in another case than on disk, since the lookup has to find
 * case-variants.
 */
#include "platform/dos_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <string>

#include "platform/dos_clock.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::FakeHost;
using hnote::testing::TempDir;

constexpr DosOpenMode kReadDenyNone = 0x40;
constexpr DosOpenMode kReadWriteDenyNone = 0x42;

class FileTest : public ::testing::Test {
 protected:
  FileTest() { host_.current_directory = dir_.path(); }

  std::string ReadAll(std::string_view path) {
    DosFile file;
    EXPECT_EQ(DosOpen(path, kReadDenyNone, &file), 0);
    std::string bytes(4096, '\0');
    uint32_t got = 0;
    EXPECT_EQ(DosRead(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &got), 0);
    bytes.resize(got);
    return bytes;
  }

  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_{host_};
};

TEST_F(FileTest, WritesSeeksTruncatesAndReads) {
  DosFile file;
  ASSERT_EQ(DosCreate("DATA.BIN", &file), 0);
  ASSERT_EQ(DosWrite(file, "hello, world", 12), 0);
  int64_t size = 0;
  ASSERT_EQ(DosFileSize(file, &size), 0);
  EXPECT_EQ(size, 12);
  int64_t at = 0;
  // The file has 12 bytes, so 7 back from the end is 5; the truncation cuts at that position and
  // leaves "hello".
  ASSERT_EQ(DosSeek(file, -7, SeekOrigin::kEnd, &at), 0);
  EXPECT_EQ(at, 5);
  ASSERT_EQ(DosTruncate(file), 0);
  // The file is 5 bytes long here. One byte written at offset 10 makes it 11, with zeros at
  // offsets 5 to 9.
  ASSERT_EQ(DosSeek(file, 10, SeekOrigin::kStart), 0);
  ASSERT_EQ(DosWrite(file, "!", 1), 0);  // past the end: the gap reads as zeros
  ASSERT_EQ(DosClose(file), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(dir_.ReadFile("DATA.BIN"), std::string("hello\0\0\0\0\0!", 11));

  // Reading past the end gives a short count, not an error.
  DosFile again;
  ASSERT_EQ(DosOpen("data.bin", kReadDenyNone, &again), 0);
  ASSERT_EQ(DosSeek(again, 8, SeekOrigin::kStart), 0);
  char buffer[16] = {};
  // Starting from 99 shows that DosRead sets the count itself. From offset 8 of 11 bytes, 16 are
  // asked for and 3 come; the next read starts at the end and gives 0, still with status 0.
  uint32_t got = 99;
  EXPECT_EQ(DosRead(again, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(DosRead(again, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
}

TEST_F(FileTest, CreatingTruncatesAndReusesACaseVariant) {
  dir_.WriteFile("msginfo.bbs", "old contents");
  DosFile file;
  ASSERT_EQ(DosCreate("MSGINFO.BBS", &file), 0);
  ASSERT_EQ(DosWrite(file, "new", 3), 0);
  ASSERT_EQ(DosClose(file), 0);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"msginfo.bbs"});  // no twin
  EXPECT_EQ(dir_.ReadFile("msginfo.bbs"), "new");

  ASSERT_EQ(DosCreate("Fresh.Msg", &file), 0);
  EXPECT_TRUE(dir_.Exists("Fresh.Msg"));
}

TEST_F(FileTest, OpeningFailsWithTheDosNumbers) {
  dir_.MakeDirectory("area");
  DosFile file;
  EXPECT_EQ(DosOpen("missing.dat", kReadDenyNone, &file), 2);
  EXPECT_EQ(DosOpen("nodir\\missing.dat", kReadDenyNone, &file), 3);
  EXPECT_EQ(DosOpen("area", kReadWriteDenyNone, &file), 5);
  EXPECT_EQ(DosOpen("area", kReadDenyNone, &file), 5);
  EXPECT_EQ(DosCreate("AREA", &file), 5);
  EXPECT_EQ(DosCreate("nodir\\new.dat", &file), 3);
  // Access code 7 is refused before the path is looked up, so the answer is 12 although NUL in an
  // existing directory can be opened.
  EXPECT_EQ(DosOpen("area\\nul", 0x07, &file), 12);  // no such access code
  EXPECT_FALSE(file.IsOpen());

  // Operations on a file that is not open.
  char byte = 0;
  uint32_t got = 0;
  EXPECT_EQ(DosRead(file, &byte, 1, &got), 103);
  EXPECT_EQ(DosWrite(file, &byte, 1), 103);
  EXPECT_EQ(DosClose(file), 103);
  EXPECT_EQ(DosLockRegion(file, 0, 1), 103);
}

TEST_F(FileTest, NulTakesWritesAndIsNeverDeletedOrRenamed) {
  dir_.MakeDirectory("area");
  DosFile file;
  ASSERT_EQ(DosOpen("AREA\\NUL", kReadWriteDenyNone, &file), 0);
  EXPECT_EQ(DosWrite(file, "gone", 4), 0);
  EXPECT_EQ(DosDelete("area\\nul"), 5);
  EXPECT_EQ(DosRename("area\\nul", "area\\x"), 5);
  dir_.WriteFile("area/a.txt", "a");
  EXPECT_EQ(DosRename("area\\a.txt", "area\\Nul"), 5);
  // The null device must still be there as a character device; an erase or rename that reached its
  // host path could have removed it.
  struct stat st {};
  EXPECT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileTest, RenameNeverReplaces) {
  dir_.WriteFile("1.msg", "one");
  dir_.WriteFile("2.msg", "two");
  dir_.MakeDirectory("sub");
  EXPECT_EQ(DosRename("1.msg", "2.msg"), 5);
  EXPECT_EQ(DosRename("1.msg", "2.MSG"), 5);  // a case-variant counts as taken
  // The lookup of the new name finds the source itself, so a rename that changes nothing but case
  // counts as taken too.
  EXPECT_EQ(DosRename("1.MSG", "1.msg"), 5);
  EXPECT_EQ(DosRename("missing.msg", "3.msg"), 2);
  EXPECT_EQ(DosRename("1.msg", "nodir\\3.msg"), 3);
  EXPECT_EQ(dir_.ReadFile("1.msg"), "one");
  EXPECT_EQ(dir_.ReadFile("2.msg"), "two");

  // The parts that exist are found under their spelling on disk, "1.msg" and "sub", while the new
  // last part is kept as written, "Three.Msg".
  EXPECT_EQ(DosRename("1.MSG", "SUB\\Three.Msg"), 0);
  EXPECT_EQ(dir_.ReadFile("sub/Three.Msg"), "one");
  EXPECT_FALSE(dir_.Exists("1.msg"));
}

TEST_F(FileTest, DeletesAndMakesDirectories) {
  dir_.WriteFile("old.tmp", "x");
  EXPECT_EQ(DosDelete("OLD.TMP"), 0);
  EXPECT_FALSE(dir_.Exists("old.tmp"));
  EXPECT_EQ(DosDelete("old.tmp"), 2);

  EXPECT_EQ(DosMakeDirectory("Max"), 0);
  EXPECT_EQ(DosMakeDirectory("MAX\\Msg"), 0);
  EXPECT_TRUE(dir_.Exists("Max/Msg"));
  EXPECT_EQ(DosMakeDirectory("max"), 5);
  EXPECT_EQ(DosMakeDirectory("none\\sub"), 3);
  EXPECT_EQ(DosDelete("max"), 5);  // a directory is no file
}

TEST_F(FileTest, FileTimeIsThePackedLocalTimeOfTheModification) {
  const DateTime when{1996, 5, 17, 13, 45, 31};
  DosFile file;
  ASSERT_EQ(DosCreate("HNOTE.DAT", &file), 0);
  ASSERT_EQ(DosSetFileTime(file, PackDosDateTime(when)), 0);
  uint32_t packed = 0;
  ASSERT_EQ(DosGetFileTime(file, &packed), 0);
  DateTime expected = when;
  expected.Second = 30;  // two-second steps
  EXPECT_EQ(UnpackDosDateTime(packed), expected);

  struct tm local {};
  local.tm_year = 96;
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  struct stat st {};
  // Takes the time from the host as well: a mistake made alike in setting and getting would cancel
  // out when the two are compared with each other.
  ASSERT_EQ(stat(dir_.operator/("HNOTE.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mktime(&local));
}

TEST_F(FileTest, CreatesUniqueNames) {
  dir_.MakeDirectory("area");
  std::string first, second;
  DosFile a, b;
  ASSERT_EQ(DosCreateUnique("AREA", &first, &a), 0);
  ASSERT_EQ(DosCreateUnique("area\\", &second, &b), 0);
  EXPECT_TRUE(a.IsOpen());
  // 4 for "AREA", 1 for the separator the call adds and 8 for the digits. The second directory
  // already ends in a separator and gets no other.
  ASSERT_EQ(first.size(), 4 + 1 + 8u);
  EXPECT_EQ(first.substr(0, 5), "AREA\\");
  EXPECT_EQ(second.substr(0, 5), "area\\");
  EXPECT_NE(first.substr(5), second.substr(5));
  for (char c : first.substr(5)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(dir_.List("area").size(), 2u);
  EXPECT_TRUE(dir_.Exists("area/" + first.substr(5)));

  std::string in_current;
  DosFile c;
  // An empty directory means the current one, and the name given back has no directory or
  // separator before it.
  ASSERT_EQ(DosCreateUnique("", &in_current, &c), 0);
  EXPECT_EQ(in_current.size(), 8u);
  EXPECT_TRUE(dir_.Exists(in_current));

  std::string none;
  DosFile d;
  EXPECT_EQ(DosCreateUnique("missing", &none, &d), 3);
  EXPECT_FALSE(d.IsOpen());
}

}  // namespace
}  // namespace hnote
