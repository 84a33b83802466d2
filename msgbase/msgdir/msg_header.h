// The fixed 190-byte header at the start of every *.MSG file: where each field
// lies, the attribute bits, and the DateStamp text in the layouts other programs
// write. The base reads and writes these fields in place, byte by byte, through
// its BlockFile; nothing here touches a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hnote {

struct MsgHeader {
  static constexpr int32_t kFromName = 0;         // 36 bytes: 35 characters and a NUL
  static constexpr int32_t kToName = 36;          // 36 bytes
  static constexpr int32_t kSubject = 72;         // 72 bytes: 71 characters and a NUL
  static constexpr int32_t kDateStamp = 144;      // 20 bytes: 19 characters and a NUL
  static constexpr int32_t kDateStampTime = 155;  // where the time part starts
  static constexpr int32_t kUnused = 164;         // 2 bytes nobody reads
  static constexpr int32_t kDestNode = 166;
  static constexpr int32_t kOrigNode = 168;
  static constexpr int32_t kCost = 170;
  static constexpr int32_t kOrigNet = 172;
  static constexpr int32_t kDestNet = 174;
  // DOS date word, then DOS time word: the order every other program on Linux keeps.
  static constexpr int32_t kWrittenTime = 176;
  static constexpr int32_t kProcessedTime = 180;
  static constexpr int32_t kParentRef = 184;
  static constexpr int32_t kAttributes = 186;
  static constexpr int32_t kFirstChildRef = 188;
  static constexpr int32_t kSize = 190;  // the text starts here

  static constexpr int32_t kFromNameMax = 35;
  static constexpr int32_t kToNameMax = 35;
  static constexpr int32_t kSubjectMax = 71;
  static constexpr int32_t kDateStampWidth = 20;
  static constexpr int32_t kTimeStampWidth = 8;  // HH:MM:SS
};
static_assert(MsgHeader::kToName == MsgHeader::kFromName + MsgHeader::kFromNameMax + 1);
static_assert(MsgHeader::kSubject == MsgHeader::kToName + MsgHeader::kToNameMax + 1);
static_assert(MsgHeader::kDateStamp == MsgHeader::kSubject + MsgHeader::kSubjectMax + 1);
static_assert(MsgHeader::kUnused == MsgHeader::kDateStamp + MsgHeader::kDateStampWidth);
static_assert(MsgHeader::kDateStampTime + MsgHeader::kTimeStampWidth + 1 == MsgHeader::kUnused);
// The numbers follow one another to the end of the header: six words, two stamps of
// two words each, three words.
static_assert(MsgHeader::kDestNode == MsgHeader::kUnused + 2);
static_assert(MsgHeader::kOrigNode == MsgHeader::kDestNode + 2);
static_assert(MsgHeader::kCost == MsgHeader::kOrigNode + 2);
static_assert(MsgHeader::kOrigNet == MsgHeader::kCost + 2);
static_assert(MsgHeader::kDestNet == MsgHeader::kOrigNet + 2);
static_assert(MsgHeader::kWrittenTime == MsgHeader::kDestNet + 2);
static_assert(MsgHeader::kProcessedTime == MsgHeader::kWrittenTime + 4);
static_assert(MsgHeader::kParentRef == MsgHeader::kProcessedTime + 4);
static_assert(MsgHeader::kAttributes == MsgHeader::kParentRef + 2);
static_assert(MsgHeader::kFirstChildRef == MsgHeader::kAttributes + 2);
static_assert(MsgHeader::kFirstChildRef + 2 == MsgHeader::kSize);

// Attribute bits; the low eight live in byte 186, the high eight in byte 187.
inline constexpr uint16_t kMsgPrivate = 0x0001;
inline constexpr uint16_t kMsgCrash = 0x0002;
inline constexpr uint16_t kMsgReceived = 0x0004;
inline constexpr uint16_t kMsgSent = 0x0008;
inline constexpr uint16_t kMsgFileAttach = 0x0010;
inline constexpr uint16_t kMsgKillSent = 0x0080;
inline constexpr uint16_t kMsgLocal = 0x0100;
inline constexpr uint16_t kMsgFileRequest = 0x0800;
inline constexpr uint16_t kMsgReceiptRequest = 0x1000;
inline constexpr uint16_t kMsgIsReceipt = 0x2000;
inline constexpr uint16_t kMsgAuditRequest = 0x4000;

// 1 to 12 for "Jan" to "Dec" in any case, 0 for anything else.
uint16_t MonthFromAbbrev(std::string_view text);

// The 11 characters that open a DateStamp ("07 Mar 95" and two spaces) from a
// date text "MM-DD-YY". A shorter date text leaves blanks where its characters are
// missing, so the field keeps its shape.
std::string DateStampDatePart(std::string_view date_text);

// Reads a DateStamp field (its text up to the first NUL) in any of the four
// layouts into "MM-DD-YY" and "HH:MM"; false, with both left alone, when it
// matches none.
bool ParseDateStamp(std::string_view field, std::string* date_text, std::string* time_text);

// The header's date and time from the texts the writer was given, each summed in
// 16 bits as DOS packs them; years up to 79 are 20xx. The result is a DOS packed
// date-time (date word high); the header stores its date word first.
uint32_t PackWrittenTime(std::string_view date_text, std::string_view time_text);

}  // namespace hnote
