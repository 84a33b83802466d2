// The nightly maintenance: pack, repair, purge and link.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "msgbase/area_maintenance.h"
#include "msgbase/format_table.h"
#include "platform/console.h"
#include "platform/dos_clock.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/commands.h"
#include "tool/message_filter.h"
#include "tool/message_text.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

constexpr int64_t kProgressFrom = 3000;

// The object made here is thrown away; only the checks count. They must run before the lookup,
// because id[0] and the dereference of the found format rely on an id that passed them.
const AreaFormat& FormatOf(const std::string& id) {
  MakeAreaObject(id);  // the id's checks, and a letter some format has
  return *FindAreaFormat(id[0]);
}

std::string Num(int64_t n) { return std::to_string(n); }

// Shows a format's progress calls on the terminal.
class PackProgress {
 public:
  explicit PackProgress(std::string label) : label_(std::move(label)) {}
  // The bar is made on the first call, since the total is not known earlier; later totals are
  // ignored. The done value is a running count, so the loop steps only the difference: calls with
  // 3 and then 5 step three times and then twice, and a repeated value steps none.
  void operator()(int64_t done, int64_t total) {
    if (!progress_) progress_ = std::make_unique<Progress>(label_, total, kProgressFrom);
    for (; shown_ < done; ++shown_) progress_->Step();
  }
  // A pack that never reported progress has no bar to end.
  void Finish() {
    if (progress_) progress_->Finish();
  }

 private:
  std::string label_;
  std::unique_ptr<Progress> progress_;
  int64_t shown_ = 0;
};

// Packs, telling what went; a format without a packer is told apart (exit 1 too).
int PackAndReport(const std::string& id, bool renumber, Output& out) {
  const AreaFormat& format = FormatOf(id);
  PackOptions options;
  options.renumber = renumber;
  // Shared, because PackProgress holds a unique_ptr and cannot be copied. Every copy of the
  // callback then drives the same bar and the same shown_ count, and Finish below reaches that bar
  // too.
  auto progress = std::make_shared<PackProgress>("packing");
  options.progress = [progress](int64_t done, int64_t total) { (*progress)(done, total); };
  PackReport report;
  const FailureWatch watch;  // the reasons the pack tells are its own
  const Status status = format.pack(LocationOf(id), options, report);
  progress->Finish();
  // Tested before the general failure, so that a format that cannot pack is told as such, with the
  // pack's own reason when it gave one.
  if (status == kMaintenanceUnsupported) {
    Fail("cannot pack area " + id + ": " +
         (report.failure.empty() ? "the " + std::string(format.name) + " format has no packer yet"
                                 : report.failure) +
         "; nothing was changed");
  }
  // The status is added in brackets only when the reason does not already contain the word
  // "status", so that it is not told twice.
  if (status != kStatusOk) {
    Fail("cannot pack area " + id + ": " + report.failure +
         (report.failure.find("status") == std::string::npos
              ? " (" + StatusReport(status, &format) + ")"
              : std::string()));
  }
  for (const std::string& note : report.notes) out.Line("Area " + id + ": " + note);
  out.Line("Area " + id + ": " + Num(report.kept) + " messages, " + Num(report.bytes_before) +
           " bytes before, " + Num(report.bytes_after) + " after.");
  return 0;
}

}  // namespace

int RunPack(const PackArgs& args, Output& out) {
  return PackAndReport(args.id, args.renumber, out);
}

int RunRepair(const RepairArgs& args, Output& out) {
  const AreaFormat& format = FormatOf(args.id);
  RepairReport report;
  const FailureWatch watch;  // the reasons the repair tells are its own
  const Status status = format.repair(LocationOf(args.id), args.dry_run, report);
  if (status == kMaintenanceUnsupported) {
    Fail("cannot repair area " + args.id + ": the " + std::string(format.name) +
         " format has no repairer yet; nothing was changed");
  }
  const std::string verb = args.dry_run ? "would change: " : "changed: ";
  // Changes and refusals are listed before the status is judged, so a repair that gives up halfway
  // still shows what it did or would do.
  for (const std::string& change : report.changes) out.Line(verb + CaretEscaped(change, false));
  for (const std::string& refusal : report.refusals) {
    out.Line("cannot mend without a loss: " + CaretEscaped(refusal, false));
  }
  // The lines above are flushed first, so that they come out ahead of the failure. "Nothing was
  // changed" is added only when the change list is empty or this was a dry run.
  if (status == kMaintenanceRefused) {
    out.Flush();
    Fail("area " + args.id + " has damage that repair cannot mend without losing a message" +
         (report.changes.empty() || args.dry_run ? "; nothing was changed" : ""));
  }
  if (status != kStatusOk) Fail(FailureText("repair area " + args.id, status, &format));
  if (report.changes.empty()) out.Line("Area " + args.id + ": nothing to repair.");
  return 0;
}

// Works in two passes: the first reads the whole area and closes it, then the numbers to delete
// are chosen in memory, and the second opens the area again and deletes them. A dry run ends
// between the two. The pack comes last, after the area is closed again.
int RunPurge(const PurgeArgs& args, Output& out) {
  struct Candidate {
    int32_t number;
    std::optional<int64_t> written;
  };
  std::vector<Candidate> messages;
  int64_t unreadable = 0;
  {
    OpenedArea area = OpenExistingArea(args.id);
    ForEachMessage(*area, 1, [&] {
      // Unreadable headers are counted to the end of the pass, and a single one stops the purge
      // before any deletion.
      if (area->HeaderStatus() != kStatusOk) {
        ++unreadable;
        return;
      }
      // Messages already deleted are no candidates, so they neither use up a place in --keep nor
      // count in the totals.
      if (area->HasDeleted()) return;
      messages.push_back({area->MessageNumber(), WrittenMinutes(ViewLoadedHeader(*area))});
    });
    CloseOrFail(area);
  }
  if (unreadable > 0) {
    Fail("area " + args.id + " has " + Num(unreadable) +
         " messages whose header cannot be read: nothing was purged (msgbase check tells more)");
  }
  std::vector<int32_t> doomed;
  int64_t undated = 0;
  if (args.keep) {
    // The walk's order is not relied on: keeping the newest means keeping the highest numbers,
    // which needs them sorted.
    std::sort(messages.begin(), messages.end(),
              [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
    const std::size_t keep = static_cast<std::size_t>(*args.keep);
    // The sum on the left avoids an unsigned subtraction that would wrap when keep exceeds the
    // count. With 10 messages and keep 3, i runs from 0 to 6 and the seven lowest numbers go; with
    // keep 20 none go.
    for (std::size_t i = 0; i + keep < messages.size(); ++i) doomed.push_back(messages[i].number);
  } else {
    const DateTime now = Host().LocalNow();
    // Both sides are in minutes, day number times 1440 plus the time of day. With 30 days at 14:05
    // the cutoff is the day number less 30, times 1440, plus 845. A message written in exactly
    // that minute stays. The days are read unchecked, so one of the two options must be set.
    const int64_t cutoff =
        (DaysFromCivil(now.Year, now.Month, now.Day) - *args.older_than_days) * 1440 +
        now.Hour * 60 + now.Minute;
    for (const Candidate& m : messages) {
      if (!m.written) {
        ++undated;
      } else if (*m.written < cutoff) {
        doomed.push_back(m.number);
      }
    }
  }
  const std::string lead = "Area " + args.id + ": ";
  if (undated > 0) {
    out.Line(lead + Num(undated) + " messages have no date that can be read and stay");
  }
  if (args.dry_run) {
    for (const int32_t n : doomed) out.Line("would delete message " + Num(n));
    out.Line(lead + "would delete " + Num(static_cast<int64_t>(doomed.size())) + " of " +
             Num(static_cast<int64_t>(messages.size())) + " messages.");
    return 0;
  }
  {
    OpenedArea area = OpenExistingArea(args.id);
    Progress progress("purging", static_cast<int64_t>(doomed.size()), kProgressFrom);
    for (const int32_t n : doomed) {
      // Another program may have deleted it meanwhile: what counts is that it is gone.
      if (!LoadMessage(*area, n) || area->HasDeleted()) continue;
      area->DeleteMessage();
      if (area->LastStatus() != kStatusOk) {
        const std::string reason = area->LastFailure().Text();
        progress.Finish();
        Fail("cannot delete message " + Num(n) + " of area " + args.id +
             (reason.empty() ? std::string() : ": " + reason) +
             "; the messages before it are deleted");
      }
      progress.Step();
    }
    progress.Finish();
    CloseOrFail(area);
  }
  out.Line(lead + "deleted " + Num(static_cast<int64_t>(doomed.size())) + " of " +
           Num(static_cast<int64_t>(messages.size())) + " messages.");
  const AreaFormat& format = FormatOf(args.id);
  // Asked before the pack, because PackAndReport would fail on such a format, while here the
  // deletions have succeeded and a warning with exit code 0 is enough.
  if (format.pack == &NoPacker) {
    Warn("the " + std::string(format.name) +
         " format has no packer yet: the deleted messages keep their space until it has one");
    return 0;
  }
  // Without renumbering, and also when no message was doomed: space left by earlier deletions can
  // still be won back.
  return PackAndReport(args.id, false, out);
}

namespace {

// A subject without the reply marks in front ("Re: ", "RE: ", "Re^2: ").
std::string ThreadSubject(std::string_view typed, bool* reply) {
  *reply = false;
  std::string subject(typed);
  // Each round takes off one mark, so "Re: RE^2: Hello" becomes "RE^2: Hello" and then "hello",
  // with reply set.
  for (;;) {
    subject = TrimBoth(subject, ' ');
    // The size test also guards the look at the third character below.
    if (subject.size() < 3 || !SameTextIgnoringCase(subject.substr(0, 2), "re")) break;
    std::size_t at = 2;
    if (subject[at] == '^') {
      ++at;
      while (at < subject.size() && subject[at] >= '0' && subject[at] <= '9') ++at;
    }
    // Without a colon it is an ordinary word: "Report" stops here at its "p" and stays whole.
    if (at >= subject.size() || subject[at] != ':') break;
    subject.erase(0, at + 1);
    *reply = true;
  }
  // Lower case makes the map lookup in RunLink ignore case.
  return LowerText(subject);
}

// The value of a control line "^AKEY: value", or nullopt.
std::optional<std::string> ControlValue(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = ControlLineOf(text.substr(start, end - start));
    // The key includes its colon and follows the line's one leading control byte. For "MSGID:",
    // six characters, the value starts at offset 7; a line that ends right after the key is passed
    // over. The first match wins.
    if (line.size() > key.size() + 1 && line.substr(1, key.size()) == key) {
      return std::string(TrimBoth(line.substr(key.size() + 1), ' '));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

int RunLink(const LinkArgs& args, Output& out) {
  // Holds the links as read beside the links as worked out, so that the last loop can write only
  // the differences. In all of them 0 stands for no link.
  struct Linked {
    int32_t number;
    std::optional<std::string> msgid, reply;
    std::string subject;
    bool subject_reply = false;
    int32_t parent = 0, first_child = 0, next_sibling = 0;  // as stored
    int32_t new_parent = 0, new_first_child = 0, new_next_sibling = 0;
  };
  OpenedArea area = OpenExistingArea(args.id);
  std::vector<Linked> messages;
  int64_t unreadable = 0;
  {
    Progress progress("reading", area->MessageCount(), kProgressFrom);
    ForEachMessage(*area, 1, [&] {
      if (area->HeaderStatus() != kStatusOk) {
        ++unreadable;
        return;
      }
      if (area->HasDeleted()) return;
      Linked m;
      m.number = area->MessageNumber();
      // A message whose text cannot be read stays in the list and can still be linked by its
      // subject.
      const std::optional<std::string> text = ReadRawText(*area);
      if (text) {
        m.msgid = ControlValue(*text, "MSGID:");
        m.reply = ControlValue(*text, "REPLY:");
      }
      m.subject = ThreadSubject(area->FetchTopic(), &m.subject_reply);
      m.parent = area->FetchParentRef();
      m.first_child = area->FetchFirstChildRef();
      m.next_sibling = area->FetchNextSiblingRef();
      messages.push_back(std::move(m));
      progress.Step();
    });
  }
  if (unreadable > 0) {
    Fail("area " + args.id + " has " + Num(unreadable) +
         " messages whose header cannot be read: no links were changed (msgbase check tells more)");
  }
  // The passes below depend on number order: "first" and "before it" mean the lower number, and
  // siblings are chained in this order.
  std::sort(messages.begin(), messages.end(),
            [](const Linked& a, const Linked& b) { return a.number < b.number; });
  std::unordered_map<std::string, std::size_t> by_msgid, by_subject;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].msgid) by_msgid.emplace(*messages[i].msgid, i);  // the first keeps it
  }
  // The parent: the message whose MSGID the REPLY names; without a REPLY, a reply by
  // its subject goes to the first message of that subject before it.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Linked& m = messages[i];
    // A REPLY that names no message here leaves the parent at 0; the subject is not tried instead.
    // A message naming its own MSGID does not become its own parent.
    if (m.reply) {
      const auto found = by_msgid.find(*m.reply);
      if (found != by_msgid.end() && found->second != i) {
        m.new_parent = messages[found->second].number;
      }
    } else if (m.subject_reply) {
      const auto found = by_subject.find(m.subject);
      if (found != by_subject.end()) m.new_parent = messages[found->second].number;
    }
    // Entered after the lookup, so a message finds only earlier ones, and emplace keeps the first.
    // With 1 "Tea", 4 "Re: Tea" and 7 "Re: Tea", both replies get parent 1.
    by_subject.emplace(m.subject, i);
  }
  std::unordered_map<int32_t, std::size_t> index;
  for (std::size_t i = 0; i < messages.size(); ++i) index.emplace(messages[i].number, i);
  std::unordered_map<int32_t, int32_t> last_child;
  // Turns parents into child chains. If 4 and 7 both have parent 1, then 4 becomes the first child
  // of 1, and 7 the next sibling of 4, found through last_child.
  for (Linked& m : messages) {  // in number order: children come in number order
    if (m.new_parent == 0) continue;
    // Each new_parent was taken from this list, so the lookup finds an entry and does not insert
    // one.
    Linked& parent = messages[index[m.new_parent]];
    const auto last = last_child.find(m.new_parent);
    if (last == last_child.end()) {
      parent.new_first_child = m.number;
    } else {
      messages[index[last->second]].new_next_sibling = m.number;
    }
    last_child[m.new_parent] = m.number;
  }

  // Only what differs is written. A reference the format does not keep reads back as
  // 0 after a rewrite: it is left out of the comparisons from then on.
  bool keeps_parent = true, keeps_child = true, keeps_sibling = true;
  int64_t changed = 0;
  Progress progress("linking", static_cast<int64_t>(messages.size()), kProgressFrom);
  for (const Linked& m : messages) {
    progress.Step();
    const bool differs = (keeps_parent && m.parent != m.new_parent) ||
                         (keeps_child && m.first_child != m.new_first_child) ||
                         (keeps_sibling && m.next_sibling != m.new_next_sibling);
    if (!differs) continue;
    LoadMessageOrFail(area, m.number);
    area->PutParentRef(m.new_parent);
    area->PutFirstChildRef(m.new_first_child);
    area->PutNextSiblingRef(m.new_next_sibling);
    area->RewriteHeader();
    // Taken before the message is loaded again, so that both failures below tell the reason the
    // rewrite left.
    const std::string reason = area->LastFailure().Text();
    if (area->LastStatus() != kStatusOk) {
      progress.Finish();
      Fail("area " + args.id + " did not keep the reply links of message " + Num(m.number) +
           (reason.empty() ? std::string() : ": " + reason));
    }
    // A format without room for a link keeps none: what the header holds now tells.
    LoadMessageOrFail(area, m.number);
    const int32_t parent = area->FetchParentRef(), child = area->FetchFirstChildRef(),
                  sibling = area->FetchNextSiblingRef();
    // Only a 0 read back where another value was written marks the link as one the format does not
    // keep. Any other mismatch leaves the flag set and fails just below, so the flags must be
    // updated first.
    if (parent != m.new_parent && parent == 0) keeps_parent = false;
    if (child != m.new_first_child && child == 0) keeps_child = false;
    if (sibling != m.new_next_sibling && sibling == 0) keeps_sibling = false;
    if ((keeps_parent && parent != m.new_parent) || (keeps_child && child != m.new_first_child) ||
        (keeps_sibling && sibling != m.new_next_sibling)) {
      progress.Finish();
      Fail("area " + args.id + " did not keep the reply links of message " + Num(m.number) +
           (reason.empty() ? std::string() : ": " + reason));
    }
    // Compares the header as first read with the header as it is now, so a rewrite in which no
    // link took hold is not counted as a change.
    const bool stuck = (keeps_parent && m.parent != parent) ||
                       (keeps_child && m.first_child != child) ||
                       (keeps_sibling && m.next_sibling != sibling);
    if (stuck) ++changed;
  }
  progress.Finish();
  CloseOrFail(area);
  int64_t replies = 0;
  // Counts every message with a parent, including those whose links were already right and needed
  // no rewrite.
  for (const Linked& m : messages) replies += m.new_parent != 0 ? 1 : 0;
  out.Line("Area " + args.id + ": " + Num(replies) + " replies linked in " +
           Num(static_cast<int64_t>(messages.size())) + " messages; " + Num(changed) +
           " messages changed.");
  return 0;
}

}  // namespace hnote::tool
