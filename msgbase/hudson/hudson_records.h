// The records of a Hudson base, field by field: the counters, the two index files,
// the message header and the 256-byte text block. Every file holds whole records;
// a trailing part of one (left by a crash) is never read as a record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace hnote {

inline constexpr int kHudsonBoards = 200;
inline constexpr uint16_t kHudsonDeletedNumber = 65535;  // index number of a deleted message

struct HudsonInfoRecord {
  static constexpr std::size_t kSize = 406;
  uint16_t LowNumber = 1;
  uint16_t HighNumber = 0;
  uint16_t ActiveTotal = 0;
  std::array<uint16_t, kHudsonBoards> BoardActive{};

  void Encode(std::span<uint8_t, kSize> out) const;
  static HudsonInfoRecord Decode(std::span<const uint8_t, kSize> in);
  bool operator==(const HudsonInfoRecord&) const = default;
};

struct HudsonIndexRecord {
  static constexpr std::size_t kSize = 3;
  uint16_t Number = 0;
  uint8_t Board = 0;

  void Encode(std::span<uint8_t, kSize> out) const;
  static HudsonIndexRecord Decode(std::span<const uint8_t, kSize> in);
};

// "MSGTOIDX.BBS": the recipient's name, a text of capacity 35.
struct HudsonToIndexRecord {
  static constexpr std::size_t kSize = 36;
  static constexpr std::size_t kNameCapacity = 35;
  std::string ToName;

  void Encode(std::span<uint8_t, kSize> out) const;
  static HudsonToIndexRecord Decode(std::span<const uint8_t, kSize> in);
};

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
  std::string TimeText;
  std::string DateText;
  std::string ToName;
  std::string FromName;
  std::string Subject;

  void Encode(std::span<uint8_t, kSize> out) const;
  // Length bytes beyond a field's capacity are taken as the capacity.
  static HudsonHeader Decode(std::span<const uint8_t, kSize> in);
};

// "MSGTXT.BBS": byte 0 the characters used, then up to 255 characters.
inline constexpr std::size_t kHudsonBlockSize = 256;
inline constexpr std::size_t kHudsonBlockChars = 255;
inline constexpr int kHudsonMaxBlocks = 64;              // of one message
inline constexpr int32_t kHudsonTextBlockLimit = 65280;  // no save once the file holds more

// "LastRead.Bbs": 200 words per user.
inline constexpr std::size_t kHudsonLastReadSize = 400;

}  // namespace hnote
