// What a message may hold in the format it is saved in, from the format table: names,
// subject and text are checked before a save, so that nothing is cut without a word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/format_table.h"

namespace hnote::tool {

enum class Field { kSender, kRecipient, kSubject, kText };

struct LongField {
  Field field;
  int64_t length;  // what the message has
  int64_t limit;   // what the format keeps
};

// The fields of a message that are longer than the format keeps, in the order above.
std::vector<LongField> LongFields(const AreaFormat& format, std::string_view from,
                                  std::string_view to, std::string_view subject,
                                  int64_t text_bytes);
// "the subject (80 characters) is longer than the 72 that Hudson keeps".
std::string LongFieldText(const LongField& field, const AreaFormat& format);
// The first `limit` bytes of a text, never cut inside a UTF-8 character when it is one.
std::string CutToLimit(std::string_view text, int64_t limit, bool utf8);

}  // namespace hnote::tool
