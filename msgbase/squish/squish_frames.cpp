// Frames and their two chains: reading and writing frame headers with the checks a
// damaged file needs, unlinking and linking, the free list and best-fit reuse, and
// the deletion that moves a message frame to the free chain.
#include <algorithm>

#include "msgbase/squish/squish_area.h"

namespace hnote {

Status SquishArea::ReadFrameHeader(SquishFrameHeader& header, uint32_t offset) {
  std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
  const Status status = Record(ReadAt(s_.DataFile, offset, bytes.data(), SquishFrameHeader::kSize));
  DecodeSquishFrameHeader(bytes, header);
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
  EncodeSquishFrameHeader(header, bytes);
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

// Joins the frame's neighbours in its chain, but only where both link back to it: a
// neighbour that does not is a damaged chain, and nothing is written. The next frame
// is written first, so a writer killed between the two leaves a chain that reads
// forward as before and a back link the next writer mends.
Status SquishArea::UnlinkFrameAt(const SquishFrameHeader& header, uint32_t p) {
  SquishFrameHeader before;
  SquishFrameHeader after;
  for (const auto& [offset, frame] :
       {std::pair{header.PrevFrame, &before}, std::pair{header.NextFrame, &after}}) {
    if (offset == 0) continue;
    if (offset == p || CheckFrameOffset(offset) != kStatusOk) return Record(kSquishBadChain);
    if (const Status s = ReadFrameHeader(*frame, offset); s != kStatusOk) return s;
    if (frame->FrameId != kSquishFrameId) return Record(kSquishBadChain);
  }
  if ((header.PrevFrame != 0 && before.NextFrame != p) ||
      (header.NextFrame != 0 && after.PrevFrame != p)) {
    return Record(kSquishBadChain);
  }
  if (header.NextFrame != 0) {
    after.PrevFrame = header.PrevFrame;
    if (const Status s = WriteFrameHeader(after, header.NextFrame); s != kStatusOk) return s;
  }
  if (header.PrevFrame != 0) {
    before.NextFrame = header.NextFrame;
    if (const Status s = WriteFrameHeader(before, header.PrevFrame); s != kStatusOk) return s;
  }
  return kStatusOk;
}

// The frame is the one its neighbours name.
Status SquishArea::UnlinkFrame(const SquishFrameHeader& header) {
  SquishFrameHeader other;
  uint32_t p = 0;
  if (header.PrevFrame != 0 && CheckFrameOffset(header.PrevFrame) == kStatusOk &&
      ReadFrameHeader(other, header.PrevFrame) == kStatusOk) {
    p = other.NextFrame;
  } else if (header.NextFrame != 0 && CheckFrameOffset(header.NextFrame) == kStatusOk &&
             ReadFrameHeader(other, header.NextFrame) == kStatusOk) {
    p = other.PrevFrame;
  }
  if (p == 0)
    return header.PrevFrame == 0 && header.NextFrame == 0 ? kStatusOk : Record(kSquishBadChain);
  return UnlinkFrameAt(header, p);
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
// that is not a sound free frame or that was met already: what follows a break is never
// reused. Under the lock it also mends what a killed writer left in the chain: back
// links that do not name the frame before, a last frame the base header does not know
// yet or no longer, a message frame that a delete had begun to free.
Status SquishArea::LoadFreeList() {
  s_.FreeList.clear();
  s_.FreeListLoaded = true;
  SquishBaseHeader& b = s_.BaseHeader;
  uint32_t offset = b.FirstFreeFrame;
  uint32_t previous = 0;
  bool broken = false;
  bool header_changed = false;
  while (offset != 0 && s_.FreeList.size() < kSquishFreeListMax) {
    SquishFrameHeader h;
    const bool seen =
        std::any_of(s_.FreeList.begin(), s_.FreeList.end(),
                    [offset](const SquishFreeEntry& e) { return e.Offset == offset; });
    Status read = seen ? kSquishBadChain : ReadFreeFrame(offset, h);
    if (read == kSquishBadFrame && s_.Locked && h.FrameId == kSquishFrameId &&
        h.FrameType == kSquishMessageFrame && EnsureIndex() == kStatusOk &&
        std::none_of(s_.Index.begin(), s_.Index.end(),
                     [offset](const SquishIndexRecord& r) { return r.FrameOffset == offset; })) {
      // Linked here by a delete that was killed before it marked the frame free.
      h.FrameType = kSquishFreeFrame;
      h.PrevFrame = previous;
      h.NextFrame = 0;
      read = WriteFrameHeader(h, offset);
    }
    if (read != kStatusOk) {
      broken = true;
      break;
    }
    if (h.PrevFrame != previous) {
      if (!s_.Locked) return Record(kSquishBadChain);
      h.PrevFrame = previous;
      if (WriteFrameHeader(h, offset) != kStatusOk) return Record(kSquishBadChain);
    }
    s_.FreeList.push_back({offset, h.FrameLength});
    previous = offset;
    offset = h.NextFrame;
    if (offset == 0 && s_.Locked && b.LastFreeFrame != previous && b.LastFreeFrame != 0 &&
        std::none_of(s_.FreeList.begin(), s_.FreeList.end(),
                     [&](const SquishFreeEntry& e) { return e.Offset == b.LastFreeFrame; })) {
      // A reuse of the last free frame was killed after it cut the link to it: the
      // frame is still free and still names this one, so the link is put back.
      SquishFrameHeader last;
      if (ReadFreeFrame(b.LastFreeFrame, last) == kStatusOk && last.PrevFrame == previous) {
        h.NextFrame = b.LastFreeFrame;
        if (WriteFrameHeader(h, previous) == kStatusOk) offset = b.LastFreeFrame;
      }
    }
  }
  if (!s_.Locked) return broken ? Record(kSquishBadChain) : kStatusOk;
  if (broken) {
    // What follows the break is left out of the chain for good.
    if (previous == 0) {
      b.FirstFreeFrame = 0;
    } else {
      SquishFrameHeader last;
      if (ReadFreeFrame(previous, last) == kStatusOk) {
        last.NextFrame = 0;
        WriteFrameHeader(last, previous);
      }
    }
    Record(kSquishBadChain);
  }
  if (offset == 0 && b.LastFreeFrame != previous) {
    b.LastFreeFrame = previous;
    header_changed = true;
  }
  if (broken || header_changed) {
    if (b.FirstFreeFrame == 0) b.LastFreeFrame = 0;
    dirty_ = true;
  }
  return kStatusOk;
}

// A free frame's length is bounded by the next frame the area knows of: a damaged
// length that runs over later frames never lets a save write over their messages.
uint32_t SquishArea::BoundFreeLength(uint32_t offset, uint32_t length) {
  uint64_t end =
      std::min<uint64_t>(uint64_t{offset} + s_.FrameHeaderSize + length, s_.BaseHeader.EndFrame);
  auto bound = [&](uint32_t other) {
    if (other > offset && other < end) end = other;
  };
  if (EnsureIndex() != kStatusOk) return 0;
  for (const SquishIndexRecord& r : s_.Index) bound(r.FrameOffset);
  for (const SquishFreeEntry& e : s_.FreeList) bound(e.Offset);
  bound(s_.BaseHeader.FirstFrame);
  bound(s_.BaseHeader.LastFrame);
  const uint64_t room = end - offset;
  return room <= s_.FrameHeaderSize ? 0 : static_cast<uint32_t>(room - s_.FrameHeaderSize);
}

// The smallest free frame longer than the message (the first of equals), as far as
// the frames after it leave it room; else a new frame at the end of the file (size 0).
// Nothing is written: TakeFreeFrame takes the frame off the free chain.
Status SquishArea::FindFreeFrame(uint32_t& size, uint32_t& offset) {
  if (!s_.FreeListLoaded) LoadFreeList();
  const uint32_t wanted = size;
  offset = s_.BaseHeader.EndFrame;
  size = 0;
  for (;;) {
    auto best = s_.FreeList.end();
    for (auto it = s_.FreeList.begin(); it != s_.FreeList.end(); ++it) {
      if (it->Offset != 0 && it->FrameLength > wanted &&
          (best == s_.FreeList.end() || it->FrameLength < best->FrameLength)) {
        best = it;
      }
    }
    if (best == s_.FreeList.end()) return kStatusOk;
    const uint32_t bounded = BoundFreeLength(best->Offset, best->FrameLength);
    if (bounded == best->FrameLength) {
      offset = best->Offset;
      size = best->FrameLength;
      return kStatusOk;
    }
    // It overlaps what follows it: it is chosen only by what it really has room for.
    best->FrameLength = bounded;
    if (bounded <= wanted) best->Offset = 0;
  }
}

// Takes the chosen frame off the free chain: the frame after it first, then the one
// before it, then the chain's ends in the base header.
Status SquishArea::TakeFreeFrame(uint32_t p) {
  SquishFrameHeader h;
  if (const Status s = ReadFreeFrame(p, h); s != kStatusOk) return s;
  if (const Status s = UnlinkFrameAt(h, p); s != kStatusOk) return s;
  SquishBaseHeader& b = s_.BaseHeader;
  if (h.PrevFrame == 0) b.FirstFreeFrame = h.NextFrame;
  if (h.NextFrame == 0) b.LastFreeFrame = h.PrevFrame;
  for (SquishFreeEntry& e : s_.FreeList) {
    if (e.Offset == p) e.Offset = 0;
  }
  if (h.PrevFrame == 0 || h.NextFrame == 0) return WriteBaseHeader();
  return kStatusOk;
}

// The frame goes to the end of the free chain: marked free first, then linked from the
// last free frame; the base header learns the new end with the rest of the change.
Status SquishArea::AppendToFreeChain(uint32_t p, SquishFrameHeader& h) {
  SquishBaseHeader& b = s_.BaseHeader;
  if (!s_.FreeListLoaded) LoadFreeList();
  h.FrameType = kSquishFreeFrame;
  h.PrevFrame = h.NextFrame = 0;
  bool chained = true;
  SquishFrameHeader last;
  if (b.FirstFreeFrame != 0 && b.LastFreeFrame != 0) {
    // A free chain whose end cannot be trusted is left alone: the frame stays outside
    // both chains, never to be reused.
    chained = ReadFreeFrame(b.LastFreeFrame, last) == kStatusOk && last.NextFrame == 0;
    if (chained) h.PrevFrame = b.LastFreeFrame;
  }
  if (const Status s = WriteFrameHeader(h, p); s != kStatusOk) return s;
  if (!chained) {
    Record(kSquishBadChain);
    return kStatusOk;
  }
  if (h.PrevFrame != 0) {
    last.NextFrame = p;
    if (const Status s = WriteFrameHeader(last, b.LastFreeFrame); s != kStatusOk) return s;
  } else {
    b.FirstFreeFrame = p;
  }
  b.LastFreeFrame = p;
  if (s_.FreeListLoaded && s_.FreeList.size() < kSquishFreeListMax) {
    s_.FreeList.push_back({p, h.FrameLength});
  }
  return kStatusOk;
}

// Moves the message's frame from the message chain to the end of the free chain and
// its record out of the index. The index goes first (the records from the removed one
// on), so that until the base header is written the index is one short of the count:
// the sign by which the next writer finds a delete that was killed part way. A chain
// whose ends do not agree with the base header is not changed.
Status SquishArea::DeleteByUid(uint32_t uid) {
  if (const Status s = EnsureIndex(); s != kStatusOk) return s;
  const auto found = std::find_if(s_.Index.begin(), s_.Index.end(),
                                  [uid](const SquishIndexRecord& r) { return r.Uid == uid; });
  if (found == s_.Index.end()) return kStatusOk;
  const auto i = static_cast<uint32_t>(found - s_.Index.begin());
  const uint32_t p = found->FrameOffset;
  SquishFrameHeader h;
  if (const Status s = ReadMessageFrame(p, h); s != kStatusOk) return s;
  SquishBaseHeader& b = s_.BaseHeader;
  if ((h.PrevFrame == 0 && b.FirstFrame != p) || (h.NextFrame == 0 && b.LastFrame != p)) {
    return Record(kSquishBadChain);
  }
  // The neighbours must name this frame before anything is written.
  SquishFrameHeader other;
  for (const auto& [offset, back] : {std::pair{h.PrevFrame, false}, std::pair{h.NextFrame, true}}) {
    if (offset == 0) continue;
    if (offset == p || CheckFrameOffset(offset) != kStatusOk) return Record(kSquishBadChain);
    if (const Status s = ReadFrameHeader(other, offset); s != kStatusOk) return s;
    if (other.FrameId != kSquishFrameId || (back ? other.PrevFrame : other.NextFrame) != p) {
      return Record(kSquishBadChain);
    }
  }
  if (!s_.FreeListLoaded) LoadFreeList();

  // The frame joins the free chain while its neighbours still name it, so that at no
  // step is it named by neither chain.
  s_.Index.erase(s_.Index.begin() + i);
  if (const Status s = WriteIndexFrom(i); s != kStatusOk) return s;
  const SquishFrameHeader links = h;
  if (const Status s = AppendToFreeChain(p, h); s != kStatusOk) return s;
  if (const Status s = UnlinkFrameAt(links, p); s != kStatusOk) return s;
  if (links.PrevFrame == 0) b.FirstFrame = links.NextFrame;
  if (links.NextFrame == 0) b.LastFrame = links.PrevFrame;
  if (b.NumMessages > 0) --b.NumMessages;
  if (b.HighMessage > 0) --b.HighMessage;
  dirty_ = true;
  return kStatusOk;
}

// Cheap signs of a change that a killed writer left, looked at whenever the lock is
// taken: the last frame links on (a save killed after it linked its frame), the index
// holds fewer records than the count (a delete killed after it wrote the index), or
// its last two records are one (a delete killed between writing the index and cutting
// it). Only then is the chain walked.
Status SquishArea::MendInterruptedChange() {
  const SquishBaseHeader& b = s_.BaseHeader;
  bool interrupted = index_records_ < b.NumMessages;
  if (!interrupted && b.LastFrame != 0) {
    SquishFrameHeader last;
    interrupted = ReadMessageFrame(b.LastFrame, last) == kStatusOk && last.NextFrame != 0;
  }
  if (!interrupted && b.NumMessages >= 2 && index_records_ >= b.NumMessages) {
    SquishIndexRecord one;
    SquishIndexRecord two;
    interrupted = ReadIndexRecord(b.NumMessages - 2, one) == kStatusOk &&
                  ReadIndexRecord(b.NumMessages - 1, two) == kStatusOk && one == two;
  }
  if (!interrupted) return kStatusOk;
  const Status status = RebuildFromChain();
  // A chain that cannot be mended is left as it is: the statuses of the damage follow.
  return status == kSquishBadChain ? kStatusOk : status;
}

// The index records the file holds decide which messages there are and in what order
// (past the count too: a save writes its record before it links its frame, and its
// frame is whole by then). Their frames are chained again in that order; a frame that
// the chains or the base header still name but no record does is one a killed delete
// was freeing, and goes to the free chain. A record whose frame is not a sound message
// frame, or more than one such unnamed message frame, is damage, not an interrupted
// change, and is left alone.
Status SquishArea::RebuildFromChain() {
  SquishBaseHeader& b = s_.BaseHeader;
  const int32_t file_size = FileSizeOf(s_.DataFile);
  TakeIoResult();
  if (file_size < 0) return Record(kSquishBadChain);
  const uint32_t saved_end = b.EndFrame;
  b.EndFrame = static_cast<uint32_t>(file_size);  // frames a save wrote past the end
  auto refuse = [&] {
    b.EndFrame = saved_end;
    return Record(kSquishBadChain);
  };
  const auto records =
      static_cast<uint32_t>(std::min<uint64_t>(index_records_, uint64_t{b.NumMessages} + 1));
  struct Kept {
    SquishIndexRecord r;
    SquishFrameHeader h;
  };
  std::vector<Kept> kept;
  for (uint32_t i = 0; i < records; ++i) {
    SquishIndexRecord r;
    if (ReadIndexRecord(i, r) != kStatusOk) return refuse();
    if (!kept.empty() && kept.back().r == r) continue;  // a shift cut short
    SquishFrameHeader h;
    const bool sound = ReadMessageFrame(r.FrameOffset, h) == kStatusOk;
    if (i >= b.NumMessages) {
      // The record of a save that had not written its counters: its frame is whole.
      if (sound && h.PrevFrame == b.LastFrame && (kept.empty() || !(kept.back().r == r))) {
        kept.push_back({r, h});
      }
      break;
    }
    if (!sound) return refuse();
    kept.push_back({r, h});
  }
  auto is_kept = [&](uint32_t offset) {
    return std::any_of(kept.begin(), kept.end(),
                       [offset](const Kept& k) { return k.r.FrameOffset == offset; });
  };
  // Frames named by a link or an end that no record names.
  std::vector<uint32_t> named = {b.FirstFrame, b.LastFrame};
  for (const Kept& k : kept) {
    named.push_back(k.h.PrevFrame);
    named.push_back(k.h.NextFrame);
  }
  std::vector<uint32_t> orphans;
  int unnamed_messages = 0;
  for (uint32_t offset : named) {
    if (offset == 0 || is_kept(offset)) continue;
    if (std::find(orphans.begin(), orphans.end(), offset) != orphans.end()) continue;
    SquishFrameHeader h;
    if (ReadMessageFrame(offset, h) == kStatusOk) {
      ++unnamed_messages;
      orphans.push_back(offset);
    } else if (ReadFreeFrame(offset, h) == kStatusOk) {
      orphans.push_back(offset);
    }
  }
  if (unnamed_messages > 1) return refuse();

  uint32_t highest_uid = 0;
  uint64_t end = saved_end;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SquishFrameHeader h = kept[i].h;
    const uint32_t prev = i == 0 ? 0 : kept[i - 1].r.FrameOffset;
    const uint32_t next = i + 1 == kept.size() ? 0 : kept[i + 1].r.FrameOffset;
    if (h.PrevFrame != prev || h.NextFrame != next) {
      h.PrevFrame = prev;
      h.NextFrame = next;
      if (const Status s = WriteFrameHeader(h, kept[i].r.FrameOffset); s != kStatusOk) return s;
    }
    highest_uid = std::max(highest_uid, kept[i].r.Uid);
    end = std::max<uint64_t>(end,
                             uint64_t{kept[i].r.FrameOffset} + s_.FrameHeaderSize + h.FrameLength);
  }
  s_.Index.clear();
  for (const Kept& k : kept) s_.Index.push_back(k.r);
  index_current_ = true;
  s_.IndexLoaded = true;
  if (const Status s = WriteIndexFrom(0); s != kStatusOk) return s;
  b.EndFrame = static_cast<uint32_t>(std::min<uint64_t>(end, static_cast<uint32_t>(file_size)));
  b.FirstFrame = kept.empty() ? 0 : kept.front().r.FrameOffset;
  b.LastFrame = kept.empty() ? 0 : kept.back().r.FrameOffset;
  b.NumMessages = b.HighMessage = static_cast<uint32_t>(kept.size());
  if (highest_uid >= b.NextUid) b.NextUid = highest_uid + 1;
  // The free chain as it stands (mended where a kill left it half linked), then the
  // frames that belong to it and are not in it yet.
  s_.FreeListLoaded = false;
  LoadFreeList();
  for (uint32_t p : orphans) {
    const bool chained = std::any_of(s_.FreeList.begin(), s_.FreeList.end(),
                                     [p](const SquishFreeEntry& e) { return e.Offset == p; });
    SquishFrameHeader h;
    if (chained || ReadFrameHeader(h, p) != kStatusOk) continue;
    AppendToFreeChain(p, h);
  }
  const Status written = WriteBaseHeader();
  if (written == kStatusOk) dirty_ = false;
  return written;
}

}  // namespace hnote
