/*
 * Pins the DOS date-time packing to known values in both directions, then checks that hosts nest
 * and that the real one reads the process's own environment and clock. These tests use no fixture,
 * so Host() starts and must end as RealHost().
 */
#include "platform/dos_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "testing/fake_host.h"

namespace hnote {
namespace {

using hnote::testing::FakeHost;

TEST(DosDateTimeTest, PacksAndUnpacks) {
  struct Case {
    DateTime dt;
    uint32_t packed;
  };
  // The first and last rows are the ends of the range: seven bits of year reach from 1980 to 1980
  // + 127 = 2107.
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000},
      {{1996, 5, 17, 13, 45, 30}, 0x20B16DAF},
      {{2024, 2, 29, 23, 59, 58}, 0x585DBF7D},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDosDateTime(c.dt), c.packed) << c.dt.Year;
    EXPECT_EQ(UnpackDosDateTime(c.packed), c.dt) << c.dt.Year;
  }
  // Seconds go in two-second steps: packing halves, unpacking doubles.
  EXPECT_EQ(PackDosDateTime({1996, 5, 17, 13, 45, 31}), 0x20B16DAFu);
  EXPECT_EQ(UnpackDosDateTime(0x00000001).Second, 2);
  // Unpacking does not check ranges, so zero gives month 0 and day 0.
  EXPECT_EQ(UnpackDosDateTime(0), (DateTime{1980, 0, 0, 0, 0, 0}));
}

TEST(HostTest, ScopedHostsNestAndRestore) {
  FakeHost outer, inner;
  outer.variables["RA"] = "C:\\RA";
  {
    ScopedHost a(outer);
    EXPECT_EQ(&Host(), &outer);
    {
      ScopedHost b(inner);
      EXPECT_EQ(&Host(), &inner);
      // The inner host answers alone; a name it lacks is not looked up in the outer one.
      EXPECT_FALSE(Host().Variable("RA"));
    }
    EXPECT_EQ(Host().Variable("RA"), "C:\\RA");
  }
  EXPECT_EQ(&Host(), &RealHost());
}

TEST(HostTest, RealHostReadsTheProcess) {
  setenv("HNOTE_TEST_VARIABLE", "value", 1);
  EXPECT_EQ(RealHost().Variable("HNOTE_TEST_VARIABLE"), "value");
  unsetenv("HNOTE_TEST_VARIABLE");
  EXPECT_FALSE(RealHost().Variable("HNOTE_TEST_VARIABLE"));
  EXPECT_EQ(RealHost().CurrentDirectory(), "");

  DateTime now = RealHost().LocalNow();
  struct tm local {};
  local.tm_year = now.Year - 1900;
  local.tm_mon = now.Month - 1;
  local.tm_mday = now.Day;
  local.tm_hour = now.Hour;
  local.tm_min = now.Minute;
  local.tm_sec = now.Second;
  local.tm_isdst = -1;
  // Two seconds of slack, since the clock may tick between the two readings.
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), std::mktime(&local))), 2.0);

  auto start = std::chrono::steady_clock::now();
  RealHost().DelayMs(30);
  // Only the lower bound is checked, because a busy machine may sleep longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace hnote
