#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fake_host.h"

namespace hnote {
namespace {

TEST(DateTextTest, CurrentPackedTimePacksTheHostClock) {
  testing::FakeHost host;
  host.now = {1996, 7, 4, 9, 5, 9};
  ScopedHost scoped(host);
  // Date word 0x20E4 (16 years after 1980, July, 4th); time word 0x48A4 (9:05, 9/2 = 4).
  EXPECT_EQ(CurrentPackedTime(), 0x20E448A4u);
}

TEST(DateTextTest, PackedDateAndTimeTexts) {
  struct Case {
    uint32_t packed;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {0x00210000u, "01-01-80", "00:00:00"},  // the first DOS date
      {0x2A430000u, "02-03-01", "00:00:00"},  // 2001-02-03: the year keeps its zero
      {0x20E448A4u, "07-04-96", "09:05:08"},
      {0x20E4BF7Du, "07-04-96", "23:59:58"},  // stored from 59 seconds: two-second steps
      {0xFF9F0000u, "12-31-07", "00:00:00"},  // 2107, the last year the date word holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(PackedDateText(c.packed), c.date);
    EXPECT_EQ(PackedTimeText(c.packed), c.time);
  }
}

TEST(DateTextTest, FormatDateTimeFillsTheFirstOfEachToken) {
  const DateTime dt{1996, 7, 4, 9, 5, 8};
  struct Case {
    DateTime dt;
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {dt, "MM-DD-YY", "07-04-96"},
      {dt, "HH:II", " 9:05"},  // the hour is filled with a blank
      {dt, "HH:II:SS", " 9:05:08"},
      {dt, "DD NNN YY", "04 Jul 96"},
      {dt, "yyyy/mm/dd", "1996/07/04"},              // tokens in any case
      {dt, "Date: dd.mm.yyyy", "Date: 04.07.1996"},  // other letters keep their case
      {dt, "DD DD", "04 DD"},
      {dt, "", ""},
      {dt, "no tokens", "no tokens"},
      {{1996, 13, 4, 14, 30, 0}, "NNN HH", "??? 14"},
      {{96, 1, 2, 0, 0, 0}, "YYYY", "0096"},
      {{2005, 1, 2, 0, 0, 0}, "YY", "05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatDateTime(c.dt, c.pattern), c.expected);
  }
}

TEST(DateTextTest, MonthAbbrev) {
  EXPECT_EQ(MonthAbbrev(1), "Jan");
  EXPECT_EQ(MonthAbbrev(5), "May");
  EXPECT_EQ(MonthAbbrev(12), "Dec");
  EXPECT_EQ(MonthAbbrev(0), "???");
  EXPECT_EQ(MonthAbbrev(13), "???");
  EXPECT_EQ(MonthAbbrev(65535), "???");
}

TEST(NumberTextTest, NumberToText) {
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(-7), "-7");
  EXPECT_EQ(NumberToText(INT32_MAX), "2147483647");
  EXPECT_EQ(NumberToText(INT32_MIN), "-2147483648");
}

TEST(NumberTextTest, TextToNumberReadsOnlyWholeDecimalNumbers) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {" 42 ", 42},
      {"42", 42},
      {"42x", 0},
      {"", 0},
      {"   ", 0},
      {"-7", -7},
      {"+5", 5},
      {"-", 0},
      {"4 2", 0},
      {"\t42", 0},  // only blanks are trimmed
      {"$1F", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToNumber(c.text), c.expected);
  }
}

TEST(CaseTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(LowerChar('A'), 'a');
  EXPECT_EQ(LowerChar('Z'), 'z');
  EXPECT_EQ(LowerChar('['), '[');
  EXPECT_EQ(LowerChar('@'), '@');
  EXPECT_EQ(LowerChar('\x8E'), '\x8E');  // code page 437 letters stay as they are
  EXPECT_EQ(UpperChar('a'), 'A');
  EXPECT_EQ(UpperChar('`'), '`');
  EXPECT_EQ(UpperChar('{'), '{');
  EXPECT_EQ(UpperText("abc xyz\x84\x81-09"), "ABC XYZ\x84\x81-09");
  EXPECT_EQ(LowerText("ABC XYZ\x8E\x9A-09"), "abc xyz\x8E\x9A-09");
  EXPECT_TRUE(SameTextIgnoringCase("MsgInfo.Bbs", "MSGINFO.BBS"));
  EXPECT_FALSE(SameTextIgnoringCase("\x84", "\x8E"));
  EXPECT_FALSE(SameTextIgnoringCase("abc", "abcd"));
}

TEST(CaseTest, CapitaliseName) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"JOHN o'SMITH", "John O'Smith"},
      {"mcDONALD", "Mcdonald"},
      {"o'neil-SMITH", "O'Neil-Smith"},
      {"2ND user", "2Nd User"},
      {"  a  b", "  A  B"},
      // Letters of code page 437: \x81 \x9A are u and U with diaeresis, \x82 \x90 e
      // and E with acute, \x84 a with diaeresis; \x83 (a circumflex) and \xE1 (sharp
      // s) have no other case there; \xFF (no-break space) and \xB0 are no letters.
      {"j\x81rgen m\x9ALLER", "J\x81rgen M\x81ller"},
      {"\x82TIENNE \x81PPIG", "\x90tienne \x9Appig"},
      {"\x83NDR\x84 GRO\xE1", "\x83ndr\x84 Gro\xE1"},
      {"ann\xFF\x62o\xB0x", "Ann\xFF\x42o\xB0X"},
      // UTF-8 (ü, Ü, é, É, ß, Greek alpha and ALPHA)
      {"j\xC3\xBCrgen m\xC3\x9CLLER", "J\xC3\xBCrgen M\xC3\xBCller"},
      {"\xC3\xA9MILE \xCE\xB1\xCE\x91", "\xC3\x89mile \xCE\x91\xCE\xB1"},
      {"gro\xC3\x9F", "Gro\xC3\x9F"},
      // A name cut within its last UTF-8 character keeps those bytes; a name that is
      // not UTF-8 is code page 437 (\xC3 is a box-drawing character there).
      {"m\xC3\xBCller j\xC3", "M\xC3\xBCller J\xC3"},
      {"ab\xC3x", "Ab\xC3X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CapitaliseName(c.text), c.expected);
  }
}

TEST(TrimTest, TrimsOnlyTheGivenCharacter) {
  EXPECT_EQ(TrimLeading("  a b  ", ' '), "a b  ");
  EXPECT_EQ(TrimTrailing("  a b  ", ' '), "  a b");
  EXPECT_EQ(TrimBoth("  a b  ", ' '), "a b");
  EXPECT_EQ(TrimBoth("\t a \t", ' '), "\t a \t");
  EXPECT_EQ(TrimBoth("0070", '0'), "7");
  EXPECT_EQ(TrimBoth("    ", ' '), "");
  EXPECT_EQ(TrimLeading("", ' '), "");
  EXPECT_EQ(TrimTrailing("xxx", 'x'), "");
}

TEST(PadTest, PadLeftAndPadRight) {
  struct Case {
    const char* text;
    char fill;
    int16_t width;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"7", '0', 2, "07", "70"},
      {"98765", '0', 3, "987", "987"},  // too long: cut to the
                                        // width, keeping the start
      {"AB", ' ', 4, "  AB", "AB  "},
      {"AB", ' ', 2, "AB", "AB"},
      {"AB", ' ', 0, "", ""},
      {"AB", ' ', -3, "", ""},
      {"", '*', 3, "***", "***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PadLeft(c.text, c.fill, c.width), c.left);
    EXPECT_EQ(PadRight(c.text, c.fill, c.width), c.right);
  }
}

TEST(PadTest, FillingStopsAtTheLongestText) {
  EXPECT_EQ(PadLeft("x", '.', 300), std::string(254, '.') + "x");
  EXPECT_EQ(PadRight("x", '.', 300), "x" + std::string(254, '.'));
  const std::string long_text(270, 'a');  // already longer: kept, not filled
  EXPECT_EQ(PadLeft(long_text, '.', 300), long_text);
  EXPECT_EQ(PadRight(long_text, '.', 260), std::string(260, 'a'));
}

TEST(WordTest, NthWord) {
  struct Case {
    const char* text;
    int16_t n;
    const char* expected;
  };
  const Case cases[] = {
      {"AB CD", 1, "AB"},
      {"AB CD", 2, "CD"},
      {"AB CD", 3, ""},
      {"AB;CD", 2, ";CD"},
      {"  AB\t\tCD ; EF", 2, "CD"},
      {"AB ;EF", 2, ";EF"},
      {"AB ; EF", 2, "EF"},  // the semicolon must be right before the word
      {" ;; ; ", 1, ""},
      {"", 1, ""},
      {"AB", 0, ""},
      {"AB", -1, ""},
      {";AB", 1, ";AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(NthWord(c.text, c.n), c.expected);
  }
}

TEST(WordTest, LastCharPos) {
  EXPECT_EQ(LastCharPos('\\', "C:\\RA\\RA.LOG"), 6);
  EXPECT_EQ(LastCharPos('C', "C:"), 1);
  EXPECT_EQ(LastCharPos('x', "abc"), 0);
  EXPECT_EQ(LastCharPos('x', ""), 0);
}

TEST(PathTextTest, AddBackslash) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"C:", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:\\RA", "C:\\RA\\"},
      {"RA", "RA\\"},
      {"/srv/ra", "/srv/ra/"},  // a path written with '/' gets '/'
      {"/srv/ra/", "/srv/ra/"},
      {"C:\\RA/", "C:\\RA/"},  // either separator is already one
      {"C:\\srv/ra", "C:\\srv/ra\\"},
      {"", ""},
      {std::string(254, 'a'), std::string(254, 'a') + "\\"},
      {std::string(255, 'a'), std::string(255, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    AddBackslash(text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(WithBackslash(c.text), c.expected);
  }
}

TEST(FixedFieldTest, FixedToTextCutsAtTheFirstNul) {
  const std::vector<uint8_t> field = {'A', 'B', 0, 'C', 0};
  EXPECT_EQ(FixedToText(field), "AB");
  const std::vector<uint8_t> full = {'S', 'y', 's', 'O', 'p'};
  EXPECT_EQ(FixedToText(full), "SysOp");  // no NUL: all n bytes
  const std::vector<uint8_t> high = {0xE1, 0x8E, 0};
  EXPECT_EQ(FixedToText(high), "\xE1\x8E");
  EXPECT_EQ(FixedToText(std::span<const uint8_t>()), "");
}

TEST(FixedFieldTest, TextToFixedAlwaysLeavesANul) {
  std::vector<uint8_t> field(36, 0xEE);
  TextToFixed(std::string(36, 'x'), field);
  EXPECT_EQ(std::string(field.begin(), field.begin() + 35), std::string(35, 'x'));
  EXPECT_EQ(field[35], 0);

  // A shorter text writes itself and one NUL; the bytes after it stay as they were.
  std::vector<uint8_t> padded(6, 0xEE);
  TextToFixed("AB", padded);
  EXPECT_EQ(padded, (std::vector<uint8_t>{'A', 'B', 0, 0xEE, 0xEE, 0xEE}));

  std::vector<uint8_t> one(1, 0xEE);
  TextToFixed("AB", one);
  EXPECT_EQ(one[0], 0);

  std::vector<uint8_t> exact(3, 0xEE);
  TextToFixed("ABC", exact);
  EXPECT_EQ(exact, (std::vector<uint8_t>{'A', 'B', 0}));

  TextToFixed("AB", std::span<uint8_t>());  // no room at all: nothing is written

  std::vector<uint8_t> round(10, 0);
  TextToFixed("Sysop", round);
  EXPECT_EQ(FixedToText(round), "Sysop");
}

}  // namespace
}  // namespace hnote
