#include "nntp/wildmat.h"

#include <gtest/gtest.h>

namespace hnote::nntp {
namespace {

TEST(Wildmat, MatchesAsNewsreadersExpect) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"ru.linux.chainik", "ru.linux.chainik", true},
      {"ru.linux.chainik", "ru.linux.chainik2", false},
      {"ru.*", "ru.linux.chainik", true},
      {"ru.*", "rux.linux", false},
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"*.chainik", "ru.linux.chainik", true},
      {"ru.*.chainik", "ru.linux.chainik", true},
      {"ru.*.chainik", "ru.chainik", false},
      {"f?do", "fido", true},
      {"f?do", "fdo", false},
      {"f?do", "fiido", false},
      // "?" is one character, not one byte: "ü" is two bytes in UTF-8.
      {"m?ll", "m\xC3\xBCll", true},
      {"m??ll", "m\xC3\xBCll", false},
      // The last pattern that matches decides.
      {"ru.*,!ru.linux.*", "ru.linux.chainik", false},
      {"ru.*,!ru.linux.*", "ru.fido", true},
      {"ru.*,!ru.linux.*,ru.linux.chainik", "ru.linux.chainik", true},
      {"!local.*", "local.sysop", false},
      {"!local.*", "ru.fido", false},  // nothing matched it positively
      {"a,b,c", "b", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]a]", "]", true},
      {"[a,b]", ",", true},  // a comma inside a class does not split the list
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"a\\,b", "a,b", true},
      // Names match in any letter case, as the areas file matches them.
      {"RU.LINUX.*", "ru.linux.chainik", true},
      {"[A-C]x", "bX", true},
      // Backing up to the last star only: this would take exponential time otherwise.
      {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
  };
  for (const Case& c : cases) {
    auto w = Wildmat::Parse(c.pattern);
    ASSERT_TRUE(w) << c.pattern;
    EXPECT_EQ(w->Matches(c.name), c.matches) << c.pattern << " on " << c.name;
  }
}

TEST(Wildmat, CaseMattersWhenAsked) {
  auto w = Wildmat::Parse("RU.*", /*fold_case=*/false);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->Matches("ru.linux"));
  EXPECT_TRUE(w->Matches("RU.linux"));
}

TEST(Wildmat, RefusesMalformedPatterns) {
  for (const char* bad : {"", ",", "a,", ",a", "a,,b", "!", "[abc", "[", "a\\", "[z-a]", "[a-\\"}) {
    EXPECT_FALSE(Wildmat::Parse(bad)) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace hnote::nntp
