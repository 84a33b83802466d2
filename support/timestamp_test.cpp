/*
 * Checks the conversions between calendar dates, day numbers, unix seconds and packed DOS times.
 * Tables of known values pin both directions, then sweeps from 1970 to 2038 turn numbers into
 * dates and back to cover what lies between the entries. The ends of the signed 32-bit range have
 * cases of their own.
 */
#include "support/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace hnote {
namespace {

TEST(TimestampTest, DayNumbers) {
  struct Case {
    DateTime date;
    int32_t day_number;
  };
  const Case cases[] = {
      {{1970, 1, 1}, 2440588},   {{2000, 2, 29}, 2451604},  {{2000, 3, 1}, 2451605},
      {{1900, 3, 1}, 2415080},   {{1900, 2, 28}, 2415079},  // 1900 is no leap year
      {{1980, 1, 1}, 2444240},   {{1999, 12, 31}, 2451544}, {{2038, 1, 19}, 2465443},
      {{1901, 12, 13}, 2415732},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day_number);
    // January and February count as months of the year before: 2000-02-29 is reckoned as year
    // 1999, shifted month 11, so 29 + 337 + 1721119 + 36159 + 693960 = 2451604.
    EXPECT_EQ(DateToDayNumber(c.date), c.day_number);
    uint16_t year = 0, month = 0, day = 0;
    DayNumberToDate(c.day_number, year, month, day);
    EXPECT_EQ(year, c.date.Year);
    EXPECT_EQ(month, c.date.Month);
    EXPECT_EQ(day, c.date.Day);
  }
  // Only the date takes part.
  EXPECT_EQ(DateToDayNumber({1970, 1, 1, 23, 59, 59}), 2440588);
}

TEST(TimestampTest, UnixSeconds) {
  struct Case {
    int32_t seconds;
    DateTime dt;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {86399, {1970, 1, 1, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {836471108, {1996, 7, 4, 9, 5, 8}},
      {INT32_MAX, {2038, 1, 19, 3, 14, 7}},
      // Before 1970 the time counts back from the previous midnight.
      {-1, {1969, 12, 31, 23, 59, 59}},
      {-86400, {1969, 12, 31, 0, 0, 0}},
      {INT32_MIN, {1901, 12, 13, 20, 45, 52}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    DateTime dt;
    // For -1 the division leaves day 0 and remainder -1, which becomes day -1 and second 86399, or
    // 23:59:59.
    UnixToDateTime(c.seconds, dt);
    EXPECT_EQ(dt, c.dt);
    // Starts from the table's date, not the computed one, so each direction is judged by itself.
    EXPECT_EQ(DateTimeToUnix(c.dt), c.seconds);
  }
}

TEST(TimestampTest, UnixSecondsRoundTripFrom1970To2038) {
  // A stride of a prime number of seconds walks through every day and most times of day.
  constexpr int64_t kStride = 86400 + 3607;
  // The counter is 64-bit because the last step goes past INT32_MAX.
  for (int64_t s = 0; s <= INT32_MAX; s += kStride) {
    const auto seconds = static_cast<int32_t>(s);
    DateTime dt;
    UnixToDateTime(seconds, dt);
    // An assertion that ends the test keeps one fault from being reported thousands of times.
    ASSERT_EQ(DateTimeToUnix(dt), seconds) << dt.Year << "-" << dt.Month << "-" << dt.Day;
    ASSERT_GE(dt.Month, 1);
    ASSERT_LE(dt.Month, 12);
    ASSERT_GE(dt.Day, 1);
    ASSERT_LE(dt.Day, 31);
  }
  // Consecutive days have consecutive numbers across month and year ends.
  for (int32_t n = 2440588; n < 2465443; ++n) {
    DateTime dt;
    DayNumberToDate(n, dt.Year, dt.Month, dt.Day);
    ASSERT_EQ(DateToDayNumber(dt), n);
  }
}

TEST(TimestampTest, PastTheLastSecondWraps) {
  // This is second 2147483648, one more than INT32_MAX.
  EXPECT_EQ(DateTimeToUnix({2038, 1, 19, 3, 14, 8}), INT32_MIN);
}

TEST(TimestampTest, DosTimeToUnix) {
  EXPECT_EQ(DosTimeToUnix(0x00210000u), 315532800);  // 1980-01-01 00:00:00
  EXPECT_EQ(DosTimeToUnix(0x20E448A4u), 836471108);  // 1996-07-04 09:05:08
  // The low five bits of 0xBF7D are 29, which stands for 58 seconds.
  EXPECT_EQ(DosTimeToUnix(0x20E4BF7Du), 836524798);  // 23:59:58, two-second steps
}

}  // namespace
}  // namespace hnote
