// The message attributes as programs name them: one row per Has operation, with
// the Mark operation that sets it where the interface has one.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "msgbase/message_area.h"

namespace hnote {

struct AttributeInfo {
  const char* name;  // the JSON key; AttributeWord spells it for options and `read`
  char letter;       // the flag letter in `list`
  bool (MessageArea::*has)();
  void (MessageArea::*mark)(bool on);  // null: the attribute cannot be set
};

inline constexpr std::array<AttributeInfo, 12> kAttributes = {{
    {"private", 'P', &MessageArea::HasPrivate, &MessageArea::MarkPrivate},
    {"crash", 'C', &MessageArea::HasCrash, &MessageArea::MarkCrash},
    {"received", 'R', &MessageArea::HasReceived, &MessageArea::MarkReceived},
    {"sent", 'S', &MessageArea::HasSent, &MessageArea::MarkSent},
    {"file_attach", 'A', &MessageArea::HasFileAttach, &MessageArea::MarkFileAttach},
    {"kill_sent", 'K', &MessageArea::HasKillSent, &MessageArea::MarkKillSent},
    {"local", 'L', &MessageArea::HasLocal, &MessageArea::MarkLocal},
    {"file_request", 'F', &MessageArea::HasFileRequest, &MessageArea::MarkFileRequest},
    {"receipt_request", 'Q', &MessageArea::HasReceiptRequest, &MessageArea::MarkReceiptRequest},
    {"audit_request", 'U', &MessageArea::HasAuditRequest, &MessageArea::MarkAuditRequest},
    {"is_receipt", 'I', &MessageArea::HasIsReceipt, &MessageArea::MarkIsReceipt},
    {"deleted", 'D', &MessageArea::HasDeleted, nullptr},
}};

// The name as options and `read` spell it: "file-attach".
inline std::string AttributeWord(const AttributeInfo& info) {
  std::string word = info.name;
  for (char& c : word) c = c == '_' ? '-' : c;
  return word;
}

using AttributeSet = std::array<bool, kAttributes.size()>;

inline AttributeSet FetchAttributes(MessageArea& area) {
  AttributeSet set{};
  for (std::size_t i = 0; i < kAttributes.size(); ++i) set[i] = (area.*kAttributes[i].has)();
  return set;
}

}  // namespace hnote
