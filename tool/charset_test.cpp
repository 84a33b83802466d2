/*
 * Pins down the character set conversions by fixed bytes: sets looked up by name, control lines
 * read and written, texts converted, escaped, upper-cased and cut by character. Inputs and results
 * are spelled as hex escapes, so neither the compiler's source encoding nor the terminal has a
 * say. The conversion tests start from FindCharset or from iconv names, so they need an iconv that
 * has those sets.
 */
#include "tool/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace hnote::tool {
namespace {

// Aliases share the CHRS name but not always the iconv name: "IBM866" is reported as CP866, yet
// stays IBM866 for iconv.
TEST(FindCharset, KnowsTheChrsNamesAndWhere0x8DIsALetter) {
  const struct {
    const char* asked;
    const char* name;
    const char* iconv_name;
    int level;
    bool soft_return;
  } cases[] = {
      {"CP437", "CP437", "CP437", 2, false},  // 0x8D is i grave
      {"ibmpc", "CP437", "CP437", 2, false},         {"CP850", "CP850", "CP850", 2, false},
      {"CP866", "CP866", "CP866", 2, false},  // 0x8D is EN
      {"+7_FIDO", "CP866", "CP866", 2, false},       {"IBM866", "CP866", "IBM866", 2, false},
      {"CP1251", "CP1251", "CP1251", 2, false},       // 0x8D is KJE
      {"KOI8-R", "KOI8-R", "KOI8-R", 2, true},        // a block element
      {"LATIN-1", "LATIN-1", "ISO-8859-1", 2, true},  // a C1 control
      {"CP1252", "CP1252", "CP1252", 2, true},        // no character at all
      {"UTF-8", "UTF-8", "UTF-8", 4, false},          // part of a character
      {"GERMAN", "GERMAN", "ISO646-DE", 1, true},
  };
  for (const auto& c : cases) {
    const std::optional<Charset> found = FindCharset(c.asked);
    // Has to be ASSERT: the lines after it dereference the optional.
    ASSERT_TRUE(found) << c.asked;
    EXPECT_EQ(found->name, c.name) << c.asked;
    EXPECT_EQ(found->iconv_name, c.iconv_name) << c.asked;
    EXPECT_EQ(found->level, c.level) << c.asked;
    EXPECT_EQ(SoftReturnIn(*found), c.soft_return) << c.asked;
  }
  EXPECT_FALSE(FindCharset("NO-SUCH-SET"));
}

TEST(CharsetNameOfLine, ReadsChrsCharsetAndCodepageLines) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x01CHRS"
  // would read the C as part of the number.
  EXPECT_EQ(CharsetNameOfLine("\x01"
                              "CHRS: CP866 2"),
            "CP866");
  EXPECT_EQ(CharsetNameOfLine("\x01"
                              "chrs: +7_fido 2"),
            "+7_FIDO");
  EXPECT_EQ(CharsetNameOfLine("\x01"
                              "CHARSET: LATIN-1"),
            "LATIN-1");
  EXPECT_EQ(CharsetNameOfLine("\x01"
                              "CODEPAGE: 850"),
            "CP850");
  EXPECT_EQ(CharsetNameOfLine("\x01"
                              "MSGID: 2:5020/1 12345678"),
            std::nullopt);
  EXPECT_EQ(CharsetNameOfLine("CHRS: CP866 2"), std::nullopt);  // no control line
  EXPECT_EQ(CharsetNameOfLine("\x01"
                              "CHRS:"),
            std::nullopt);

  const Charset cp437 = *FindCharset("CP437");
  // The line that counts comes second, after a MSGID line ended by CR LF.
  EXPECT_EQ(TextCharset("\x01MSGID: 1\r\n\x01"
                        "CHRS: CP866 2\rtext\r",
                        cp437)
                .name,
            "CP866");
  // A set the system cannot convert is passed over for the area's.
  EXPECT_EQ(TextCharset("\x01"
                        "CHRS: MARTIAN 2\rtext\r",
                        cp437)
                .name,
            "CP437");
  EXPECT_EQ(ChrsLine(*FindCharset("+7_FIDO")),
            "\x01"
            "CHRS: CP866 2");
  EXPECT_EQ(ChrsLine(*FindCharset("UTF-8")),
            "\x01"
            "CHRS: UTF-8 4");
}

TEST(Convert, ReportsWhatTheTargetLacksAndWhatIsNoCharacter) {
  // "Привет" in CP866, by the code page's own chart.
  EXPECT_EQ(ToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2", *FindCharset("CP866")),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(ToUtf8("Gr\x81\xE1"
                   "e",
                   *FindCharset("CP437")),
            "Gr\xC3\xBC\xC3\x9F"
            "e");

  // The dash is three bytes in UTF-8 but one character, so it gives a single '?'. Lacking it is
  // not invalid input.
  const Conversion dash = Convert("a \xE2\x80\x94 b", "UTF-8", "CP437");
  EXPECT_EQ(dash.text, "a ? b");
  EXPECT_EQ(dash.lacking, std::vector<std::string>{"\xE2\x80\x94"});
  EXPECT_FALSE(dash.invalid);

  // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte character that the text ends without;
  // each becomes one '?'.
  const Conversion broken = Convert(
      "a\xFF"
      "b\xC3",
      "UTF-8", "CP850");
  EXPECT_EQ(broken.text, "a?b?");
  EXPECT_TRUE(broken.invalid);
}

TEST(EscapedUtf8, TurnsC0AndC1ControlsIntoCaretPairs) {
  // The caret letter is the control code plus 0x40: 0x1B gives '[', 0x01 gives 'A'.
  EXPECT_EQ(EscapedUtf8("\x1b[2J\x01PID\x7F"), "^[[2J^APID^?");
  EXPECT_EQ(EscapedUtf8("\xC2\x9B"
                        "1m\xC3\xBC"),
            "M-^[1m\xC3\xBC");
}

TEST(UpperUtf8, UpperCasesLettersOfEveryAlphabet) {
  // Needs a UTF-8 locale on the system, without which only ASCII letters change.
  EXPECT_EQ(UpperUtf8("J\xC3\xBCrgen M\xC3\xBCller"), "J\xC3\x9CRGEN M\xC3\x9CLLER");
  EXPECT_EQ(UpperUtf8("\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"), "\xD0\x98\xD0\x92\xD0\x90\xD0\x9D");
  // Seven bytes, six characters; the prefix of two characters below is three bytes long.
  EXPECT_EQ(Utf8Length("J\xC3\xBCrgen"), 6u);
  EXPECT_EQ(Utf8Prefix("J\xC3\xBCrgen", 2), "J\xC3\xBC");
}

}  // namespace
}  // namespace hnote::tool
