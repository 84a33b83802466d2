#include "tool/message_text.h"

#include <algorithm>

#include "support/bounded_text.h"
#include "support/text.h"

namespace hnote::tool {

namespace {

// Far above the longest text of any of the formats; a text that does not end before
// it comes from a damaged area.
constexpr std::size_t kMaxRawReads = std::size_t{1} << 22;

constexpr char kControlMark = '\x01';
constexpr char kReturn = '\r';

void AppendPieces(MessageArea& area, std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += kMaxText) {
    area.AppendText(text.substr(at, kMaxText));
  }
}

}  // namespace

void AppendBodyLine(MessageArea& area, std::string_view line) {
  if (!line.empty() && line[0] == kControlMark) {
    // A control line is one field of the header in some formats; none is this long.
    area.AppendKludge(line.substr(0, kMaxText));
  } else if (line.size() <= kMaxText) {
    area.AppendLine(line);
  } else {
    AppendPieces(area, line);
    area.AppendChar(kReturn);
  }
}

std::optional<std::string> ReadRawText(MessageArea& area) {
  area.RewindText();
  std::string text;
  for (std::size_t reads = 0; !area.TextEnded(); ++reads) {
    if (reads == kMaxRawReads) return std::nullopt;
    // Some formats end the text with the first read past it, which gives 0.
    const char c = area.NextTextChar();
    if (c != '\0') text += c;
  }
  return text;
}

std::string_view ControlLineOf(std::string_view line) {
  // A line feed after a return belongs to the line end, not to a control line.
  if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
  return !line.empty() && line[0] == kControlMark ? line : std::string_view();
}

bool IsAddressLine(std::string_view line) {
  const std::string_view control = ControlLineOf(line);
  if (control.size() < 5) return false;
  const std::string keyword = UpperText(control.substr(1, 4));
  return keyword == "INTL" || keyword == "FMPT" || keyword == "TOPT";
}

uint16_t MailKindOf(std::string_view text, const HeaderView& view, uint16_t area_kind) {
  uint16_t kind = kMailLocal;
  ForEachTextLine(text, [&](std::string_view line) {
    if (IsAddressLine(line)) {
      kind = kMailNet;
      return false;
    }
    // Echo mail's lines are control lines in some formats and text in others.
    const std::string_view control = ControlLineOf(line);
    const std::string head = UpperText(control.empty() ? line.substr(0, 8) : control.substr(1, 8));
    if (head.starts_with("PATH:") || head.starts_with("SEEN-BY:") || head.starts_with("AREA:")) {
      kind = kMailEcho;
    }
    return true;
  });
  if (kind != kMailLocal) return kind;
  // Echo mail is addressed to no node: a message that is, without the lines of either
  // kind, is net mail within the zone; one to no node that awaits export is echo mail.
  if (view.dest.Net != 0 || view.dest.Node != 0) return kMailNet;
  return view.export_mark ? kMailEcho : area_kind;
}

const char* MailKindName(uint16_t kind) {
  if (kind == kMailEcho) return "echo";
  if (kind == kMailNet) return "net";
  return "local";
}

void AppendRawText(MessageArea& area, std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(kReturn, start);
    std::string_view line =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    const std::string_view control = ControlLineOf(line);
    if (!control.empty()) {
      AppendBodyLine(area, control);
    } else if (end == std::string_view::npos) {
      AppendPieces(area, line);  // the last line has no return of its own
    } else {
      AppendBodyLine(area, line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace hnote::tool
