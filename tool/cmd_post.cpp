// post: one new message from the command line and standard input.
#include <vector>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/commands.h"
#include "tool/message_text.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

int RunPost(const PostArgs& args, std::string_view body, Output& out) {
  std::vector<std::string> lines = SplitInputLines(body);
  for (std::string& line : lines) line = out.Typed(line);

  // One reading of the clock, so that date and time belong together.
  const uint32_t now = CurrentPackedTime();
  const std::string date = args.date ? *args.date : PackedDateText(now);
  const std::string time = args.time ? *args.time : PackedTimeText(now);

  OpenedArea area = OpenAreaForWriting(args.id);
  MessageArea& a = *area;
  // The system's reason for a failed save may come from any step of the building.
  ClearSystemFailure();
  a.BeginMessage();
  // The kind comes first: some formats decide on it when the addresses are given.
  a.PutMailKind(args.kind);
  // Then the addresses, so that the control lines they make (INTL, FMPT, TOPT) open
  // the text: the common readers take control lines only from its start.
  if (args.orig) a.PutOrigAddress(*args.orig);
  if (args.dest) a.PutDestAddress(*args.dest);
  for (const std::string& line : lines) AppendBodyLine(a, line);
  a.PutSender(out.Typed(args.from));
  a.PutRecipient(out.Typed(args.to));
  a.PutTopic(out.Typed(args.subject));
  a.MarkPrivate(args.is_private);
  a.PutDateText(date);
  a.PutTimeText(time);
  a.MarkLocal(true);  // written on this system
  a.PutExportMark(args.export_mark);
  const Status status = a.SaveMessage();
  if (status != kStatusOk)
    Fail(FailureText("save the message in area " + args.id, status, area.format()));
  const int32_t number = a.MessageNumber();
  if (!MessageStored(a, number)) Fail("the message was not stored in area " + args.id);
  // Stored: whatever failed after that is told, and the number still printed, so that
  // nobody posts the message again.
  if (a.AfterSaveStatus() != kStatusOk)
    Warn("warning: message " + NumberToText(number) + " was stored in area " + args.id +
         ", but " + a.AfterSaveStep() + " failed: " +
         StatusReport(a.AfterSaveStatus(), area.format()));
  CloseOrFail(area);
  out.Line(NumberToText(number));
  return 0;
}

}  // namespace hnote::tool
