// A message as an RFC 5322 article, the one form behind `msgbase export` (an mbox) and
// the news server (CR LF lines, with Path and Newsgroups): addresses, Date, Message-ID
// from MSGID (or a stable one made from the area's name and the number), References
// from REPLY, control lines as X-FTN- headers, the text decoded by its set into UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/header_view.h"
#include "tool/message_view.h"

namespace hnote::tool {

struct ArticleForm {
  // Each header field, in order: name and value; a long value is folded with "\n ".
  std::vector<std::pair<std::string, std::string>> fields;
  // The lines of the text in UTF-8, control lines left out, without line ends.
  std::vector<std::string> body;
  std::string message_id;  // "<...>", or empty for a message without MSGID and no area name
  std::string references;  // "<...>" of its REPLY, or empty
};

// area_name: the name of the area in the areas file, for the stable Message-ID of a
// message without MSGID; empty: such a message has none.
ArticleForm MakeArticleForm(const HeaderView& view, const MessageText& text, bool deleted,
                            std::string_view area_name);

// The Message-ID MakeArticleForm gives a message of this text (as ReadRawText reads it),
// without building the rest of the article; empty as there.
std::string ArticleMessageId(std::string_view raw_text, std::string_view area_name, int64_t number);

// "2:250/102 1a2b3c4d" as a msg-id: "<1a2b3c4d@2.250.102>".
std::string MsgidMessageId(std::string_view msgid);
// The id of a message without MSGID, the same in every run:
// "<7.ru.linux.chainik@hangnote.invalid>", the name made safe for an id ("Local Mail" gives
// "Local=20Mail": a character an id cannot hold becomes '=' and its hexadecimal code).
std::string StableMessageId(std::string_view area_name, int64_t number);
// The number and the safe name of an id StableMessageId made; nullopt for any other.
struct StableIdParts {
  int64_t number = 0;
  std::string safe_name;
};
std::optional<StableIdParts> ParseStableMessageId(std::string_view message_id);
// The area's name as StableMessageId puts it into an id.
std::string SafeIdName(std::string_view area_name);

// One message of an mboxrd: the From line, the fields and the text, lines ended by LF, a
// body line that would read as a From line quoted.
std::string MboxMessage(const ArticleForm& form, const HeaderView& view);

// The article as a news server sends it: every line ended by CR LF, not dot-stuffed;
// Path and Newsgroups added, and Xref for the group and number.
struct NewsArticle {
  std::string head;   // the header fields
  std::string body;   // the text
  int64_t lines = 0;  // of the body
};
NewsArticle NewsForm(const ArticleForm& form, std::string_view server_name, std::string_view group,
                     int64_t number);

// A field's value on one line, as an overview shows it: folds undone, tabs as blanks.
std::string UnfoldedValue(std::string_view value);
// The value of the first field of that name (any letter case), unfolded; empty when none.
std::string FieldValue(const ArticleForm& form, std::string_view name);

}  // namespace hnote::tool
