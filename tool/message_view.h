// What the tool shows of a message: its loaded header, its display lines, and their
// forms as a listing line, a header block and JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "msgbase/message_area.h"
#include "support/fido_address.h"
#include "tool/attributes.h"
#include "tool/output.h"

namespace hnote::tool {

// Every Fetch and Has result of the loaded header; texts are code page 437.
struct HeaderView {
  int32_t number = 0;
  int32_t display_number = 0;
  uint16_t sub_area = 0;
  std::string from, to, subject, date, time;
  FidoAddress orig, dest;
  uint16_t charge = 0;
  int32_t parent = 0, first_child = 0, next_sibling = 0;
  AttributeSet attributes{};
  bool export_mark = false;
};

HeaderView ViewLoadedHeader(MessageArea& area);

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

}  // namespace hnote::tool
