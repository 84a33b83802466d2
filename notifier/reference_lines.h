// For tests: RA.LOG split into lines the plain way, one byte at a time, to hold the
// log reader's block-wide searches against. Lines end at CR LF, LF or CR, ^Z ends the
// file, and a line is cut at 255 characters with the rest of it skipped.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace hnote::testing {

inline std::vector<std::string> ReferenceLines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find_first_of("\r\n\x1A", i);
    if (j == std::string::npos) {
      lines.push_back(s.substr(i, std::min<std::size_t>(s.size() - i, 255)));
      break;
    }
    if (s[j] == '\x1A' && j == i) break;
    lines.push_back(s.substr(i, std::min<std::size_t>(j - i, 255)));
    if (s[j] == '\x1A') break;
    i = j + 1;
    if (s[j] == '\r' && i < s.size() && s[i] == '\n') ++i;
  }
  return lines;
}

}  // namespace hnote::testing
