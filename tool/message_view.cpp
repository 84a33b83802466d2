#include "tool/message_view.h"

#include <utility>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"

namespace hnote::tool {

namespace {

// Stops reading a damaged text whose lines never run out.
constexpr std::size_t kMaxDisplayLines = 1 << 20;

constexpr std::size_t kNameColumn = 20;

// Unlike PadLeft and PadRight these never cut: a listing keeps every character.
std::string AlignRight(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string AlignLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string FlagLetters(const AttributeSet& attributes) {
  std::string letters;
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (attributes[i]) letters += kAttributes[i].letter;
  }
  return letters;
}

std::string AttributeWords(const AttributeSet& attributes) {
  std::string words;
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (!attributes[i]) continue;
    if (!words.empty()) words += ' ';
    words += AttributeWord(kAttributes[i]);
  }
  return words.empty() ? "none" : words;
}

std::string NumberColumn(const HeaderView& view) {
  std::string text = NumberToText(view.number);
  if (view.display_number != view.number) text += " [" + NumberToText(view.display_number) + "]";
  return AlignRight(std::move(text), 6);
}

std::string Reference(int32_t number) { return number == 0 ? "none" : NumberToText(number); }

}  // namespace

std::vector<std::string> ReadDisplayLines(MessageArea& area, uint16_t width, bool control_lines) {
  std::vector<std::string> lines;
  area.RewindText();
  bool in_control_line = false;
  while (!area.TextEnded() && lines.size() < kMaxDisplayLines) {
    const int32_t before = area.TextPosition();
    std::string line = area.NextTextLine(width);
    const bool wrapped = area.LineWasWrapped();
    if (line.empty()) {
      // The read past the end gives an empty line that did not end at a return; so
      // does a damaged text that is stuck. An empty last line ended by its return is
      // a line of the text.
      if ((area.TextEnded() && wrapped) || area.TextPosition() == before) break;
    }
    if (!control_lines) {
      const bool starts_control = !line.empty() && line[0] == '\x01';
      if (starts_control || in_control_line) {
        in_control_line = wrapped;
        continue;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string ListHeading() {
  return AlignRight("Num", 6) + "  Date      Time   Flags   " + AlignLeft("From", kNameColumn) +
         "  " + AlignLeft("To", kNameColumn) + "  Subject";
}

std::string ListLine(const HeaderView& view, const Output& out) {
  return NumberColumn(view) + "  " + out.Padded(view.date, 8) + "  " + out.Padded(view.time, 5) +
         "  " + AlignLeft(FlagLetters(view.attributes), 6) + "  " +
         out.Padded(view.from, kNameColumn) + "  " + out.Padded(view.to, kNameColumn) + "  " +
         out.Shown(view.subject);
}

void WriteHeaderBlock(const HeaderView& view, Output& out) {
  std::string number = NumberToText(view.number);
  if (view.display_number != view.number) {
    number += " (shown as " + NumberToText(view.display_number) + ")";
  }
  if (view.sub_area != 0) number += ", board " + NumberToText(view.sub_area);
  out.Line("Message:     " + number);
  out.Line("From:        " + out.Shown(view.from) + "  (" + FormatAddress(view.orig) + ")");
  out.Line("To:          " + out.Shown(view.to) + "  (" + FormatAddress(view.dest) + ")");
  out.Line("Subject:     " + out.Shown(view.subject));
  out.Line("Date:        " + out.Shown(view.date) + " " + out.Shown(view.time));
  out.Line("Attributes:  " + AttributeWords(view.attributes));
  out.Line(std::string("Export:      ") + (view.export_mark ? "awaiting export" : "no"));
  out.Line("Cost:        " + NumberToText(view.charge));
  out.Line("Reply to:    " + Reference(view.parent));
  out.Line("First reply: " + Reference(view.first_child));
  out.Line("Next reply:  " + Reference(view.next_sibling));
}

nlohmann::json HeaderJson(const HeaderView& view) {
  nlohmann::json attributes = nlohmann::json::object();
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    attributes[kAttributes[i].name] = view.attributes[i];
  }
  return {
      {"number", view.number},
      {"display_number", view.display_number},
      {"sub_area", view.sub_area},
      {"from", Cp437ToJson(view.from)},
      {"to", Cp437ToJson(view.to)},
      {"subject", Cp437ToJson(view.subject)},
      {"date", Cp437ToJson(view.date)},
      {"time", Cp437ToJson(view.time)},
      {"orig", FormatAddress(view.orig)},
      {"dest", FormatAddress(view.dest)},
      {"charge", view.charge},
      {"parent", view.parent},
      {"first_child", view.first_child},
      {"next_sibling", view.next_sibling},
      {"attributes", attributes},
      {"export_mark", view.export_mark},
  };
}

nlohmann::json AreaJson(const std::string& id) {
  return {{"id", id},
          {"format", FormatName(id[0])},
          {"location", std::string(LocationOf(id))}};  // a path, not an area text
}

}  // namespace hnote::tool
