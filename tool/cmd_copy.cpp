// copy: every message of one area appended to another.
#include <vector>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/commands.h"
#include "tool/message_copy.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// Appends the undeleted messages of one area to another in two passes. The walk over the source
// copies each message and enters its new number in a map from source to destination numbers. Where
// references are still pending, the source's links are kept in this struct, and the second pass
// settles them against the finished map. A message that fails is warned of and counted, and the
// rest go on.
struct PendingReferences {
  int32_t dest_number;
  int32_t parent, first_child, next_sibling;  // the source's numbers
};

}  // namespace

int RunCopy(const CopyArgs& args, Output& out) {
  const CopyOptions options{.kind = args.kind,
                            .source_kind = args.source_kind.value_or(kMailLocal),
                            .cut = args.cut,
                            .source_set = AreaCharset(args.source_charset),
                            .dest_set = AreaCharset(args.dest_charset)};
  OpenedArea source = OpenExistingArea(args.source);
  OpenedArea dest = OpenAreaForWriting(args.dest);
  // One commit for the whole copy, where a format commits each save.
  dest->CommitOnClose(true);
  // Only what is there now, so that copying an area into itself comes to an end.
  const int32_t last = source->HighestNumber();

  NumberMap copied;
  std::vector<PendingReferences> pending;
  int32_t failed = 0;
  int32_t skipped = 0;
  Progress progress("copying", source->MessageCount());
  ForEachMessage(*source, 0, [&] {
    const int32_t number = source->MessageNumber();
    // Copying an area numbered 1 to 10 into itself appends 11 and up; a walk that reaches those
    // passes them by and adds no more.
    if (number > last) return;
    progress.Step();
    if (source->HeaderStatus() != kStatusOk) {
      ++failed;
      progress.Finish();
      Warn(UnreadableMessage(source, number));
      return;
    }
    if (source->HasDeleted()) {
      ++skipped;
      return;
    }
    const CopyOutcome outcome = CopyLoadedMessage(*source, *dest, dest.format(), options, copied);
    if (!outcome.cuts.empty()) progress.Finish();
    for (const std::string& cut : outcome.cuts) {
      Warn("warning: message " + NumberToText(number) + ": " + cut);
    }
    if (!outcome.ok) {
      ++failed;
      progress.Finish();
      Warn("message " + NumberToText(number) + " not copied: " + outcome.failure);
      return;
    }
    // Entered only after a successful copy, so the map's size is the count the summary gives.
    copied[number] = outcome.dest_number;
    if (outcome.references_pending) {
      pending.push_back({outcome.dest_number, source->FetchParentRef(),
                         source->FetchFirstChildRef(), source->FetchNextSiblingRef()});
    }
  });
  progress.Finish();

  // References to messages copied later are known only now.
  for (const PendingReferences& p : pending) {
    if (!FixReferences(*dest, p.dest_number, p.parent, p.first_child, p.next_sibling, copied)) {
      // The message itself is in the map already, so it counts twice: five copies with one such
      // failure read "Copied 5 messages", then "1 failed".
      ++failed;
      Warn("message " + NumberToText(p.dest_number) + " of " + args.dest +
           ": its references were not written");
    }
  }
  // The commit put off by CommitOnClose falls here, so it must follow the last rewritten reference
  // and precede the summary.
  CloseOrFail(dest);
  CloseOrFail(source);

  const auto count = static_cast<int32_t>(copied.size());
  std::string summary = "Copied " + NumberToText(count) + (count == 1 ? " message" : " messages") +
                        " from " + args.source + " to " + args.dest;
  if (skipped > 0) summary += ", skipped " + NumberToText(skipped) + " deleted";
  if (failed > 0) summary += ", " + NumberToText(failed) + " failed";
  out.Line(summary + ".");
  return failed > 0 ? kExitFailed : 0;
}

}  // namespace hnote::tool
