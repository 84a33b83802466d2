// The records of an Ezycom base, field by field: the 186-byte message header, the
// 8-byte MsgFast record, the shared per-area tables and the last-read layout. Nothing
// here touches a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/bounded_text.h"
#include "support/fido_address.h"

namespace hnote {

// Areas 1 to 999: the three-digit file number holds no more.
inline constexpr uint16_t kEzycomFirstArea = 1;
inline constexpr uint16_t kEzycomLastArea = 999;
// The shared tables have a slot for each of 1024 areas.
inline constexpr int32_t kEzycomTableAreas = 1024;
inline constexpr int32_t kEzycomExportTableSize = kEzycomTableAreas;     // one byte each
inline constexpr int32_t kEzycomCountTableSize = 2 * kEzycomTableAreas;  // one word each
// Texts are written up to 16001 bytes, their closing return and NUL included; they are
// read whole, as far as their file holds them.
inline constexpr int32_t kEzycomTextCapacity = 16001;
// A new text goes past the end of the last message's text where that is said to run
// past the end of the text file, by no more than this.
inline constexpr int32_t kEzycomTextClaimSlack = 1 << 20;
// The MsgFast record keeps the low 16 bits of a message number: no higher number can
// be told from a lower one.
inline constexpr int32_t kEzycomHighestNumber = 65535;
// Users are numbered from 0 to this in LastComb.Bbs.
inline constexpr int32_t kEzycomHighestUser = 65535;

// Attributes (offset 30).
inline constexpr uint8_t kEzyDeleted = 0x01;
inline constexpr uint8_t kEzyNetExport = 0x02;
inline constexpr uint8_t kEzyPrivate = 0x08;
inline constexpr uint8_t kEzyReceived = 0x10;
inline constexpr uint8_t kEzyEchoExport = 0x20;
inline constexpr uint8_t kEzyLocal = 0x40;
// NetAttributes (offset 31).
inline constexpr uint8_t kEzyKillSent = 0x01;
inline constexpr uint8_t kEzySent = 0x02;
inline constexpr uint8_t kEzyFileAttach = 0x04;
inline constexpr uint8_t kEzyCrash = 0x08;
inline constexpr uint8_t kEzyFileRequest = 0x10;
inline constexpr uint8_t kEzyReceiptRequest = 0x20;
inline constexpr uint8_t kEzyIsReceipt = 0x80;

struct EzycomHeader {
  static constexpr std::size_t kSize = 186;
  static constexpr std::size_t kNameCapacity = 35;
  static constexpr std::size_t kSubjectCapacity = 72;

  uint16_t ParentRef = 0;
  uint16_t FirstChildRef = 0;
  int32_t TextOffset = 0;
  int32_t TextLength = 0;
  FidoAddress DestAddress;
  FidoAddress OrigAddress;
  uint16_t Cost = 0;
  uint8_t Attributes = 0;
  uint8_t NetAttributes = 0;
  uint8_t Reserved = 0;  // offset 32: not interpreted, kept as it was read
  uint32_t WrittenTime = 0;
  uint32_t WrittenTimeCopy = 0;
  BoundedText<kNameCapacity> ToName;
  BoundedText<kNameCapacity> FromName;
  BoundedText<kSubjectCapacity> Subject;
};
static_assert(EzycomHeader::kSize == 2 + 2 + 4 + 4 + 2 * 8 + 2 + 1 + 1 + 1 + 4 + 4 +
                                         2 * (1 + EzycomHeader::kNameCapacity) +
                                         (1 + EzycomHeader::kSubjectCapacity));

// A record of nothing but zero bytes (left where a file was extended and never
// written) holds no message.
bool EzycomRecordIsEmpty(std::span<const uint8_t, EzycomHeader::kSize> in);

struct EzycomFastRecord {
  static constexpr std::size_t kSize = 8;
  uint32_t NameCrc = 0;
  uint16_t AreaNumber = 0;
  uint16_t Number = 0;
};
static_assert(EzycomFastRecord::kSize == 4 + 2 + 2);

// Decoders give false, and leave the record as it was, when the bytes are fewer than
// the record's size.
bool DecodeEzycomHeader(std::span<const uint8_t> bytes, EzycomHeader& h);
void EncodeEzycomHeader(const EzycomHeader& h, std::span<uint8_t, EzycomHeader::kSize> out);
bool DecodeEzycomFastRecord(std::span<const uint8_t> bytes, EzycomFastRecord& record);
void EncodeEzycomFastRecord(const EzycomFastRecord& record,
                            std::span<uint8_t, EzycomFastRecord::kSize> out);

// CRC-32 of the upper-cased recipient from 0xFFFFFFFF, without the final inversion.
uint32_t EzycomNameCrc(std::string_view name);

// The three-digit file number of an area: "042".
std::string EzycomFileNumber(uint16_t area);
// The area's directory name, spelled as new directories are made: "area1" for areas 1
// to 100, "area2" for 101 to 200 ...
std::string EzycomAreaDirName(uint16_t area);

// Where the last-read word of an area lies inside one user's record, and the record
// size that holds every area's word.
int32_t EzycomLastReadWordOffset(uint16_t area);
inline constexpr uint16_t kEzycomLastReadRecordDefault = 2124;

}  // namespace hnote
