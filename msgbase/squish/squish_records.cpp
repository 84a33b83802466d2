/*
 * Turns the fixed-size records of a Squish area into structs and back, and hashes recipient names
 * for the index. The fields go one after another through a little-endian reader or writer, so the
 * order of the calls is the file layout, and a decoder and its encoder must change together. The
 * decoders check only that enough bytes are there; whether ids, lengths and links make sense is
 * left to the caller.
 */
#include "msgbase/squish/squish_records.h"

#include <algorithm>

#include "support/fido_address_record.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// A text field written as it was read: it may fill the field to its last byte, as the
// fields of other writers do. The setters keep new texts shorter.
void WholeField(LeWriter& w, std::string_view text, std::size_t n) {
  // Cut to the field first, or the subtraction below would wrap round for a longer text. A subject
  // of 72 bytes leaves no room for a NUL; one of 5 bytes is followed by 67 zeros.
  const std::string_view kept = text.substr(0, std::min(text.size(), n));
  w.Bytes({reinterpret_cast<const uint8_t*>(kept.data()), kept.size()});
  w.Zeros(n - kept.size());
}

}  // namespace

bool DecodeSquishBaseHeader(std::span<const uint8_t> bytes, SquishBaseHeader& h) {
  if (bytes.size() < SquishBaseHeader::kSize) return false;
  // The fields end at byte 132; the reserved bytes from there to 256 have no place in the struct
  // and are not read.
  LeReader r(bytes.first(SquishBaseHeader::kSize));
  h.BaseHeaderSize = r.U16();
  r.Skip(2);
  h.NumMessages = r.U32();
  h.HighMessage = r.U32();
  h.SkipMessages = r.U32();
  h.HighWater = r.U32();
  h.NextUid = r.U32();
  h.BaseName = r.Fixed(SquishBaseHeader::kBaseNameField);
  h.FirstFrame = r.U32();
  h.LastFrame = r.U32();
  h.FirstFreeFrame = r.U32();
  h.LastFreeFrame = r.U32();
  h.EndFrame = r.U32();
  h.MaxMessages = r.U32();
  h.KeepDays = r.U16();
  h.FrameHeaderSize = r.U16();
  return r.Ok();
}

void EncodeSquishBaseHeader(const SquishBaseHeader& h,
                            std::span<uint8_t, SquishBaseHeader::kSize> out) {
  LeWriter w(out);
  w.U16(h.BaseHeaderSize);
  w.Zeros(2);
  w.U32(h.NumMessages);
  w.U32(h.HighMessage);
  w.U32(h.SkipMessages);
  w.U32(h.HighWater);
  w.U32(h.NextUid);
  w.Fixed(h.BaseName.str(), SquishBaseHeader::kBaseNameField);
  w.U32(h.FirstFrame);
  w.U32(h.LastFrame);
  w.U32(h.FirstFreeFrame);
  w.U32(h.LastFreeFrame);
  w.U32(h.EndFrame);
  w.U32(h.MaxMessages);
  w.U16(h.KeepDays);
  // The last field ends at 2 + 2 + 5 * 4 + 80 + 6 * 4 + 2 + 2 = 132, and the 124 bytes after it
  // keep what the buffer held. To carry them over, encode onto the header that was read, not into
  // a fresh buffer.
  w.U16(h.FrameHeaderSize);
}

bool DecodeSquishFrameHeader(std::span<const uint8_t> bytes, SquishFrameHeader& h) {
  if (bytes.size() < SquishFrameHeader::kSize) return false;
  LeReader r(bytes);
  // Any id is accepted here; Repair::ReadFrame compares it with kSquishFrameId itself.
  h.FrameId = r.U32();
  h.NextFrame = r.U32();
  h.PrevFrame = r.U32();
  h.FrameLength = r.U32();
  h.MsgLength = r.U32();
  h.ControlLength = r.U32();
  h.FrameType = r.U16();
  h.Reserved = r.U16();
  return r.Ok();
}

void EncodeSquishFrameHeader(const SquishFrameHeader& h,
                             std::span<uint8_t, SquishFrameHeader::kSize> out) {
  LeWriter w(out);
  w.U32(h.FrameId);
  w.U32(h.NextFrame);
  w.U32(h.PrevFrame);
  w.U32(h.FrameLength);
  w.U32(h.MsgLength);
  w.U32(h.ControlLength);
  w.U16(h.FrameType);
  w.U16(h.Reserved);
}

bool DecodeSquishMessageHeader(std::span<const uint8_t> bytes, SquishMessageHeader& h) {
  if (bytes.size() < SquishMessageHeader::kSize) return false;
  LeReader r(bytes);
  h.Attributes = r.U32();
  // Whatever the field holds up to its NUL: other writers fill a name to 35 characters
  // and a subject to all 72 bytes.
  h.FromName = r.Fixed(SquishMessageHeader::kNameField);
  h.ToName = r.Fixed(SquishMessageHeader::kNameField);
  h.Subject = r.Fixed(SquishMessageHeader::kSubjectField);
  // The texts take 36 + 36 + 72 bytes after the attributes, so the addresses start at byte 148
  // however short the texts are.
  h.OrigAddress = ReadFidoAddress(r);
  h.DestAddress = ReadFidoAddress(r);
  h.WrittenStamp = r.U32();
  h.ArrivedStamp = r.U32();
  h.UtcOffset = r.U16();
  h.ParentRef = r.U32();
  for (uint32_t& child : h.ChildRefs) child = r.U32();
  h.HeaderUid = r.U32();
  h.FtscDate = r.Fixed(SquishMessageHeader::kFtscDateField);
  return r.Ok();
}

void EncodeSquishMessageHeader(const SquishMessageHeader& h,
                               std::span<uint8_t, SquishMessageHeader::kSize> out) {
  LeWriter w(out);
  w.U32(h.Attributes);
  WholeField(w, h.FromName.str(), SquishMessageHeader::kNameField);
  WholeField(w, h.ToName.str(), SquishMessageHeader::kNameField);
  WholeField(w, h.Subject.str(), SquishMessageHeader::kSubjectField);
  WriteFidoAddress(w, h.OrigAddress);
  WriteFidoAddress(w, h.DestAddress);
  w.U32(h.WrittenStamp);
  w.U32(h.ArrivedStamp);
  w.U16(h.UtcOffset);
  w.U32(h.ParentRef);
  for (uint32_t child : h.ChildRefs) w.U32(child);
  w.U32(h.HeaderUid);
  w.Fixed(h.FtscDate.str(), SquishMessageHeader::kFtscDateField);
}

bool DecodeSquishIndexRecord(std::span<const uint8_t> bytes, SquishIndexRecord& rec) {
  if (bytes.size() < SquishIndexRecord::kSize) return false;
  LeReader r(bytes);
  rec.FrameOffset = r.U32();
  rec.Uid = r.U32();
  rec.NameHash = r.U32();
  return r.Ok();
}

void EncodeSquishIndexRecord(const SquishIndexRecord& rec,
                             std::span<uint8_t, SquishIndexRecord::kSize> out) {
  LeWriter w(out);
  w.U32(rec.FrameOffset);
  w.U32(rec.Uid);
  w.U32(rec.NameHash);
}

void DecodeSquishIndexRecords(std::span<const uint8_t> bytes,
                              std::vector<SquishIndexRecord>& records) {
  // The division drops a torn record at the end: 30 bytes give 2 records and the last 6 are
  // ignored.
  const std::size_t count = bytes.size() / SquishIndexRecord::kSize;
  records.resize(count);
  const uint8_t* at = bytes.data();
  for (std::size_t i = 0; i < count; ++i, at += SquishIndexRecord::kSize) {
    // The offsets 0, 4 and 8 repeat the field order of DecodeSquishIndexRecord and must follow it.
    records[i].FrameOffset = LoadLe32(at);
    records[i].Uid = LoadLe32(at + 4);
    records[i].NameHash = LoadLe32(at + 8);
  }
}

uint32_t SquishHash(std::string_view text) {
  uint32_t h = 0;
  for (char c : text) {
    // "abc" runs through 0x61, 0x672 and 0x6783. The cast keeps characters above 0x7F from being
    // added as negative numbers.
    h = (h << 4) + static_cast<uint8_t>(LowerChar(c));
    const uint32_t g = h & 0xF0000000u;
    // The top nibble is ORed into bits 4 to 7 but also stays where it is, until the next shift
    // pushes it out. After the last letter only bit 31 is masked off, so a hash can be as high as
    // 0x7F7B7A70. Clearing the nibble here would give such names another hash than the indexes
    // already hold.
    if (g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace hnote
