#include "support/timestamp.h"

namespace hnote {

namespace {

constexpr int32_t kUnixEpochDay = 2440588;  // 1970-01-01
constexpr int32_t kDayOffset = 1721119;     // day number of 0000-03-01, less one
constexpr int32_t kSecondsPerDay = 86400;

}  // namespace

int32_t DateToDayNumber(const DateTime& date) {
  int32_t m = date.Month;
  int32_t y = date.Year;
  // Counting from March puts the leap day at the end of the shifted year.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  const int32_t c = y / 100;
  const int32_t r = y % 100;
  return date.Day + (153 * m + 2) / 5 + kDayOffset + (1461 * r) / 4 + (146097 * c) / 4;
}

void DayNumberToDate(int32_t day_number, uint16_t& year, uint16_t& month, uint16_t& day) {
  // 64-bit so that far-off day numbers cannot overflow; in range it is the 32-bit result.
  const int64_t t = 4 * (int64_t{day_number} - kDayOffset) - 1;
  const int64_t c = t / 146097;
  const int64_t s = (t % 146097) | 3;
  int64_t yy = s / 1461;
  const int64_t d = ((s % 1461) + 4) / 4;
  const int64_t u = 5 * d - 3;
  int64_t m = u / 153;
  if (m >= 10) {
    yy += 1;
    m -= 12;
  }
  m += 3;
  day = static_cast<uint16_t>(((u % 153) + 5) / 5);
  month = static_cast<uint16_t>(m);
  year = static_cast<uint16_t>(100 * c + yy);
}

void UnixToDateTime(int32_t seconds, DateTime& result) {
  // Floor division, so that times before 1970 fall on the day before rather than
  // giving negative hours.
  int32_t days = seconds / kSecondsPerDay;
  int32_t r = seconds % kSecondsPerDay;
  if (r < 0) {
    r += kSecondsPerDay;
    days -= 1;
  }
  DayNumberToDate(days + kUnixEpochDay, result.Year, result.Month, result.Day);
  result.Hour = static_cast<uint16_t>(r / 3600);
  r %= 3600;
  result.Minute = static_cast<uint16_t>(r / 60);
  result.Second = static_cast<uint16_t>(r % 60);
}

int32_t DateTimeToUnix(const DateTime& dt) {
  // Wraps in 32 bits past 2038, as the stored field does.
  const int64_t seconds = int64_t{DateToDayNumber(dt) - kUnixEpochDay} * kSecondsPerDay +
                          int64_t{dt.Hour} * 3600 + int64_t{dt.Minute} * 60 + dt.Second;
  return static_cast<int32_t>(static_cast<uint32_t>(seconds));
}

int32_t DosTimeToUnix(uint32_t packed) { return DateTimeToUnix(UnpackDosDateTime(packed)); }

}  // namespace hnote
