// Newsgroup name patterns as newsreaders send them (RFC 3977 section 4): a list of
// patterns separated by commas, each with "*" for any run of characters and "?" for one,
// a leading "!" to exclude what it matches; the last pattern that matches a name decides.
// Character classes "[a-z]", "[^0-9]" and backslash escapes are taken as INN takes them,
// since newsreaders still send them. Characters are UTF-8 code points, not bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hnote::nntp {

class Wildmat {
 public:
  // nullopt for a malformed pattern (an empty element, an unclosed class, a trailing
  // backslash). Letters match in any ASCII letter case when fold_case is set, as the
  // areas file matches area names.
  static std::optional<Wildmat> Parse(std::string_view text, bool fold_case = true);

  bool Matches(std::string_view name) const;

  struct Item {
    enum Kind { kLiteral, kOne, kRun, kClass } kind = kLiteral;
    char32_t ch = 0;                                    // kLiteral
    bool negated = false;                               // kClass
    std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass, inclusive
  };
  struct Pattern {
    bool excludes = false;
    std::vector<Item> items;
  };

 private:
  std::vector<Pattern> patterns_;
  bool fold_case_ = true;
};

}  // namespace hnote::nntp
