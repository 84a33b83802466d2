// Calendar dates, Julian day numbers and unix seconds (no time zone applied).
#pragma once

#include <cstdint>

#include "platform/dos_clock.h"

namespace hnote {

int32_t DateToDayNumber(const DateTime& date);
void DayNumberToDate(int32_t day_number, uint16_t& year, uint16_t& month, uint16_t& day);
void UnixToDateTime(int32_t seconds, DateTime& result);
int32_t DateTimeToUnix(const DateTime& dt);
int32_t DosTimeToUnix(uint32_t packed);

}  // namespace hnote
