// What the news server's tests build articles with.
#pragma once

#include <string>
#include <string_view>

namespace hnote::nntp {

// An article as a newsreader sends it: each LF of the text as CR LF.
inline std::string Crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace hnote::nntp
