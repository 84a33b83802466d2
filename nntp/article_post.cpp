/*
 * Turns a posted article into the fields and text lines of a message, or into a sentence saying
 * why it cannot be one. ParsePostedArticle does the work in a fixed order: parse with GMime, then
 * groups, sender, recipient, subject and ids, and last the text, which is decoded, converted to
 * UTF-8, split and unflowed. The first step that fails fills the problem and returns, leaving the
 * article unset. The helpers above it copy what they find into strings, because the headers,
 * addresses and parts GMime hands out belong to the message and go away with it.
 */
#include "nntp/article_post.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/text.h"
#include "tool/charset.h"
#include "tool/tool_failure.h"

namespace hnote::nntp {

namespace {

// Keeps a GObject until the end of the scope.
struct Unref {
  // Gives back one reference. It fits only pointers that came with a reference of their own, such
  // as a new stream or the parsed message; what GMime's get functions return is borrowed and must
  // stay out of Owned.
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// For strings GLib allocated, which have to go back through g_free, not delete.
struct GFree {
  void operator()(char* text) const { g_free(text); }
};

void InitGmime() {
  // GMime has to be initialised before its other calls. call_once runs this a single time, and
  // callers arriving meanwhile wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string Trimmed(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(start, end - start));
}

std::string Header(GMimeMessage* message, const char* name) {
  // A missing header and a blank one both come back as an empty string, so callers need only one
  // test.
  const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
  return value != nullptr ? Trimmed(value) : std::string();
}

// An encoded-word phrase as UTF-8.
std::string DecodedPhrase(const std::string& phrase) {
  std::unique_ptr<char, GFree> decoded(g_mime_utils_header_decode_phrase(nullptr, phrase.c_str()));
  std::string text = Trimmed(decoded ? decoded.get() : phrase);
  // Quotes are taken off after decoding. The length test keeps a lone quote mark, which is front
  // and back at once, from being cut as a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return Trimmed(text);
}

// "Name <address>", "address (Name)" or a bare address, taken apart by hand: an FTN
// address such as 2:5020/1.4 is no mailbox GMime's address parser knows.
void SplitMailbox(const std::string& value, std::string& name, std::string& address) {
  // Searching from the end finds the address even when the name in front holds an angle bracket
  // itself.
  const std::size_t open = value.rfind('<');
  const std::size_t close = value.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    name = DecodedPhrase(value.substr(0, open));
    address = Trimmed(value.substr(open + 1, close - open - 1));
    return;
  }
  // "2:5020/1.4 (Sam Sysop)" has its parenthesis at 11 and is 22 long, so the name is the 9
  // characters from 12 on and the address is what stands before, trimmed.
  const std::size_t paren = value.find('(');
  if (paren != std::string::npos && value.back() == ')') {
    name = DecodedPhrase(value.substr(paren + 1, value.size() - paren - 2));
    address = Trimmed(value.substr(0, paren));
    return;
  }
  name.clear();
  address = value;
}

// Whether a field's value as written (encoded words not yet decoded) names more than
// one mailbox: a comma, or a second angle address, outside quotes and comments.
bool SeveralMailboxes(std::string_view raw) {
  // The order of the branches carries the rules: an escape skips the next character anywhere,
  // parentheses inside quotes mean nothing, and neither do quotes inside a comment. So "Sysop,
  // Sam" in quotes before an address is one mailbox, while the same comma unquoted makes two.
  bool quoted = false;
  int comment = 0, angles = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (c == '(') {
      ++comment;
    } else if (comment > 0) {
      if (c == ')') --comment;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',' || (c == '<' && ++angles > 1)) {
      return true;
    }
  }
  return false;
}

// The undecoded value matters to SeveralMailboxes: an encoded name may hold a comma, which after
// decoding would look like a separator.
std::string RawHeader(GMimeMessage* message, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  GMimeHeader* header = headers != nullptr ? g_mime_header_list_get_header(headers, name) : nullptr;
  const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
  return raw != nullptr ? raw : "";
}

// The message-ids of a References field, "<...>" each.
std::string LastMessageId(const std::string& references) {
  // References runs from the oldest article to the newest, so the last id is the article answered.
  // In "<a@x> <b@x>" the last '>' is at 10 and the '<' before it at 6, which gives "<b@x>".
  const std::size_t close = references.rfind('>');
  if (close == std::string::npos) return "";
  const std::size_t open = references.rfind('<', close);
  if (open == std::string::npos) return "";
  return references.substr(open, close - open + 1);
}

bool IsPlainText(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  // A part that names no type is text/plain.
  return type == nullptr || g_mime_content_type_is_type(type, "text", "plain");
}

// The first text/plain part, depth first, attachments of whole messages left out.
GMimePart* FirstTextPart(GMimeObject* object, int depth = 0) {
  // The depth limit bounds the recursion for deeply nested multiparts; text below it counts as not
  // found. The part returned is borrowed from the message.
  if (object == nullptr || depth > 16) return nullptr;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (GMimePart* part = FirstTextPart(g_mime_multipart_get_part(multipart, i), depth + 1)) {
        return part;
      }
    }
    return nullptr;
  }
  if (GMIME_IS_PART(object) && IsPlainText(object)) return GMIME_PART(object);
  return nullptr;
}

// The part's content with its transfer encoding undone.
std::string DecodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  // A part without content is an empty text, not an error.
  if (content == nullptr) return "";
  Owned<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  // The bytes belong to the stream, so they are copied into the string before the stream is
  // released.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The groups of a Newsgroups field: names apart by commas, blanks around them.
std::vector<std::string> GroupsOf(const std::string& field) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The last name ends at field.size(), which sets start one past it and stops the loop. Empty
  // pieces are skipped, so "a, b,," gives "a" and "b".
  while (start <= field.size()) {
    std::size_t comma = field.find(',', start);
    if (comma == std::string::npos) comma = field.size();
    const std::string name = Trimmed(field.substr(start, comma - start));
    if (!name.empty()) names.push_back(name);
    start = comma + 1;
  }
  return names;
}

}  // namespace

// The lines "> one ", "> two" and "three" become "> one two" and "three": the first ends in a
// space and the second has the same quote depth, so they join; the second is not flowed, so
// "three" starts anew.
std::vector<std::string> UnflowedLines(const std::vector<std::string>& lines, bool delsp) {
  std::vector<std::string> out;
  bool joining = false;  // the line before was flowed
  std::size_t joining_depth = 0;
  for (const std::string& line : lines) {
    std::size_t depth = 0;
    while (depth < line.size() && line[depth] == '>') ++depth;
    std::string content = line.substr(depth);
    if (!content.empty() && content[0] == ' ') content.erase(0, 1);  // space-stuffing
    // The signature separator is never flowed.
    const bool flowed = content != "-- " && !content.empty() && content.back() == ' ';
    // Without delsp the trailing space stays and separates the joined words; with it, the space
    // only marked the line as flowed.
    if (flowed && delsp) content.pop_back();
    // A change of quote depth ends a paragraph even after a flowed line. joining is false for the
    // first line, so out is never empty when its last line is extended.
    if (joining && depth == joining_depth) {
      out.back() += content;
    } else {
      // The quote marks counted off above are put back, with one blank before the text; an empty
      // quoted line keeps the marks alone.
      std::string quoted(depth, '>');
      if (depth > 0 && !content.empty()) quoted += ' ';
      out.push_back(quoted + content);
    }
    joining = flowed;
    joining_depth = depth;
  }
  return out;
}

ArticleParse ParsePostedArticle(std::string_view article) {
  InitGmime();
  ArticleParse result;
  // GMime wants the lines of the article as a file holds them.
  std::string text;
  text.reserve(article.size());
  for (std::size_t i = 0; i < article.size(); ++i) {
    // Only a CR directly before an LF is dropped; a CR standing alone stays in the text.
    if (article[i] == '\r' && i + 1 < article.size() && article[i + 1] == '\n') continue;
    text += article[i];
  }
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) {
    result.problem = "the article cannot be read as a message (RFC 5322)";
    return result;
  }
  PostedArticle posted;

  posted.groups = GroupsOf(Header(message.get(), "Newsgroups"));
  if (posted.groups.empty()) {
    result.problem = "the article has no Newsgroups header";
    return result;
  }

  // Of several senders only the first is used. A group or an address GMime could not parse goes to
  // SplitMailbox instead.
  InternetAddressList* from = g_mime_message_get_from(message.get());
  InternetAddress* sender = from != nullptr && internet_address_list_length(from) > 0
                                ? internet_address_list_get_address(from, 0)
                                : nullptr;
  if (sender != nullptr && INTERNET_ADDRESS_IS_MAILBOX(sender)) {
    const char* name = internet_address_get_name(sender);
    const char* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(sender));
    posted.from_name = name != nullptr ? Trimmed(name) : "";
    posted.from_address = address != nullptr ? address : "";
  } else {
    // Not a mailbox GMime knows, such as an FTN address.
    SplitMailbox(Header(message.get(), "From"), posted.from_name, posted.from_address);
  }
  if (posted.from_name.empty()) {
    posted.from_name = posted.from_address.substr(0, posted.from_address.find('@'));
  }
  if (posted.from_name.empty()) {
    result.problem = "the article has no From header with a name";
    return result;
  }

  const std::string to = Header(message.get(), "To");
  if (!to.empty()) {
    // A message has one recipient: the last of a list would take the first's place.
    if (SeveralMailboxes(RawHeader(message.get(), "To"))) {
      result.problem = "the To header names more than one recipient; a message goes to one";
      return result;
    }
    posted.has_to = true;
    SplitMailbox(to, posted.to_name, posted.to_address);
    const std::size_t at = posted.to_address.rfind('@');
    if (at != std::string::npos && posted.to_address.find(':', at) != std::string::npos) {
      // "Sam_Sysop@2:5020/1.4": the name may stand in front of the address too, its
      // blanks written as '_' as the gateways write them.
      if (posted.to_name.empty()) {
        posted.to_name = posted.to_address.substr(0, at);
        std::replace(posted.to_name.begin(), posted.to_name.end(), '_', ' ');
      }
      posted.to_address.erase(0, at + 1);
    }
  }

  const char* subject = g_mime_message_get_subject(message.get());
  posted.subject = subject != nullptr ? Trimmed(subject) : "";
  posted.message_id = Header(message.get(), "Message-ID");
  posted.replied_to = LastMessageId(Header(message.get(), "References"));
  // These three are promised as UTF-8, so a header whose bytes do not form it is refused here,
  // before the text is looked at.
  for (const std::string* field : {&posted.from_name, &posted.to_name, &posted.subject}) {
    if (!IsUtf8(*field)) {
      result.problem = "the article's header holds bytes that are no characters";
      return result;
    }
  }

  GMimePart* part = FirstTextPart(g_mime_message_get_mime_part(message.get()));
  if (part == nullptr) {
    result.problem = "the article has no text/plain part";
    return result;
  }
  const std::string content = DecodedContent(part);
  const char* charset_param =
      g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  const std::string charset = charset_param != nullptr ? LowerText(charset_param) : "us-ascii";
  std::string utf8;
  // A set named as ASCII or UTF-8 is skipped over only when the bytes really are UTF-8; otherwise
  // they go through Convert like any other. A text naming another set, say iso-8859-1, is
  // converted even if its bytes happen to be valid UTF-8.
  if (IsUtf8(content) && (charset == "us-ascii" || charset == "utf-8" || charset == "utf8")) {
    // An 8-bit text that names no set, or only ASCII, is taken as UTF-8 when it is that.
    utf8 = content;
  } else {
    // Translates the MIME name into the one the local iconv uses; if there is none, the poster's
    // own name is tried.
    const char* iconv_name = g_mime_charset_iconv_name(charset.c_str());
    tool::Conversion converted;
    try {
      converted = tool::Convert(content, iconv_name != nullptr ? iconv_name : charset, "UTF-8");
    } catch (const tool::ToolFailure&) {
      result.problem = "the text's charset " + charset + " is none this server knows";
      return result;
    }
    // One bad byte refuses the whole article, so that the poster hears of it and no damaged text
    // is passed on.
    if (converted.invalid) {
      result.problem = "the text holds bytes that are no characters of its charset " + charset;
      return result;
    }
    utf8 = converted.text;
  }
  // Splitting waits for the conversion, since in a set such as UTF-16 a line end is not a single
  // byte.
  posted.lines = SplitLines(utf8);
  const char* format = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "format");
  // Lines are joined only when the part declares format=flowed; in other texts a trailing space
  // means nothing. A missing delsp counts as no.
  if (format != nullptr && LowerText(format) == "flowed") {
    const char* delsp = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "delsp");
    posted.lines = UnflowedLines(posted.lines, delsp != nullptr && LowerText(delsp) == "yes");
  }
  // The only place the article is set, so a caller can tell success by its presence.
  result.article = std::move(posted);
  return result;
}

}  // namespace hnote::nntp
