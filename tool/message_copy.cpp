#include "tool/message_copy.h"

#include <optional>

#include "msgbase/header_view.h"
#include "msgbase/message_attributes.h"
#include "support/text.h"
#include "tool/area_access.h"
#include "tool/charset.h"
#include "tool/commands.h"
#include "tool/field_limits.h"
#include "tool/message_text.h"
#include "tool/message_view.h"

namespace hnote::tool {

namespace {

int32_t Translated(int32_t reference, const NumberMap& copied) {
  if (reference == 0) return 0;
  const auto found = copied.find(reference);
  return found == copied.end() ? 0 : found->second;
}

bool Untranslated(int32_t reference, const NumberMap& copied) {
  return reference != 0 && copied.find(reference) == copied.end();
}

// Whether the text holds the control lines that carry zones and points. Formats
// that write such lines themselves for net mail must not write them a second time.
bool CarriesAddressLines(std::string_view text) {
  bool found = false;
  ForEachTextLine(text, [&](std::string_view line) {
    found = IsAddressLine(line);
    return !found;
  });
  return found;
}

}  // namespace

CopyOutcome CopyLoadedMessage(MessageArea& source, MessageArea& dest, const AreaFormat* dest_format,
                              const CopyOptions& options, const NumberMap& copied) {
  CopyOutcome outcome;
  HeaderView view = ViewLoadedHeader(source);
  std::optional<std::string> text = ReadRawText(source);
  if (!text) {
    outcome.failure = "its text has no end";
    return outcome;
  }
  // A text the source could not read whole (one running past the end of its file) is
  // never copied as if it were all there.
  if (source.TextStatus() != kStatusOk) {
    const std::string problem =
        "its text could not be read whole (status " + NumberToText(source.TextStatus()) + ")";
    if (!options.cut) {
      outcome.failure = problem;
      return outcome;
    }
    outcome.cuts.push_back(problem + "; what could be read is copied");
  }
  const uint16_t saved_kind =
      options.kind ? *options.kind : MailKindOf(*text, view, options.source_kind);
  const Charset text_set = TextCharset(*text, Charset{});
  const bool high =
      !IsAscii(*text) || !IsAscii(view.from) || !IsAscii(view.to) || !IsAscii(view.subject);
  // The set is named where the destination would read the message in another one.
  const std::string chrs =
      text_set.name.empty() && high && options.source_set.name != options.dest_set.name
          ? ChrsLine(options.source_set)
          : std::string();
  if (dest_format != nullptr) {
    const bool utf8 = (text_set.name.empty() ? options.source_set : text_set).level == 4;
    const int64_t text_bytes =
        static_cast<int64_t>(text->size() + (chrs.empty() ? 0 : chrs.size() + 1));
    for (const LongField& field :
         LongFields(*dest_format, view.from, view.to, view.subject, text_bytes)) {
      const std::string problem = LongFieldText(field, *dest_format);
      if (!options.cut) {
        outcome.failure += (outcome.failure.empty() ? "" : "; ") + problem;
        continue;
      }
      outcome.cuts.push_back(problem + "; stored the first " + std::to_string(field.limit));
      std::string& value = field.field == Field::kSender      ? view.from
                           : field.field == Field::kRecipient ? view.to
                           : field.field == Field::kSubject   ? view.subject
                                                              : *text;
      value = CutToLimit(value,
                         field.field == Field::kText && !chrs.empty()
                             ? field.limit - static_cast<int64_t>(chrs.size()) - 1
                             : field.limit,
                         utf8);
    }
    if (!outcome.failure.empty()) return outcome;
  }

  dest.BeginMessage();
  dest.PutMailKind(CarriesAddressLines(*text) ? kMailLocal : saved_kind);
  // The addresses before the text: the control lines they make must come first, as
  // the common readers take them only from the start of the text.
  dest.PutOrigAddress(view.orig);
  dest.PutDestAddress(view.dest);
  if (!chrs.empty()) dest.AppendKludge(chrs);
  AppendRawText(dest, *text);
  dest.PutSender(view.from);
  dest.PutRecipient(view.to);
  dest.PutTopic(view.subject);
  dest.PutDateText(view.date);
  dest.PutTimeText(view.time);
  dest.PutCharge(view.charge);
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (kAttributes[i].mark != nullptr) (dest.*kAttributes[i].mark)(view.attributes[i]);
  }
  dest.PutParentRef(Translated(view.parent, copied));
  dest.PutFirstChildRef(Translated(view.first_child, copied));
  dest.PutNextSiblingRef(Translated(view.next_sibling, copied));
  // The kind the copy is saved as, and the export mark that depends on it.
  dest.PutMailKind(saved_kind);
  dest.PutExportMark(view.export_mark);

  const Status status = dest.SaveMessage();
  if (status != kStatusOk) {
    outcome.failure = StatusReport(status, dest_format, dest.LastFailure());
    return outcome;
  }
  outcome.dest_number = dest.MessageNumber();
  if (!MessageStored(dest, outcome.dest_number)) {
    outcome.failure = "the copy was not stored";
    return outcome;
  }
  outcome.ok = true;
  outcome.references_pending = Untranslated(view.parent, copied) ||
                               Untranslated(view.first_child, copied) ||
                               Untranslated(view.next_sibling, copied);
  return outcome;
}

bool FixReferences(MessageArea& dest, int32_t dest_number, int32_t parent, int32_t first_child,
                   int32_t next_sibling, const NumberMap& copied) {
  if (!LoadMessage(dest, dest_number)) return false;
  const int32_t new_parent = Translated(parent, copied);
  const int32_t new_first_child = Translated(first_child, copied);
  dest.PutParentRef(new_parent);
  dest.PutFirstChildRef(new_first_child);
  dest.PutNextSiblingRef(Translated(next_sibling, copied));
  dest.RewriteHeader();
  // The sibling reference is left out: most formats have no field for it.
  return LoadMessage(dest, dest_number) && dest.FetchParentRef() == new_parent &&
         dest.FetchFirstChildRef() == new_first_child;
}

}  // namespace hnote::tool
