/*
 * Reads an area's files and describes each inconsistency as a finding, without writing to them.
 * The base header comes first, since it supplies the header sizes, the chain ends and the message
 * count that the later steps measure against. Both frame chains are then walked into lists of
 * offsets. Those lists feed the overlap test, and the message list is also the order that the
 * index records are compared with. A file that fails to parse counts as a finding, while a status
 * other than success means the check could not start.
 */
#include "msgbase/squish/squish_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/text.h"

namespace hnote {

namespace {

using check::Hex;
using check::Num;

class Checker {
 public:
  Checker(std::string_view prefix, std::vector<CheckFinding>& findings)
      : prefix_(prefix), findings_(findings) {}

  // Returns a failure only when the data file cannot be opened. A base header that cannot be used
  // ends the check with success, its finding already recorded, because every later step needs the
  // sizes and offsets from it.
  Status Run() {
    if (const Status s = data_.Open(Path(kSquishDataExt)); s != kStatusOk) return s;
    if (!CheckBaseHeader()) return kStatusOk;
    const std::vector<uint32_t> chain =
        WalkChain("message", base_.FirstFrame, base_.LastFrame, kSquishMessageFrame);
    // A walk that stopped at a break gives a short list, so one broken link can produce this
    // finding as well as its own.
    if (chain.size() != base_.NumMessages) {
      Find(data_.Path(), "chains " + Num(chain.size()) + " messages where the base header counts " +
                             Num(base_.NumMessages));
    }
    const std::vector<uint32_t> free_chain =
        WalkChain("free", base_.FirstFreeFrame, base_.LastFreeFrame, kSquishFreeFrame);
    for (uint32_t f : free_chain) {
      if (std::find(chain.begin(), chain.end(), f) != chain.end()) {
        Find(data_.Path(), "the frame at " + Num(f) + " is in both chains");
      }
    }
    CheckOverlaps(chain, free_chain);
    CheckIndex(chain);
    CheckLastRead();
    return kStatusOk;
  }

 private:
  std::string Path(std::string_view ext) const { return prefix_ + std::string(ext); }
  void Find(const std::string& file, std::string problem) {
    findings_.Add(file, std::move(problem));
  }

  // The sizes of the base and frame headers, and where the frames end; false when the
  // frames cannot be found from it.
  bool CheckBaseHeader() {
    // Only the fixed part of the header is read; the rest of the buffer stays zero.
    std::array<uint8_t, kSquishBaseSizeMax> header{};
    if (!data_.ReadWholeAt(0, std::span(header).first(SquishBaseHeader::kSize))) {
      Find(data_.Path(), "is shorter than its base header");
      return false;
    }
    DecodeSquishBaseHeader(header, base_);
    // A stored size of zero is accepted and leaves the default in base_size_; the frame header
    // size below is treated the same way.
    if (base_.BaseHeaderSize != 0) {
      if (base_.BaseHeaderSize < kSquishBaseSizeDefault ||
          base_.BaseHeaderSize > kSquishBaseSizeMax) {
        Find(data_.Path(), "has a base header of " + Num(base_.BaseHeaderSize) + " bytes");
        return false;
      }
      base_size_ = base_.BaseHeaderSize;
    }
    if (base_.FrameHeaderSize != 0) {
      if (base_.FrameHeaderSize < kSquishFrameHeaderSizeDefault) {
        Find(data_.Path(), "has frame headers of " + Num(base_.FrameHeaderSize) + " bytes");
        return false;
      }
      frame_header_size_ = base_.FrameHeaderSize;
    }
    // This does not stop the check: WalkChain limits itself to the smaller of the two ends. With
    // EndFrame 5000 in a file of 4000 bytes, frames are still followed up to 4000.
    if (base_.EndFrame > data_.Size()) {
      Find(data_.Path(),
           "ends at " + Num(data_.Size()) + " before its frames end at " + Num(base_.EndFrame));
    }
    return true;
  }

  // Walks one chain from its first frame; gives the frames in order up to the first break.
  std::vector<uint32_t> WalkChain(const char* what, uint32_t first, uint32_t last, uint16_t type) {
    std::vector<uint32_t> frames;
    std::unordered_set<uint32_t> seen;
    uint32_t previous = 0;
    const uint64_t limit = std::min<uint64_t>(base_.EndFrame, static_cast<uint64_t>(data_.Size()));
    for (uint32_t at = first; at != 0;) {
      const std::string where = std::string(what) + " frame at " + Num(at);
      // The sum is made in 64 bits because a damaged link can hold any 32-bit value: 0xFFFFFFF0
      // plus 28 would wrap to 12 and pass as inside the file.
      if (at < base_size_ || uint64_t{at} + frame_header_size_ > limit) {
        Find(data_.Path(), where + " lies outside the frames of the file");
        return frames;
      }
      // Without the set of visited offsets, a chain that links back into itself would never reach
      // the 0 that ends the loop.
      if (!seen.insert(at).second) {
        Find(data_.Path(), std::string(what) + " chain loops back to the frame at " + Num(at));
        return frames;
      }
      std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
      if (!data_.ReadWholeAt(at, bytes)) {
        Find(data_.Path(), where + " cannot be read");
        return frames;
      }
      SquishFrameHeader h;
      DecodeSquishFrameHeader(bytes, h);
      // Without the right id these bytes may not be a frame header, so the NextFrame in them is
      // not followed.
      if (h.FrameId != kSquishFrameId) {
        Find(data_.Path(), where + " has the id " + Hex(h.FrameId));
        return frames;
      }
      if (h.FrameType != type) Find(data_.Path(), where + " has the type " + Num(h.FrameType));
      if (h.PrevFrame != previous) {
        Find(data_.Path(),
             where + " points back to " + Num(h.PrevFrame) + ", not " + Num(previous));
      }
      if (uint64_t{at} + frame_header_size_ + h.FrameLength > limit) {
        Find(data_.Path(), where + " is longer than the file");
      }
      if (type == kSquishMessageFrame) {
        // MsgLength covers the message header, the control information and the text. The first
        // test must come before the subtraction in the second, which is unsigned and would wrap
        // for a message shorter than its header.
        if (h.MsgLength < SquishMessageHeader::kSize || h.MsgLength > h.FrameLength) {
          Find(data_.Path(), where + " holds a message of " + Num(h.MsgLength) + " bytes in " +
                                 Num(h.FrameLength));
        } else if (h.ControlLength > h.MsgLength - SquishMessageHeader::kSize) {
          Find(data_.Path(), where + " has more control information than message");
        }
      }
      frames.push_back(at);
      previous = at;
      at = h.NextFrame;
    }
    // Reached only when the walk ended on a 0 link, so a chain already reported as broken gets no
    // second finding about its end.
    if (previous != last) {
      Find(data_.Path(), std::string(what) + " chain ends at " + Num(previous) +
                             " but the base header says " + Num(last));
    }
    return frames;
  }

  // Frames of either chain never share a byte: a longer save into one would write over
  // the other's message.
  void CheckOverlaps(const std::vector<uint32_t>& chain, const std::vector<uint32_t>& free_chain) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const std::vector<uint32_t>* frames : {&chain, &free_chain}) {
      for (uint32_t at : *frames) {
        std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
        // The walk returned offsets only, so each header is read again for its length.
        if (!data_.ReadWholeAt(at, bytes)) continue;
        SquishFrameHeader h;
        DecodeSquishFrameHeader(bytes, h);
        spans.emplace_back(at, uint64_t{at} + frame_header_size_ + h.FrameLength);
      }
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
      // The spans are sorted by start and their ends are exclusive. A frame over 256 to 600 may be
      // followed by one at 600, but one at 500 is reported.
      if (spans[i].first < spans[i - 1].second) {
        Find(data_.Path(), "the frame at " + Num(spans[i - 1].first) + " runs over the frame at " +
                               Num(spans[i].first));
      }
    }
  }

  void CheckIndex(const std::vector<uint32_t>& chain) {
    const std::string index_path = Path(kSquishIndexExt);
    check::File index;
    if (index.Open(index_path) != kStatusOk) {
      Find(index_path, "cannot be read");
      return;
    }
    if (index.Size() % static_cast<int64_t>(SquishIndexRecord::kSize) != 0) {
      Find(index_path, "is " + Num(index.Size()) + " bytes long, not whole records");
    }
    const uint64_t records = static_cast<uint64_t>(index.Size()) / SquishIndexRecord::kSize;
    if (records != base_.NumMessages) {
      Find(index_path,
           "holds " + Num(records) + " records for " + Num(base_.NumMessages) + " messages");
    }
    uint32_t previous_uid = 0;
    // Only records that stand for a counted message are examined: with 10 records for 8 messages,
    // the last 2 are covered by the count finding alone.
    const uint64_t used = std::min<uint64_t>(records, base_.NumMessages);
    for (uint64_t i = 0; i < used; ++i) {
      std::array<uint8_t, SquishIndexRecord::kSize> bytes{};
      if (!index.ReadWholeAt(static_cast<int64_t>(i * SquishIndexRecord::kSize), bytes)) {
        Find(index_path, "record " + Num(i + 1) + " cannot be read");
        return;
      }
      SquishIndexRecord r;
      DecodeSquishIndexRecord(bytes, r);
      const std::string which = "record " + Num(i + 1);
      // When the chain broke early, records past its end are still checked for their numbers, but
      // not for frame or hash.
      if (i < chain.size() && r.FrameOffset != chain[i]) {
        Find(index_path, which + " names the frame at " + Num(r.FrameOffset) +
                             " where the chain has " + Num(chain[i]));
      }
      // Valid numbers run from 1 to NextUid - 1, and the next test requires them to rise strictly,
      // so duplicates are reported too.
      if (r.Uid == 0 || r.Uid >= base_.NextUid) {
        Find(index_path, which + " has the number " + Num(r.Uid) + ", the next to give is " +
                             Num(base_.NextUid));
      }
      if (i > 0 && r.Uid <= previous_uid) {
        Find(index_path, which + " has the number " + Num(r.Uid) + " after " + Num(previous_uid));
      }
      previous_uid = r.Uid;
      if (i < chain.size()) CheckHash(r, chain[i], which, index_path);
    }
  }

  void CheckHash(const SquishIndexRecord& r, uint32_t frame, const std::string& which,
                 const std::string& index_path) {
    std::array<uint8_t, SquishMessageHeader::kSize> bytes{};
    // The header is read from the frame the chain gives, not from the offset in the record. The
    // sum cannot wrap, as WalkChain accepted the frame only with its whole header inside the file.
    if (!data_.ReadWholeAt(frame + frame_header_size_, bytes)) {
      Find(data_.Path(), "the message header of the frame at " + Num(frame) + " cannot be read");
      return;
    }
    SquishMessageHeader h;
    DecodeSquishMessageHeader(bytes, h);
    const bool received = (h.Attributes & kSquishReceived) != 0;
    // A name hash of 0 is accepted for a message marked received; otherwise the hash must match
    // the recipient's name.
    if (r.NameHash != SquishHash(h.ToName.str()) && !(received && r.NameHash == 0)) {
      Find(index_path, which + " has a name hash that is not that of \"" + h.ToName.str() + "\"");
    }
  }

  void CheckLastRead() {
    const std::string path = Path(kSquishLastReadExt);
    const int32_t size = FileSizeByName(path);
    // A size of zero or below raises no finding.
    if (size > 0 && size % 4 != 0) {
      Find(path, "is " + Num(size) + " bytes long, not whole numbers");
    }
  }

  const std::string prefix_;
  check::Findings findings_;
  check::File data_;
  SquishBaseHeader base_;
  uint16_t base_size_ = kSquishBaseSizeDefault;
  uint16_t frame_header_size_ = kSquishFrameHeaderSizeDefault;
};

}  // namespace

Status CheckSquishArea(std::string_view location, std::vector<CheckFinding>& findings) {
  ScopedListingCache listings;
  // The area is never opened; it only turns the location into the path prefix, so the check names
  // the same files as the area itself would.
  SquishArea area;
  area.AssignLocation(location);
  if (area.State().LocationTooLong) return kDosPathNotFound;
  return Checker(area.State().PathPrefix.str(), findings).Run();
}

}  // namespace hnote
