// The records of a Hudson base, field by field: the counters, the two index files,
// the message header and the 256-byte text block. Every file holds whole records;
// a trailing part of one (left by a crash) is never read as a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "support/bounded_text.h"

namespace hnote {

inline constexpr int kHudsonBoards = 200;
inline constexpr uint16_t kHudsonDeletedNumber = 65535;  // index number of a deleted message

struct HudsonInfoRecord {
  static constexpr std::size_t kSize = 406;
  uint16_t LowNumber = 1;
  uint16_t HighNumber = 0;
  uint16_t ActiveTotal = 0;
  std::array<uint16_t, kHudsonBoards> BoardActive{};
  bool operator==(const HudsonInfoRecord&) const = default;
};
static_assert(HudsonInfoRecord::kSize == 3 * 2 + kHudsonBoards * 2);

struct HudsonIndexRecord {
  static constexpr std::size_t kSize = 3;
  uint16_t Number = 0;
  uint8_t Board = 0;
};
static_assert(HudsonIndexRecord::kSize == 2 + 1);

// "MSGTOIDX.BBS": the recipient's name, a text of capacity 35.
struct HudsonToIndexRecord {
  static constexpr std::size_t kSize = 36;
  static constexpr std::size_t kNameCapacity = 35;
  BoundedText<kNameCapacity> ToName;
};
static_assert(HudsonToIndexRecord::kSize == 1 + HudsonToIndexRecord::kNameCapacity);

// Attribute bits of the header.
inline constexpr uint8_t kHudsonAttrDeleted = 0x01;
inline constexpr uint8_t kHudsonAttrNetExport = 0x02;
inline constexpr uint8_t kHudsonAttrNetmail = 0x04;
inline constexpr uint8_t kHudsonAttrPrivate = 0x08;
inline constexpr uint8_t kHudsonAttrReceived = 0x10;
inline constexpr uint8_t kHudsonAttrEchoExport = 0x20;
inline constexpr uint8_t kHudsonAttrLocal = 0x40;

inline constexpr uint8_t kHudsonNetKillSent = 0x01;
inline constexpr uint8_t kHudsonNetSent = 0x02;
inline constexpr uint8_t kHudsonNetFileAttach = 0x04;
inline constexpr uint8_t kHudsonNetCrash = 0x08;
inline constexpr uint8_t kHudsonNetReceiptRequest = 0x10;
inline constexpr uint8_t kHudsonNetAuditRequest = 0x20;
inline constexpr uint8_t kHudsonNetIsReceipt = 0x40;
inline constexpr uint8_t kHudsonNetFileRequest = 0x80;

struct HudsonHeader {
  static constexpr std::size_t kSize = 187;
  static constexpr std::size_t kTimeCapacity = 5;
  static constexpr std::size_t kDateCapacity = 8;
  static constexpr std::size_t kNameCapacity = 35;
  static constexpr std::size_t kSubjectCapacity = 72;

  uint16_t Number = 0;
  uint16_t ParentRef = 0;
  uint16_t FirstChildRef = 0;
  uint16_t Reserved = 0;  // not interpreted; kept as read
  uint16_t FirstBlock = 0;
  uint16_t BlockCount = 0;
  uint16_t DestNet = 0;
  uint16_t DestNode = 0;
  uint16_t OrigNet = 0;
  uint16_t OrigNode = 0;
  uint8_t DestZone = 0;
  uint8_t OrigZone = 0;
  uint16_t Cost = 0;
  uint8_t Attributes = 0;
  uint8_t NetAttributes = 0;
  uint8_t Board = 0;
  // Length-prefixed texts: a length byte beyond a field's capacity is read as the
  // capacity, and a longer text given to a field is cut to it.
  BoundedText<kTimeCapacity> TimeText;
  BoundedText<kDateCapacity> DateText;
  BoundedText<kNameCapacity> ToName;
  BoundedText<kNameCapacity> FromName;
  BoundedText<kSubjectCapacity> Subject;
};
static_assert(HudsonHeader::kSize ==
              10 * 2 + 2 * 1 + 2 + 3 * 1 + (1 + HudsonHeader::kTimeCapacity) +
                  (1 + HudsonHeader::kDateCapacity) + 2 * (1 + HudsonHeader::kNameCapacity) +
                  (1 + HudsonHeader::kSubjectCapacity));

// "MSGTXT.BBS": byte 0 the characters used, then up to 255 characters.
inline constexpr std::size_t kHudsonBlockSize = 256;
inline constexpr std::size_t kHudsonBlockChars = 255;
inline constexpr int kHudsonMaxBlocks = 64;              // of one message
inline constexpr int32_t kHudsonTextBlockLimit = 65280;  // no save once the file holds more

// "LastRead.Bbs": 200 words per user.
inline constexpr std::size_t kHudsonLastReadSize = 400;

// Decoders give false, and leave the record as it was, when the bytes are fewer than
// the record's size.
bool DecodeHudsonInfoRecord(std::span<const uint8_t> bytes, HudsonInfoRecord& info);
void EncodeHudsonInfoRecord(const HudsonInfoRecord& info,
                            std::span<uint8_t, HudsonInfoRecord::kSize> out);
bool DecodeHudsonIndexRecord(std::span<const uint8_t> bytes, HudsonIndexRecord& index);
void EncodeHudsonIndexRecord(const HudsonIndexRecord& index,
                             std::span<uint8_t, HudsonIndexRecord::kSize> out);
bool DecodeHudsonToIndexRecord(std::span<const uint8_t> bytes, HudsonToIndexRecord& to);
void EncodeHudsonToIndexRecord(const HudsonToIndexRecord& to,
                               std::span<uint8_t, HudsonToIndexRecord::kSize> out);
bool DecodeHudsonHeader(std::span<const uint8_t> bytes, HudsonHeader& h);
void EncodeHudsonHeader(const HudsonHeader& h, std::span<uint8_t, HudsonHeader::kSize> out);

}  // namespace hnote
