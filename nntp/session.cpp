/*
 * Answers one news reader's commands. Each line reaches OnLine, which adds it to the article being
 * posted or looks up a handler in the command table; the Step returned carries the reply and
 * whether to close or start TLS. State keeps what lasts between lines: the login, the selected
 * group, the current article and a half-received post. Groups and articles come from the Newsroom,
 * passwords go to the Gatekeeper and finished posts to the PostOffice. GROUP or LISTGROUP must
 * come before commands that name articles by number.
 */
#include "nntp/session.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nntp/wildmat.h"
#include "platform/dos_clock.h"

namespace hnote::nntp {
namespace {

// Failed logins one connection may make before it is closed.
constexpr int kLoginTries = 3;

using Step = Session::Step;

// RFC 3977 allows a command line 512 bytes long with its CR LF.
constexpr size_t kMaxCommandLength = 510;
// Stands for the open end of a range such as "5-".
constexpr int64_t kToTheEnd = std::numeric_limits<int64_t>::max();

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// text pass unchanged.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperChar(x) == UpperChar(y);
         });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The views point into the line and are valid only as long as it is. A run of blanks counts as one
// separator, so no word is empty and callers may use front() on any of them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

// The text after the first `count` words, its leading blanks dropped: a password
// may hold spaces.
std::string_view RestAfterWords(std::string_view line, int count) {
  // For "AUTHINFO PASS my secret" and a count of 2 the loop stops behind PASS, and "my secret" is
  // left once the blanks are skipped. A line with too few words gives an empty view.
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return line.substr(pos);
}

bool AllDigits(std::string_view text) {
  // The test for empty is needed because all_of is true when there is nothing to look at.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Article numbers have at most 16 digits (RFC 3977 section 6).
std::optional<int64_t> ParseNumber(std::string_view text) {
  // Sixteen digits stay far below the largest int64_t, about 9.2e18, so from_chars cannot overflow
  // and its result needs no check.
  if (!AllDigits(text) || text.size() > 16) return std::nullopt;
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct Range {
  int64_t low = 0, high = 0;
};

// "N", "N-" or "N-M".
std::optional<Range> ParseRange(std::string_view text) {
  size_t dash = text.find('-');
  // Without a dash substr takes the whole text. "7" gives 7 to 7 and "7-" gives 7 to the end,
  // while "-7" has an empty low part and is refused. "7-3" is returned as it stands; callers treat
  // a low above the high as an empty range.
  auto low = ParseNumber(text.substr(0, dash));
  if (!low) return std::nullopt;
  if (dash == std::string_view::npos) return Range{*low, *low};
  std::string_view rest = text.substr(dash + 1);
  if (rest.empty()) return Range{*low, kToTheEnd};
  auto high = ParseNumber(rest);
  if (!high) return std::nullopt;
  return Range{*low, *high};
}

// "<...>", printable, without spaces, at most 250 bytes (RFC 3977 section 3.6).
bool IsMessageId(std::string_view text) {
  if (text.size() < 3 || text.size() > 250 || text.front() != '<' || text.back() != '>') {
    return false;
  }
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative without the cast and would be
    // refused like a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::string Line(int code, std::string_view text) {
  return std::to_string(code) + " " + std::string(text) + "\r\n";
}

// Appends a block of lines as sent: every line ended by CR LF (a lone CR or LF ends a
// line too, so that no reader can take a stray one for the end of the block), a line
// beginning with "." doubled.
void AppendStuffed(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    // On a blank line this character is the line's own CR or LF, so the index is valid there too.
    if (text[pos] == '.') out += '.';
    out.append(text, pos, end - pos);
    out += "\r\n";
    // CR LF is one line end; without this step its LF would be read as a second, blank line. A
    // text that ends in a line end gets no extra line, and an empty text adds nothing.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    pos = end + 1;
  }
}
// Appended directly and not through AppendStuffed, which would double the dot and leave the block
// open.
constexpr std::string_view kEndOfBlock = ".\r\n";

// A field of an overview or a header line: no tab, CR, LF or NUL inside.
std::string OneLine(std::string_view text) {
  // Each such byte becomes a blank. A tab left in a subject would shift the columns of OVER, and a
  // line end would split the row in two.
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// The value of a header field of an article's head, its continuation lines joined.
std::optional<std::string> HeaderValue(std::string_view head, std::string_view field) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    // A line that begins with a blank continues the field before it, so a colon in it starts no
    // field. Looking at line[0] is valid because a colon was found first.
    if (colon == std::string_view::npos || IsBlank(line[0]) ||
        !SameName(line.substr(0, colon), field)) {
      continue;
    }
    std::string value(line.substr(colon + 1));
    // Continuation lines are added with their leading blank, which keeps the words apart:
    // "Subject: a" followed by " b" gives "a b".
    while (pos < head.size() && IsBlank(head[pos])) {
      end = head.find('\n', pos);
      if (end == std::string_view::npos) end = head.size();
      value += head.substr(pos, end - pos);
      pos = end + 1;
    }
    std::string out;
    for (char c : value) {
      if (c != '\r' && c != '\n') out += c;
    }
    size_t first = out.find_first_not_of(" \t");
    // A field that is present but empty gives an empty string, while nullopt means that it is
    // missing. The first field of that name wins.
    return first == std::string::npos ? std::string() : out.substr(first);
  }
  return std::nullopt;
}

// The time comes from the host's clock, and from std::time when LocalMoment gives no moment for
// it.
std::time_t Now() { return LocalMoment(Host().LocalNow()).value_or(std::time(nullptr)); }

std::chrono::year_month_day UtcDate(std::time_t when) {
  // Rounding with floor gives the right day for moments before 1970 too, where cutting toward zero
  // would give the next one.
  return std::chrono::year_month_day{
      std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{when}})};
}

int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// "yymmdd" or "yyyymmdd" and "hhmmss", in UTC or the server's local time (RFC 3977
// section 7.3). A two-digit year is of this century unless that would be ahead of now.
std::optional<std::time_t> ParseDateTime(std::string_view date, std::string_view time, bool utc,
                                         std::time_t now) {
  if (!AllDigits(date) || (date.size() != 6 && date.size() != 8) || !AllDigits(time) ||
      time.size() != 6) {
    return std::nullopt;
  }
  // The last four digits are the month and the day, so what stands before them is a year of two or
  // four digits.
  int year = DigitsValue(date.substr(0, date.size() - 4));
  if (date.size() == 6) {
    const int this_year = static_cast<int>(UtcDate(now).year());
    const int century = this_year / 100 * 100;
    // If now is in 2025, 25 becomes 2025 and 26 becomes 1926. Only the year is compared, so a
    // later day of this year stays in this century.
    year += year <= this_year % 100 ? century : century - 100;
  }
  const int month = DigitsValue(date.substr(date.size() - 4, 2));
  const int day = DigitsValue(date.substr(date.size() - 2));
  const int hour = DigitsValue(time.substr(0, 2));
  const int minute = DigitsValue(time.substr(2, 2));
  const int second = DigitsValue(time.substr(4, 2));
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses dates such as 30 February. A second of 60 is let through for leap seconds and
  // counts as the first second of the next minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (utc) {
    const auto when = std::chrono::sys_days{ymd} + std::chrono::hours{hour} +
                      std::chrono::minutes{minute} + std::chrono::seconds{second};
    return static_cast<std::time_t>(when.time_since_epoch().count());
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Tells mktime to find out by itself whether summer time held on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string DateText(std::time_t when) {
  using namespace std::chrono;
  const sys_seconds at{seconds{when}};
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  char text[32];
  // Fourteen digits in UTC: 7 March 2025, 04:05:06 gives 20250307040506.
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

constexpr std::string_view kHelp =
    "ARTICLE [message-id|number]\r\n"
    "AUTHINFO USER name|PASS password\r\n"
    "BODY [message-id|number]\r\n"
    "CAPABILITIES [keyword]\r\n"
    "DATE\r\n"
    "GROUP newsgroup\r\n"
    "HDR field [message-id|range]\r\n"
    "HEAD [message-id|number]\r\n"
    "HELP\r\n"
    "LAST\r\n"
    "LIST [ACTIVE [wildmat]|ACTIVE.TIMES [wildmat]|HEADERS [MSGID|RANGE]|NEWSGROUPS "
    "[wildmat]|OVERVIEW.FMT]\r\n"
    "LISTGROUP [newsgroup [range]]\r\n"
    "MODE READER\r\n"
    "NEWGROUPS [yy]yymmdd hhmmss [GMT]\r\n"
    "NEWNEWS wildmat [yy]yymmdd hhmmss [GMT]\r\n"
    "NEXT\r\n"
    "OVER [message-id|range]\r\n"
    "POST\r\n"
    "QUIT\r\n"
    "STARTTLS\r\n"
    "STAT [message-id|number]\r\n"
    "XHDR field [message-id|range]\r\n"
    "XOVER [range]\r\n";

// The fields HDR answers from the overview, lower-cased.
bool IsOverviewField(std::string_view field) {
  // Held in upper case because the field asked for is raised before the search. The set is built
  // once, at the first call.
  static const std::set<std::string, std::less<>> fields = {
      "SUBJECT", "FROM", "DATE", "MESSAGE-ID", "REFERENCES", ":BYTES", ":LINES"};
  return fields.count(Upper(field)) != 0;
}

std::string OverviewField(const OverviewLine& line, std::string_view field) {
  const std::string name = Upper(field);
  if (name == "SUBJECT") return line.subject;
  if (name == "FROM") return line.from;
  if (name == "DATE") return line.date;
  if (name == "MESSAGE-ID") return line.message_id;
  if (name == "REFERENCES") return line.references;
  if (name == ":BYTES") return std::to_string(line.bytes);
  // Whatever matched none of the names is taken for :LINES, so callers have to ask IsOverviewField
  // first.
  return std::to_string(line.lines);
}

}  // namespace

struct Session::State {
  // These three are held by reference and must outlive the session.
  Newsroom& newsroom;
  Gatekeeper& gatekeeper;
  PostOffice& post_office;
  SessionSettings settings;

  // Handed to the Newsroom with questions about groups and articles, so the answers can depend on
  // who has logged in.
  Reader reader;
  // A copy from the last GROUP or LISTGROUP. Its marks grow old as messages come and go, so later
  // commands use only the name.
  std::optional<GroupInfo> group;
  // Also unset when the selected group is empty; commands that rely on it then answer 420.
  std::optional<int64_t> current;           // the current article number within the group
  std::optional<std::string> pending_user;  // AUTHINFO USER given, PASS awaited
  // Counted over the whole connection; a new AUTHINFO USER does not set it back.
  int failed_logins = 0;
  // POST's article while it arrives.
  bool receiving_article = false;
  // Set when the size limit is passed. The rest of the article is still read, up to its dot, but
  // dropped.
  bool article_too_long = false;
  std::string post_text;

  State(Newsroom& n, Gatekeeper& g, PostOffice& p, SessionSettings s)
      : newsroom(n), gatekeeper(g), post_office(p), settings(std::move(s)) {}

  using Args = std::vector<std::string_view>;
  using Handler = Step (State::*)(const Args& args, std::string_view line);

  void Log(int level, const std::string& text) const {
    if (!settings.log) return;
    settings.log(level, settings.peer.empty() ? text : settings.peer + " " + text);
  }

  bool Failed() const { return newsroom.Failed(); }
  Step Failure() const {
    // The cause goes to the log only; the client gets a general text.
    Log(0, "cannot serve: " + newsroom.Problem());
    return {Line(403, "cannot read the message base now, try again later")};
  }
  // A reply for an empty answer of the Newsroom: 403 when it failed, else `absent`.
  Step Missing(int absent_code, std::string_view absent_text) const {
    // An empty answer does not say whether nothing is there or the base could not be read, so
    // callers come here right after the call that gave it.
    return Failed() ? Failure() : Step{Line(absent_code, absent_text)};
  }

  // A message-id found in none of the areas that could be read: an area that could not
  // be is told in the log, but need not fail every lookup while it stays so.
  Step NoSuchMessageId() const {
    if (Failed()) Log(0, "message-id looked for without: " + newsroom.Problem());
    return {Line(430, "no article with that message-id")};
  }

  bool LoginNeedsTlsFirst() const {
    // Where TLS is offered, every unencrypted client has to start it before logging in, one on
    // loopback included. Where it is not offered, loopback clients may log in as they are and
    // others may not.
    return settings.login_needs_tls && !settings.tls_active &&
           (settings.tls_offered || !settings.peer_loopback);
  }

  // Whether the reader may post into some group; nullopt when no group could be read.
  std::optional<bool> MayPostAnywhere() {
    auto groups = newsroom.Groups(reader);
    if (groups.empty() && Failed()) return std::nullopt;
    return std::any_of(groups.begin(), groups.end(), [](const GroupInfo& g) { return g.may_post; });
  }

  std::string Welcome(bool for_greeting) {
    // A wider question than whether this reader may post: Post uses the same call to decide that a
    // login would help. A client that has yet to log in can thus be told 200.
    const bool posting = newsroom.SomeoneMayPost(reader);
    const std::string text = settings.server_name + (for_greeting ? " news server ready, " : " ") +
                             (posting ? "posting allowed" : "posting prohibited");
    return Line(posting ? 200 : 201, text);
  }

  // An empty group as RFC 3977 asks it to be shown: no articles, the high mark one
  // below the low one (or all three zero), whatever the Newsroom made of it.
  static GroupInfo Tidy(GroupInfo g) {
    // A low mark of 8 and a high mark of 3 come out as count 0, low 8, high 7. A low mark of 0 or
    // less makes both marks 0, which is why that test comes last.
    if (g.count <= 0 || g.low > g.high) {
      g.count = 0;
      if (g.low > g.high) g.high = g.low - 1;
      if (g.low <= 0) g.low = g.high = 0;
    }
    return g;
  }

  // Appends a group's line of LIST ACTIVE and NEWGROUPS. Its name is the sysop's text
  // and is kept to one line and stuffed, as every other text of a list is.
  static void AppendActiveLine(std::string& out, const GroupInfo& info) {
    const GroupInfo g = Tidy(info);
    AppendStuffed(out, OneLine(g.name) + " " + std::to_string(g.high) + " " +
                           std::to_string(g.low) + " " + (g.may_post ? "y" : "n"));
  }

  // The article number a message-id reply gives: its number in the current group, else 0.
  int64_t NumberForReply(const Newsroom::Location& at) const {
    // 0 tells the client that the article lies outside the group it has selected, so that it does
    // not use the number there.
    return group && SameName(group->name, at.group) ? at.number : 0;
  }

  // --- commands ---

  Step Capabilities(const Args&, std::string_view) {
    std::string out = Line(101, "Capability list:");
    out += "VERSION 2\r\nREADER\r\n";
    if (newsroom.SomeoneMayPost(reader)) out += "POST\r\n";
    out += "LIST ACTIVE ACTIVE.TIMES NEWSGROUPS OVERVIEW.FMT HEADERS\r\n";
    out += "OVER MSGID\r\nHDR\r\nNEWNEWS\r\n";
    // Worked out at each call, since the list changes with the connection. After a login AUTHINFO
    // and STARTTLS are both left out, in step with the 502 those commands would then give.
    if (!reader.logged_in()) {
      // RFC 4643: a bare AUTHINFO says logins exist but not yet on this connection.
      out += LoginNeedsTlsFirst() ? "AUTHINFO\r\n" : "AUTHINFO USER\r\n";
      if (settings.tls_offered && !settings.tls_active) out += "STARTTLS\r\n";
    }
    out += "IMPLEMENTATION Hangnote " HNOTE_VERSION "\r\n";
    out += kEndOfBlock;
    return {out};
  }

  Step Mode(const Args& args, std::string_view) {
    if (args.size() != 1 || Upper(args[0]) != "READER") return {Line(501, "only MODE READER")};
    // No state changes; the client only learns again whether posting is allowed.
    return {Welcome(false)};
  }

  Step Quit(const Args& args, std::string_view) {
    if (!args.empty()) return {Line(501, "QUIT takes no argument")};
    return {Line(205, "closing connection"), true};
  }

  Step Help(const Args&, std::string_view) {
    std::string out = Line(100, "help text follows");
    // Can be appended without stuffing, as none of its lines begins with a dot and each ends with
    // CR LF.
    out += kHelp;
    out += kEndOfBlock;
    return {out};
  }

  Step Date(const Args& args, std::string_view) {
    if (!args.empty()) return {Line(501, "DATE takes no argument")};
    return {Line(111, DateText(Now()))};
  }

  Step GroupCommand(const Args& args, std::string_view) {
    if (args.size() != 1) return {Line(501, "GROUP needs one newsgroup name")};
    auto info = newsroom.Group(reader, args[0]);
    // A GROUP that fails leaves the earlier group and article selected, as both are set only
    // further down.
    if (!info) return Missing(411, "no such newsgroup");
    info = Tidy(*info);
    group = info;
    current = info->count > 0 ? std::optional<int64_t>(info->low) : std::nullopt;
    return {Line(211, std::to_string(info->count) + " " + std::to_string(info->low) + " " +
                          std::to_string(info->high) + " " + OneLine(info->name))};
  }

  Step ListGroup(const Args& args, std::string_view) {
    if (args.size() > 2) return {Line(501, "LISTGROUP [newsgroup [range]]")};
    Range range{0, kToTheEnd};
    if (args.size() == 2) {
      auto parsed = ParseRange(args[1]);
      if (!parsed) return {Line(501, "bad range")};
      range = *parsed;
    }
    std::string name;
    if (!args.empty()) {
      name = std::string(args[0]);
    } else if (group) {
      name = group->name;
    } else {
      return {Line(412, "no newsgroup selected")};
    }
    // Asked again: other programs may have added or deleted messages since GROUP.
    auto info = newsroom.Group(reader, name);
    if (!info) return Missing(411, "no such newsgroup");
    info = Tidy(*info);
    std::vector<int64_t> numbers;
    // A range such as 9-5 is not asked for: the list stays empty, but the group is still selected
    // and the reply is 211.
    if (range.low <= range.high && info->count > 0) {
      numbers = newsroom.Numbers(reader, info->name, range.low, range.high);
      if (numbers.empty() && Failed()) return Failure();
    }
    // Set only after the numbers have been read, so a 403 above leaves the old selection in place.
    group = info;
    // Moves to the first article even when the group was already selected and no name was given.
    current = info->count > 0 ? std::optional<int64_t>(info->low) : std::nullopt;
    std::string out =
        Line(211, std::to_string(info->count) + " " + std::to_string(info->low) + " " +
                      std::to_string(info->high) + " " + OneLine(info->name) + " list follows");
    for (int64_t n : numbers) out += std::to_string(n) + "\r\n";
    out += kEndOfBlock;
    return {out};
  }

  // ARTICLE 220, HEAD 221, BODY 222, STAT 223.
  Step Retrieve(int code, const Args& args) {
    if (args.size() > 1) return {Line(501, "one message-id or article number at most")};
    std::string group_name;
    // Two numbers are needed: the first finds the article in its own group, the second is what the
    // client is told, which is 0 for a message-id outside the selected group.
    int64_t number = 0, reply_number = 0;
    std::string message_id;
    if (!args.empty() && args[0].front() == '<') {
      if (!IsMessageId(args[0])) return {Line(501, "malformed message-id")};
      auto at = newsroom.FindMessageId(reader, args[0]);
      if (!at) return NoSuchMessageId();
      group_name = at->group;
      number = at->number;
      reply_number = NumberForReply(*at);
      message_id = std::string(args[0]);
      // For STAT the lookup was enough, so no article is read, and the current article stays where
      // it was.
      if (code == 223) return {Line(223, std::to_string(reply_number) + " " + message_id)};
    } else {
      // The form is checked before the selection: without a group "abc" gives 501, while "12"
      // gives 412.
      if (!args.empty() && !ParseNumber(args[0])) {
        return {Line(501, "not an article number or message-id")};
      }
      if (!group) return {Line(412, "no newsgroup selected")};
      group_name = group->name;
      if (args.empty()) {
        if (!current) return {Line(420, "no current article")};
        number = *current;
      } else {
        number = *ParseNumber(args[0]);
      }
      reply_number = number;
    }
    const bool by_number = message_id.empty();
    // 430 for a message-id, 420 for the current article, 423 for a number the client gave. Missing
    // puts 403 in their place when the Newsroom failed.
    const int absent = !by_number ? 430 : args.empty() ? 420 : 423;
    const char* absent_text = !by_number     ? "no article with that message-id"
                              : args.empty() ? "the current article is gone"
                                             : "no article with that number";
    if (code == 223) {
      // One overview line is enough for STAT. Its number is compared, so that an answer for
      // another article is not taken for this one.
      auto lines = newsroom.Overview(reader, group_name, number, number);
      if (lines.empty() || lines.front().number != number) return Missing(absent, absent_text);
      current = number;
      return {Line(223, std::to_string(number) + " " + OneLine(lines.front().message_id))};
    }
    auto article = newsroom.ArticleByNumber(reader, group_name, number);
    if (!article) return Missing(absent, absent_text);
    // Moved only once the article was found, and not for a message-id, as RFC 3977 asks.
    if (by_number) current = number;
    if (message_id.empty()) message_id = article->message_id;
    std::string out = Line(code, std::to_string(reply_number) + " " + OneLine(message_id));
    if (code == 220 || code == 221) AppendStuffed(out, article->head);
    // The blank line parts head and body, so ARTICLE alone sends it; HEAD and BODY each send one
    // part.
    if (code == 220) out += "\r\n";
    if (code == 220 || code == 222) AppendStuffed(out, article->body);
    out += kEndOfBlock;
    return {out};
  }
  Step ArticleCommand(const Args& args, std::string_view) { return Retrieve(220, args); }
  Step Head(const Args& args, std::string_view) { return Retrieve(221, args); }
  Step Body(const Args& args, std::string_view) { return Retrieve(222, args); }
  Step Stat(const Args& args, std::string_view) { return Retrieve(223, args); }

  // NEXT (forward) and LAST.
  Step Move(bool forward, const Args& args) {
    if (!args.empty()) {
      return {Line(501, forward ? "NEXT takes no argument" : "LAST takes no argument")};
    }
    if (!group) return {Line(412, "no newsgroup selected")};
    if (!current) return {Line(420, "no current article")};
    // Answered here because the range below would otherwise run from 1 to 0.
    if (!forward && *current <= 1) return {Line(422, "no previous article")};
    auto numbers = forward ? newsroom.Numbers(reader, group->name, *current + 1, kToTheEnd)
                           : newsroom.Numbers(reader, group->name, 1, *current - 1);
    // Reversed so that LAST tries the nearest number first: with articles 3, 5 and 8 and the
    // current one at 8, it asks for 5 before 3.
    if (!forward) std::reverse(numbers.begin(), numbers.end());
    for (int64_t n : numbers) {
      // One deleted between the two calls is skipped.
      auto lines = newsroom.Overview(reader, group->name, n, n);
      if (lines.empty() || lines.front().number != n) continue;
      current = n;
      return {Line(223, std::to_string(n) + " " + OneLine(lines.front().message_id))};
    }
    return Missing(forward ? 421 : 422, forward ? "no next article" : "no previous article");
  }
  Step Next(const Args& args, std::string_view) { return Move(true, args); }
  Step Last(const Args& args, std::string_view) { return Move(false, args); }

  // Which articles OVER and HDR are about: a range or the current article of the
  // current group, or one message-id in any group.
  struct Selection {
    std::string group;
    Range range;
    std::optional<int64_t> reply_number;  // for a message-id: what the reply shows
    // When this is set the other fields mean nothing, and callers return it at once.
    std::optional<Step> error;
  };
  // The index tells where the optional argument stands: 0 for OVER, 1 for HDR, whose first
  // argument is the field. If it is absent, the current article is meant.
  Selection Select(const Args& args, size_t at) {
    Selection s;
    if (args.size() > at && args[at].front() == '<') {
      if (!IsMessageId(args[at])) {
        s.error = Step{Line(501, "malformed message-id")};
        return s;
      }
      auto where = newsroom.FindMessageId(reader, args[at]);
      if (!where) {
        s.error = NoSuchMessageId();
        return s;
      }
      s.group = where->group;
      s.range = {where->number, where->number};
      s.reply_number = NumberForReply(*where);
      return s;
    }
    std::optional<Range> range;
    if (args.size() > at) {
      range = ParseRange(args[at]);
      if (!range) {
        s.error = Step{Line(501, "bad range")};
        return s;
      }
    }
    if (!group) {
      s.error = Step{Line(412, "no newsgroup selected")};
      return s;
    }
    if (!range) {
      if (!current) {
        s.error = Step{Line(420, "no current article")};
        return s;
      }
      range = Range{*current, *current};
    }
    s.group = group->name;
    s.range = *range;
    return s;
  }

  // The code and text for a selection that holds no article.
  Step NoneSelected(const Args& args, size_t at) {
    // Reads the argument again to choose the code, so it must be given the same arguments and
    // index as Select.
    if (args.size() > at && args[at].front() == '<') {
      return Missing(430, "no article with that message-id");
    }
    if (args.size() <= at) return Missing(420, "the current article is gone");
    return Missing(423, "no articles in that range");
  }

  Step Over(const Args& args, std::string_view) {
    if (args.size() > 1) return {Line(501, "OVER [range|message-id]")};
    Selection s = Select(args, 0);
    if (s.error) return *s.error;
    std::vector<OverviewLine> lines;
    // A range turned round, such as 9-5, is not sent to the Newsroom; the lines stay empty and
    // NoneSelected answers.
    if (s.range.low <= s.range.high)
      lines = newsroom.Overview(reader, s.group, s.range.low, s.range.high);
    if (lines.empty()) return NoneSelected(args, 0);
    std::string out = Line(224, "overview information follows");
    for (const OverviewLine& l : lines) {
      // A message-id shows its reply number, 0 outside the selected group; in a range each row
      // shows its own.
      std::string row = std::to_string(s.reply_number.value_or(l.number));
      // Clients read these columns by position, so their order has to stay that of LIST
      // OVERVIEW.FMT. A field without a value still gets its tab.
      for (const std::string* field :
           {&l.subject, &l.from, &l.date, &l.message_id, &l.references}) {
        row += '\t';
        row += OneLine(*field);
      }
      row += '\t' + std::to_string(l.bytes) + '\t' + std::to_string(l.lines);
      AppendStuffed(out, row);
    }
    out += kEndOfBlock;
    return {out};
  }

  // HDR 225 and XHDR 221.
  Step Headers(int code, const Args& args) {
    if (args.empty() || args.size() > 2) return {Line(501, "HDR field [range|message-id]")};
    const std::string_view field = args[0];
    // A leading colon marks metadata, of which only :bytes and :lines are known. Any other name is
    // accepted as a header field, even one that no article has.
    if (field.front() == ':' && !IsOverviewField(field)) {
      return {Line(503, "no such metadata item")};
    }
    Selection s = Select(args, 1);
    if (s.error) return *s.error;
    std::vector<std::pair<int64_t, std::string>> rows;
    if (s.range.low <= s.range.high) {
      if (IsOverviewField(field)) {
        for (const OverviewLine& l :
             newsroom.Overview(reader, s.group, s.range.low, s.range.high)) {
          rows.emplace_back(l.number, OverviewField(l, field));
        }
      } else {
        for (const Article& a : newsroom.Heads(reader, s.group, s.range.low, s.range.high)) {
          // An article without the field still gets its row, with an empty value.
          rows.emplace_back(a.number, HeaderValue(a.head, field).value_or(""));
        }
      }
    }
    if (rows.empty()) return NoneSelected(args, 1);
    std::string out = Line(code, code == 225 ? "headers follow" : "header follows");
    // XHDR (RFC 2980) names an article asked for by message-id by that message-id.
    const std::string by_id = s.reply_number && code == 221 ? std::string(args[1]) : "";
    for (const auto& [n, value] : rows) {
      const std::string key = !by_id.empty() ? by_id : std::to_string(s.reply_number.value_or(n));
      AppendStuffed(out, key + " " + OneLine(value));
    }
    out += kEndOfBlock;
    return {out};
  }
  Step Hdr(const Args& args, std::string_view) { return Headers(225, args); }
  Step Xhdr(const Args& args, std::string_view) { return Headers(221, args); }

  Step List(const Args& args, std::string_view) {
    // LIST alone means LIST ACTIVE.
    const std::string keyword = args.empty() ? "ACTIVE" : Upper(args[0]);
    if (keyword == "OVERVIEW.FMT") {
      if (args.size() > 1) return {Line(501, "LIST OVERVIEW.FMT takes no argument")};
      return {Line(215, "order of fields in overview database") +
              "Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\n" +
              std::string(kEndOfBlock)};
    }
    if (keyword == "HEADERS") {
      if (args.size() > 2 ||
          (args.size() == 2 && Upper(args[1]) != "MSGID" && Upper(args[1]) != "RANGE")) {
        return {Line(501, "LIST HEADERS [MSGID|RANGE]")};
      }
      // ":" alone: any header field can be asked for.
      return {Line(215, "headers and metadata items supported") + ":\r\n:bytes\r\n:lines\r\n" +
              std::string(kEndOfBlock)};
    }
    if (keyword != "ACTIVE" && keyword != "NEWSGROUPS" && keyword != "ACTIVE.TIMES") {
      return {Line(501, "unknown LIST keyword")};
    }
    if (args.size() > 2) return {Line(501, "LIST " + keyword + " [wildmat]")};
    std::optional<Wildmat> pattern;
    if (args.size() == 2) {
      pattern = Wildmat::Parse(args[1]);
      if (!pattern) return {Line(501, "malformed wildmat")};
    }
    auto groups = newsroom.Groups(reader);
    if (groups.empty() && Failed()) return Failure();
    std::string out = Line(215, keyword == "ACTIVE"       ? "list of newsgroups follows"
                                : keyword == "NEWSGROUPS" ? "descriptions follow"
                                                          : "creation times follow");
    for (const GroupInfo& g : groups) {
      if (pattern && !pattern->Matches(g.name)) continue;
      if (keyword == "ACTIVE") {
        AppendActiveLine(out, g);
      } else if (keyword == "NEWSGROUPS") {
        AppendStuffed(out, OneLine(g.name) + "\t" + OneLine(g.description));
      } else {
        // The last column is for whoever created the group; the server's own name is given for all
        // of them.
        AppendStuffed(out, OneLine(g.name) + " " + std::to_string(g.created) + " " +
                               OneLine(settings.server_name));
      }
    }
    out += kEndOfBlock;
    return {out};
  }

  // The date and time arguments of NEWGROUPS and NEWNEWS, from args[at].
  std::optional<std::time_t> Since(const Args& args, size_t at) {
    // Two arguments mean local time, and a third must be GMT. They start at 0 for NEWGROUPS and at
    // 1 for NEWNEWS, where the wildmat comes first.
    if (args.size() != at + 2 && args.size() != at + 3) return std::nullopt;
    const bool utc = args.size() == at + 3;
    if (utc && Upper(args[at + 2]) != "GMT") return std::nullopt;
    return ParseDateTime(args[at], args[at + 1], utc, Now());
  }

  Step NewGroups(const Args& args, std::string_view) {
    auto since = Since(args, 0);
    if (!since) return {Line(501, "NEWGROUPS [yy]yymmdd hhmmss [GMT]")};
    auto groups = newsroom.Groups(reader);
    if (groups.empty() && Failed()) return Failure();
    std::string out = Line(231, "list of new newsgroups follows");
    for (const GroupInfo& g : groups) {
      if (g.created >= *since) AppendActiveLine(out, g);
    }
    out += kEndOfBlock;
    return {out};
  }

  Step NewNews(const Args& args, std::string_view) {
    auto since = args.empty() ? std::nullopt : Since(args, 1);
    if (!since) return {Line(501, "NEWNEWS wildmat [yy]yymmdd hhmmss [GMT]")};
    auto pattern = Wildmat::Parse(args[0]);
    if (!pattern) return {Line(501, "malformed wildmat")};
    auto groups = newsroom.Groups(reader);
    if (groups.empty() && Failed()) return Failure();
    std::string out = Line(230, "list of new articles follows");
    std::set<std::string> seen;
    for (const GroupInfo& g : groups) {
      if (!pattern->Matches(g.name)) continue;
      auto ids = newsroom.NewSince(reader, g.name, *since);
      // Nothing has been sent yet, so a group that fails late can still turn the whole reply into
      // a 403 instead of a list that looks complete.
      if (ids.empty() && Failed()) return Failure();
      for (const std::string& id : ids) {
        // An article that stands in several groups under one message-id is listed once.
        if (seen.insert(id).second) AppendStuffed(out, OneLine(id));
      }
    }
    out += kEndOfBlock;
    return {out};
  }

  Step Post(const Args& args, std::string_view) {
    if (!args.empty()) return {Line(501, "POST takes no argument")};
    const std::optional<bool> may_post = MayPostAnywhere();
    // Areas that cannot be read now are no refusal of posting (440) but a failure.
    if (!may_post) return Failure();
    if (!*may_post) {
      // A login is asked for only where it could help; a reader already logged in, or a server
      // where nobody may post, gets 440.
      if (!reader.logged_in() && newsroom.SomeoneMayPost(reader)) {
        return {Line(480, "log in to post")};
      }
      return {Line(440, "posting not permitted")};
    }
    // From here on OnLine hands each line to ArticleLine until the dot comes, so what an earlier
    // post left behind is cleared now.
    receiving_article = true;
    article_too_long = false;
    post_text.clear();
    return {Line(340, "send article to be posted, end with <CR-LF>.<CR-LF>")};
  }

  Step ArticleLine(std::string_view line) {
    // Compared before a leading dot is taken off: a text line of a single dot arrives as two and
    // so does not end the article.
    if (line == ".") {
      // Cleared before the article is handed over, so that the next line is a command again
      // whatever the outcome.
      receiving_article = false;
      std::string text = std::move(post_text);
      post_text.clear();
      if (article_too_long) {
        Log(1,
            "post refused: longer than " + std::to_string(settings.max_article_bytes) + " bytes");
        return {Line(441, "article too long: at most " +
                              std::to_string(settings.max_article_bytes) + " bytes")};
      }
      PostOutcome outcome = post_office.Post(reader, text);
      const bool stored = outcome.code == 240;
      // A code outside 200 to 599 is no final reply a client could use and is sent as 441. Only
      // 240 counts as stored.
      if (outcome.code < 200 || outcome.code > 599) outcome.code = 441;
      if (outcome.text.empty()) outcome.text = stored ? "article received ok" : "posting failed";
      const std::string who = reader.logged_in() ? reader.name : "anonymous";
      Log(1, stored ? "post by " + who + " into " + outcome.group + " as " +
                          std::to_string(outcome.number)
                    : "post by " + who + " refused: " + OneLine(outcome.text));
      return {Line(outcome.code, OneLine(outcome.text))};
    }
    // Takes back the sender's doubling: "..sig" becomes ".sig".
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    if (!article_too_long) {
      // The 2 is for the CR LF added below. With a limit of 100 and 90 bytes held, a line of 8
      // bytes still fits and one of 9 does not.
      if (post_text.size() + line.size() + 2 > settings.max_article_bytes) {
        article_too_long = true;
        post_text.clear();
        // clear() alone may keep the storage, and the refused article can still go on for long.
        post_text.shrink_to_fit();
      } else {
        post_text += line;
        post_text += "\r\n";
      }
    }
    return {};
  }

  Step AuthInfo(const Args& args, std::string_view line) {
    if (args.size() < 2) return {Line(501, "AUTHINFO USER name | AUTHINFO PASS password")};
    const std::string sub = Upper(args[0]);
    if (sub != "USER" && sub != "PASS") return {Line(501, "only AUTHINFO USER and PASS")};
    if (reader.logged_in()) return {Line(502, "already logged in")};
    // USER is refused as well as PASS, so a client is told before it sends its password in the
    // clear.
    if (LoginNeedsTlsFirst()) {
      return {Line(483, settings.tls_offered
                            ? "encryption required: use STARTTLS first"
                            : "encryption required: logins from another machine need TLS, "
                              "which this server has no certificate for")};
    }
    // Taken from the line as sent, since the split arguments would lose the spaces of a password.
    // The 2 skips AUTHINFO and its keyword.
    const std::string_view value = RestAfterWords(line, 2);
    if (sub == "USER") {
      pending_user = std::string(value);
      return {Line(381, "password required")};
    }
    if (!pending_user) return {Line(482, "AUTHINFO USER first")};
    // One PASS uses the name up, right or wrong; after a failure another PASS without USER gets
    // 482.
    const std::string user = std::move(*pending_user);
    pending_user.reset();
    if (!gatekeeper.CheckPassword(user, value)) {
      // Not the name as typed: it may be a password typed in the wrong place. The
      // gatekeeper names a user it knows.
      Log(1, "login failed");
      // A guesser has to connect again after a few tries, and each new connection
      // counts against the server's limit.
      if (++failed_logins >= kLoginTries) {
        // Reached at the third failure; the first two leave the connection open.
        Log(1, "closed after " + std::to_string(failed_logins) + " failed logins");
        return {Line(481, "authentication failed; closing"), true};
      }
      return {Line(481, "authentication failed")};
    }
    reader.name = user;
    Log(1, "logged in as " + OneLine(user));
    return {Line(281, "authentication accepted")};
  }

  Step StartTls(const Args& args, std::string_view) {
    if (!args.empty()) return {Line(501, "STARTTLS takes no argument")};
    if (!settings.tls_offered || settings.tls_active) {
      return {Line(502, settings.tls_active ? "already encrypted" : "no encryption offered")};
    }
    if (reader.logged_in()) return {Line(502, "already logged in")};
    Step step{Line(382, "continue with TLS negotiation")};
    // The session only asks for the handshake. tls_active stays false until TlsStarted is called,
    // so a handshake that fails does not count as encryption.
    step.start_tls = true;
    return step;
  }

  struct CommandEntry {
    Handler handler;
    bool before_login;  // allowed to a client that has not logged in where login is required
  };
  static const std::map<std::string, CommandEntry, std::less<>>& Commands() {
    // The names must be in upper case, as Dispatch raises a command before it looks here. XOVER
    // shares the handler of OVER and so takes a message-id as well.
    static const std::map<std::string, CommandEntry, std::less<>> commands = {
        {"ARTICLE", {&State::ArticleCommand, false}},
        {"AUTHINFO", {&State::AuthInfo, true}},
        {"BODY", {&State::Body, false}},
        {"CAPABILITIES", {&State::Capabilities, true}},
        {"DATE", {&State::Date, true}},
        {"GROUP", {&State::GroupCommand, false}},
        {"HDR", {&State::Hdr, false}},
        {"HEAD", {&State::Head, false}},
        {"HELP", {&State::Help, true}},
        {"LAST", {&State::Last, false}},
        {"LIST", {&State::List, false}},
        {"LISTGROUP", {&State::ListGroup, false}},
        {"MODE", {&State::Mode, true}},
        {"NEWGROUPS", {&State::NewGroups, false}},
        {"NEWNEWS", {&State::NewNews, false}},
        {"NEXT", {&State::Next, false}},
        {"OVER", {&State::Over, false}},
        {"POST", {&State::Post, false}},
        {"QUIT", {&State::Quit, true}},
        {"STARTTLS", {&State::StartTls, true}},
        {"STAT", {&State::Stat, false}},
        {"XHDR", {&State::Xhdr, false}},
        {"XOVER", {&State::Over, false}},
    };
    return commands;
  }

  Step Dispatch(std::string_view line) {
    // Lines of an article are not held to this limit, as OnLine does not send them here.
    if (line.size() > kMaxCommandLength) {
      Log(2, "command line of " + std::to_string(line.size()) + " bytes refused");
      return {Line(501, "command line too long")};
    }
    Args words = Words(line);
    if (words.empty()) return {Line(500, "empty command")};
    const std::string name = Upper(words.front());
    // Never a password in the log.
    Log(2, name == "AUTHINFO" && words.size() > 1 && Upper(words[1]) == "PASS"
               ? std::string("AUTHINFO PASS ********")
               : OneLine(line));
    auto it = Commands().find(name);
    if (it == Commands().end()) return {Line(500, "unknown command")};
    // Asked after the lookup, so an unknown command gives 500 even before a login. AUTHINFO and
    // STARTTLS have to be marked as open in the table, or no client could log in where a login is
    // required.
    if (!it->second.before_login && !reader.logged_in() && gatekeeper.LoginRequired()) {
      return {Line(480, "authentication required")};
    }
    // Handlers get the arguments without the command, but the line whole; AuthInfo counts its
    // words from the start of the line.
    words.erase(words.begin());
    return (this->*it->second.handler)(words, line);
  }
};

Session::Session(Newsroom& newsroom, Gatekeeper& gatekeeper, PostOffice& post_office,
                 SessionSettings settings)
    : state_(std::make_unique<State>(newsroom, gatekeeper, post_office, std::move(settings))) {}

Session::~Session() = default;

std::string Session::Greeting() const { return state_->Welcome(true); }

Session::Step Session::OnLine(std::string_view line) {
  // This has to be asked first: a line of an article that reads QUIT is text and not a command.
  if (state_->receiving_article) return state_->ArticleLine(line);
  return state_->Dispatch(line);
}

void Session::TlsStarted() {
  State& s = *state_;
  s.settings.tls_active = true;
  // What the client said in the clear is forgotten, a user name still waiting for its password
  // included, so nothing from before the handshake carries over into the encrypted talk. The count
  // of failed logins is kept, so STARTTLS gives no new tries.
  s.reader = Reader{};
  s.group.reset();
  s.current.reset();
  s.pending_user.reset();
  s.receiving_article = false;
  s.post_text.clear();
}

}  // namespace hnote::nntp
