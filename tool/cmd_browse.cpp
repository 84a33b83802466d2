// The subcommands that only look: info, list, read and find.
#include <string>
#include <vector>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// Larger listings show how far they have come.
constexpr int64_t kListProgressFrom = 3000;

// The lines of list and find, or their JSON, for the messages visit reaches. A
// message whose header cannot be read is reported, never shown as an empty one;
// the exit code then says that the listing is not whole.
template <typename Walk>
int WriteListing(OpenedArea& area, bool json, int64_t expected, Output& out, Walk walk) {
  nlohmann::json messages = nlohmann::json::array();
  bool heading_written = false;
  int64_t unreadable = 0;
  Progress progress("listing", expected, kListProgressFrom);
  walk([&] {
    if (area->HeaderStatus() != kStatusOk) {
      ++unreadable;
      progress.Finish();
      Warn(UnreadableMessage(area, area->MessageNumber()));
      return;
    }
    const HeaderView view = ViewLoadedHeader(*area);
    if (json) {
      messages.push_back(HeaderJson(view));
    } else {
      if (!heading_written) out.Line(ListHeading());
      heading_written = true;
      out.Line(ListLine(view, out));
    }
    progress.Step();
  });
  progress.Finish();
  if (json) {
    nlohmann::json result = AreaJson(area.id());
    result["messages"] = std::move(messages);
    out.Json(result);
  }
  return unreadable > 0 ? kExitFailed : 0;
}

}  // namespace

int RunInfo(const InfoArgs& args, Output& out) {
  OpenedArea area = OpenExistingArea(args.id);
  const int32_t count = area->MessageCount();
  const int32_t highest = area->HighestNumber();
  const int32_t highest_active = area->HighestActiveNumber();
  if (args.json) {
    nlohmann::json result = AreaJson(args.id);
    result["message_count"] = count;
    result["highest_number"] = highest;
    result["highest_active_number"] = highest_active;
    out.Json(result);
  } else {
    out.Line("Area:           " + args.id);
    out.Line("Format:         " + FormatName(args.id[0]));
    out.Line("Location:       " + std::string(LocationOf(args.id)));
    out.Line("Messages:       " + NumberToText(count));
    out.Line("Highest number: " + NumberToText(highest));
    out.Line("Highest active: " + NumberToText(highest_active));
  }
  CloseOrFail(area);
  return 0;
}

int RunList(const ListArgs& args, Output& out) {
  OpenedArea area = OpenExistingArea(args.id);
  const int code = WriteListing(area, args.json, area->MessageCount(), out, [&](const auto& visit) {
    ForEachMessage(*area, args.from, visit);
  });
  CloseOrFail(area);
  return code;
}

int RunFind(const FindArgs& args, Output& out) {
  OpenedArea area = OpenExistingArea(args.id);
  const std::string name = out.Typed(args.name);
  // Without an alias the name is looked for alone: an empty alias would also match
  // every message with an empty recipient.
  const std::string alias = args.alias ? out.Typed(*args.alias) : name;
  const int code = WriteListing(area, args.json, area->MessageCount(), out, [&](const auto& visit) {
    ForEachAddressed(*area, name, alias, visit);
  });
  CloseOrFail(area);
  return code;
}

int RunRead(const ReadArgs& args, Output& out) {
  OpenedArea area = OpenExistingArea(args.id);
  LoadMessageOrFail(area, args.number);
  const HeaderView view = ViewLoadedHeader(*area);
  const std::vector<std::string> lines = ReadDisplayLines(*area, args.width, args.control_lines);
  if (args.json) {
    nlohmann::json result = AreaJson(args.id);
    result["message"] = HeaderJson(view);
    nlohmann::json text = nlohmann::json::array();
    for (const std::string& line : lines) text.push_back(Cp437ToJson(line));
    result["message"]["lines"] = std::move(text);
    out.Json(result);
  } else {
    WriteHeaderBlock(view, out);
    out.Line("");
    for (const std::string& line : lines) out.Line(out.Shown(line));
  }
  // What could be read is shown; a text that could not be read whole is no short text.
  if (area->TextStatus() != kStatusOk) {
    Fail(FailureText("read the text of message " + NumberToText(args.number) + " of " + args.id,
                     area->TextStatus(), area.format()));
  }
  CloseOrFail(area);
  return 0;
}

}  // namespace hnote::tool
