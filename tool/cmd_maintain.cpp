// The subcommands that change existing messages or the area: mark, delete,
// lastread and create.
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/format_table.h"
#include "msgbase/message_attributes.h"
#include "support/file_access.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/commands.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// The messages of a range, at least one.
std::vector<int32_t> RangeOrFail(OpenedArea& area, const MessageRange& range) {
  std::vector<int32_t> numbers = NumbersInRange(*area, range);
  if (numbers.empty()) {
    Fail("area " + area.id() + " has no message from " + NumberToText(range.first) + " to " +
         NumberToText(range.last));
  }
  return numbers;
}

// The reason the area kept for its last operation's failure, as ": reason".
std::string ReasonOf(const OpenedArea& area) {
  const std::string reason = area->LastFailure().Text();
  return reason.empty() ? std::string() : ": " + reason;
}

void MarkOne(OpenedArea& area, const MarkArgs& args, int32_t number) {
  LoadMessageOrFail(area, number);
  for (const auto& [index, on] : args.changes) ((*area).*kAttributes[index].mark)(on);
  area->RewriteHeader();
  const bool rewritten = area->LastStatus() == kStatusOk;
  // A rewrite that failed kept none of the changes; one that worked answers from the
  // header it wrote, where a format without room for an attribute shows it unchanged.
  for (const auto& [index, on] : args.changes) {
    if (!rewritten || ((*area).*kAttributes[index].has)() != on) {
      Fail("area " + args.id + " did not keep the " + AttributeWord(kAttributes[index]) +
           " attribute of message " + NumberToText(number) + ReasonOf(area));
    }
  }
}

void DeleteOne(OpenedArea& area, int32_t number) {
  LoadMessageOrFail(area, number);
  if (area->HasDeleted()) {
    Fail("message " + NumberToText(number) + " of area " + area.id() + " is deleted already");
  }
  area->DeleteMessage();
  if (area->LastStatus() != kStatusOk) {
    Fail("cannot delete message " + NumberToText(number) + " of area " + area.id() +
         ReasonOf(area));
  }
}

}  // namespace

int RunMark(const MarkArgs& args, Output& /*out*/) {
  OpenedArea area = OpenExistingArea(args.id);
  for (const int32_t number : RangeOrFail(area, args.range)) MarkOne(area, args, number);
  CloseOrFail(area);
  return 0;
}

int RunDelete(const DeleteArgs& args, Output& /*out*/) {
  OpenedArea area = OpenExistingArea(args.id);
  for (const int32_t number : RangeOrFail(area, args.range)) DeleteOne(area, number);
  CloseOrFail(area);
  return 0;
}

int RunLastRead(const LastReadArgs& args, Output& out) {
  // A larger user would grow a last-read file by megabytes for one value.
  if (args.user > kLastReadUserMax) {
    UsageError("last-read user slots are 0 to " + std::to_string(kLastReadUserMax) + ", not " +
               NumberToText(args.user));
  }
  OpenedArea area = OpenExistingArea(args.id);
  if (args.value) {
    // A value the format cannot hold would be stored cut to another number.
    const int64_t largest = area.format() != nullptr ? area.format()->last_read_max : INT32_MAX;
    if (*args.value < 0 || *args.value > largest) {
      UsageError("area " + args.id + " keeps last-read numbers from 0 to " +
                 std::to_string(largest) + ", not " + NumberToText(*args.value));
    }
    area->StoreLastRead(args.user, *args.value);
    if (area->LastStatus() != kStatusOk) {
      Fail("area " + args.id + " did not store last-read " + NumberToText(*args.value) +
           " for user " + NumberToText(args.user) + ": " +
           StatusReport(area->LastStatus(), area.format(), area->LastFailure()));
    }
  } else {
    out.Line(NumberToText(area->FetchLastRead(args.user)));
  }
  CloseOrFail(area);
  return 0;
}

int RunCreate(const CreateArgs& args, Output& /*out*/) {
  std::unique_ptr<MessageArea> area = MakeAreaObject(args.id);
  // Creating over an existing area would empty it in some formats.
  if (area->AreaExists()) Fail("area " + args.id + " already exists");
  const Status created = area->CreateArea(args.max_messages, args.keep_days);
  const AreaFormat* format = FindAreaFormat(args.id[0]);
  // Some formats answer 1 for any directory they could not make; the system says why.
  const std::string reason = area->LastFailure().Text();
  if (created == kDosInvalidFunction && !reason.empty()) {
    Fail("cannot create area " + args.id + ": " + reason);
  }
  if (created != kStatusOk) {
    Fail(FailureText("create area " + args.id, created, format, area->LastFailure()));
  }
  const Status opened = area->OpenArea();
  if (opened != kStatusOk) {
    Fail(FailureText("open area " + args.id + ", which was created,", opened, format,
                     area->LastFailure()));
  }
  OpenedArea created_area(std::move(area), args.id);
  CloseOrFail(created_area);
  return 0;
}

}  // namespace hnote::tool
