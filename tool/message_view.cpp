/*
 * Turns a loaded message into listing rows, a header block or JSON. ReadMessageText pairs the raw
 * bytes with their character set; StoredLines splits them, WrappedLines folds each line, and
 * MessageJson runs both and converts to UTF-8 last, so splitting and folding work on stored bytes.
 * For a listing, LayoutFor picks widths that ListHeading and ListLine must share, or the columns
 * do not line up. Nothing is kept between calls, but reading a text rewinds the area's text and
 * runs through it, so the message must be the current one.
 */
#include "tool/message_view.h"

#include <utility>

#include "support/text.h"
#include "tool/area_access.h"
#include "tool/message_text.h"

namespace hnote::tool {

namespace {

// Stops showing a damaged text whose lines never run out.
constexpr std::size_t kMaxDisplayLines = 1 << 20;

// Equals the default of ListLayout::name_width, which LayoutFor leaves in place on wide terminals;
// change both together.
constexpr std::size_t kNameColumn = 20;
// A name column never narrower than this, however narrow the terminal.
constexpr std::size_t kNarrowestName = 6;
// Number, date, time and flags with the blanks between and after them.
constexpr std::size_t kFixedColumns = 6 + 2 + 8 + 2 + 5 + 2 + 6 + 2;

// Unlike PadLeft and PadRight these never cut: a listing keeps every character.
std::string AlignRight(std::string text, std::size_t width) {
  // The test also guards the unsigned subtraction, which would wrap to a huge count for a longer
  // text.
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string AlignLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Letters stand in the order of kAttributes, whose index is also the index into the attribute set.
// Unset attributes leave no gap, so a letter has no fixed column.
std::string FlagLetters(const AttributeSet& attributes) {
  std::string letters;
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (attributes[i]) letters += kAttributes[i].letter;
  }
  return letters;
}

std::string AttributeWords(const AttributeSet& attributes) {
  std::string words;
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (!attributes[i]) continue;
    if (!words.empty()) words += ' ';
    words += AttributeWord(kAttributes[i]);
  }
  return words.empty() ? "none" : words;
}

// The second number appears only when it differs: number 12 shown as 7 gives "12 [7]", which just
// fills the six columns. Longer pairs widen the row instead of losing digits.
std::string NumberColumn(const HeaderView& view) {
  std::string text = NumberToText(view.number);
  if (view.display_number != view.number) text += " [" + NumberToText(view.display_number) + "]";
  return AlignRight(std::move(text), 6);
}

// A link of 0 means there is no such message.
std::string Reference(int32_t number) { return number == 0 ? "none" : NumberToText(number); }

bool Digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Needs at least two characters, both digits; IsoDateTime checks this with Digits before calling.
int TwoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// "14:05:33" is shown "14:05" in a listing, as the other formats keep it.
std::string ListedTime(const std::string& time) {
  const bool with_seconds = time.size() == 8 && time[2] == ':' && time[5] == ':';
  return with_seconds ? time.substr(0, 5) : time;
}

// "1995-03-07T14:05" of "03-07-95" and "14:05"; null when the date is no such text.
// Two-digit years from 80 are of the 1900s, as DOS dates begin in 1980.
nlohmann::json IsoDateTime(const std::string& date, const std::string& time) {
  // The length is tested first, so the indexing and substr calls after it stay within the text.
  const bool date_shaped = date.size() == 8 && date[2] == '-' && date[5] == '-' &&
                           Digits(date.substr(0, 2)) && Digits(date.substr(3, 2)) &&
                           Digits(date.substr(6, 2));
  if (!date_shaped) return nullptr;
  const int month = TwoDigits(date), day = TwoDigits(date.substr(3)),
            year = TwoDigits(date.substr(6));
  if (month < 1 || month > 12 || day < 1 || day > 31) return nullptr;
  // The stored order is month, day, year: "03-07-95" gives 1995-03-07, and a year of 26 gives
  // 2026.
  std::string iso = std::to_string(year < 80 ? 2000 + year : 1900 + year) + "-" +
                    date.substr(0, 2) + "-" + date.substr(3, 2);
  // Takes "14:05" or "14:05:33" and keeps the seconds. A time of another shape is left out and the
  // date stands alone, so a bad time does not lose a good date.
  const bool time_shaped =
      (time.size() == 5 || (time.size() == 8 && time[5] == ':' && Digits(time.substr(6, 2)))) &&
      time[2] == ':' && Digits(time.substr(0, 2)) && Digits(time.substr(3, 2));
  if (time_shaped) iso += "T" + time;
  return iso;
}

// "2026-12-25T10:00:06" of a stored arrival; null when none is stored or it is no
// moment of the calendar (a damaged stamp).
nlohmann::json IsoArrival(const std::optional<DateTime>& arrived) {
  if (!arrived) return nullptr;
  const DateTime& t = *arrived;
  if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 ||
      t.Second > 59) {
    return nullptr;
  }
  // The range checks above leave at most two digits here, so padding 6 to "06" is all this does.
  const auto two = [](uint16_t n) { return PadLeft(NumberToText(n), '0', 2); };
  return NumberToText(t.Year) + "-" + two(t.Month) + "-" + two(t.Day) + "T" + two(t.Hour) + ":" +
         two(t.Minute) + ":" + two(t.Second);
}

}  // namespace

std::optional<MessageText> ReadMessageText(MessageArea& area, const Charset& area_charset) {
  std::optional<std::string> raw = ReadRawText(area);
  if (!raw) return std::nullopt;
  // The set is worked out before the raw text is moved into the result; the other order would look
  // at a moved-from string.
  Charset charset = TextCharset(*raw, area_charset);
  return MessageText{std::move(*raw), std::move(charset)};
}

// Pure ASCII names and subject skip reading the text, which keeps long listings quick. Otherwise
// the whole text is read, and one that does not end falls back to the area's set.
Charset ListedCharset(MessageArea& area, const HeaderView& view, const Charset& area_charset) {
  if (IsAscii(view.from) && IsAscii(view.to) && IsAscii(view.subject)) {
    return area_charset;
  }
  const std::optional<MessageText> text = ReadMessageText(area, area_charset);
  return text ? text->charset : area_charset;
}

std::vector<std::string> StoredLines(const MessageText& text, bool control_lines) {
  std::vector<std::string> lines;
  std::string line;
  // Decided once for the whole text. The cheap search runs first, so the set is consulted only
  // when the byte occurs at all.
  const bool soft_returns =
      text.raw.find('\x8D') != std::string::npos && SoftReturnIn(text.charset);
  // Clearing is needed in both cases: it discards a control line that was not asked for, and gives
  // a moved-from string a known empty state.
  const auto finish = [&] {
    if (control_lines || line.empty() || line[0] != '\x01') lines.push_back(std::move(line));
    line.clear();
  };
  for (const char c : text.raw) {
    if (c == '\r') {
      // Empty lines between returns are kept: "a\r\rb" gives "a", "" and "b".
      finish();
    } else if (c != '\0' && c != '\n' && !(c == '\x8D' && soft_returns)) {
      line += c;
    }
  }
  // Only a last line without its return is left here; a text that ends in a return gains no extra
  // empty line.
  if (!line.empty()) finish();
  return lines;
}

std::vector<std::string> WrappedLines(std::string_view line, std::size_t width,
                                      const Charset& charset) {
  const bool multibyte = charset.level == 4;
  // Gives the index of the next character. In a multibyte set it also steps over bytes of the form
  // 10xxxxxx, so a cut never falls before one of them and each character counts once towards the
  // width.
  const auto next = [&](std::size_t at) {
    ++at;
    while (multibyte && at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) {
      ++at;
    }
    return at;
  };
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    // With width 8, "hello world foo" gives "hello ", "world " and "foo". Width should be at least
    // 1: at 0 no character is taken, and only the cap on lines ends the loop.
    std::size_t at = start, count = 0, after_blank = std::string_view::npos;
    while (at < line.size() && count < width) {
      if (line[at] == ' ') after_blank = at + 1;
      at = next(at);
      ++count;
    }
    // The rest fits and goes out whole. An empty line also ends here, so it still yields one empty
    // display line.
    if (at >= line.size()) {
      lines.emplace_back(line.substr(start));
      break;
    }
    // Either cut lies at or before at, which is inside the line here, so reading line[start] below
    // is in range.
    const std::size_t cut = after_blank != std::string_view::npos ? after_blank : at;
    lines.emplace_back(line.substr(start, cut - start));
    start = cut;
    if (line[start] == ' ') ++start;  // the blank that would open the next line
    // Dropping the blank may reach the end: "abcd " at width 4 gives just "abcd", not a second,
    // empty line.
    if (start >= line.size() || lines.size() >= kMaxDisplayLines) break;
  }
  return lines;
}

ListLayout LayoutFor(std::size_t terminal_columns) {
  ListLayout layout;
  // No known width: the default layout stands, and its line_width of 0 means nothing is cut.
  if (terminal_columns == 0) return layout;
  layout.line_width = terminal_columns;
  // The names keep their width while the subject has as much room as both of them.
  const std::size_t room =
      terminal_columns > kFixedColumns + 4 ? terminal_columns - kFixedColumns - 4 : 0;
  // 80 columns leave a room of 43, so each name gets 10; 50 columns leave 13, and the minimum of 6
  // applies. From 117 columns on the room is at least 80 and names keep their 20.
  if (room < 4 * kNameColumn) layout.name_width = std::max(kNarrowestName, room / 4);
  return layout;
}

std::string ListHeading(const ListLayout& layout) {
  std::string heading = AlignRight("Num", 6) + "  Date      Time   Flags   " +
                        AlignLeft("From", layout.name_width) + "  " +
                        AlignLeft("To", layout.name_width) + "  Subject";
  // Resizing only when too long matters, since resize would fill a shorter heading with NUL
  // characters.
  if (layout.line_width != 0 && heading.size() > layout.line_width) {
    heading.resize(layout.line_width);
  }
  return heading;
}

std::string ListLine(const HeaderView& view, const Charset& charset, const ListLayout& layout,
                     const Output& out) {
  const bool cut = layout.line_width != 0;
  std::string line = NumberColumn(view) + "  " + out.Column(view.date, charset, 8, cut) + "  " +
                     out.Column(ListedTime(view.time), charset, 5, cut) + "  " +
                     AlignLeft(FlagLetters(view.attributes), 6) + "  " +
                     out.Column(view.from, charset, layout.name_width, cut) + "  " +
                     out.Column(view.to, charset, layout.name_width, cut) + "  ";
  if (!cut) return line + out.Shown(view.subject, charset);
  // Measured rather than added up from the layout, because a long number or more than six flags
  // widens the row. In an 80-column row with names of 10, 57 are used and 23 remain; a row already
  // full still gives the subject one column.
  const std::size_t used = out.Width(line);
  const std::size_t room = layout.line_width > used ? layout.line_width - used : 1;
  std::string subject = out.Column(view.subject, charset, room, true);
  // Trailing blanks of the padding are no part of the line.
  while (!subject.empty() && subject.back() == ' ') subject.pop_back();
  return line + subject;
}

void WriteHeaderBlock(const HeaderView& view, const Charset& charset, Output& out) {
  std::string number = NumberToText(view.number);
  if (view.display_number != view.number) {
    number += " (shown as " + NumberToText(view.display_number) + ")";
  }
  // The board is named only when it is not 0.
  if (view.sub_area != 0) number += ", board " + NumberToText(view.sub_area);
  out.Line("Message:     " + number);
  out.Line("From:        " + out.Shown(view.from, charset) + "  (" + FormatAddress(view.orig) +
           ")");
  out.Line("To:          " + out.Shown(view.to, charset) + "  (" + FormatAddress(view.dest) + ")");
  out.Line("Subject:     " + out.Shown(view.subject, charset));
  out.Line("Date:        " + out.Shown(view.date, charset) + " " + out.Shown(view.time, charset));
  out.Line("Attributes:  " + AttributeWords(view.attributes));
  out.Line(std::string("Export:      ") + (view.export_mark ? "awaiting export" : "no"));
  out.Line("Cost:        " + NumberToText(view.charge));
  out.Line("Reply to:    " + Reference(view.parent));
  out.Line("First reply: " + Reference(view.first_child));
  out.Line("Next reply:  " + Reference(view.next_sibling));
}

nlohmann::json HeaderJson(const HeaderView& view, const MessageText& text) {
  nlohmann::json attributes = nlohmann::json::object();
  // Lists each attribute with true or false, so a reader can tell an unset one from an unknown
  // one.
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    attributes[kAttributes[i].name] = view.attributes[i];
  }
  const Charset& charset = text.charset;
  // Stored strings are converted because JSON output must be UTF-8. MailKindOf gets no area kind
  // here, so a message with no telling lines, destination node or export mark is reported as
  // "local".
  return {
      {"number", view.number},
      {"display_number", view.display_number},
      {"sub_area", view.sub_area},
      {"from", ToUtf8(view.from, charset)},
      {"to", ToUtf8(view.to, charset)},
      {"subject", ToUtf8(view.subject, charset)},
      {"date", ToUtf8(view.date, charset)},
      {"time", ToUtf8(view.time, charset)},
      {"written", IsoDateTime(view.date, view.time)},
      {"arrived", IsoArrival(view.arrived)},
      {"kind", MailKindName(MailKindOf(text.raw, view))},
      {"charset", charset.name},
      {"orig", FormatAddress(view.orig)},
      {"dest", FormatAddress(view.dest)},
      {"charge", view.charge},
      {"parent", view.parent},
      {"first_child", view.first_child},
      {"next_sibling", view.next_sibling},
      {"attributes", attributes},
      {"export_mark", view.export_mark},
  };
}

nlohmann::json MessageJson(const HeaderView& view, const MessageText& text, uint16_t width,
                           bool control_lines) {
  nlohmann::json message = HeaderJson(view, text);
  nlohmann::json lines = nlohmann::json::array();
  std::string whole;
  const std::vector<std::string> stored = StoredLines(text, control_lines);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Folding comes before conversion, since WrappedLines finds characters by the stored set.
    for (const std::string& piece : WrappedLines(stored[i], width, text.charset)) {
      lines.push_back(ToUtf8(piece, text.charset));
    }
    // Testing the index rather than whether whole is empty keeps the break after a leading empty
    // line. Line breaks stand between lines only, with none added at the end.
    if (i > 0) whole += '\n';
    whole += ToUtf8(stored[i], text.charset);
  }
  message["lines"] = std::move(lines);
  message["text"] = std::move(whole);
  return message;
}

nlohmann::json AreaJson(const std::string& id) {
  return {{"id", id},
          {"format", FormatName(id[0])},
          {"location", std::string(LocationOf(id))}};  // a path, not an area text
}

}  // namespace hnote::tool
