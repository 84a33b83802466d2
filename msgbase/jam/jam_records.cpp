/*
 * Moves JAM records between structs and their little-endian file bytes, one field at a time, so
 * struct padding and the host's byte order never matter. The order of calls in each function is
 * the file layout, and a Decode must stay in step with its Encode. Decoders test the length first;
 * encoders take a span of fixed size and so have no failure to report. AddJamSubfield builds the
 * variable part behind a message header.
 */
#include "msgbase/jam/jam_records.h"

#include "support/le_coding.h"

namespace hnote {

bool DecodeJamBaseHeader(std::span<const uint8_t> bytes, JamBaseHeader& h) {
  // Longer input is accepted and only the leading record is decoded, so a caller may pass a whole
  // block.
  if (bytes.size() < JamBaseHeader::kSize) return false;
  LeReader r(bytes);
  r.Bytes(h.Signature);
  h.CreatedTime = r.U32();
  h.ModCounter = r.U32();
  h.ActiveCount = r.U32();
  h.PasswordCrc = r.U32();
  h.BaseNumber = r.U32();
  r.Bytes(h.Reserved);
  return r.Ok();
}

void EncodeJamBaseHeader(const JamBaseHeader& h, std::span<uint8_t, JamBaseHeader::kSize> out) {
  LeWriter w(out);
  w.Bytes(h.Signature);
  w.U32(h.CreatedTime);
  w.U32(h.ModCounter);
  w.U32(h.ActiveCount);
  w.U32(h.PasswordCrc);
  w.U32(h.BaseNumber);
  w.Bytes(h.Reserved);
}

bool DecodeJamMessageHeader(std::span<const uint8_t> bytes, JamMessageHeader& h) {
  if (bytes.size() < JamMessageHeader::kSize) return false;
  LeReader r(bytes);
  r.Bytes(h.Signature);
  h.Revision = r.U16();
  h.ReservedWord = r.U16();
  h.SubfieldLength = r.U32();
  h.TimesRead = r.U32();
  h.MsgIdCrc = r.U32();
  h.ReplyIdCrc = r.U32();
  h.ParentRef = r.U32();
  h.FirstChildRef = r.U32();
  h.NextSiblingRef = r.U32();
  h.WrittenTime = r.U32();
  h.ReceivedTime = r.U32();
  h.ProcessedTime = r.U32();
  h.Number = r.U32();
  h.Attributes = r.U32();
  h.Attributes2 = r.U32();
  h.TextOffset = r.U32();
  // This field starts at byte 64 (4 + 2 + 2 + 14 * 4). The repair code overwrites it by that
  // number, so the fields before it cannot move alone.
  h.TextLength = r.U32();
  h.PasswordCrc = r.U32();
  h.Cost = r.U32();
  return r.Ok();
}

void EncodeJamMessageHeader(const JamMessageHeader& h,
                            std::span<uint8_t, JamMessageHeader::kSize> out) {
  LeWriter w(out);
  w.Bytes(h.Signature);
  w.U16(h.Revision);
  w.U16(h.ReservedWord);
  w.U32(h.SubfieldLength);
  w.U32(h.TimesRead);
  w.U32(h.MsgIdCrc);
  w.U32(h.ReplyIdCrc);
  w.U32(h.ParentRef);
  w.U32(h.FirstChildRef);
  w.U32(h.NextSiblingRef);
  w.U32(h.WrittenTime);
  w.U32(h.ReceivedTime);
  w.U32(h.ProcessedTime);
  w.U32(h.Number);
  w.U32(h.Attributes);
  w.U32(h.Attributes2);
  w.U32(h.TextOffset);
  w.U32(h.TextLength);
  w.U32(h.PasswordCrc);
  w.U32(h.Cost);
}

bool DecodeJamIndexRecord(std::span<const uint8_t> bytes, JamIndexRecord& rec) {
  if (bytes.size() < JamIndexRecord::kSize) return false;
  LeReader r(bytes);
  rec.NameCrc = r.U32();
  // Read as signed, so the 0xFFFFFFFF of a deleted record becomes -1 and Empty() can test for a
  // negative offset.
  rec.HeaderOffset = r.I32();
  return r.Ok();
}

void EncodeJamIndexRecord(const JamIndexRecord& rec,
                          std::span<uint8_t, JamIndexRecord::kSize> out) {
  LeWriter w(out);
  w.U32(rec.NameCrc);
  w.I32(rec.HeaderOffset);
}

bool DecodeJamLastReadRecord(std::span<const uint8_t> bytes, JamLastReadRecord& rec) {
  if (bytes.size() < JamLastReadRecord::kSize) return false;
  LeReader r(bytes);
  rec.NameCrc = r.U32();
  rec.UserId = r.U32();
  rec.LastRead = r.U32();
  rec.HighRead = r.U32();
  return r.Ok();
}

void EncodeJamLastReadRecord(const JamLastReadRecord& rec,
                             std::span<uint8_t, JamLastReadRecord::kSize> out) {
  LeWriter w(out);
  w.U32(rec.NameCrc);
  w.U32(rec.UserId);
  w.U32(rec.LastRead);
  w.U32(rec.HighRead);
}

bool AddJamSubfield(std::span<uint8_t> area, uint32_t& used, uint16_t id, std::string_view data) {
  // Summed in 64 bits so that a large length cannot wrap. With 17 bytes used, 14 bytes of data
  // give 17 + 8 + 14 = 39, which still fits an area of 40.
  const uint64_t after = uint64_t{used} + JamSubfieldHead::kSize + data.size();
  if (used > area.size() || after >= area.size()) return false;
  LeWriter w(area.subspan(used));
  w.U16(id);
  // The high word of the id; WalkJamSubfields does not look at it.
  w.U16(0);
  w.U32(static_cast<uint32_t>(data.size()));
  w.Bytes(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  used = static_cast<uint32_t>(after);
  return true;
}

}  // namespace hnote
