#include "nntp/post_office.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "msgbase/format_table.h"
#include "msgbase/message_access.h"
#include "msgbase/opened_area.h"
#include "nntp/article_post.h"
#include "nntp/newsroom_areas.h"
#include "platform/own_files.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"
#include "tool/field_limits.h"
#include "tool/message_text.h"
#include "tool/tool_failure.h"

namespace hnote::nntp {

namespace {

constexpr char kPid[] = "Hangnote msgbase";
constexpr char kTearLine[] = "--- Hangnote";

// A refusal: the post is not stored. fault: the server's failure rather than the
// article's, which the log tells as a failure.
struct Refusal {
  std::string text;
  bool fault = false;
};
[[noreturn]] void Refuse(std::string text) { throw Refusal{std::move(text)}; }
[[noreturn]] void Fault(std::string text) { throw Refusal{std::move(text), true}; }

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Every number of the address there, and within range.
std::optional<FidoAddress> WholeAddress(std::string_view zone, std::string_view net,
                                        std::string_view node, std::string_view point) {
  for (const std::string_view part : {zone, net, node, point}) {
    if (!AllDigits(part) || part.size() > 5 || std::stoul(std::string(part)) > 65535) {
      return std::nullopt;
    }
  }
  FidoAddress address;
  address.Zone = static_cast<uint16_t>(std::stoul(std::string(zone)));
  address.Net = static_cast<uint16_t>(std::stoul(std::string(net)));
  address.Node = static_cast<uint16_t>(std::stoul(std::string(node)));
  address.Point = static_cast<uint16_t>(std::stoul(std::string(point)));
  if (address.Zone == 0) return std::nullopt;
  return address;
}

// A text of the article in the area's set; what the set lacks refuses the post.
std::string InAreaSet(std::string_view utf8, const std::string& what, const tool::Charset& set) {
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Character c = DecodeUtf8(utf8, at);
    // A control character would be taken for a control line or cut the text.
    if (c.value < 0x20 && c.value != '\t') {
      Refuse(what + " holds the control character " + CodePointName(utf8.substr(at)));
    }
    at += c.length == 0 ? 1 : c.length;
  }
  if (tool::IsAscii(utf8) && set.level != 1) return std::string(utf8);
  const tool::Conversion converted = tool::Convert(utf8, "UTF-8", set.iconv_name);
  if (converted.invalid) Refuse(what + " holds bytes that are no UTF-8 characters");
  if (!converted.lacking.empty()) {
    const std::string& c = converted.lacking.front();
    Refuse(what + " holds \"" + c + "\" (" + CodePointName(c) +
           "), which the area's character set " + set.name + " lacks");
  }
  return converted.text;
}

// "0100", "-0500": the server's offset from UTC as FTN's TZUTC line gives it.
std::string TzutcText(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  long minutes = local.tm_gmtoff / 60;
  const bool west = minutes < 0;
  if (west) minutes = -minutes;
  char text[32];
  std::snprintf(text, sizeof text, "%s%02ld%02ld", west ? "-" : "", minutes / 60, minutes % 60);
  return text;
}

// The serial of a new MSGID: the time in seconds, or one more than the last one given
// when posts come faster than one a second, so that no two of this server are the same.
std::string NextSerial() {
  static std::mutex mutex;
  static uint32_t last = 0;
  const std::lock_guard<std::mutex> hold(mutex);
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  last = now > last ? now : last + 1;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", last);
  return text;
}

// A post as it goes into the area: every text in the area's set.
struct Composed {
  uint16_t kind = kMailLocal;
  std::optional<FidoAddress> orig, dest;
  std::string from, to, subject;
  std::vector<std::string> lines;  // control lines first
};

}  // namespace

std::optional<FidoAddress> FtnAddressOf(std::string_view text) {
  std::size_t at = text.find('@');
  if (at != std::string_view::npos && text.find(':') == std::string_view::npos) {
    // "Sam_Sysop@p4.f1.n5020.z2.fidonet.org": the name in front is no part of the address.
    text.remove_prefix(at + 1);
    at = text.find('@');
  }
  // A domain after the address ("@fidonet") names the network, which the header keeps not.
  const std::string_view address = text.substr(0, at);
  const std::size_t colon = address.find(':');
  if (colon != std::string_view::npos) {
    // zone:net/node[.point][@domain]
    const std::size_t slash = address.find('/', colon);
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view rest = address.substr(slash + 1);
    const std::size_t dot = rest.find('.');
    return WholeAddress(address.substr(0, colon), address.substr(colon + 1, slash - colon - 1),
                        rest.substr(0, dot),
                        dot == std::string_view::npos ? "0" : rest.substr(dot + 1));
  }
  if (at != std::string_view::npos) return std::nullopt;
  // [pP.]fF.nN.zZ.fidonet.org, as the gateways write an FTN address in a domain.
  std::vector<std::string_view> parts = Split(text, '.');
  if (parts.size() < 5 || LowerText(parts[parts.size() - 2]) != "fidonet" ||
      LowerText(parts.back()) != "org") {
    return std::nullopt;
  }
  parts.resize(parts.size() - 2);
  std::string_view point = "p0";
  if (parts.size() == 4) {
    point = parts[0];
    parts.erase(parts.begin());
  }
  if (parts.size() != 3 || (point[0] != 'p' && point[0] != 'P') ||
      (parts[0][0] != 'f' && parts[0][0] != 'F') || (parts[1][0] != 'n' && parts[1][0] != 'N') ||
      (parts[2][0] != 'z' && parts[2][0] != 'Z')) {
    return std::nullopt;
  }
  return WholeAddress(parts[2].substr(1), parts[1].substr(1), parts[0].substr(1), point.substr(1));
}

std::optional<std::string> MsgidOfMessageId(std::string_view message_id) {
  if (message_id.size() < 3 || message_id.front() != '<' || message_id.back() != '>') {
    return std::nullopt;
  }
  const std::string_view inside = message_id.substr(1, message_id.size() - 2);
  const std::size_t at = inside.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view serial = inside.substr(0, at);
  for (const char c : serial) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // The address became dotted numbers, a domain after them: 2.5020.1.4.fidonet.
  const std::vector<std::string_view> parts = Split(inside.substr(at + 1), '.');
  std::size_t numbers = 0;
  while (numbers < parts.size() && AllDigits(parts[numbers])) ++numbers;
  if (numbers < 3 || numbers > 4) return std::nullopt;
  std::string origin =
      std::string(parts[0]) + ":" + std::string(parts[1]) + "/" + std::string(parts[2]);
  if (numbers == 4) {
    origin += '.';  // in two steps: g++ 12 warns falsely (-Wrestrict) on "." + std::string
    origin += parts[3];
  }
  if (numbers < parts.size()) {
    std::string domain;
    for (std::size_t i = numbers; i < parts.size(); ++i) {
      // The article form makes a domain of letters, digits, '-' and '_' only; anything
      // else (a blank, a bare return) is no id of ours and must not reach a REPLY line.
      if (parts[i].empty() || !std::all_of(parts[i].begin(), parts[i].end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
          })) {
        return std::nullopt;
      }
      if (!domain.empty()) domain += '.';
      domain += parts[i];
    }
    origin += "@" + domain;
  }
  return origin + " " + std::string(serial);
}

AreaPostOffice::AreaPostOffice(areas::AreaList areas, ServerConfig config, Log log)
    : areas_(std::move(areas)), config_(std::move(config)), log_(std::move(log)) {}

void AreaPostOffice::Tell(int level, const std::string& text) const {
  if (log_) log_(level, text);
}

namespace {

// The area of the one group the article names, where the reader may post.
const areas::Area& AreaOfPost(const areas::AreaList& list, const PostedArticle& posted,
                              const Reader& reader) {
  if (posted.groups.size() > 1) {
    std::string names;
    for (const std::string& group : posted.groups) names += (names.empty() ? "" : ", ") + group;
    Refuse(
        "crossposting is not possible here: each group is an area of its own, and the "
        "article names " +
        std::to_string(posted.groups.size()) + " (" + names + "); post to one");
  }
  const areas::Area* area = areas::FindArea(list, posted.groups.front());
  // A group the reader may not read is none as far as the reader can tell.
  if (area == nullptr || !ListAdmits(area->read, reader)) {
    Refuse("no such newsgroup: " + posted.groups.front());
  }
  if (!ListAdmits(area->post, reader)) {
    Refuse(reader.logged_in() ? "you may not post to " + area->name
                              : "posting to " + area->name + " needs a login (AUTHINFO)");
  }
  return *area;
}

Composed Compose(const areas::Area& area, const PostedArticle& posted,
                 const std::string& default_origin) {
  Composed m;
  m.kind = area.kind == areas::AreaKind::kEcho  ? kMailEcho
           : area.kind == areas::AreaKind::kNet ? kMailNet
                                                : kMailLocal;
  if (m.kind != kMailLocal) {
    m.orig = FtnAddressOf(area.address);
    if (!m.orig) {
      Fault("the area " + area.name + " has no address in the areas file to post from");
    }
  }
  if (m.kind == kMailNet) {
    if (posted.has_to) m.dest = FtnAddressOf(posted.to_address);
    if (!m.dest || posted.to_name.empty()) {
      Refuse(
          "net mail needs a To header with a name and an FTN address, such as "
          "\"Sam Sysop <2:5020/1.4>\"");
    }
  }
  const tool::Charset set = tool::AreaCharset(area.charset);
  m.from = InAreaSet(posted.from_name, "the sender's name", set);
  m.to = InAreaSet(posted.has_to && !posted.to_name.empty() ? posted.to_name : "All",
                   "the recipient's name", set);
  m.subject = InAreaSet(posted.subject, "the subject", set);
  std::vector<std::string> body;
  bool high = !tool::IsAscii(m.from) || !tool::IsAscii(m.to) || !tool::IsAscii(m.subject);
  for (std::size_t i = 0; i < posted.lines.size(); ++i) {
    body.push_back(
        InAreaSet(posted.lines[i], "line " + std::to_string(i + 1) + " of the text", set));
    high = high || !tool::IsAscii(body.back());
  }
  if (m.kind != kMailLocal) {
    m.lines.push_back("\x01MSGID: " + FormatAddress(*m.orig) + " " + NextSerial());
    if (const std::optional<std::string> reply = MsgidOfMessageId(posted.replied_to)) {
      m.lines.push_back("\x01REPLY: " + *reply);
    }
    m.lines.push_back(std::string("\x01PID: ") + kPid);
    m.lines.push_back("\x01TZUTC: " + TzutcText(std::time(nullptr)));
  }
  // Echo mail names its set always, as the echo processors expect; the others when
  // they hold more than ASCII, as the tool's post does.
  if (m.kind == kMailEcho || high) m.lines.push_back(tool::ChrsLine(set));
  m.lines.insert(m.lines.end(), body.begin(), body.end());
  if (m.kind == kMailEcho) {
    const std::string origin = area.origin.empty() ? default_origin : area.origin;
    m.lines.push_back(kTearLine);
    m.lines.push_back(" * Origin: " + InAreaSet(origin, "the origin line", set) + " (" +
                      FormatAddress(*m.orig) + ")");
  }
  return m;
}

void CheckFits(const AreaFormat& format, const Composed& m) {
  int64_t text_bytes = 0;
  for (const std::string& line : m.lines) text_bytes += static_cast<int64_t>(line.size()) + 1;
  for (const tool::LongField& field :
       tool::LongFields(format, m.from, m.to, m.subject, text_bytes)) {
    Refuse(tool::LongFieldText(field, format) + "; shorten it");
  }
}

// Saves the message and gives its number; what fails after it is stored goes into after.
int32_t Store(const areas::Area& area, const Composed& m, std::vector<std::string>& after) {
  OpenedArea opened = tool::OpenAreaForWriting(area.id);
  MessageArea& a = *opened;
  const uint32_t now = CurrentPackedTime();
  a.BeginMessage();
  // The kind first, then the addresses, so that the control lines of zones and points
  // open the text, as the tool's post makes them.
  a.PutMailKind(m.kind);
  if (m.orig) a.PutOrigAddress(*m.orig);
  if (m.dest) a.PutDestAddress(*m.dest);
  for (const std::string& line : m.lines) tool::AppendBodyLine(a, line);
  a.PutSender(m.from);
  a.PutRecipient(m.to);
  a.PutTopic(m.subject);
  a.MarkPrivate(m.kind == kMailNet);
  a.PutDateText(PackedDateText(now));
  a.PutTimeText(PackedTimeText(now));
  a.MarkLocal(true);
  a.PutExportMark(m.kind != kMailLocal);
  const Status status = a.SaveMessage();
  if (status != kStatusOk) {
    Fault(FailureText("save the article in area " + area.id, status, opened.format(),
                      a.LastFailure()));
  }
  const int32_t number = a.MessageNumber();
  if (!MessageStored(a, number)) Fault("the article was not stored in area " + area.id);
  // Stored: what fails from here on is told, and the post stands, so that nobody
  // posts it again.
  if (a.AfterSaveStatus() != kStatusOk) {
    after.push_back(a.AfterSaveStep() + " failed: " +
                    StatusReport(a.AfterSaveStatus(), opened.format(), a.LastFailure()));
  }
  if (!opened.Close()) after.push_back(opened.Failure());
  return number;
}

}  // namespace

// Tells the tosser of a stored echo post; what fails goes into after.
void AreaPostOffice::TellTosser(const areas::Area& area, std::vector<std::string>& after) const {
  if (area.kind != areas::AreaKind::kEcho) return;
  if (!config_.echotoss_file.empty()) {
    const std::string problem = AppendLocked(config_.echotoss_file, area.name + "\n");
    if (!problem.empty()) after.push_back("telling the tosser failed: " + problem);
  }
  if (!config_.jam_echomail_file.empty() && UpperChar(area.id[0]) == 'J') {
    const std::string problem =
        AppendLocked(config_.jam_echomail_file, std::string(LocationOf(area.id)) + "\n");
    if (!problem.empty()) after.push_back("telling the tosser failed: " + problem);
  }
}

PostOutcome AreaPostOffice::Post(const Reader& reader, std::string_view article) {
  PostOutcome outcome;
  bool fault = false;
  try {
    const ArticleParse parse = ParsePostedArticle(article);
    if (!parse.article) Refuse(parse.problem);
    const areas::Area& area = AreaOfPost(areas_, *parse.article, reader);
    outcome.group = area.name;
    const AreaFormat* format = FindAreaFormat(area.id.empty() ? '\0' : area.id[0]);
    if (format == nullptr) Fault("the area " + area.name + " has no format this server knows");
    const Composed m = Compose(area, *parse.article, config_.server_name);
    CheckFits(*format, m);
    std::vector<std::string> after;
    outcome.number = Store(area, m, after);
    TellTosser(area, after);
    outcome.code = 240;
    outcome.text = "article received ok";
    for (const std::string& note : after) {
      Tell(0, "article " + std::to_string(outcome.number) + " was stored in " + area.name +
                  ", but " + note);
      outcome.text += "; but " + note;
    }
    Tell(1, "post by " +
                (reader.logged_in() ? reader.name : std::string("a client not logged in")) +
                " stored as " + area.name + " " + std::to_string(outcome.number));
    return outcome;
  } catch (const Refusal& refusal) {
    outcome.text = refusal.text;
    fault = refusal.fault;
  } catch (const tool::ToolFailure& failure) {
    // Opening the area or converting in the tool's helpers.
    outcome.text = failure.message;
    fault = true;
  }
  // The reason goes out on one reply line, and it may repeat what the poster sent.
  for (char& c : outcome.text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // A reply line holds 512 bytes; the poster's own names may be far longer. The
  // server's own failures go into the log whole.
  if (fault) Tell(0, "post refused: " + outcome.text);
  constexpr std::size_t kMaxReason = 400;
  if (outcome.text.size() > kMaxReason) {
    outcome.text = tool::CutToLimit(outcome.text, kMaxReason - 3, true) + "...";
  }
  outcome.code = 441;
  outcome.number = 0;
  if (!fault) Tell(1, "post refused: " + outcome.text);
  return outcome;
}

}  // namespace hnote::nntp
