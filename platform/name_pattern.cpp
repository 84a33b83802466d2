/*
 * Matches names against DOS patterns in two ways, chosen once when the pattern is built. A lone
 * leading '*' leaves a lowered tail for Matches to compare; other patterns go to Glob, which needs
 * no recursion.
 */
#include "platform/name_pattern.h"

namespace hnote {

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

namespace {

bool Glob(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Lets the latest '*' take one more character and tries again: "x*ab" on "xaab" fails at the
      // second 'a', goes back to n = 2 and then matches. Earlier stars need no second try.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern)
    : pattern_(pattern),
      suffix_only_(!pattern.empty() && pattern[0] == '*' && !HasWildcard(pattern.substr(1))),
      any_extension_(pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
  if (suffix_only_) {
    for (const char c : pattern.substr(1)) lower_tail_ += AsciiLower(c);
  }
}

bool NamePattern::MatchesByGlob(std::string_view name) const {
  const std::string_view pattern = pattern_;
  if (Glob(pattern, name)) return true;
  return any_extension_ && name.find('.') == std::string_view::npos &&
         Glob(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace hnote
