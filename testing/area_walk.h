// Walks every message of an opened area of any format the way a reader does: loads
// each one, asks for every header field, and reads its text by line, by plain line
// and by character. Shared by the damaged-file tests and the fuzz targets of every
// format, which check that it ends and that what it returns stays within bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/message_area.h"

namespace hnote::testing {

// The longest field values a format can hold; a longer one came from outside a field.
struct FieldLimits {
  std::size_t name = 35;  // sender and recipient
  std::size_t subject = 71;
  std::size_t date = 8;
  std::size_t time = 5;
};

struct WalkResult {
  int messages = 0;
  std::size_t line_chars = 0;
  std::size_t chars = 0;
  // False when a reading loop ran longer than the largest file allows, or a line
  // or field came back longer than asked for.
  bool bounded = true;
};

inline WalkResult WalkArea(MessageArea& area, uint16_t width, std::size_t largest_file,
                           const FieldLimits& limits = FieldLimits{}) {
  WalkResult r;
  const std::size_t step_limit = largest_file + 2;
  area.SeekFrom(1);
  while (area.SeekSucceeded()) {
    ++r.messages;
    area.LoadHeader();
    const std::size_t field_chars = area.FetchSender().size() + area.FetchRecipient().size() +
                                    area.FetchTopic().size() + area.FetchDateText().size() +
                                    area.FetchTimeText().size();
    if (area.FetchSender().size() > limits.name || area.FetchRecipient().size() > limits.name ||
        area.FetchTopic().size() > limits.subject || area.FetchDateText().size() > limits.date ||
        area.FetchTimeText().size() > limits.time) {
      r.bounded = false;
    }
    r.chars += field_chars;
    FidoAddress address;
    area.FetchOrigAddress(address);
    area.FetchDestAddress(address);
    const bool flags[] = {area.HasLocal(),        area.HasCrash(),      area.HasKillSent(),
                          area.HasSent(),         area.HasFileAttach(), area.HasReceiptRequest(),
                          area.HasAuditRequest(), area.HasIsReceipt(),  area.HasFileRequest(),
                          area.HasReceived(),     area.HasPrivate(),    area.HasDeleted()};
    for (bool f : flags) r.chars += f ? 1 : 0;
    // Reckoned in 64 bits: references read from a damaged file may be anything.
    r.chars += static_cast<std::size_t>(int64_t{area.FetchCharge()} + area.FetchParentRef() +
                                        area.FetchFirstChildRef()) &
               1;

    std::size_t steps = 0;
    area.RewindText();
    while (!area.TextEnded() && steps++ <= step_limit) {
      const std::string line = area.NextTextLine(width);
      if (line.size() > width) r.bounded = false;
      r.line_chars += line.size();
    }
    area.RewindText();
    while (!area.TextEnded() && steps++ <= 2 * step_limit) area.NextPlainLine(width);
    area.RewindText();
    while (!area.TextEnded() && steps++ <= 3 * step_limit) {
      if (area.NextTextChar() != '\0') ++r.chars;
    }
    if (steps > 3 * step_limit) r.bounded = false;
    area.SeekForward();
  }
  return r;
}

}  // namespace hnote::testing
