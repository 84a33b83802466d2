// The news server's parts meet here: a Session speaks NNTP over lines, asking a
// Newsroom for groups and articles, a Gatekeeper for logins and rights, and a
// PostOffice to store posts. The server carries lines between sockets and sessions.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hnote::nntp {

// Who is speaking: empty name for a client that has not logged in.
struct Reader {
  std::string name;
  bool logged_in() const { return !name.empty(); }
};

struct GroupInfo {
  std::string name;           // the area's name in the areas file
  std::string description;    // UTF-8
  int64_t count = 0;          // articles served (deleted messages are not)
  int64_t low = 0, high = 0;  // the lowest and highest article numbers; low > high when empty
  bool may_post = false;      // for the reader asking
  std::time_t created = 0;    // when the area's files were made, as near as can be told
};

// The fields of one overview line, UTF-8, already unfolded (no CR or LF inside).
struct OverviewLine {
  int64_t number = 0;
  std::string subject, from, date, message_id, references;
  int64_t bytes = 0;  // of the whole article as ARTICLE sends it (before dot-stuffing)
  int64_t lines = 0;  // of its body
};

// One article as served: header fields and body, lines ended by "\r\n", not yet
// dot-stuffed (the session does that).
struct Article {
  int64_t number = 0;
  std::string message_id;  // "<...>"
  std::string head;        // every header field, each line ended by CR LF
  std::string body;        // the body, each line ended by CR LF
};

// The reading side. One per session; it opens each area when asked, reads what is
// needed under the format's rules and closes it again, so other programs can write
// between two commands. Every call may fail for an area that cannot be read:
// std::nullopt / empty, with Problem() telling why for the log.
class Newsroom {
 public:
  virtual ~Newsroom() = default;
  // The groups the reader may read, in the areas file's order.
  virtual std::vector<GroupInfo> Groups(const Reader& reader) = 0;
  // One group by name (any letter case as the areas file matches names); nullopt when
  // there is none or the reader may not read it.
  virtual std::optional<GroupInfo> Group(const Reader& reader, std::string_view name) = 0;
  // The article numbers of a group from low to high inclusive, ascending.
  virtual std::vector<int64_t> Numbers(const Reader& reader, std::string_view group, int64_t low,
                                       int64_t high) = 0;
  virtual std::optional<Article> ArticleByNumber(const Reader& reader, std::string_view group,
                                                 int64_t number) = 0;
  // Where a message-id ("<...>") is: its group and number, among the groups the reader
  // may read.
  struct Location {
    std::string group;
    int64_t number = 0;
  };
  virtual std::optional<Location> FindMessageId(const Reader& reader,
                                                std::string_view message_id) = 0;
  virtual std::vector<OverviewLine> Overview(const Reader& reader, std::string_view group,
                                             int64_t low, int64_t high) = 0;
  // Message-ids of the articles of a group that arrived at or after `since`.
  virtual std::vector<std::string> NewSince(const Reader& reader, std::string_view group,
                                            std::time_t since) = 0;
  // The articles of a range without their bodies, ascending, for HDR of a field the
  // overview lacks: in one pass over the area where the Newsroom can (the default asks
  // for each article in turn).
  virtual std::vector<Article> Heads(const Reader& reader, std::string_view group, int64_t low,
                                     int64_t high) {
    std::vector<Article> heads;
    for (const int64_t number : Numbers(reader, group, low, high)) {
      if (std::optional<Article> article = ArticleByNumber(reader, group, number)) {
        article->body.clear();
        heads.push_back(std::move(*article));
      }
    }
    return heads;
  }
  // What went wrong in the last call that failed, for the log ("" when nothing).
  virtual std::string Problem() const = 0;
  // Whether the last call that gave nothing could not read an area (the client is told
  // 403, the log Problem()), rather than finding nothing there: no such group, article
  // or message-id. By default, whether it left a Problem().
  virtual bool Failed() const { return !Problem().empty(); }
  // Whether someone, once logged in where need be, may post into some group: the
  // greeting and CAPABILITIES then offer posting. By default, whether this reader may.
  virtual bool SomeoneMayPost(const Reader& reader) {
    for (const GroupInfo& group : Groups(reader)) {
      if (group.may_post) return true;
    }
    return false;
  }
};

// Logins and rights.
class Gatekeeper {
 public:
  virtual ~Gatekeeper() = default;
  // Whether the password is that user's. Never logs or keeps the password.
  virtual bool CheckPassword(std::string_view user, std::string_view password) = 0;
  // Whether a client must log in before anything but CAPABILITIES, AUTHINFO,
  // STARTTLS, MODE READER, HELP, DATE and QUIT.
  virtual bool LoginRequired() const = 0;
};

// Storing a posted article into the group its Newsgroups header names.
struct PostOutcome {
  int code = 240;     // 240 stored; 441 refused
  std::string text;   // the reply's text ("article received ok", or why not)
  std::string group;  // where it went, for the log
  int64_t number = 0;
};
class PostOffice {
 public:
  virtual ~PostOffice() = default;
  // article: as received, lines ended by CR LF, dot-stuffing already undone.
  virtual PostOutcome Post(const Reader& reader, std::string_view article) = 0;
};

}  // namespace hnote::nntp
