// Moving message text in and out of an area line by line, control lines included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/header_view.h"
#include "msgbase/message_area.h"

namespace hnote::tool {

// Appends one line to the message being built: a control line (first byte ^A)
// through AppendKludge, any other through AppendLine. A line longer than the shared
// text type goes in pieces, so nothing of it is cut.
void AppendBodyLine(MessageArea& area, std::string_view line);

// The current message's text from its start, byte for byte as NextTextChar gives
// it, without NUL bytes; nothing when the text does not end within a sane length.
std::optional<std::string> ReadRawText(MessageArea& area);

// A line of such a text, split at its returns, as a control line: from its ^A on,
// without the line feed that belongs to the return before it. Empty when the line
// is not a control line.
std::string_view ControlLineOf(std::string_view line);

// Calls visit with each line of such a text, split at its returns and without the line
// feed that belongs to the return before it, until visit returns false.
template <typename Visit>
void ForEachTextLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
    if (!visit(line)) return;
    start = end + 1;
  }
}

// Whether a line of such a text is a control line of zones and points: INTL, FMPT, TOPT.
bool IsAddressLine(std::string_view line);

// The kind of mail of a message (kMailLocal, kMailEcho, kMailNet), from its text and
// header: net mail carries the address lines of zones and points or is addressed to a
// node, echo mail its area, path and seen-by lines or awaits export to no node; anything
// else is of the area's kind, where it is known, else local.
uint16_t MailKindOf(std::string_view text, const HeaderView& view, uint16_t area_kind = kMailLocal);
// "local", "echo", "net".
const char* MailKindName(uint16_t kind);

// Appends a text read by ReadRawText to the message being built, with the same
// lines, line ends and control lines.
void AppendRawText(MessageArea& area, std::string_view text);

}  // namespace hnote::tool
