#include "tool/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace hnote::tool {
namespace {

TEST(Utf8ToCp437, ConvertsWhatTheCodePageHasAndMarksTheRest) {
  const struct {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\x81\xE1"
       "e"},                                 // ü and ß
      {"\xE2\x88\x9A", "\xFB"},              // square root, three bytes
      {"\xE2\x82\xAC", "?"},                 // the euro sign is not in the code page
      {"\xF0\x9F\x98\x80!", "?!"},           // nor is an emoji, four bytes
      {"\x01MSGID: 1\r", "\x01MSGID: 1\r"},  // ASCII controls pass unchanged
      {"\xE2\x98\xBA", "?"},                 // a glyph shown for a control is not one
      {"a\xFF"
       "b",
       "a?b"},          // a byte that starts nothing
      {"a\xC3", "a?"},  // a sequence cut short at the end
      {"\xC3(", "?("},  // a lead byte without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Utf8ToCp437, InvertsTheShownFormOfEveryByte) {
  std::string all;
  for (int b = 1; b <= 0xFF; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp437(Cp437ToJson(all)), all);
}

TEST(ShowCp437, TurnsControlsIntoCaretPairs) {
  // An escape sequence in a message must not reach the terminal.
  EXPECT_EQ(ShowCp437("\x1b[2J\x01PID\x7F", false), "^[[2J^APID^?");
  EXPECT_EQ(ShowCp437("\x1b\xFB", true), "^[\xE2\x88\x9A");
  EXPECT_EQ(ShowCp437("\xFB", false), "\xFB");
  // JSON keeps controls as they are; the encoder escapes them.
  EXPECT_EQ(Cp437ToJson("\x01\xFB"), "\x01\xE2\x88\x9A");
}

}  // namespace
}  // namespace hnote::tool
