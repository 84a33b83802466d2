// A DOS name pattern ("*.MSG", "LASTREAD.*", "?.TXT"), looked at once for a search that
// tries it on each of thousands of names.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_internal.h"

namespace hnote {

// Whether a pattern has '*' or '?', or names one entry only.
bool HasWildcard(std::string_view pattern);

class NamePattern {
 public:
  NamePattern() = default;
  explicit NamePattern(std::string_view pattern);

  // '*' matches any run of characters and '?' any one, over the whole name and without
  // regard to case; as on DOS, "NAME.*" also finds NAME without an extension, so "*.*"
  // finds everything.
  bool Matches(std::string_view name) const {
    if (!suffix_only_) return MatchesByGlob(name);
    // "*.MSG", the usual pattern: a suffix to compare (kept in lower case, so only the
    // name's letters are lowered), and no backtracking.
    const std::size_t size = lower_tail_.size();
    if (name.size() < size) return false;
    const char* at = name.data() + (name.size() - size);
    for (std::size_t i = 0; i < size; ++i) {
      if (AsciiLower(at[i]) != lower_tail_[i]) return false;
    }
    return true;
  }

 private:
  bool MatchesByGlob(std::string_view name) const;

  std::string pattern_;
  std::string lower_tail_;      // for a suffix-only pattern: what follows the "*"
  bool suffix_only_ = false;    // "*" and then no wildcard: a suffix to compare
  bool any_extension_ = false;  // ends in ".*"
};

}  // namespace hnote
