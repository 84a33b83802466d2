/*
 * Builds the control lines that carry zones and points, and reads them back into a pair of
 * addresses. A reader passes a line through StripControlLead first and hands the rest to both
 * Apply functions; each checks the keyword itself and ignores lines that are not its own.
 */
#include "msgbase/msgdir/control_lines.h"

#include "support/text.h"

namespace hnote {

namespace {

constexpr char kControl = '\x01';

// A longer word that begins with the same four letters matches too, so "TOPTIC 5" is read as TOPT;
// a shorter text is compared as it is.
std::string Keyword(std::string_view text) { return UpperText(text.substr(0, 4)); }

// A word of the line, trimmed, read as a number; its low 16 bits when valid.
bool WordNumber(std::string_view text, int16_t n, bool cut_at_colon, uint16_t* value) {
  std::string word = TrimBoth(NthWord(text, n), ' ');
  // For "2:250/102" this leaves "2", the zone; a word without a colon stays whole.
  if (cut_at_colon) word = word.substr(0, word.find(':'));
  int32_t number = 0;
  const bool valid = ReadAddressNumber(word, number);
  *value = static_cast<uint16_t>(number);
  return valid;
}

}  // namespace

std::string IntlLine(const FidoAddress& dest, const FidoAddress& orig) {
  return std::string(1, kControl) + "INTL " + FormatNodeAddress(dest) + " " +
         FormatNodeAddress(orig);
}

std::string ToptLine(uint16_t point) {
  return std::string(1, kControl) + "TOPT " + NumberToText(point);
}

std::string FmptLine(uint16_t point) {
  return std::string(1, kControl) + "FMPT " + NumberToText(point);
}

bool StripControlLead(std::string_view line, std::string_view* rest) {
  if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
  if (line.empty() || line.front() != kControl) return false;
  line.remove_prefix(1);
  *rest = line;
  return true;
}

void ApplyIntlLine(std::string_view text, FidoAddress& dest, FidoAddress& orig) {
  if (Keyword(text) != "INTL") return;
  uint16_t zone = 0;
  // Word 1 is the keyword. A bad zone replaces the old one with 0, whereas ApplyPointLine keeps
  // the old point.
  dest.Zone = WordNumber(text, 2, true, &zone) ? zone : 0;
  orig.Zone = WordNumber(text, 3, true, &zone) ? zone : 0;
}

void ApplyPointLine(std::string_view text, FidoAddress& dest, FidoAddress& orig) {
  const std::string keyword = Keyword(text);
  uint16_t point = 0;
  if (keyword == "TOPT" && WordNumber(text, 2, false, &point)) dest.Point = point;
  if (keyword == "FMPT" && WordNumber(text, 2, false, &point)) orig.Point = point;
}

}  // namespace hnote
