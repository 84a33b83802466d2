/*
 * Turns the bytes of a Hudson base's records into structs and back, with the integers low byte
 * first. The calls on the reader or writer follow the fields in file order, so their order is the
 * layout: a decoder and its encoder must change together, or the fields behind the change shift.
 * Decoders check the size before they read, which is what leaves the record untouched on short
 * input; encoders need no check, as their span has a fixed length.
 */
#include "msgbase/hudson/hudson_records.h"

#include "support/le_coding.h"

namespace hnote {

// Bytes past 406 are ignored. Board b has its count at 6 + (b - 1) * 2, so board 200 takes the
// last two bytes, 404 and 405.
bool DecodeHudsonInfoRecord(std::span<const uint8_t> bytes, HudsonInfoRecord& info) {
  if (bytes.size() < HudsonInfoRecord::kSize) return false;
  LeReader r(bytes);
  info.LowNumber = r.U16();
  info.HighNumber = r.U16();
  info.ActiveTotal = r.U16();
  for (uint16_t& count : info.BoardActive) count = r.U16();
  return r.Ok();
}

void EncodeHudsonInfoRecord(const HudsonInfoRecord& info,
                            std::span<uint8_t, HudsonInfoRecord::kSize> out) {
  LeWriter w(out);
  w.U16(info.LowNumber);
  w.U16(info.HighNumber);
  w.U16(info.ActiveTotal);
  for (uint16_t count : info.BoardActive) w.U16(count);
}

bool DecodeHudsonIndexRecord(std::span<const uint8_t> bytes, HudsonIndexRecord& index) {
  if (bytes.size() < HudsonIndexRecord::kSize) return false;
  LeReader r(bytes);
  index.Number = r.U16();
  index.Board = r.U8();
  return r.Ok();
}

void EncodeHudsonIndexRecord(const HudsonIndexRecord& index,
                             std::span<uint8_t, HudsonIndexRecord::kSize> out) {
  LeWriter w(out);
  w.U16(index.Number);
  w.U8(index.Board);
}

bool DecodeHudsonToIndexRecord(std::span<const uint8_t> bytes, HudsonToIndexRecord& to) {
  if (bytes.size() < HudsonToIndexRecord::kSize) return false;
  LeReader r(bytes);
  to.ToName = r.Pascal(HudsonToIndexRecord::kNameCapacity);
  return r.Ok();
}

void EncodeHudsonToIndexRecord(const HudsonToIndexRecord& to,
                               std::span<uint8_t, HudsonToIndexRecord::kSize> out) {
  LeWriter w(out);
  w.Pascal(to.ToName.str(), HudsonToIndexRecord::kNameCapacity);
}

// The length bytes of the texts land at 27, 33, 42, 78 and 114: ten words take 0 to 19, then come
// two zones, the cost at 22, two attribute bytes and the board at 26. The repair mends length
// bytes at these same offsets, so a change here must reach it too.
bool DecodeHudsonHeader(std::span<const uint8_t> bytes, HudsonHeader& h) {
  if (bytes.size() < HudsonHeader::kSize) return false;
  LeReader r(bytes);
  h.Number = r.U16();
  h.ParentRef = r.U16();
  h.FirstChildRef = r.U16();
  h.Reserved = r.U16();
  h.FirstBlock = r.U16();
  h.BlockCount = r.U16();
  h.DestNet = r.U16();
  h.DestNode = r.U16();
  h.OrigNet = r.U16();
  h.OrigNode = r.U16();
  h.DestZone = r.U8();
  h.OrigZone = r.U8();
  h.Cost = r.U16();
  h.Attributes = r.U8();
  h.NetAttributes = r.U8();
  h.Board = r.U8();
  h.TimeText = r.Pascal(HudsonHeader::kTimeCapacity);
  h.DateText = r.Pascal(HudsonHeader::kDateCapacity);
  h.ToName = r.Pascal(HudsonHeader::kNameCapacity);
  h.FromName = r.Pascal(HudsonHeader::kNameCapacity);
  h.Subject = r.Pascal(HudsonHeader::kSubjectCapacity);
  return r.Ok();
}

void EncodeHudsonHeader(const HudsonHeader& h, std::span<uint8_t, HudsonHeader::kSize> out) {
  LeWriter w(out);
  w.U16(h.Number);
  w.U16(h.ParentRef);
  w.U16(h.FirstChildRef);
  w.U16(h.Reserved);
  w.U16(h.FirstBlock);
  w.U16(h.BlockCount);
  w.U16(h.DestNet);
  w.U16(h.DestNode);
  w.U16(h.OrigNet);
  w.U16(h.OrigNode);
  w.U8(h.DestZone);
  w.U8(h.OrigZone);
  w.U16(h.Cost);
  w.U8(h.Attributes);
  w.U8(h.NetAttributes);
  w.U8(h.Board);
  w.Pascal(h.TimeText.str(), HudsonHeader::kTimeCapacity);
  w.Pascal(h.DateText.str(), HudsonHeader::kDateCapacity);
  w.Pascal(h.ToName.str(), HudsonHeader::kNameCapacity);
  w.Pascal(h.FromName.str(), HudsonHeader::kNameCapacity);
  w.Pascal(h.Subject.str(), HudsonHeader::kSubjectCapacity);
}

}  // namespace hnote
