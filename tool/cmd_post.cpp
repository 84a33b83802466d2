// post: one new message from the command line and standard input.
#include <cstdio>
#include <vector>

#include "msgbase/message_access.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/field_limits.h"
#include "tool/message_text.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// A text the user gave, in the area's character set. What does not convert is
// refused, or with --cut stored as '?' with a warning.
std::string Converted(std::string_view typed, const std::string& field, const Charset& charset,
                      bool cut, const Output& out) {
  const Conversion converted = out.Typed(typed, charset);
  std::string problem;
  if (converted.invalid) problem = field + " holds bytes that are no characters of the locale";
  for (const std::string& c : converted.lacking) {
    if (!problem.empty()) break;
    problem =
        field + " holds \"" + c + "\" (" + CodePointName(c) + "), which " + charset.name + " lacks";
  }
  if (problem.empty()) return converted.text;
  if (!cut) UsageError(problem + "; --cut stores \"?\" in its place");
  Warn("warning: " + problem + "; stored \"?\" in its place");
  return converted.text;
}

// Keeps the first lines of the text that fit in room bytes, the last of them cut.
void CutLines(std::vector<std::string>& lines, int64_t room, bool utf8) {
  int64_t used = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto size = static_cast<int64_t>(lines[i].size()) + 1;  // with its return
    if (used + size <= room) {
      used += size;
      continue;
    }
    if (room - used > 1) {
      lines[i] = CutToLimit(lines[i], room - used - 1, utf8);
      ++i;
    }
    lines.resize(i);
    return;
  }
}

// What the format would not keep whole is refused, or with --cut cut here with a warning.
// extra_text: the bytes of the control line the text gets besides its lines.
void FitToFormat(const AreaFormat& format, std::string& from, std::string& to, std::string& subject,
                 std::vector<std::string>& lines, int64_t extra_text, bool utf8, bool cut) {
  int64_t text_bytes = extra_text;
  for (const std::string& line : lines) text_bytes += static_cast<int64_t>(line.size()) + 1;
  for (const LongField& field : LongFields(format, from, to, subject, text_bytes)) {
    const std::string problem = LongFieldText(field, format);
    const std::string kept = "the first " + std::to_string(field.limit);
    if (!cut) UsageError(problem + "; --cut stores " + kept);
    Warn("warning: " + problem + "; stored " + kept);
    switch (field.field) {
      case Field::kSender:
        from = CutToLimit(from, field.limit, utf8);
        break;
      case Field::kRecipient:
        to = CutToLimit(to, field.limit, utf8);
        break;
      case Field::kSubject:
        subject = CutToLimit(subject, field.limit, utf8);
        break;
      case Field::kText:
        CutLines(lines, field.limit - extra_text, utf8);
        break;
    }
  }
}

}  // namespace

int RunPost(const PostArgs& args, std::string_view body, Output& out) {
  std::vector<std::string> lines = SplitLines(body);
  // A text that names its character set is in that set; any other is in the area's.
  Charset charset = AreaCharset(args.charset);
  bool names_charset = false;
  for (const std::string& line : lines) {
    if (const std::optional<std::string> name = CharsetNameOfLine(line)) {
      if (std::optional<Charset> named = FindCharset(*name)) {
        charset = *named;
        names_charset = true;
        break;
      }
    }
  }
  bool high = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i] =
        Converted(lines[i], "line " + NumberToText(static_cast<int32_t>(i + 1)) + " of the text",
                  charset, args.cut, out);
    high = high || !IsAscii(lines[i]);
  }
  std::string from = Converted(args.from, "the sender (--from)", charset, args.cut, out);
  std::string to = Converted(args.to, "the recipient (--to)", charset, args.cut, out);
  std::string subject = Converted(args.subject, "the subject", charset, args.cut, out);
  high = high || !IsAscii(from) || !IsAscii(to) || !IsAscii(subject);
  // A text of ASCII alone reads the same in every set and needs no CHRS line.
  const std::string chrs = high && !names_charset ? ChrsLine(charset) : std::string();
  if (const AreaFormat* format = args.id.empty() ? nullptr : FindAreaFormat(args.id[0])) {
    FitToFormat(*format, from, to, subject, lines,
                chrs.empty() ? 0 : static_cast<int64_t>(chrs.size()) + 1, charset.level == 4,
                args.cut);
  }

  // One reading of the clock, so that date and time belong together.
  const uint32_t now = CurrentPackedTime();
  const std::string date = args.date ? *args.date : PackedDateText(now);
  const std::string time = args.time ? *args.time : PackedTimeText(now);

  OpenedArea area = OpenAreaForWriting(args.id);
  MessageArea& a = *area;
  a.BeginMessage();
  // The kind comes first: some formats decide on it when the addresses are given.
  a.PutMailKind(args.kind);
  // Then the addresses, so that the control lines they make (INTL, FMPT, TOPT) open
  // the text: the common readers take control lines only from its start.
  if (args.orig) a.PutOrigAddress(*args.orig);
  if (args.dest) a.PutDestAddress(*args.dest);
  if (!chrs.empty()) a.AppendKludge(chrs);
  for (const std::string& line : lines) AppendBodyLine(a, line);
  a.PutSender(from);
  a.PutRecipient(to);
  a.PutTopic(subject);
  a.MarkPrivate(args.is_private);
  a.PutDateText(date);
  a.PutTimeText(time);
  a.MarkLocal(true);  // written on this system
  a.PutExportMark(args.export_mark);
  const Status status = a.SaveMessage();
  if (status != kStatusOk) {
    Fail(
        FailureText("save the message in area " + args.id, status, area.format(), a.LastFailure()));
  }
  const int32_t number = a.MessageNumber();
  if (!MessageStored(a, number)) Fail("the message was not stored in area " + args.id);
  // Stored: whatever failed after that is told, and the number still printed, so that
  // nobody posts the message again.
  if (a.AfterSaveStatus() != kStatusOk)
    Warn("warning: message " + NumberToText(number) + " was stored in area " + args.id + ", but " +
         a.AfterSaveStep() +
         " failed: " + StatusReport(a.AfterSaveStatus(), area.format(), a.LastFailure()));
  CloseOrFail(area);
  out.Line(NumberToText(number));
  return 0;
}

}  // namespace hnote::tool
