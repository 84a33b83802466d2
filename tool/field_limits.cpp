/*
 * Compares the byte lengths of a message's fields with the limits of a format, words the excess
 * for the user and cuts a text to fit. LongFields gives the fields that are too long,
 * LongFieldText turns one of them into a sentence, and CutToLimit shortens the text itself.
 * Nothing is kept between calls.
 */
#include "tool/field_limits.h"

namespace hnote::tool {

namespace {

const char* FieldName(Field field) {
  switch (field) {
    case Field::kSender:
      return "the sender";
    case Field::kRecipient:
      return "the recipient";
    case Field::kSubject:
      return "the subject";
    case Field::kText:
      break;
  }
  return "the text";
}

std::string Count(int64_t n) { return std::to_string(n); }

}  // namespace

std::vector<LongField> LongFields(const AreaFormat& format, std::string_view from,
                                  std::string_view to, std::string_view subject,
                                  int64_t text_bytes) {
  const FieldLimits& limits = format.limits;
  const struct {
    Field field;
    int64_t length, limit;
  } fields[] = {
      {Field::kSender, static_cast<int64_t>(from.size()), limits.sender},
      {Field::kRecipient, static_cast<int64_t>(to.size()), limits.recipient},
      {Field::kSubject, static_cast<int64_t>(subject.size()), limits.subject},
      {Field::kText, text_bytes, limits.text},
  };
  std::vector<LongField> long_fields;
  for (const auto& f : fields) {
    // A field of exactly the limit still fits.
    if (f.length > f.limit) long_fields.push_back({f.field, f.length, f.limit});
  }
  return long_fields;
}

std::string LongFieldText(const LongField& field, const AreaFormat& format) {
  const char* unit = field.field == Field::kText ? " bytes" : " characters";
  return std::string(FieldName(field.field)) + " (" + Count(field.length) + unit +
         ") is longer than the " + Count(field.limit) + " that " + format.name + " keeps";
}

std::string CutToLimit(std::string_view text, int64_t limit, bool utf8) {
  // A caller that subtracts from a limit may arrive below zero; that leaves an empty text.
  if (limit < 0) limit = 0;
  if (static_cast<int64_t>(text.size()) <= limit) return std::string(text);
  // In UTF-8, "é" is the bytes C3 A9. With limit 1 the byte at the cut is A9, so the end moves
  // back to 0 and the whole character goes.
  auto end = static_cast<std::size_t>(limit);
  // A continuation byte at the cut belongs to a character that would be split.
  while (utf8 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace hnote::tool
