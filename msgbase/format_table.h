// The message base formats this program knows, read from the one format table
// (msgbase/formats.def): the letter of a MsgAreaId, the format's name, what its
// location names, how to make its area and how to check, pack and repair one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "msgbase/area_check.h"
#include "msgbase/area_maintenance.h"
#include "msgbase/message_area.h"
#include "msgbase/status_names.h"

namespace hnote {

// What a message of the format keeps: the characters of its names and subject, and the
// bytes of its text as appended, returns and control lines counted.
struct FieldLimits {
  int64_t sender;
  int64_t recipient;
  int64_t subject;
  int64_t text;
};

struct AreaFormat {
  char letter;           // upper case
  const char* name;      // "*.MSG"
  const char* location;  // "a directory of numbered message files"
  std::unique_ptr<MessageArea> (*make)();
  AreaCheck check;
  AreaPack pack;                                   // NoPacker when the format has none yet
  AreaRepair repair;                               // NoRepairer when the format has none yet
  std::span<const FormatStatusName> status_names;  // of the statuses of its own
  int64_t last_read_max;                           // the largest last-read number the format stores
  FieldLimits limits;
};

std::span<const AreaFormat> AreaFormats();
// The row of a letter in either case; null when no format has it.
const AreaFormat* FindAreaFormat(char letter);
// What one of the format's own statuses means; null for any other number.
const char* FormatStatusNameOf(const AreaFormat& format, Status status);
// "F *.MSG, J JAM": the letters with their names, for help texts.
std::string FormatLetterList();

}  // namespace hnote
