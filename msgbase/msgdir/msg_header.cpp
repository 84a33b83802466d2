/*
 * Turns the date texts of a message header into fixed forms and back. ParseDateStamp tells the
 * layouts apart by the separators at fixed positions and yields texts in the shape that
 * PackWrittenTime takes apart; DateStampDatePart goes the other way. No state is kept between
 * calls.
 */
#include "msgbase/msgdir/msg_header.h"

#include "support/fido_address.h"
#include "support/text.h"

namespace hnote {

namespace {

// Characters from..to (1-based, inclusive); blanks where the text is too short.
std::string Chars(std::string_view text, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i <= to; ++i) out += i <= text.size() ? text[i - 1] : ' ';
  return out;
}

std::string TwoDigitMonth(uint16_t month) { return PadLeft(NumberToText(month), '0', 2); }

void BlanksToZeros(std::string& text) {
  for (char& c : text) {
    if (c == ' ') c = '0';
  }
}

}  // namespace

uint16_t MonthFromAbbrev(std::string_view text) {
  for (uint16_t month = 1; month <= 12; ++month) {
    if (SameTextIgnoringCase(text, MonthAbbrev(month))) return month;
  }
  return 0;
}

std::string DateStampDatePart(std::string_view date_text) {
  int32_t month = 0;
  ReadAddressNumber(date_text.substr(0, 2), month);
  return Chars(date_text, 4, 5) + " " + MonthAbbrev(static_cast<uint16_t>(month)) + " " +
         Chars(date_text, 7, 8) + "  ";
}

bool ParseDateStamp(std::string_view field, std::string* date_text, std::string* time_text) {
  const std::string_view text = field.substr(0, field.find('\0'));
  // Padding to 20 characters keeps at() in range for short fields. An all-blank field matches the
  // first layout and comes out as "00-00-00".
  const std::string s = Chars(text, 1, MsgHeader::kDateStampWidth);
  auto at = [&s](std::size_t i) { return s[i - 1]; };
  std::string date;
  std::string time;
  if (at(3) == ' ') {
    date = TwoDigitMonth(MonthFromAbbrev(Chars(s, 4, 6))) + "-" + Chars(s, 1, 2) + "-" +
           Chars(s, 8, 9);
    // Two blanks before the time, or one.
    time = at(11) == ' ' ? Chars(s, 12, 16) : Chars(s, 11, 15);
  } else if (at(4) == ' ') {
    // A weekday first: "Mon  5 Feb 96 10:20".
    date = TwoDigitMonth(MonthFromAbbrev(Chars(s, 8, 10))) + "-" + Chars(s, 5, 6) + "-" +
           Chars(s, 12, 13);
    time = Chars(s, 15, 19);
  } else if (at(3) == '-') {
    // "25-12-1995 10:30": day and month change places, the year loses its century.
    date = Chars(s, 4, 6) + Chars(s, 1, 3) + Chars(s, 9, 10);
    time = Chars(s, 12, 16);
  } else {
    return false;
  }
  // "Mon  5 Feb 96 10:20" has given "02- 5-96" so far; this makes it "02-05-96".
  BlanksToZeros(date);
  BlanksToZeros(time);
  *date_text = date;
  *time_text = time;
  return true;
}

// For "02-05-96" and "10:20" the date word is 16 * 512 + 2 * 32 + 5 = 8261 and the time word 10 *
// 2048 + 20 * 32 = 21120; the seconds stay 0.
uint32_t PackWrittenTime(std::string_view date_text, std::string_view time_text) {
  // substr throws when it starts past the end, so a text that is too short yields an empty part
  // instead.
  const auto part = [](std::string_view text, std::size_t from) {
    return from < text.size() ? text.substr(from, 2) : std::string_view();
  };
  int64_t year = TextToNumber(part(date_text, 6));
  // 79 becomes 2079 and 80 becomes 1980, so two digits cover the years 1980 to 2079.
  year += year <= 79 ? 2000 : 1900;
  const int64_t month = TextToNumber(part(date_text, 0));
  const int64_t day = TextToNumber(part(date_text, 3));
  const int64_t hour = TextToNumber(part(time_text, 0));
  const int64_t minute = TextToNumber(part(time_text, 3));
  // No range checks: the sums wrap in 16 bits.
  const auto date_word = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  const auto time_word = static_cast<uint16_t>(hour * 2048 + minute * 32);
  return (uint32_t{date_word} << 16) | time_word;
}

}  // namespace hnote
