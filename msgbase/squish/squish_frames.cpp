// Frames and their two chains: reading and writing frame headers with the checks a
// damaged file needs, unlinking and linking, the free list and best-fit reuse, and
// the deletion that moves a message frame to the free chain.
#include <algorithm>

#include "msgbase/squish/squish_area.h"

namespace hnote {

Status SquishArea::ReadFrameHeader(SquishFrameHeader& header, uint32_t offset) {
  std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
  const Status status = Record(ReadAt(s_.DataFile, offset, bytes.data(), SquishFrameHeader::kSize));
  DecodeFrameHeader(bytes, header);
  return status;
}

Status SquishArea::ReadCurrentFrameHeader(uint32_t offset) {
  return ReadFrameHeader(s_.FrameHeader, offset);
}

// Within a change, what the header held before is kept, so that a change that fails
// later can put it back.
Status SquishArea::WriteFrameHeader(const SquishFrameHeader& header, uint32_t offset) {
  if (changing_) {
    std::array<uint8_t, SquishFrameHeader::kSize> old{};
    if (ReadAt(s_.DataFile, offset, old.data(), SquishFrameHeader::kSize) == kStatusOk) {
      undo_.emplace_back(offset, old);
    }
  }
  std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
  EncodeFrameHeader(header, bytes);
  return Record(WriteAt(s_.DataFile, offset, bytes.data(), SquishFrameHeader::kSize));
}

Status SquishArea::WriteCurrentFrameHeader(uint32_t offset) {
  return WriteFrameHeader(s_.FrameHeader, offset);
}

uint32_t SquishArea::NextFrameOffset() { return s_.FrameHeader.NextFrame; }

// A frame lies behind the base header and before the end of the used file.
Status SquishArea::CheckFrameOffset(uint32_t offset) const {
  const uint64_t end = uint64_t{offset} + s_.FrameHeaderSize;
  if (offset < s_.BaseSize || end > s_.BaseHeader.EndFrame) return kSquishBadChain;
  return kStatusOk;
}

Status SquishArea::ReadMessageFrame(uint32_t offset, SquishFrameHeader& header) {
  header = SquishFrameHeader{};
  if (const Status bad = CheckFrameOffset(offset); bad != kStatusOk) return Record(bad);
  if (const Status read = ReadFrameHeader(header, offset); read != kStatusOk) return read;
  const uint64_t owned_end = uint64_t{offset} + s_.FrameHeaderSize + header.FrameLength;
  const bool sound = header.FrameId == kSquishFrameId && header.FrameType == kSquishMessageFrame &&
                     header.MsgLength >= SquishMessageHeader::kSize &&
                     header.MsgLength <= header.FrameLength &&
                     header.ControlLength <= header.MsgLength - SquishMessageHeader::kSize &&
                     owned_end <= s_.BaseHeader.EndFrame;
  return sound ? kStatusOk : Record(kSquishBadFrame);
}

Status SquishArea::ReadFreeFrame(uint32_t offset, SquishFrameHeader& header) {
  header = SquishFrameHeader{};
  if (const Status bad = CheckFrameOffset(offset); bad != kStatusOk) return Record(bad);
  if (const Status read = ReadFrameHeader(header, offset); read != kStatusOk) return read;
  const uint64_t owned_end = uint64_t{offset} + s_.FrameHeaderSize + header.FrameLength;
  const bool sound = header.FrameId == kSquishFrameId && header.FrameType == kSquishFreeFrame &&
                     owned_end <= s_.BaseHeader.EndFrame;
  return sound ? kStatusOk : Record(kSquishBadFrame);
}

// Joins the frame's neighbours in its chain; a neighbour that is not a frame stops it.
Status SquishArea::UnlinkFrame(const SquishFrameHeader& header) {
  SquishFrameHeader other;
  if (header.PrevFrame != 0) {
    if (CheckFrameOffset(header.PrevFrame) != kStatusOk) return Record(kSquishBadChain);
    if (const Status s = ReadFrameHeader(other, header.PrevFrame); s != kStatusOk) return s;
    if (other.FrameId != kSquishFrameId) return Record(kSquishBadChain);
    other.NextFrame = header.NextFrame;
    if (const Status s = WriteFrameHeader(other, header.PrevFrame); s != kStatusOk) return s;
  }
  if (header.NextFrame != 0) {
    if (CheckFrameOffset(header.NextFrame) != kStatusOk) return Record(kSquishBadChain);
    if (const Status s = ReadFrameHeader(other, header.NextFrame); s != kStatusOk) return s;
    if (other.FrameId != kSquishFrameId) return Record(kSquishBadChain);
    other.PrevFrame = header.PrevFrame;
    if (const Status s = WriteFrameHeader(other, header.NextFrame); s != kStatusOk) return s;
  }
  return kStatusOk;
}

Status SquishArea::LinkAfterFrame(SquishFrameHeader& header, uint32_t a, uint32_t b) {
  if (a == 0) return kStatusOk;
  SquishFrameHeader before;
  if (CheckFrameOffset(a) != kStatusOk) return Record(kSquishBadChain);
  if (const Status s = ReadFrameHeader(before, a); s != kStatusOk) return s;
  if (before.FrameId != kSquishFrameId) return Record(kSquishBadChain);
  before.NextFrame = b;
  if (const Status s = WriteFrameHeader(before, a); s != kStatusOk) return s;
  header.PrevFrame = a;
  return kStatusOk;
}

// Up to 500 frames of the free chain, in chain order. The walk stops at the first frame
// that is not a sound free frame, that does not point back to the one before it, or
// that was met already: what follows a break is never reused.
Status SquishArea::LoadFreeList() {
  s_.FreeList.clear();
  s_.FreeListLoaded = true;
  uint32_t offset = s_.BaseHeader.FirstFreeFrame;
  uint32_t previous = 0;
  while (offset != 0 && s_.FreeList.size() < kSquishFreeListMax) {
    SquishFrameHeader h;
    if (ReadFreeFrame(offset, h) != kStatusOk || h.PrevFrame != previous) {
      return Record(kSquishBadChain);
    }
    const bool seen =
        std::any_of(s_.FreeList.begin(), s_.FreeList.end(),
                    [offset](const SquishFreeEntry& e) { return e.Offset == offset; });
    if (seen) return Record(kSquishBadChain);
    s_.FreeList.push_back({offset, h.FrameLength});
    previous = offset;
    offset = h.NextFrame;
  }
  return kStatusOk;
}

// The smallest free frame longer than the message (the first of equals), taken off the
// free chain; else a new frame at the end of the file (size 0).
Status SquishArea::FindFreeFrame(uint32_t& size, uint32_t& offset) {
  if (!s_.FreeListLoaded) LoadFreeList();
  const uint32_t wanted = size;
  auto best = s_.FreeList.end();
  for (auto it = s_.FreeList.begin(); it != s_.FreeList.end(); ++it) {
    if (it->Offset != 0 && it->FrameLength > wanted &&
        (best == s_.FreeList.end() || it->FrameLength < best->FrameLength)) {
      best = it;
    }
  }
  offset = s_.BaseHeader.EndFrame;
  size = 0;
  if (best == s_.FreeList.end()) return kStatusOk;

  const uint32_t chosen = best->Offset;
  best->Offset = 0;
  SquishFrameHeader h;
  // A frame that changed since the list was made is left alone.
  if (ReadFreeFrame(chosen, h) != kStatusOk || h.FrameLength != best->FrameLength) {
    return kStatusOk;
  }
  if (const Status s = UnlinkFrame(h); s != kStatusOk) return s;
  if (h.PrevFrame == 0) s_.BaseHeader.FirstFreeFrame = h.NextFrame;
  if (h.NextFrame == 0) s_.BaseHeader.LastFreeFrame = h.PrevFrame;
  offset = chosen;
  size = h.FrameLength;
  return kStatusOk;
}

// Moves the message's frame from the message chain to the end of the free chain and
// its record out of the index. A chain whose ends do not agree with the base header
// is not changed.
Status SquishArea::DeleteByUid(uint32_t uid) {
  if (!s_.IndexLoaded) return Record(kSquishNoIndex);
  const auto found = std::find_if(s_.Index.begin(), s_.Index.end(),
                                  [uid](const SquishIndexRecord& r) { return r.Uid == uid; });
  if (found == s_.Index.end()) return kStatusOk;
  const uint32_t p = found->FrameOffset;
  SquishFrameHeader h;
  if (const Status s = ReadMessageFrame(p, h); s != kStatusOk) return s;
  SquishBaseHeader& b = s_.BaseHeader;
  if ((h.PrevFrame == 0 && b.FirstFrame != p) || (h.NextFrame == 0 && b.LastFrame != p)) {
    return Record(kSquishBadChain);
  }
  if (h.PrevFrame == 0) b.FirstFrame = h.NextFrame;
  if (h.NextFrame == 0) b.LastFrame = h.PrevFrame;
  if (const Status s = UnlinkFrame(h); s != kStatusOk) return s;

  h.FrameType = kSquishFreeFrame;
  h.PrevFrame = h.NextFrame = 0;
  bool chained = true;
  if (b.FirstFreeFrame != 0 && b.LastFreeFrame != 0) {
    SquishFrameHeader last;
    // A free chain whose end cannot be trusted is left alone: the message still goes,
    // and its frame stays outside both chains, never to be reused.
    chained = ReadFreeFrame(b.LastFreeFrame, last) == kStatusOk && last.NextFrame == 0;
    if (chained) {
      last.NextFrame = p;
      if (const Status s = WriteFrameHeader(last, b.LastFreeFrame); s != kStatusOk) return s;
      h.PrevFrame = b.LastFreeFrame;
      b.LastFreeFrame = p;
    } else {
      Record(kSquishBadChain);
    }
  } else {
    b.FirstFreeFrame = b.LastFreeFrame = p;
  }
  if (const Status s = WriteFrameHeader(h, p); s != kStatusOk) return s;

  if (chained && s_.FreeListLoaded) {
    const auto empty = std::find_if(s_.FreeList.begin(), s_.FreeList.end(),
                                    [](const SquishFreeEntry& e) { return e.Offset == 0; });
    if (empty != s_.FreeList.end()) {
      *empty = {p, h.FrameLength};
    } else if (s_.FreeList.size() < kSquishFreeListMax) {
      s_.FreeList.push_back({p, h.FrameLength});
    }
  }
  if (b.NumMessages > 0) --b.NumMessages;
  if (b.HighMessage > 0) --b.HighMessage;
  s_.Index.erase(s_.Index.begin() + (found - s_.Index.begin()));
  dirty_ = true;
  return kStatusOk;
}

}  // namespace hnote
