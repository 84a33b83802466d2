// Which messages a subcommand acts on: a range of numbers and the filters of list,
// find, read, export, delete, mark and purge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/header_view.h"
#include "msgbase/message_area.h"
#include "tool/charset.h"

namespace hnote::tool {

// "7", "7-12", "7-" (7 and on) or "-12" (up to 12).
struct MessageRange {
  int32_t first = 0;
  int32_t last = INT32_MAX;
  bool Contains(int32_t number) const { return number >= first && number <= last; }
};
// Empty text when the range is well formed, else what is wrong (for CLI11's checks).
std::string CheckRange(const std::string& text);
MessageRange ParseRange(const std::string& text);
// The messages a range names: one number as it is (whether the area has it is the
// caller's to tell), else each message of the range that is not deleted, in order
// (those whose header cannot be read too, for the caller to report).
std::vector<int32_t> NumbersInRange(MessageArea& area, const MessageRange& range);

// Days since 1970-01-01 of a calendar date; the written date and time of a header as
// minutes since then, or nullopt when its date text is no date.
int64_t DaysFromCivil(int year, int month, int day);
std::optional<int64_t> WrittenMinutes(const HeaderView& view);
// A --since date: YYYY-MM-DD or MM-DD-YY; empty text when well formed.
std::string CheckSinceDate(const std::string& text);
int64_t SinceMinutes(const std::string& text);

struct MessageFilter {
  MessageRange range;
  // Names as typed, in UTF-8 upper case: compared with each message's names in its
  // own character set, without regard to case.
  std::optional<std::string> to, from;
  std::optional<int64_t> since;  // minutes, as WrittenMinutes
  bool deleted = false;          // deleted messages too
  // charset_of gives the message's character set, asked only when a name is compared.
  bool Matches(const HeaderView& view, bool is_deleted,
               const std::function<Charset()>& charset_of) const;
};

}  // namespace hnote::tool
