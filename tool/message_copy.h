// Copying one message from the current message of one area into another area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "msgbase/format_table.h"
#include "msgbase/message_area.h"
#include "tool/charset.h"

namespace hnote::tool {

// Source message numbers and the numbers their copies got in the destination.
using NumberMap = std::unordered_map<int32_t, int32_t>;

struct CopyOutcome {
  bool ok = false;
  std::string failure;              // why not, when !ok
  std::vector<std::string> cuts;    // what was stored cut (with cut), one text each
  int32_t dest_number = 0;          // the copy's number, when ok
  bool references_pending = false;  // it names messages not copied yet
};

// Copies the loaded message of source as a new message of dest: names, subject,
// date, time, cost, addresses, attributes, export mark and the text with its
// control lines. References are translated through copied; those naming messages
// not copied yet are left 0 and flagged for FixReferences. The copy keeps the kind of
// mail the message is of, unless kind names another. A field longer than dest_format
// keeps fails the copy, or with cut is stored cut and told in cuts; dest_format names
// the statuses of a failed save. A text that names no character set is in source_set;
// where the destination would read it in another set, the copy gets a CHRS line naming
// source_set, so that its characters stay what they were.
struct CopyOptions {
  std::optional<uint16_t> kind;
  uint16_t source_kind = kMailLocal;  // of a message that tells none
  bool cut = false;
  Charset source_set, dest_set;
};
CopyOutcome CopyLoadedMessage(MessageArea& source, MessageArea& dest, const AreaFormat* dest_format,
                              const CopyOptions& options, const NumberMap& copied);

// Writes the translated references of the copy numbered dest_number, given the
// source message's own references; a reference to a message that was not copied
// becomes 0. False when the destination did not keep them.
bool FixReferences(MessageArea& dest, int32_t dest_number, int32_t parent, int32_t first_child,
                   int32_t next_sibling, const NumberMap& copied);

}  // namespace hnote::tool
