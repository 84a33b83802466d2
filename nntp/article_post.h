// A posted article taken apart by GMime: the header fields a message of an area needs
// and the text of its first text/plain part, decoded (quoted-printable, base64,
// format=flowed) and converted from its charset into UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hnote::nntp {

struct PostedArticle {
  std::vector<std::string> groups;  // of Newsgroups, in the order given
  std::string from_name;            // UTF-8; the mailbox's local part when it has no name
  std::string from_address;         // "ann@example.org"
  // To, which net mail needs: the name and what the angle brackets hold, the part
  // after an '@' only ("Sam Sysop <Sam@2:5020/1.4>" gives "2:5020/1.4").
  bool has_to = false;
  std::string to_name, to_address;
  std::string subject;             // UTF-8, encoded words decoded
  std::string message_id;          // as the poster gave it, "<...>"; may be empty
  std::string replied_to;          // the last message-id of References, "<...>"; may be empty
  std::vector<std::string> lines;  // the text in UTF-8, without line ends, flowed lines joined
};

struct ArticleParse {
  std::optional<PostedArticle> article;
  std::string problem;  // why not, for the 441 reply: "the article has no text/plain part"
};

// article: as received, lines ended by CR LF (or LF alone).
ArticleParse ParsePostedArticle(std::string_view article);

// The lines of a format=flowed text (RFC 3676) as their writer meant them: each
// paragraph of flowed lines joined into one line, space-stuffing undone, the trailing
// space of a flowed line taken away where delsp=yes.
std::vector<std::string> UnflowedLines(const std::vector<std::string>& lines, bool delsp);

}  // namespace hnote::nntp
