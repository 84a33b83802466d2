#include "msgbase/msgdir/control_lines.h"

#include <gtest/gtest.h>

namespace hnote {
namespace {

TEST(ControlLinesTest, WritesIntlWithTheDestinationFirstAndNoPoints) {
  const FidoAddress dest{2, 250, 102, 5};
  const FidoAddress orig{1, 105, 42, 3};
  EXPECT_EQ(IntlLine(dest, orig), "\x01INTL 2:250/102 1:105/42");
  EXPECT_EQ(ToptLine(5), "\x01TOPT 5");
  EXPECT_EQ(FmptLine(65535),
            "\x01"
            "FMPT 65535");
}

// What a loaded message's addresses become from one examined line, starting from
// the header's nets and nodes with zone 1 and no points.
TEST(ControlLinesTest, ParsesZonesAndPointsOnlyFromControlLines) {
  struct Case {
    std::string line;
    FidoAddress dest;
    FidoAddress orig;
  };
  const Case cases[] = {
      {"\x01INTL 2:250/102 1:105/42", {2, 7, 8, 0}, {1, 9, 10, 0}},
      {"\n\x01INTL 2:250/102 3:105/42", {2, 7, 8, 0}, {3, 9, 10, 0}},  // LF first
      {"\x01intl\t4:1/1;5:2/2", {4, 7, 8, 0}, {0, 9, 10, 0}},          // ";5" is not a number
      {"\x01INTL 2:250/102", {2, 7, 8, 0}, {0, 9, 10, 0}},             // a missing zone is 0
      {"\x01INTL x:250/102 1:1/1", {0, 7, 8, 0}, {1, 9, 10, 0}},
      {"\x01TOPT 5", {1, 7, 8, 5}, {1, 9, 10, 0}},
      {"\x01TOPT x", {1, 7, 8, 0}, {1, 9, 10, 0}},  // an invalid point changes nothing
      {"\x01"
       "FMPT  12 ",
       {1, 7, 8, 0},
       {1, 9, 10, 12}},
      {"\x01TOPTIC 5", {1, 7, 8, 5}, {1, 9, 10, 0}},  // only four letters are compared
      {"\x01MSGID: 2:250/102 1234abcd", {1, 7, 8, 0}, {1, 9, 10, 0}},
      // Body text that merely starts with a keyword is not a control line.
      {"Intl. calls cost more", {1, 7, 8, 0}, {1, 9, 10, 0}},
      {"TOPT 5", {1, 7, 8, 0}, {1, 9, 10, 0}},
  };
  for (const Case& c : cases) {
    FidoAddress dest{1, 7, 8, 0};
    FidoAddress orig{1, 9, 10, 0};
    std::string_view text;
    if (StripControlLead(c.line, &text)) {
      ApplyIntlLine(text, dest, orig);
      ApplyPointLine(text, dest, orig);
    }
    EXPECT_EQ(dest, c.dest) << c.line;
    EXPECT_EQ(orig, c.orig) << c.line;
  }
}

}  // namespace
}  // namespace hnote
