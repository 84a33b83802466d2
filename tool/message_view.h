// What the tool shows of a message: its display lines, and the forms of its header
// as a listing line, a header block and JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "msgbase/header_view.h"
#include "msgbase/message_area.h"
#include "support/fido_address.h"
#include "tool/output.h"

namespace hnote::tool {

// The current message's text from its start, as display lines of at most width
// characters. Without control lines, a control line too long for one display line
// is left out whole, its continuation lines included.
std::vector<std::string> ReadDisplayLines(MessageArea& area, uint16_t width, bool control_lines);

// The heading and one line per message of `list` and `find`.
std::string ListHeading();
std::string ListLine(const HeaderView& view, const Output& out);
// The header block of `read`.
void WriteHeaderBlock(const HeaderView& view, Output& out);

nlohmann::json HeaderJson(const HeaderView& view);
// What every JSON result says of its area: id, format name and location.
nlohmann::json AreaJson(const std::string& id);

}  // namespace hnote::tool
