// export: every selected message, header and whole text, in one run, as an mbox of
// RFC 5322 messages or as JSON lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/message_filter.h"
#include "tool/message_text.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

constexpr int64_t kProgressFrom = 3000;
constexpr uint16_t kJsonWidth = 79;  // as `read --json` wraps by default
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// Where the export goes: standard output through Output, or a file of its own.
class Sink {
 public:
  Sink(const std::optional<std::string>& path, Output& out) : out_(out) {
    if (!path) return;
    path_ = *path;
    file_ = std::fopen(path->c_str(), "wb");
    if (file_ == nullptr) Fail("cannot create " + *path + ": " + std::strerror(errno));
  }
  ~Sink() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(const std::string& text) {
    if (file_ == nullptr) {
      out_.Write(text);
      return;
    }
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Close() {
    if (file_ == nullptr) return;
    Flush();
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) Fail("cannot write " + path_ + ": " + std::strerror(errno));
  }

 private:
  void Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      Fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    buffer_.clear();
  }
  Output& out_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
};

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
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
    std::size_t end = std::min(utf8.size(), at + 45);
    while (end < utf8.size() && end > at && (uint8_t(utf8[end]) & 0xC0) == 0x80) --end;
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
    local += atom ? c : '_';
  }
  if (local.empty()) local = "unknown";
  std::string domain = "f" + std::to_string(a.Node) + ".n" + std::to_string(a.Net) + ".z" +
                       std::to_string(a.Zone) + ".fidonet.org";
  if (a.Point != 0) domain = "p" + std::to_string(a.Point) + "." + domain;
  return local + "@" + domain;
}

std::string Mailbox(std::string_view name_utf8, std::string_view name, const FidoAddress& a) {
  return EncodedWords(name_utf8, true) + " <" + MailAddress(name, a) + ">";
}

// "2:250/102 1a2b3c4d" as a msg-id: the serial, then the address made a domain.
std::string MessageId(std::string_view msgid) {
  const std::size_t space = msgid.rfind(' ');
  std::string_view origin = space == std::string_view::npos ? msgid : msgid.substr(0, space);
  std::string_view serial = space == std::string_view::npos ? "0" : msgid.substr(space + 1);
  auto atoms = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
      out += keep ? c : '.';
    }
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    while (!out.empty() && out.back() == '.') out.pop_back();
    std::string squeezed;
    for (const char c : out) {
      if (c == '.' && !squeezed.empty() && squeezed.back() == '.') continue;
      squeezed += c;
    }
    return squeezed.empty() ? std::string("fidonet") : squeezed;
  };
  return "<" + atoms(serial) + "@" + atoms(origin) + ">";
}

constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  w.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  w.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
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

// The zone of the written time is the writer's, which the header does not say.
std::string Rfc5322Date(const Written& w) {
  return std::string(kDays[((w.days % 7) + 7) % 7]) + ", " + Two(w.day) + " " +
         kMonths[w.month - 1] + " " + std::to_string(w.year) + " " + Two(w.hour) + ":" +
         Two(w.minute) + ":00 -0000";
}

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

struct SplitText {
  std::vector<std::pair<std::string, std::string>> control;  // keyword, value
  std::vector<std::string> body;
  std::optional<std::string> msgid, reply;
};

SplitText Split(std::string_view text) {
  SplitText split;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
    const std::string_view control = ControlLineOf(line);
    if (!control.empty()) {
      std::string_view rest = control.substr(1);
      std::size_t cut = rest.find_first_of(": ");
      std::string_view keyword = rest.substr(0, cut);
      const std::string value =
          TrimBoth(cut == std::string_view::npos ? "" : rest.substr(cut + 1), ' ');
      if (keyword == "MSGID") split.msgid = value;
      if (keyword == "REPLY") split.reply = value;
      split.control.emplace_back(std::string(keyword), value);
    } else if (end < text.size() || !line.empty()) {
      split.body.emplace_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return split;
}

// The header fields and the text in UTF-8, from the message's character set.
void WriteMbox(MessageArea& area, const HeaderView& view, const MessageText& text, Sink& sink) {
  SplitText split = Split(text.raw);
  const Charset& charset = text.charset;
  const Written w = WrittenOf(view);
  std::string m = "From " + MailAddress(view.from, view.orig) + " " + FromLineDate(w) + "\n";
  const std::string from = ToUtf8(view.from, charset);
  const std::string to = ToUtf8(view.to, charset);
  m += "From: " + Mailbox(from, view.from, view.orig) + "\n";
  m += "To: " + Mailbox(to, view.to, view.dest) + "\n";
  m += "Subject: " + EncodedWords(ToUtf8(view.subject, charset), false) + "\n";
  m += "Date: " + Rfc5322Date(w) + "\n";
  if (split.msgid) m += "Message-ID: " + MessageId(*split.msgid) + "\n";
  if (split.reply) {
    m += "In-Reply-To: " + MessageId(*split.reply) + "\n";
    m += "References: " + MessageId(*split.reply) + "\n";
  }
  m += "X-FTN-Number: " + NumberToText(view.number) + "\n";
  m += "X-FTN-From-Address: " + FormatAddress(view.orig) + "\n";
  m += "X-FTN-To-Address: " + FormatAddress(view.dest) + "\n";
  if (area.HasDeleted()) m += "X-FTN-Deleted: yes\n";
  for (const auto& [keyword, value] : split.control) {
    m += FieldName(keyword) + ": " + EncodedWords(ToUtf8(value, charset), false) + "\n";
  }
  m += "X-FTN-Charset: " + charset.name + "\n";
  m += "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: 8bit\n\n";
  for (std::string& line : split.body) {
    // Soft returns are no part of the text where 0x8D is no letter of the set.
    if (SoftReturnIn(charset)) std::erase(line, '\x8D');
    std::string utf8 = ToUtf8(line, charset);
    // mboxrd: a line that would read as the start of a message is quoted, and so is
    // one quoted already, so a reader can take every quote back.
    std::size_t quotes = 0;
    while (quotes < utf8.size() && utf8[quotes] == '>') ++quotes;
    if (utf8.compare(quotes, 5, "From ") == 0) utf8.insert(0, ">");
    m += utf8 + "\n";
  }
  m += "\n";
  sink.Write(m);
}

void WriteJsonLine(const std::string& id, const HeaderView& view, const MessageText& text,
                   Sink& sink) {
  nlohmann::json result = AreaJson(id);
  result["message"] = MessageJson(view, text, kJsonWidth, false);
  sink.Write(result.dump() + "\n");
}

}  // namespace

int RunExport(const ExportArgs& args, Output& out) {
  const Charset area_charset = AreaCharset(args.charset);
  OpenedArea area = OpenExistingArea(args.id);
  Sink sink(args.output, out);
  int64_t unreadable = 0, exported = 0;
  Progress progress("exporting", area->MessageCount(), kProgressFrom);
  ForEachMessage(*area, args.filter.range.first, [&] {
    if (area->MessageNumber() > args.filter.range.last) return;
    if (area->HeaderStatus() != kStatusOk) {
      ++unreadable;
      progress.Finish();
      Warn(UnreadableMessage(area, area->MessageNumber()));
      return;
    }
    const HeaderView view = ViewLoadedHeader(*area);
    std::optional<MessageText> text;
    auto charset_of = [&] {
      if (!text) text = ReadMessageText(*area, area_charset);
      return text ? text->charset : area_charset;
    };
    if (!args.filter.Matches(view, area->HasDeleted(), charset_of)) return;
    charset_of();
    if (!text) {
      ++unreadable;
      progress.Finish();
      Warn("the text of message " + NumberToText(view.number) + " of " + args.id +
           " has no end: left out");
      return;
    }
    if (args.jsonl) {
      WriteJsonLine(args.id, view, *text, sink);
    } else {
      WriteMbox(*area, view, *text, sink);
    }
    if (area->TextStatus() != kStatusOk) {
      ++unreadable;
      progress.Finish();
      Warn(FailureText("read the whole text of message " + NumberToText(view.number) + " of " +
                           args.id + " (what could be read is exported)",
                       area->TextStatus(), area.format()));
    }
    ++exported;
    progress.Step();
  });
  progress.Finish();
  sink.Close();
  CloseOrFail(area);
  return unreadable > 0 ? kExitFailed : 0;
}

}  // namespace hnote::tool
