// What the tool shows of a message: its text as stored and as display lines, and the
// forms of its header as a listing line, a header block and JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/header_view.h"
#include "msgbase/message_area.h"
#include "support/fido_address.h"
#include "tool/charset.h"
#include "tool/output.h"

namespace hnote::tool {

// The text of a message as stored, and the character set it is in: that of its CHRS
// line, else the area's.
struct MessageText {
  std::string raw;
  Charset charset;
};

// Reads the current message's text; nullopt when it does not end within a sane length.
std::optional<MessageText> ReadMessageText(MessageArea& area, const Charset& area_charset);
// The character set of the loaded message for a listing line: the text is read only
// when a header field has bytes that depend on it.
Charset ListedCharset(MessageArea& area, const HeaderView& view, const Charset& area_charset);

// The lines of the text as stored, split at its returns, without line feeds, NUL bytes
// and the soft returns of sets where 0x8D is no letter; control lines (first byte ^A)
// only when asked for.
std::vector<std::string> StoredLines(const MessageText& text, bool control_lines);
// One stored line as display lines of at most width characters: cut after the last
// blank that fits (the blank stays), or at the width when none does; the blank that
// would open a continuation line is dropped.
std::vector<std::string> WrappedLines(std::string_view line, std::size_t width,
                                      const Charset& charset);

// The widths of a listing: full fields (line_width 0), or cut to fit a terminal.
struct ListLayout {
  std::size_t name_width = 20;
  std::size_t line_width = 0;
};
ListLayout LayoutFor(std::size_t terminal_columns);

// The heading and one line per message of `list` and `find`.
std::string ListHeading(const ListLayout& layout);
std::string ListLine(const HeaderView& view, const Charset& charset, const ListLayout& layout,
                     const Output& out);
// The header block of `read`.
void WriteHeaderBlock(const HeaderView& view, const Charset& charset, Output& out);

// The header, its kind of mail and character set, and the ISO 8601 forms of its dates.
nlohmann::json HeaderJson(const HeaderView& view, const MessageText& text);
// The message of `read --json`: the header, the display lines of at most width
// characters (`lines`) and the text as stored (`text`).
nlohmann::json MessageJson(const HeaderView& view, const MessageText& text, uint16_t width,
                           bool control_lines);
// What every JSON result says of its area: id, format name and location.
nlohmann::json AreaJson(const std::string& id);

}  // namespace hnote::tool
