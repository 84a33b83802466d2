#include "msgbase/hudson/hudson_records.h"

#include "support/le_coding.h"

namespace hnote {

static_assert(HudsonInfoRecord::kSize == 6 + 2 * kHudsonBoards);
static_assert(HudsonHeader::kSize == 114 + 1 + HudsonHeader::kSubjectCapacity);
static_assert(HudsonToIndexRecord::kSize == 1 + HudsonToIndexRecord::kNameCapacity);

void HudsonInfoRecord::Encode(std::span<uint8_t, kSize> out) const {
  LeWriter w(out);
  w.U16(LowNumber);
  w.U16(HighNumber);
  w.U16(ActiveTotal);
  for (uint16_t count : BoardActive) w.U16(count);
}

HudsonInfoRecord HudsonInfoRecord::Decode(std::span<const uint8_t, kSize> in) {
  LeReader r(in);
  HudsonInfoRecord info;
  info.LowNumber = r.U16();
  info.HighNumber = r.U16();
  info.ActiveTotal = r.U16();
  for (uint16_t& count : info.BoardActive) count = r.U16();
  return info;
}

void HudsonIndexRecord::Encode(std::span<uint8_t, kSize> out) const {
  LeWriter w(out);
  w.U16(Number);
  w.U8(Board);
}

HudsonIndexRecord HudsonIndexRecord::Decode(std::span<const uint8_t, kSize> in) {
  LeReader r(in);
  HudsonIndexRecord index;
  index.Number = r.U16();
  index.Board = r.U8();
  return index;
}

void HudsonToIndexRecord::Encode(std::span<uint8_t, kSize> out) const {
  LeWriter w(out);
  w.Pascal(ToName, kNameCapacity);
}

HudsonToIndexRecord HudsonToIndexRecord::Decode(std::span<const uint8_t, kSize> in) {
  LeReader r(in);
  return {r.Pascal(kNameCapacity)};
}

void HudsonHeader::Encode(std::span<uint8_t, kSize> out) const {
  LeWriter w(out);
  w.U16(Number);
  w.U16(ParentRef);
  w.U16(FirstChildRef);
  w.U16(Reserved);
  w.U16(FirstBlock);
  w.U16(BlockCount);
  w.U16(DestNet);
  w.U16(DestNode);
  w.U16(OrigNet);
  w.U16(OrigNode);
  w.U8(DestZone);
  w.U8(OrigZone);
  w.U16(Cost);
  w.U8(Attributes);
  w.U8(NetAttributes);
  w.U8(Board);
  w.Pascal(TimeText, kTimeCapacity);
  w.Pascal(DateText, kDateCapacity);
  w.Pascal(ToName, kNameCapacity);
  w.Pascal(FromName, kNameCapacity);
  w.Pascal(Subject, kSubjectCapacity);
}

HudsonHeader HudsonHeader::Decode(std::span<const uint8_t, kSize> in) {
  LeReader r(in);
  HudsonHeader h;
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
  h.TimeText = r.Pascal(kTimeCapacity);
  h.DateText = r.Pascal(kDateCapacity);
  h.ToName = r.Pascal(kNameCapacity);
  h.FromName = r.Pascal(kNameCapacity);
  h.Subject = r.Pascal(kSubjectCapacity);
  return h;
}

}  // namespace hnote
