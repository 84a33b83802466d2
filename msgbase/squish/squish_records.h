// The records of a Squish area, field by field: the base header at the start of
// ".sqd", the frame header in front of every frame, the message header of a message
// frame, and the ".sqi" index record; the recipient hash and the attribute bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_text.h"
#include "support/fido_address.h"

namespace hnote {

inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr uint16_t kSquishMessageFrame = 0;
inline constexpr uint16_t kSquishFreeFrame = 1;

// The base header sizes accepted from a file; 256 is what new areas get.
inline constexpr uint16_t kSquishBaseSizeDefault = 256;
inline constexpr uint16_t kSquishBaseSizeMax = 356;
inline constexpr uint16_t kSquishFrameHeaderSizeDefault = 28;

// Attribute bits of SquishMessageHeader::Attributes.
inline constexpr uint32_t kSquishPrivate = 0x00000001;
inline constexpr uint32_t kSquishCrash = 0x00000002;
inline constexpr uint32_t kSquishReceived = 0x00000004;
inline constexpr uint32_t kSquishSent = 0x00000008;
inline constexpr uint32_t kSquishFileAttach = 0x00000010;
inline constexpr uint32_t kSquishKillSent = 0x00000080;
inline constexpr uint32_t kSquishLocal = 0x00000100;
inline constexpr uint32_t kSquishFileRequest = 0x00000800;
inline constexpr uint32_t kSquishReceiptRequest = 0x00001000;
inline constexpr uint32_t kSquishIsReceipt = 0x00002000;
inline constexpr uint32_t kSquishAuditRequest = 0x00004000;
inline constexpr uint32_t kSquishScanned = 0x00010000;  // already exported

struct SquishBaseHeader {
  static constexpr std::size_t kSize = 256;  // the fields; a larger header keeps its tail
  static constexpr std::size_t kBaseNameField = 80;
  static constexpr std::size_t kBaseNameMax = 77;
  // Reserved bytes after the fields, left as they are by the encoder.
  static constexpr std::size_t kReservedSize = 124;
  uint16_t BaseHeaderSize = kSquishBaseSizeDefault;
  uint32_t NumMessages = 0;
  uint32_t HighMessage = 0;
  uint32_t SkipMessages = 0;
  uint32_t HighWater = 0;
  uint32_t NextUid = 1;
  BoundedText<kBaseNameMax> BaseName;  // 80-byte field, NUL-terminated
  uint32_t FirstFrame = 0;
  uint32_t LastFrame = 0;
  uint32_t FirstFreeFrame = 0;
  uint32_t LastFreeFrame = 0;
  uint32_t EndFrame = kSquishBaseSizeDefault;
  uint32_t MaxMessages = 0;
  uint16_t KeepDays = 0;
  uint16_t FrameHeaderSize = kSquishFrameHeaderSizeDefault;
};
static_assert(SquishBaseHeader::kSize == 2 + 2 + 5 * 4 + SquishBaseHeader::kBaseNameField + 6 * 4 +
                                             2 + 2 + SquishBaseHeader::kReservedSize);

struct SquishFrameHeader {
  static constexpr std::size_t kSize = 28;
  uint32_t FrameId = 0;
  uint32_t NextFrame = 0;
  uint32_t PrevFrame = 0;
  uint32_t FrameLength = 0;
  uint32_t MsgLength = 0;
  uint32_t ControlLength = 0;
  uint16_t FrameType = 0;
  uint16_t Reserved = 0;
  bool operator==(const SquishFrameHeader&) const = default;
};
static_assert(SquishFrameHeader::kSize == 6 * 4 + 2 + 2);

struct SquishMessageHeader {
  static constexpr std::size_t kSize = 238;
  static constexpr std::size_t kNameField = 36;
  static constexpr std::size_t kSubjectField = 72;
  // What new messages keep of a name and a subject, as the other writers do (then a
  // NUL); fields read from a file may hold more, and are written back as read.
  static constexpr std::size_t kNameMax = 35;
  static constexpr std::size_t kSubjectMax = 71;
  static constexpr std::size_t kChildRefs = 9;
  static constexpr std::size_t kFtscDateField = 20;
  uint32_t Attributes = 0;
  // The fields as the file holds them, up to their last byte.
  BoundedText<kNameField> FromName;
  BoundedText<kNameField> ToName;
  BoundedText<kSubjectField> Subject;
  FidoAddress OrigAddress;
  FidoAddress DestAddress;
  uint32_t WrittenStamp = 0;  // date word low, time word high
  uint32_t ArrivedStamp = 0;
  uint16_t UtcOffset = 0;
  uint32_t ParentRef = 0;
  std::array<uint32_t, kChildRefs> ChildRefs{};
  uint32_t HeaderUid = 0;
  BoundedText<kFtscDateField> FtscDate;
};
static_assert(SquishMessageHeader::kSize == 4 + 2 * SquishMessageHeader::kNameField +
                                                SquishMessageHeader::kSubjectField + 2 * 8 + 2 * 4 +
                                                2 + 4 + SquishMessageHeader::kChildRefs * 4 + 4 +
                                                SquishMessageHeader::kFtscDateField);

// What a new message keeps of a name and a subject (then a NUL), as the other writers
// do: the setters assign through these, the header's fields keep whatever a file holds.
using SquishNewName = BoundedText<SquishMessageHeader::kNameMax>;
using SquishNewSubject = BoundedText<SquishMessageHeader::kSubjectMax>;

struct SquishIndexRecord {
  static constexpr std::size_t kSize = 12;
  uint32_t FrameOffset = 0;
  uint32_t Uid = 0;
  uint32_t NameHash = 0;
  bool operator==(const SquishIndexRecord&) const = default;
};
static_assert(SquishIndexRecord::kSize == 3 * 4);

// Decoders give false, and leave the record as it was, when the bytes are fewer than
// the record's size. The base header's encoder writes its fields only: the reserved
// bytes between and after them stay as they are, so a header written by another
// program keeps its own.
bool DecodeSquishBaseHeader(std::span<const uint8_t> bytes, SquishBaseHeader& h);
void EncodeSquishBaseHeader(const SquishBaseHeader& h,
                            std::span<uint8_t, SquishBaseHeader::kSize> out);
bool DecodeSquishFrameHeader(std::span<const uint8_t> bytes, SquishFrameHeader& h);
void EncodeSquishFrameHeader(const SquishFrameHeader& h,
                             std::span<uint8_t, SquishFrameHeader::kSize> out);
bool DecodeSquishMessageHeader(std::span<const uint8_t> bytes, SquishMessageHeader& h);
void EncodeSquishMessageHeader(const SquishMessageHeader& h,
                               std::span<uint8_t, SquishMessageHeader::kSize> out);
bool DecodeSquishIndexRecord(std::span<const uint8_t> bytes, SquishIndexRecord& r);
void EncodeSquishIndexRecord(const SquishIndexRecord& r,
                             std::span<uint8_t, SquishIndexRecord::kSize> out);

// Every whole record of the bytes, in order: the index of a large area is read whole, so
// this is the one loop that must be quick.
void DecodeSquishIndexRecords(std::span<const uint8_t> bytes,
                              std::vector<SquishIndexRecord>& records);

// The 31-bit hash of a name that the index keeps; letters count in lower case.
uint32_t SquishHash(std::string_view text);

// A stamp keeps the DOS date word low and the time word high: the packed form swapped.
inline uint32_t SwapStampWords(uint32_t v) { return (v << 16) | (v >> 16); }

}  // namespace hnote
