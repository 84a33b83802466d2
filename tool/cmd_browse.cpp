// The subcommands that only look: info, list, read and find.
#include <string>
#include <vector>

#include "msgbase/message_access.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/message_filter.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// Larger listings show how far they have come.
constexpr int64_t kListProgressFrom = 3000;

// Whether a listing passes over the loaded message: deleted ones unless asked for, and
// one that went while the listing came to it (another program deleted it), which is
// no failure to read.
bool PassedOver(MessageArea& area, bool show_deleted) {
  if (area.HeaderStatus() != kStatusOk) return area.HasDeleted();
  return !show_deleted && area.HasDeleted();
}

// The lines of list and find, or their JSON, for the messages visit reaches. A
// message whose header cannot be read is reported, never shown as an empty one;
// the exit code then says that the listing is not whole.
template <typename Walk>
int WriteListing(OpenedArea& area, const Charset& area_charset, bool json, bool show_deleted,
                 int64_t expected, Output& out, Walk walk) {
  nlohmann::json messages = nlohmann::json::array();
  bool heading_written = false;
  int64_t unreadable = 0;
  const ListLayout layout = LayoutFor(json ? 0 : out.TerminalColumns());
  Progress progress("listing", expected, kListProgressFrom);
  walk([&] {
    if (PassedOver(*area, show_deleted)) return;
    if (area->HeaderStatus() != kStatusOk) {
      ++unreadable;
      progress.Finish();
      Warn(UnreadableMessage(area, area->MessageNumber()));
      return;
    }
    const HeaderView view = ViewLoadedHeader(*area);
    if (json) {
      const std::optional<MessageText> text = ReadMessageText(*area, area_charset);
      messages.push_back(HeaderJson(view, text ? *text : MessageText{"", area_charset}));
    } else {
      if (!heading_written) out.Line(ListHeading(layout));
      heading_written = true;
      out.Line(ListLine(view, ListedCharset(*area, view, area_charset), layout, out));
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

// Visits the loaded message when the filter takes it; one whose header cannot be read
// is visited, to be reported.
template <typename Visit>
void VisitSelected(MessageArea& area, const MessageFilter& filter, const Charset& area_charset,
                   const Visit& visit) {
  if (area.HeaderStatus() == kStatusOk) {
    const HeaderView view = ViewLoadedHeader(area);
    if (!filter.Matches(view, area.HasDeleted(),
                        [&] { return ListedCharset(area, view, area_charset); })) {
      return;
    }
  } else if (!filter.range.Contains(area.MessageNumber())) {
    return;
  }
  visit();
}

// What `read --json` gives: the one message, or the list of a range.
nlohmann::json ReadResult(const std::string& id, bool one, nlohmann::json messages) {
  nlohmann::json result = AreaJson(id);
  if (one) {
    result["message"] = std::move(messages[0]);
  } else {
    result["messages"] = std::move(messages);
  }
  return result;
}

}  // namespace

int RunInfo(const InfoArgs& args, Output& out) {
  OpenedArea area = OpenExistingArea(args.id);
  // Counted as list shows them: the formats count deleted messages each their own way.
  int32_t count = 0;
  int32_t deleted = 0;
  ForEachMessage(*area, 0, [&] {
    if (area->HasDeleted()) {
      if (area->HeaderStatus() == kStatusOk) ++deleted;
    } else {
      ++count;
    }
  });
  if (args.deleted) count += deleted;
  const int32_t highest = area->HighestNumber();
  const int32_t highest_active = area->HighestActiveNumber();
  if (args.json) {
    nlohmann::json result = AreaJson(args.id);
    result["message_count"] = count;
    if (args.deleted) result["deleted_count"] = deleted;
    result["highest_number"] = highest;
    result["highest_active_number"] = highest_active;
    out.Json(result);
  } else {
    out.Line("Area:           " + args.id);
    out.Line("Format:         " + FormatName(args.id[0]));
    out.Line("Location:       " + std::string(LocationOf(args.id)));
    out.Line("Messages:       " + NumberToText(count));
    if (args.deleted) out.Line("Deleted:        " + NumberToText(deleted));
    out.Line("Highest number: " + NumberToText(highest));
    out.Line("Highest active: " + NumberToText(highest_active));
  }
  CloseOrFail(area);
  return 0;
}

int RunList(const ListArgs& args, Output& out) {
  const Charset charset = AreaCharset(args.charset);
  OpenedArea area = OpenExistingArea(args.id);
  const int code = WriteListing(area, charset, args.json, args.filter.deleted, area->MessageCount(),
                                out, [&](const auto& visit) {
                                  ForEachMessage(*area, args.filter.range.first, [&] {
                                    VisitSelected(*area, args.filter, charset, visit);
                                  });
                                });
  CloseOrFail(area);
  return code;
}

int RunFind(const FindArgs& args, Output& out) {
  const Charset charset = AreaCharset(args.charset);
  OpenedArea area = OpenExistingArea(args.id);
  // Without an alias the name is looked for alone: an empty alias would also match
  // every message with an empty recipient.
  const std::string& alias = args.alias ? *args.alias : args.name;
  int code = 0;
  if (IsAscii(args.name) && IsAscii(alias) && !args.filter.deleted) {
    // The formats' own search, through their indexes where they have them, compares
    // the letters A to Z without regard to case; no other letter is in such a name.
    // It passes over deleted messages.
    code = WriteListing(area, charset, args.json, args.filter.deleted, area->MessageCount(), out,
                        [&](const auto& visit) {
                          ForEachAddressed(*area, args.name, alias, [&] {
                            VisitSelected(*area, args.filter, charset, visit);
                          });
                        });
  } else {
    // Other letters are compared in the character set of each message, read as the
    // formats' search reads: received messages are passed over (and deleted ones, but
    // for --deleted).
    const std::string name = UpperUtf8(out.TypedUtf8(args.name, charset));
    const std::string other = UpperUtf8(out.TypedUtf8(alias, charset));
    code = WriteListing(area, charset, args.json, args.filter.deleted, area->MessageCount(), out,
                        [&](const auto& visit) {
                          ForEachMessage(*area, 0, [&] {
                            if (area->HeaderStatus() == kStatusOk && area->HasReceived()) return;
                            if (area->HeaderStatus() == kStatusOk) {
                              const std::string to = area->FetchRecipient();
                              const HeaderView view = ViewLoadedHeader(*area);
                              const std::string upper =
                                  UpperUtf8(ToUtf8(to, ListedCharset(*area, view, charset)));
                              if (to.empty() || (upper != name && upper != other)) return;
                            }
                            VisitSelected(*area, args.filter, charset, visit);
                          });
                        });
  }
  CloseOrFail(area);
  return code;
}

int RunRead(const ReadArgs& args, Output& out) {
  const Charset area_charset = AreaCharset(args.charset);
  OpenedArea area = OpenExistingArea(args.id);
  const std::vector<int32_t> numbers = NumbersInRange(*area, args.range);
  if (numbers.empty()) {
    Fail("area " + args.id + " has no message from " + NumberToText(args.range.first) + " to " +
         NumberToText(args.range.last));
  }
  // One number gives the message as it always did; a range gives them all, in JSON
  // as a list.
  const bool one = args.range.first == args.range.last;
  nlohmann::json messages = nlohmann::json::array();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const int32_t number = numbers[i];
    LoadMessageOrFail(area, number);
    const HeaderView view = ViewLoadedHeader(*area);
    const std::optional<MessageText> text = ReadMessageText(*area, area_charset);
    if (!text) {
      Fail("the text of message " + NumberToText(number) + " of area " + args.id + " has no end");
    }
    const Charset& charset = text->charset;
    if (args.json) {
      messages.push_back(MessageJson(view, *text, args.width, args.control_lines));
    } else {
      if (i > 0) out.Line("");
      WriteHeaderBlock(view, charset, out);
      out.Line("");
      for (const std::string& line : StoredLines(*text, args.control_lines)) {
        for (const std::string& piece : WrappedLines(line, args.width, charset)) {
          out.Line(out.Shown(piece, charset));
        }
      }
    }
    // What could be read is shown; a text that could not be read whole is no short text.
    if (area->TextStatus() != kStatusOk) {
      if (args.json) out.Json(ReadResult(args.id, one, std::move(messages)));
      Fail(FailureText("read the text of message " + NumberToText(number) + " of " + args.id,
                       area->TextStatus(), area.format(), area->TextFailure()));
    }
  }
  if (args.json) out.Json(ReadResult(args.id, one, std::move(messages)));
  CloseOrFail(area);
  return 0;
}

}  // namespace hnote::tool
