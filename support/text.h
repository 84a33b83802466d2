// Text, number and date-text utilities shared by the notifier and every format.
// Texts are code page 437 byte strings; only A-Z and a-z take part in case changes,
// but for the capitalising of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_clock.h"

namespace hnote {

uint32_t CurrentPackedTime();
std::string PackedDateText(uint32_t packed);  // "MM-DD-YY"
std::string PackedTimeText(uint32_t packed);  // "HH:MM:SS"
// Tokens YYYY, YY, MM, DD, HH, II, SS, NNN, found in any case; first occurrence only.
std::string FormatDateTime(const DateTime& dt, std::string_view pattern);
std::string MonthAbbrev(uint16_t month);  // "Jan".."Dec", else "???"

std::string NumberToText(int32_t value);
int32_t TextToNumber(std::string_view text);  // 0 when not a number

char LowerChar(char c);
char UpperChar(char c);
std::string UpperText(std::string_view text);
std::string LowerText(std::string_view text);
// "jürgen MÜLLER" gives "Jürgen Müller": every letter counts, of code page 437 or, in a
// text that is UTF-8 (a log written on Linux), of Unicode; a letter keeps its case where
// its other case has no character of the same length in the text's character set.
std::string CapitaliseName(std::string_view text);

// One character of a UTF-8 text: its value and length, or a length of 0 where the bytes
// at `at` are no whole, shortest-form character.
struct Utf8Character {
  char32_t value = 0;
  std::size_t length = 0;
};
Utf8Character DecodeUtf8(std::string_view text, std::size_t at);
void AppendUtf8(std::string& out, char32_t c);
// Whether the text is whole, shortest-form UTF-8 characters throughout.
bool IsUtf8(std::string_view text);
// "U+00E9": the code point of the UTF-8 character the text starts with.
std::string CodePointName(std::string_view utf8);
// Compares two texts without regard to ASCII letter case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
// The lines of a text file: ended by LF or CR LF, without their ends; a last line
// without an end counts.
std::vector<std::string> SplitLines(std::string_view text);
// How many single-letter changes (ASCII letter case aside) make one word the other: how
// near a mistyped name is to a known one.
std::size_t EditDistance(std::string_view a, std::string_view b);

std::string TrimLeading(std::string_view text, char c);
std::string TrimTrailing(std::string_view text, char c);
std::string TrimBoth(std::string_view text, char c);
std::string PadLeft(std::string_view text, char fill, int16_t width);
std::string PadRight(std::string_view text, char fill, int16_t width);

std::string NthWord(std::string_view text, int16_t n);
uint16_t LastCharPos(char c, std::string_view text);  // 1-based, 0 when absent

// Appends the separator that suits the text (see SeparatorFor) unless it already
// ends in one; an empty text stays empty, a 255-character text is left alone.
void AddBackslash(std::string& text);
std::string WithBackslash(std::string_view text);

// NUL-terminated or NUL-padded character fields of the on-disk records.
std::string FixedToText(std::span<const uint8_t> field);
void TextToFixed(std::string_view text, std::span<uint8_t> field);

}  // namespace hnote
