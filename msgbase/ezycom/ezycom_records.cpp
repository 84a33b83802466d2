/*
 * Converts the base's fixed-size records between structs and little-endian bytes, and derives
 * checksums, directory names and table offsets from a name or an area number. Each encoder and its
 * decoder walk the fields in the same order with a moving cursor, so that order alone fixes every
 * offset. Nothing is kept between calls.
 */
#include "msgbase/ezycom/ezycom_records.h"

#include "support/crc32.h"
#include "support/fido_address_record.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

void EncodeEzycomHeader(const EzycomHeader& h, std::span<uint8_t, EzycomHeader::kSize> out) {
  LeWriter w(out);
  w.U16(h.ParentRef);
  w.U16(h.FirstChildRef);
  w.I32(h.TextOffset);
  w.I32(h.TextLength);
  WriteFidoAddress(w, h.DestAddress);
  WriteFidoAddress(w, h.OrigAddress);
  w.U16(h.Cost);
  w.U8(h.Attributes);
  w.U8(h.NetAttributes);
  w.U8(h.Reserved);
  w.U32(h.WrittenTime);
  w.U32(h.WrittenTimeCopy);
  w.Pascal(h.ToName.str(), EzycomHeader::kNameCapacity);
  w.Pascal(h.FromName.str(), EzycomHeader::kNameCapacity);
  w.Pascal(h.Subject.str(), EzycomHeader::kSubjectCapacity);
}

bool DecodeEzycomHeader(std::span<const uint8_t> bytes, EzycomHeader& h) {
  if (bytes.size() < EzycomHeader::kSize) return false;
  LeReader r(bytes);
  h.ParentRef = r.U16();
  h.FirstChildRef = r.U16();
  h.TextOffset = r.I32();
  h.TextLength = r.I32();
  h.DestAddress = ReadFidoAddress(r);
  h.OrigAddress = ReadFidoAddress(r);
  h.Cost = r.U16();
  h.Attributes = r.U8();
  h.NetAttributes = r.U8();
  h.Reserved = r.U8();
  h.WrittenTime = r.U32();
  h.WrittenTimeCopy = r.U32();
  h.ToName = r.Pascal(EzycomHeader::kNameCapacity);
  h.FromName = r.Pascal(EzycomHeader::kNameCapacity);
  h.Subject = r.Pascal(EzycomHeader::kSubjectCapacity);
  return r.Ok();
}

// A deleted message does not count as empty: its kEzyDeleted bit alone makes byte 30 nonzero.
bool EzycomRecordIsEmpty(std::span<const uint8_t, EzycomHeader::kSize> in) {
  for (uint8_t b : in) {
    if (b != 0) return false;
  }
  return true;
}

void EncodeEzycomFastRecord(const EzycomFastRecord& record,
                            std::span<uint8_t, EzycomFastRecord::kSize> out) {
  LeWriter w(out);
  w.U32(record.NameCrc);
  w.U16(record.AreaNumber);
  w.U16(record.Number);
}

bool DecodeEzycomFastRecord(std::span<const uint8_t> bytes, EzycomFastRecord& record) {
  if (bytes.size() < EzycomFastRecord::kSize) return false;
  LeReader r(bytes);
  record.NameCrc = r.U32();
  record.AreaNumber = r.U16();
  record.Number = r.U16();
  return r.Ok();
}

// Folding case first gives "Sam Sysop" and "SAM SYSOP" one checksum; an empty name gives
// 0xFFFFFFFF.
uint32_t EzycomNameCrc(std::string_view name) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : name) crc = UpdateCrc32(static_cast<uint8_t>(UpperChar(c)), crc);
  return crc;
}

std::string EzycomFileNumber(uint16_t area) { return PadLeft(NumberToText(area), '0', 3); }

std::string EzycomAreaDirName(uint16_t area) {
  // The subtraction is 16-bit, as the base has always done it; area 0 is refused first.
  const auto below = static_cast<uint16_t>(area - 1);
  // Area 100 gives 99 / 100 + 1 = 1 and area 101 gives 100 / 100 + 1 = 2.
  return "area" + NumberToText(below / 100 + 1);
}

int32_t EzycomLastReadWordOffset(uint16_t area) {
  // Each group of 16 areas is led by one word nobody here reads.
  const auto below = static_cast<uint16_t>(area - 1);
  // For area 17, below is 16 and the result 2 * (1 + 1 + 16) = 36: the second group's lead word
  // sits at 34, right after area 16's word at 32.
  return 2 * (below / 16 + 1 + below);
}

// 2 * (998 / 16 + 999) is 2122, where area 999's word starts; its own two bytes make 2124.
static_assert(kEzycomLastReadRecordDefault ==
              2 * ((kEzycomLastArea - 1) / 16 + kEzycomLastArea) + 2);

}  // namespace hnote
