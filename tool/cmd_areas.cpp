// areas: the areas of the areas file, each with its format, messages and description.
#include <algorithm>
#include <optional>
#include <string>

#include "msgbase/opened_area.h"
#include "platform/console.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/area_names.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// A file's text is the sysop's own: shown as it is, but never obeyed by the terminal.
std::string Safe(const std::string& text) { return CaretEscaped(text, false); }

// What a text of the file becomes in JSON: UTF-8 as it is, else as the default set.
nlohmann::json JsonText(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();  // refuses a text that is not UTF-8
    return text;
  } catch (const nlohmann::json::exception&) {
    return ToUtf8(text, AreaCharset(""));
  }
}

}  // namespace

int RunAreas(const AreasArgs& args, AreaNames& names, Output& out) {
  const areas::AreaList& list = names.List();
  nlohmann::json result = {{"file", list.file}, {"areas", nlohmann::json::array()}};
  std::size_t name_width = 4;
  for (const areas::Area& area : list.areas) name_width = std::max(name_width, area.name.size());
  if (!args.json && !list.areas.empty()) {
    out.Line(PadRight("Name", ' ', static_cast<int16_t>(name_width)) +
             "  Format  Messages  Description");
  }
  bool whole = true;
  for (const areas::Area& area : list.areas) {
    // A base the tosser has not made yet, or one that cannot be read, is told apart
    // from an empty one.
    OpenedArea opened = OpenedArea::ForReading(area.id);
    std::optional<int32_t> count;
    if (opened.IsOpen()) {
      count = opened->MessageCount();
      opened.Close();
    } else {
      whole = false;
      Warn("area " + area.name + " (" + area.id + "): " + opened.Failure());
    }
    if (args.json) {
      nlohmann::json entry = AreaJson(area.id);
      entry["name"] = JsonText(area.name);
      entry["kind"] = areas::KindName(area.kind);
      entry["messages"] = count ? nlohmann::json(*count) : nlohmann::json(nullptr);
      for (const auto& [key, text] : {std::pair{"description", &area.description},
                                      {"charset", &area.charset},
                                      {"address", &area.address},
                                      {"origin", &area.origin}}) {
        entry[key] = JsonText(*text);
      }
      entry["read"] = area.read;
      entry["post"] = area.post;
      result["areas"].push_back(std::move(entry));
    } else {
      out.Line(PadRight(Safe(area.name), ' ', static_cast<int16_t>(name_width)) + "  " +
               PadRight(FormatName(area.id[0]), ' ', 6) + "  " +
               PadLeft(count ? NumberToText(*count) : "-", ' ', 8) + "  " + Safe(area.description));
    }
  }
  if (args.json) out.Json(result);
  return whole ? 0 : kExitFailed;
}

}  // namespace hnote::tool
