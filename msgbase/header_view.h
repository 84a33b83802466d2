// Every Fetch and Has result of a loaded header in one record, for programs that
// show or copy messages. Texts are code page 437.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msgbase/message_area.h"
#include "msgbase/message_attributes.h"
#include "support/fido_address.h"

namespace hnote {

struct HeaderView {
  int32_t number = 0;
  int32_t display_number = 0;
  uint16_t sub_area = 0;
  std::string from, to, subject, date, time;
  FidoAddress orig, dest;
  uint16_t charge = 0;
  int32_t parent = 0, first_child = 0, next_sibling = 0;
  AttributeSet attributes{};
  bool export_mark = false;
  std::optional<DateTime> arrived;  // none where the format or the header keeps none
};

HeaderView ViewLoadedHeader(MessageArea& area);

}  // namespace hnote
