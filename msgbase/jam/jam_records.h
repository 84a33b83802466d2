// The records of the four JAM files, field by field: the base header at the start of
// .jhr, the message headers and their subfields behind it, the .jdx index records and
// the .jlr last-read records. All numbers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/le_coding.h"

namespace hnote {

inline constexpr uint32_t kJamNoCrc = 0xFFFFFFFF;  // no MSGID/REPLY, no password
inline constexpr std::array<uint8_t, 4> kJamSignature = {'J', 'A', 'M', 0};

// The first 1024 bytes of .jhr.
struct JamBaseHeader {
  static constexpr std::size_t kSize = 1024;
  static constexpr std::size_t kReservedSize = 1000;
  std::array<uint8_t, 4> Signature{};
  uint32_t CreatedTime = 0;
  uint32_t ModCounter = 0;
  uint32_t ActiveCount = 0;
  uint32_t PasswordCrc = 0;
  uint32_t BaseNumber = 0;
  std::array<uint8_t, kReservedSize> Reserved{};  // written back as read
};
static_assert(JamBaseHeader::kSize == 4 + 5 * 4 + JamBaseHeader::kReservedSize);

// The fixed part of a message header; SubfieldLength bytes of subfields follow it.
struct JamMessageHeader {
  static constexpr std::size_t kSize = 76;
  std::array<uint8_t, 4> Signature{};
  uint16_t Revision = 0;
  uint16_t ReservedWord = 0;
  uint32_t SubfieldLength = 0;
  uint32_t TimesRead = 0;
  uint32_t MsgIdCrc = 0;
  uint32_t ReplyIdCrc = 0;
  uint32_t ParentRef = 0;
  uint32_t FirstChildRef = 0;
  uint32_t NextSiblingRef = 0;
  uint32_t WrittenTime = 0;  // unix seconds, unsigned: good until 2106
  uint32_t ReceivedTime = 0;
  uint32_t ProcessedTime = 0;
  uint32_t Number = 0;
  uint32_t Attributes = 0;
  uint32_t Attributes2 = 0;
  uint32_t TextOffset = 0;
  uint32_t TextLength = 0;
  uint32_t PasswordCrc = 0;
  uint32_t Cost = 0;
};
static_assert(JamMessageHeader::kSize == 4 + 2 + 2 + 17 * 4);

// The head of one subfield; DataLength bytes of data follow it.
struct JamSubfieldHead {
  static constexpr std::size_t kSize = 8;
  uint16_t Id = 0;
  uint16_t IdHigh = 0;
  uint32_t DataLength = 0;
};
static_assert(JamSubfieldHead::kSize == 2 + 2 + 4);

struct JamIndexRecord {
  static constexpr std::size_t kSize = 8;
  uint32_t NameCrc = kJamNoCrc;
  int32_t HeaderOffset = -1;
  // Deleted messages have both fields 0xFFFFFFFF; an empty recipient's checksum is
  // 0xFFFFFFFF too, and such a message is passed over as well.
  bool Empty() const { return HeaderOffset < 0 || NameCrc == kJamNoCrc; }
};
static_assert(JamIndexRecord::kSize == 4 + 4);

struct JamLastReadRecord {
  static constexpr std::size_t kSize = 16;
  uint32_t NameCrc = 0;
  uint32_t UserId = 0;
  uint32_t LastRead = 0;
  uint32_t HighRead = 0;
};
static_assert(JamLastReadRecord::kSize == 4 * 4);

// The subfield area that this system reads and writes behind a header.
inline constexpr std::size_t kJamSubfieldArea = 4000;
// Header and subfield area: what one read of a header takes in.
inline constexpr std::size_t kJamHeaderBlock = JamMessageHeader::kSize + kJamSubfieldArea;

// Subfield kinds.
inline constexpr uint16_t kJamOrigAddress = 0;
inline constexpr uint16_t kJamDestAddress = 1;
inline constexpr uint16_t kJamSenderName = 2;
inline constexpr uint16_t kJamRecipientName = 3;
inline constexpr uint16_t kJamMsgId = 4;
inline constexpr uint16_t kJamReplyId = 5;
inline constexpr uint16_t kJamSubject = 6;
inline constexpr uint16_t kJamPid = 7;
inline constexpr uint16_t kJamTrace = 8;
inline constexpr uint16_t kJamEnclosedFile = 9;
inline constexpr uint16_t kJamEnclosedFileWildcard = 11;
inline constexpr uint16_t kJamUnknownKludge = 2000;
inline constexpr uint16_t kJamSeenBy = 2001;
inline constexpr uint16_t kJamPath = 2002;
inline constexpr uint16_t kJamFlags = 2003;
inline constexpr uint16_t kJamTimeZone = 2004;  // TZUTC

// Attribute bits.
inline constexpr uint32_t kJamLocal = 0x00000001;
inline constexpr uint32_t kJamPrivate = 0x00000004;
inline constexpr uint32_t kJamReceived = 0x00000008;
inline constexpr uint32_t kJamSent = 0x00000010;
inline constexpr uint32_t kJamKillSent = 0x00000020;
inline constexpr uint32_t kJamCrash = 0x00000100;
inline constexpr uint32_t kJamFileRequest = 0x00001000;
inline constexpr uint32_t kJamFileAttach = 0x00002000;
inline constexpr uint32_t kJamReceiptRequest = 0x00010000;
inline constexpr uint32_t kJamAuditRequest = 0x00020000;
inline constexpr uint32_t kJamKindLocal = 0x00800000;
inline constexpr uint32_t kJamKindEcho = 0x01000000;
inline constexpr uint32_t kJamKindNet = 0x02000000;
inline constexpr uint32_t kJamDeleted = 0x80000000;

// Decoders give false, and leave the record as it was, when the bytes are fewer than
// the record's size.
bool DecodeJamBaseHeader(std::span<const uint8_t> bytes, JamBaseHeader& h);
void EncodeJamBaseHeader(const JamBaseHeader& h, std::span<uint8_t, JamBaseHeader::kSize> out);
bool DecodeJamMessageHeader(std::span<const uint8_t> bytes, JamMessageHeader& h);
void EncodeJamMessageHeader(const JamMessageHeader& h,
                            std::span<uint8_t, JamMessageHeader::kSize> out);
bool DecodeJamIndexRecord(std::span<const uint8_t> bytes, JamIndexRecord& r);
void EncodeJamIndexRecord(const JamIndexRecord& r, std::span<uint8_t, JamIndexRecord::kSize> out);
bool DecodeJamLastReadRecord(std::span<const uint8_t> bytes, JamLastReadRecord& r);
void EncodeJamLastReadRecord(const JamLastReadRecord& r,
                             std::span<uint8_t, JamLastReadRecord::kSize> out);

// Appends one subfield (head and data) at `used` bytes into the area, unless it would
// bring the used length to the area's size or beyond; true when it was added.
bool AddJamSubfield(std::span<uint8_t> area, uint32_t& used, uint16_t id, std::string_view data);

// How a walk over the subfields ended.
enum class JamSubfieldWalk {
  kWhole,     // every subfield lay inside the declared length
  kOverrun,   // a subfield stepped past the declared length: the walk stopped there
  kCutShort,  // the declared length runs past the bytes at hand
};

// Visits the subfields in `area` (the bytes behind a header that were read) up to
// `declared` bytes: visit(id, data). A subfield whose data would step past the declared
// length ends the walk, so no length can make it step backwards, by nothing, or
// outside the bytes; data beyond the bytes at hand is cut to them.
template <typename Visit>
JamSubfieldWalk WalkJamSubfields(std::span<const uint8_t> area, uint32_t declared, Visit visit);

template <typename Visit>
JamSubfieldWalk WalkJamSubfields(std::span<const uint8_t> area, uint32_t declared, Visit visit) {
  const uint64_t end = declared;
  uint64_t offset = 0;
  while (offset < end) {
    if (offset + JamSubfieldHead::kSize > end) return JamSubfieldWalk::kOverrun;
    if (offset + JamSubfieldHead::kSize > area.size()) return JamSubfieldWalk::kCutShort;
    const uint8_t* head = area.data() + offset;
    const uint16_t id = LoadLe16(head);
    const uint64_t length = LoadLe32(head + 4);
    const uint64_t data_start = offset + JamSubfieldHead::kSize;
    if (data_start + length > end) return JamSubfieldWalk::kOverrun;
    const uint64_t available = area.size() - data_start;
    const uint64_t taken = length < available ? length : available;
    visit(id, std::string_view(reinterpret_cast<const char*>(area.data() + data_start),
                               static_cast<std::size_t>(taken)));
    if (taken < length) return JamSubfieldWalk::kCutShort;
    offset = data_start + length;
  }
  return JamSubfieldWalk::kWhole;
}

}  // namespace hnote
