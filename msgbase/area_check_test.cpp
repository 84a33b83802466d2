/*
 * Tests reading files within bounds and reporting repeated breaks, using real files in a temporary
 * directory. Whole-file reads run from a table of contents and limits, then with a read made to
 * fail. Reads at offsets are tried on a file that grows after it was opened. The last tests count
 * the lines a flood of breaks leaves and pin the form of hexadecimal ids.
 */
#include "msgbase/area_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::TempDir;

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(AreaCheckTest, AWholeFileIsReadUpToTheLimitAndItsSizeTold) {
  struct Case {
    const char* what;
    const char* contents;  // nullptr: no file
    std::size_t limit;
    Status status;
    int64_t size;
    const char* bytes;
    bool cut;
  };
  const Case cases[] = {
      {"no file", nullptr, 10, kDosFileNotFound, -1, "", false},
      {"an empty file", "", 10, kStatusOk, 0, "", false},
      {"within the limit", "JAM\x01", 10, kStatusOk, 4, "JAM\x01", false},
      {"at the limit", "JAM\x01", 4, kStatusOk, 4, "JAM\x01", false},
      {"past the limit", "0123456789", 4, kStatusOk, 10, "0123", true},
      {"a limit of nothing", "0123456789", 0, kStatusOk, 10, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.contents != nullptr) dir.WriteFile("msginfo.bbs", c.contents);
    // Written in lower case and asked for in upper case, so the name has to be found whatever its
    // letter case.
    const check::WholeFile whole = check::ReadWhole(dir / "MSGINFO.BBS", c.limit);
    EXPECT_EQ(whole.status, c.status);
    EXPECT_EQ(whole.Read(), c.status == kStatusOk);
    EXPECT_EQ(whole.size, c.size);
    EXPECT_EQ(Text(whole.bytes), c.bytes);
    // Cut() compares the size with the bytes held: 10 against 4 is cut, 4 against 4 is not.
    EXPECT_EQ(whole.Cut(), c.cut);
  }
}

TEST(AreaCheckTest, AWholeFileThatCannotBeReadIsNotTakenAsRead) {
  TempDir dir;
  dir.WriteFile("msghdr.bbs", std::string(300, 'h'));
  testing::SyscallFaults faults;
  // The buffer is first sized to 300 bytes; with the first read failing nothing arrives, so it
  // shrinks to empty while the measured size stays 300.
  faults.FailNth(testing::Call::kRead, 1, EIO);
  const check::WholeFile whole = check::ReadWhole(dir / "msghdr.bbs", 1000);
  EXPECT_EQ(whole.status, kDiskReadError);
  EXPECT_FALSE(whole.Read());
  EXPECT_EQ(whole.size, 300);
  EXPECT_TRUE(whole.bytes.empty());
}

TEST(AreaCheckTest, ReadsAtOffsetsStayInsideTheFileAsItWasOpened) {
  TempDir dir;
  std::string contents;
  for (int i = 0; i < 70000; ++i) contents += static_cast<char>('a' + i % 26);
  dir.WriteFile("area.jdx", contents);
  check::File file;
  EXPECT_FALSE(file.IsOpen());
  ASSERT_EQ(file.Open(dir / "AREA.JDX"), kStatusOk);
  EXPECT_EQ(file.Size(), 70000);
  // Another program appends while the check runs: the check reads what it measured.
  std::ofstream(dir / "area.jdx", std::ios::app) << "more";

  // Larger than the file even after the append, so it is the 70000 measured at opening that sets
  // the bound, not the buffer.
  std::vector<uint8_t> all(80000);
  ASSERT_EQ(file.ReadAt(0, all), 70000u);  // more than one read of the system
  EXPECT_EQ(std::string(all.begin(), all.begin() + 70000), contents);

  std::vector<uint8_t> four(4);
  EXPECT_EQ(file.ReadAt(69998, four), 2u);
  EXPECT_EQ(std::string(four.begin(), four.begin() + 2), contents.substr(69998));
  EXPECT_FALSE(file.ReadWholeAt(69998, four));
  EXPECT_TRUE(file.ReadWholeAt(69996, four));
  EXPECT_EQ(Text(four), contents.substr(69996));
  // Just before the start, exactly at the end, one past it, and beyond signed 32 bits: each is
  // refused before any seek.
  for (int64_t offset : {int64_t{-1}, int64_t{70000}, int64_t{70001}, int64_t{INT32_MAX} + 1}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(file.ReadAt(offset, four), 0u);
  }

  check::File missing;
  EXPECT_EQ(missing.Open(dir / "none.jdx"), kDosFileNotFound);
  EXPECT_EQ(missing.Path(), dir / "none.jdx");
  EXPECT_EQ(missing.Size(), -1);
  EXPECT_EQ(missing.ReadAt(0, four), 0u);
}

TEST(AreaCheckTest, BreaksOfAKindAreToldUpToTwentyAndTheRestCounted) {
  enum class Kind { kTorn, kLost };
  std::vector<CheckFinding> out{{"before.jhr", "found earlier"}};
  check::Findings findings(out);
  int made = 0;
  for (int i = 0; i < 25; ++i) {
    findings.Add(Kind::kTorn, "a.jdx", [&] {
      ++made;
      return "record " + check::Num(i) + " is torn";
    });
    // Breaks of a second kind come in between, so the two counts have to be kept apart.
    if (i < 3)
      findings.Add(Kind::kLost, "a.jdt", [&] { return "text " + check::Num(i) + " lost"; });
  }
  findings.Add("a.jhr", "one of its own");
  findings.Finish();
  EXPECT_EQ(made, 20);  // a problem that is only counted is never put into words
  // The earlier finding, 20 torn, 3 lost, the plain one and the closing count: 26 lines.
  ASSERT_EQ(out.size(), 1u + 20 + 3 + 1 + 1);
  EXPECT_EQ(out[0].problem, "found earlier");
  EXPECT_EQ(out[1].file, "a.jdx");
  EXPECT_EQ(out[1].problem, "record 0 is torn");
  EXPECT_EQ(out[2].problem, "text 0 lost");
  // Six lines come from the first three rounds, so records 3 to 19 take places 7 to 23.
  EXPECT_EQ(out[23].problem, "record 19 is torn");
  EXPECT_EQ(out[24].problem, "one of its own");
  EXPECT_EQ(out[25].file, "a.jdx");
  EXPECT_EQ(out[25].problem, "and 5 more like: record 0 is torn");
}

TEST(AreaCheckTest, IdsAreShownInEightHexadecimalDigits) {
  EXPECT_EQ(check::Hex(0xAFAE4453), "0xAFAE4453");
  EXPECT_EQ(check::Hex(0x1F), "0x0000001F");
  EXPECT_EQ(check::Hex(0), "0x00000000");
}

}  // namespace
}  // namespace hnote
