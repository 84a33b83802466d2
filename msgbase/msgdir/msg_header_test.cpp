/*
 * Pins down how the 20-character date field of a message header is read into date and time texts
 * and composed from a date text, and how such texts pack into one 32-bit DOS stamp. Reading is
 * driven by a table, so another layout needs just one more row. The other tests compare single
 * calls, with malformed input beside the good.
 */
#include "msgbase/msgdir/msg_header.h"

#include <gtest/gtest.h>

#include <string>

namespace hnote {
namespace {

// The date and time expected of a field count only when readable is true; for a refused field the
// loop expects its own marker instead.
struct StampCase {
  std::string field;
  bool readable;
  std::string date;
  std::string time;
};

TEST(DateStampTest, ReadsTheFourLayoutsAndRejectsOthers) {
  const StampCase cases[] = {
      {"15 Jan 96  09:03:11", true, "01-15-96", "09:03"},  // two blanks before the time
      {"15 Jan 96 09:03:11", true, "01-15-96", "09:03"},   // one blank
      {"Mon  5 Feb 96 10:20", true, "02-05-96", "10:20"},  // weekday first
      {"25-12-1995 10:30", true, "12-25-95", "10:30"},     // day-month-year
      {" 5 jan 96   9:03:11", true, "01-05-96", "09:03"},  // blanks become zeros
      {"15 Xyz 96  09:03:11", true, "00-15-96", "09:03"},  // unknown month
      {"", true, "00-00-00", "00000"},                     // all NULs: twenty blanks
      {"15 Jan 96  09:03:11XYZ", true, "01-15-96", "09:03"},
      {std::string("15 Jan 96\0  09:03:11", 20), true, "01-15-96", "00000"},
      {"1996-02-05 10:20", false, "", ""},
      {"Monday 5 Feb 96", false, "", ""},
  };
  for (const StampCase& c : cases) {
    // The marker shows that a refused field leaves both outputs untouched rather than cleared.
    std::string date = "unset";
    std::string time = "unset";
    EXPECT_EQ(ParseDateStamp(c.field, &date, &time), c.readable) << c.field;
    EXPECT_EQ(date, c.readable ? c.date : "unset") << c.field;
    EXPECT_EQ(time, c.readable ? c.time : "unset") << c.field;
  }
}

TEST(DateStampTest, ComposesTheDatePartFromTheDateText) {
  EXPECT_EQ(DateStampDatePart("03-07-95"), "07 Mar 95  ");
  EXPECT_EQ(DateStampDatePart("12-31-99"), "31 Dec 99  ");
  EXPECT_EQ(DateStampDatePart("13-07-95"), "07 ??? 95  ");
  EXPECT_EQ(DateStampDatePart("xx-07-95"), "07 ??? 95  ");
  // A short date keeps the field's shape, so a reader still finds the layout.
  EXPECT_EQ(DateStampDatePart("03-7"), "7  Mar     ");
  EXPECT_EQ(DateStampDatePart(""), "   ???     ");
}

TEST(DateStampTest, MonthNamesInAnyCase) {
  EXPECT_EQ(MonthFromAbbrev("jan"), 1);
  EXPECT_EQ(MonthFromAbbrev("Sep"), 9);
  EXPECT_EQ(MonthFromAbbrev("DEC"), 12);
  // 0 means no such month; only a full three-letter match counts, so Ja and June get it too.
  EXPECT_EQ(MonthFromAbbrev("Xyz"), 0);
  EXPECT_EQ(MonthFromAbbrev("Ja"), 0);
  EXPECT_EQ(MonthFromAbbrev("June"), 0);
}

TEST(WrittenTimeTest, PacksTheDateAndTimeTextsAsDosDoes) {
  const auto pack = [](uint32_t date, uint32_t time) { return date << 16 | time; };
  // The year counts from 1980: 95 gives 15, so the date word is 7680 + 96 + 7 = 7783 and the time
  // word 28672 + 160 = 28832.
  EXPECT_EQ(PackWrittenTime("03-07-95", "14:05"), pack(15 * 512 + 3 * 32 + 7, 14 * 2048 + 5 * 32));
  EXPECT_EQ(PackWrittenTime("01-01-80", "00:00"), pack(0 * 512 + 32 + 1, 0));
  // Years up to 79 belong to this century.
  EXPECT_EQ(PackWrittenTime("12-31-79", "23:59"),
            pack(99 * 512 + 12 * 32 + 31, 23 * 2048 + 59 * 32));
  // Nothing is range-checked; the words wrap in 16 bits.
  EXPECT_EQ(PackWrittenTime("99-99-95", "99:99"),
            pack((15 * 512 + 99 * 32 + 99) & 0xFFFF, (99 * 2048 + 99 * 32) & 0xFFFF));
  // An empty year reads as 0, hence 2000, which is 20 years after 1980; month and day stay 0.
  EXPECT_EQ(PackWrittenTime("", ""), pack((20 * 512) & 0xFFFF, 0));
}

}  // namespace
}  // namespace hnote
