/*
 * Converts a stored message into an internet article and writes that article as mbox or news text.
 * MakeArticleForm splits the raw text into control lines and body, converts both to UTF-8 and
 * collects ordered header fields; MboxMessage and NewsForm then serialize the same ArticleForm.
 * Long values are folded inside the form with a line feed and a blank, which NewsForm turns into
 * CR LF and UnfoldedValue takes out again. Message ids come from the MSGID line or, without one,
 * from the area name and message number, a form that ParseStableMessageId can take apart.
 */
#include "tool/article_form.h"

#include <algorithm>
#include <cstdio>

#include "support/text.h"
#include "tool/charset.h"
#include "tool/message_filter.h"
#include "tool/message_text.h"

namespace hnote::tool {

namespace {

// Turns three bytes into four digits and pads the last group with '='. "Hi" is 0x48 0x69, so n is
// 0x486900, the digits are 18, 6 and 36, and the result is "SGk=".
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte above 127 would otherwise spread
    // its sign bit over the neighbouring digits.
    const uint32_t n =
        (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

// Tells whether a text may stand in a header unencoded. An "=?" rules it out even in pure ASCII,
// because a reader could take it for the start of an encoded word.
bool PlainHeaderText(std::string_view text, bool phrase) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return false;
    // A display name with any of the specials would need quoting: encode it instead.
    if (phrase && std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return text.find("=?") == std::string_view::npos;
}

// RFC 2047 encoded words, each well under the 75 characters one may take, never
// splitting a UTF-8 character.
std::string EncodedWords(std::string_view utf8, bool phrase) {
  if (PlainHeaderText(utf8, phrase)) return std::string(utf8);
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    // 45 bytes become 60 base64 digits, and with the 12 characters around them a word is 72 long.
    // If a two-byte character starts at byte 44, the cut moves back from 45 to 44 and the
    // character goes whole into the next word.
    std::size_t end = std::min(utf8.size(), at + 45);
    while (end < utf8.size() && end > at && (uint8_t(utf8[end]) & 0xC0) == 0x80) --end;
    // The line feed and blank fold the header. Readers drop blanks between neighbouring encoded
    // words, so the pieces join without a gap.
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + Base64(utf8.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// The address of an FTN name as the gateways write it: Ann_Example@p5.f102.n250.z2.fidonet.org.
std::string MailAddress(std::string_view name, const FidoAddress& a) {
  std::string local;
  for (const char c : name) {
    const bool atom = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
    // Works on the raw bytes of the name, so each byte outside ASCII gives its own '_'. Blanks and
    // dots are replaced too, which keeps the local part a single atom.
    local += atom ? c : '_';
  }
  if (local.empty()) local = "unknown";
  std::string domain = "f" + std::to_string(a.Node) + ".n" + std::to_string(a.Net) + ".z" +
                       std::to_string(a.Zone) + ".fidonet.org";
  // Point 0 is the node itself and gets no "p" label.
  if (a.Point != 0) domain = "p" + std::to_string(a.Point) + "." + domain;
  return local + "@" + domain;
}

std::string Mailbox(std::string_view name_utf8, std::string_view name, const FidoAddress& a) {
  // The display name is taken from the converted text, the address from the raw name.
  return EncodedWords(name_utf8, true) + " <" + MailAddress(name, a) + ">";
}

// Starts with Thursday because day 0, 1970-01-01, was one; the index is the day count modulo 7.
constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The defaults are the epoch, so a message without a usable date still gets a well-formed Date
// field.
struct Written {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  int64_t days = 0;
};

Written WrittenOf(const HeaderView& view) {
  Written w;
  const std::optional<int64_t> minutes = WrittenMinutes(view);
  if (!minutes) return w;
  // Back from the days to the calendar (Hinnant's civil_from_days).
  const int64_t z = *minutes / 1440 + 719468;
  // Counts from 0000-03-01 in eras of 400 years (146097 days), with years starting in March so
  // that the leap day comes last. For 1996-10-11 the day count is 9780 and z is 729248, which
  // gives era 4, doe 144860, yoe 396, doy 224 and mp 7: day 11, month 10, year 396 + 1600.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  w.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  w.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  w.year = static_cast<int>(yoe + era * 400 + (w.month <= 2 ? 1 : 0));
  w.hour = static_cast<int>(*minutes % 1440 / 60);
  w.minute = static_cast<int>(*minutes % 60);
  w.days = *minutes / 1440;
  return w;
}

std::string Two(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// The zone of the written time is the writer's: that of a TZUTC line ("0300", "-0500"),
// else one the header does not say, "-0000".
std::string ZoneOf(const std::optional<std::string>& tzutc) {
  if (!tzutc) return "-0000";
  std::string_view value = *tzutc;
  char sign = '+';
  if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
    sign = value[0];
    value.remove_prefix(1);
  }
  // Only four digits pass, after at most one sign: "0300" gives "+0300", while "300" or "+03:00"
  // counts as unknown.
  if (value.size() != 4 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "-0000";
  }
  const int hours = (value[0] - '0') * 10 + (value[1] - '0');
  const int minutes = (value[2] - '0') * 10 + (value[3] - '0');
  if (hours > 14 || minutes > 59) return "-0000";
  return sign + std::string(value);
}

std::string Rfc5322Date(const Written& w, const std::string& zone) {
  // Adding 7 before the second modulo keeps the index within 0 to 6 for a negative day count as
  // well. Day 9780 leaves 1, "Fri". The seconds are 00 because the written time is held in
  // minutes.
  return std::string(kDays[((w.days % 7) + 7) % 7]) + ", " + Two(w.day) + " " +
         kMonths[w.month - 1] + " " + std::to_string(w.year) + " " + Two(w.hour) + ":" +
         Two(w.minute) + ":00 " + zone;
}

// The date of an mbox "From " line in the layout of asctime, with a one-digit day padded by a
// blank and no zone: "Fri Oct 11 09:30:00 1996".
std::string FromLineDate(const Written& w) {
  std::string day = std::to_string(w.day);
  if (day.size() < 2) day.insert(0, " ");
  return std::string(kDays[((w.days % 7) + 7) % 7]) + " " + kMonths[w.month - 1] + " " + day + " " +
         Two(w.hour) + ":" + Two(w.minute) + ":00 " + std::to_string(w.year);
}

// A header field name from a control line's keyword: letters, digits and '-'.
std::string FieldName(std::string_view keyword) {
  std::string name = "X-FTN-";
  for (const char c : keyword) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += keep ? c : '-';
  }
  return name;
}

// A control line taken apart: its keyword, up to the first ':' or blank, and the value
// after that, blanks around it dropped.
struct ControlField {
  // A view into the line that was parsed, valid only as long as that text lives; the value is a
  // copy.
  std::string_view keyword;
  std::string value;
};

std::optional<ControlField> ControlFieldOf(std::string_view line) {
  const std::string_view control = ControlLineOf(line);
  if (control.empty()) return std::nullopt;
  const std::string_view rest = control.substr(1);
  const std::size_t cut = rest.find_first_of(": ");
  // With neither ':' nor blank the whole rest is the keyword and the value is empty. "MSGID:
  // 2:250/102 1234abcd" is cut at the first colon only, so the colon in the address stays in the
  // value.
  return ControlField{rest.substr(0, cut),
                      TrimBoth(cut == std::string_view::npos ? "" : rest.substr(cut + 1), ' ')};
}

struct SplitText {
  // Holds the control lines in text order, including those that also fill the optionals below.
  std::vector<std::pair<std::string, std::string>> control;  // keyword, value
  std::vector<std::string> body;
  std::optional<std::string> msgid, reply, tzutc;
};

SplitText Split(std::string_view text) {
  SplitText split;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Lines end at CR; in CR LF text the line feed is left at the head of the next line and is
    // dropped here.
    if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
    if (std::optional<ControlField> field = ControlFieldOf(line)) {
      auto& [keyword, value] = *field;
      // An empty MSGID or REPLY names no message: every such one would get one id.
      if (keyword == "MSGID" && !value.empty()) split.msgid = value;
      if (keyword == "REPLY" && !value.empty()) split.reply = value;
      if (keyword == "TZUTC") split.tzutc = value;
      // Moves the value away, so the copies into msgid, reply and tzutc have to come first.
      split.control.emplace_back(std::string(keyword), std::move(value));
    } else if (end < text.size() || !line.empty()) {
      // An empty line counts if a CR ended it, but the nothing after the last CR is no line:
      // "Hi\r\rBye\r" gives "Hi", "" and "Bye".
      split.body.emplace_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return split;
}

bool IdAtomChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

constexpr std::string_view kStableIdDomain = "@hangnote.invalid>";

}  // namespace

std::string MsgidMessageId(std::string_view msgid) {
  const std::size_t space = msgid.rfind(' ');
  std::string_view origin = space == std::string_view::npos ? msgid : msgid.substr(0, space);
  std::string_view serial = space == std::string_view::npos ? "0" : msgid.substr(space + 1);
  auto atoms = [](std::string_view text) {
    std::string out;
    for (const char c : text) out += IdAtomChar(c) ? c : '.';
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    while (!out.empty() && out.back() == '.') out.pop_back();
    // An id may not begin or end a part with a dot or hold two in a row, so after the ends are
    // trimmed each run of dots shrinks to one. A part with nothing left becomes "fidonet".
    std::string squeezed;
    for (const char c : out) {
      if (c == '.' && !squeezed.empty() && squeezed.back() == '.') continue;
      squeezed += c;
    }
    return squeezed.empty() ? std::string("fidonet") : squeezed;
  };
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "<" + std::string.
  std::string id(1, '<');
  id += atoms(serial);
  id += '@';
  id += atoms(origin);
  id += '>';
  return id;
}

std::string SafeIdName(std::string_view area_name) {
  // Dots stay where they join two atoms, as in an echo tag; any other character an id
  // cannot hold, and '=' itself, becomes '=' and its two hexadecimal digits, so that no
  // two names give one id.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string safe;
  for (std::size_t i = 0; i < area_name.size(); ++i) {
    const char c = area_name[i];
    // In "R20.TEST" the dot stays; in "a..b" neither dot joins two atoms, so the result is
    // "a=2E=2Eb".
    const bool joining_dot = c == '.' && i > 0 && i + 1 < area_name.size() &&
                             area_name[i - 1] != '.' && area_name[i + 1] != '.';
    if (IdAtomChar(c) || joining_dot) {
      safe += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      safe += {'=', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  // An areas file names every area; an empty name stands apart from all of theirs.
  return safe.empty() ? std::string("=") : safe;
}

std::string StableMessageId(std::string_view area_name, int64_t number) {
  std::string id(1, '<');
  id += std::to_string(number);
  id += '.';
  id += SafeIdName(area_name);
  id += kStableIdDomain;
  return id;
}

std::optional<StableIdParts> ParseStableMessageId(std::string_view message_id) {
  if (message_id.size() < 2 + kStableIdDomain.size() || message_id[0] != '<') return std::nullopt;
  const std::size_t domain = message_id.size() - kStableIdDomain.size();
  if (!SameTextIgnoringCase(message_id.substr(domain), kStableIdDomain)) return std::nullopt;
  const std::string_view local = message_id.substr(1, domain - 1);
  const std::size_t dot = local.find('.');
  // Refuses an id with no number, no name or more than ten digits; the limit keeps the sum far
  // from overflowing 64 bits, though ten digits can exceed 32.
  if (dot == 0 || dot == std::string_view::npos || dot > 10 || dot + 1 == local.size()) {
    return std::nullopt;
  }
  StableIdParts parts;
  for (const char c : local.substr(0, dot)) {
    if (c < '0' || c > '9') return std::nullopt;
    parts.number = parts.number * 10 + (c - '0');
  }
  // The name stays in its encoded form, so it is to be compared with the result of SafeIdName, not
  // with a plain area name.
  parts.safe_name = std::string(local.substr(dot + 1));
  return parts;
}

// Finds the id without building the article. It must choose as MakeArticleForm does, or an article
// would be known by two ids; with neither a MSGID nor an area name the result is empty.
std::string ArticleMessageId(std::string_view raw_text, std::string_view area_name,
                             int64_t number) {
  // The last MSGID line counts, as in Split.
  std::optional<std::string> msgid;
  ForEachTextLine(raw_text, [&](std::string_view line) {
    std::optional<ControlField> field = ControlFieldOf(line);
    if (field && field->keyword == "MSGID" && !field->value.empty()) {
      msgid = std::move(field->value);
    }
    return true;
  });
  if (msgid) return MsgidMessageId(*msgid);
  return area_name.empty() ? std::string() : StableMessageId(area_name, number);
}

// The order of the fields matters to NewsForm, which inserts Newsgroups after From and Xref before
// the first X-FTN- field.
ArticleForm MakeArticleForm(const HeaderView& view, const MessageText& text, bool deleted,
                            std::string_view area_name) {
  ArticleForm form;
  SplitText split = Split(text.raw);
  const Charset& charset = text.charset;
  const Written w = WrittenOf(view);
  auto field = [&](std::string name, std::string value) {
    form.fields.emplace_back(std::move(name), std::move(value));
  };
  field("From", Mailbox(ToUtf8(view.from, charset), view.from, view.orig));
  field("To", Mailbox(ToUtf8(view.to, charset), view.to, view.dest));
  field("Subject", EncodedWords(ToUtf8(view.subject, charset), false));
  field("Date", Rfc5322Date(w, ZoneOf(split.tzutc)));
  if (split.msgid) {
    form.message_id = MsgidMessageId(*split.msgid);
  } else if (!area_name.empty()) {
    form.message_id = StableMessageId(area_name, view.number);
  }
  if (!form.message_id.empty()) field("Message-ID", form.message_id);
  if (split.reply) {
    // Goes through the same conversion as a MSGID, so a reply's reference equals the Message-ID of
    // the message it answers.
    form.references = MsgidMessageId(*split.reply);
    field("In-Reply-To", form.references);
    field("References", form.references);
  }
  field("X-FTN-Number", NumberToText(view.number));
  field("X-FTN-From-Address", FormatAddress(view.orig));
  field("X-FTN-To-Address", FormatAddress(view.dest));
  if (deleted) field("X-FTN-Deleted", "yes");
  for (const auto& [keyword, value] : split.control) {
    // MSGID, REPLY and TZUTC lines are repeated here as X-FTN- fields, which keeps their original
    // values beside the converted ones.
    field(FieldName(keyword), EncodedWords(ToUtf8(value, charset), false));
  }
  field("X-FTN-Charset", charset.name);
  field("MIME-Version", "1.0");
  field("Content-Type", "text/plain; charset=utf-8");
  field("Content-Transfer-Encoding", "8bit");
  const bool soft_returns = SoftReturnIn(charset);
  for (std::string& line : split.body) {
    // Soft returns are no part of the text where 0x8D is no letter of the set.
    if (soft_returns) std::erase(line, '\x8D');
    form.body.push_back(ToUtf8(line, charset));
  }
  return form;
}

std::string MboxMessage(const ArticleForm& form, const HeaderView& view) {
  std::string m =
      "From " + MailAddress(view.from, view.orig) + " " + FromLineDate(WrittenOf(view)) + "\n";
  for (const auto& [name, value] : form.fields) m += name + ": " + value + "\n";
  m += "\n";
  for (const std::string& line : form.body) {
    // mboxrd: a line that would read as the start of a message is quoted, and so is
    // one quoted already, so a reader can take every quote back.
    std::size_t quotes = 0;
    while (quotes < line.size() && line[quotes] == '>') ++quotes;
    // The count of quotes may equal the length of the line, which compare accepts and treats as an
    // empty rest. "From here" becomes ">From here", and ">From here" becomes ">>From here".
    if (line.compare(quotes, 5, "From ") == 0) m += ">";
    m += line + "\n";
  }
  // The blank line separates this message from the "From " line of the next one.
  m += "\n";
  return m;
}

NewsArticle NewsForm(const ArticleForm& form, std::string_view server_name, std::string_view group,
                     int64_t number) {
  NewsArticle article;
  auto add = [&](std::string_view name, std::string_view value) {
    article.head += name;
    article.head += ": ";
    // A folded value continues on the next line, as CR LF and the blank.
    for (const char c : value) {
      if (c == '\n') article.head += '\r';
      article.head += c;
    }
    article.head += "\r\n";
  };
  add("Path", std::string(server_name) + "!not-for-mail");
  bool xref = false;
  for (const auto& [name, value] : form.fields) {
    // Puts Xref ahead of the first X-FTN- field and only once; X-FTN-Number, which MakeArticleForm
    // adds to every form, makes sure there is such a field.
    if (!xref && name.starts_with("X-FTN-")) {
      add("Xref",
          std::string(server_name) + " " + std::string(group) + ":" + std::to_string(number));
      xref = true;
    }
    add(name, value);
    if (name == "From") add("Newsgroups", group);
  }
  for (const std::string& line : form.body) {
    // A line feed within a line is a line end to a newsreader, never a bare one.
    std::size_t start = 0;
    while (true) {
      const std::size_t end = line.find('\n', start);
      article.body.append(line, start, end == std::string::npos ? std::string::npos : end - start);
      article.body += "\r\n";
      // Counts the lines as sent, not the entries of form.body: an entry "a\nb" adds two, an empty
      // one adds one.
      ++article.lines;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return article;
}

// Removes only the line ends of a fold, so the blank after them still separates the parts. Tabs
// become blanks, which lets the value stand in a tab-separated record.
std::string UnfoldedValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\r' || c == '\n') continue;
    out += c == '\t' ? ' ' : c;
  }
  return out;
}

// Gives the first field of that name; a missing field and an empty one both give "".
std::string FieldValue(const ArticleForm& form, std::string_view name) {
  for (const auto& [field, value] : form.fields) {
    if (SameTextIgnoringCase(field, name)) return UnfoldedValue(value);
  }
  return "";
}

}  // namespace hnote::tool
