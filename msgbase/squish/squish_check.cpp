#include "msgbase/squish/squish_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <utility>

#include "msgbase/squish/squish_area.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// One file of the area opened for reading, with whole-record reads at offsets.
class ReadOnlyFile {
 public:
  Status Open(const std::string& path) {
    if (!AssignFile(file_, path)) return static_cast<Status>(LastIoStatus());
    SetOpenMode(kOpenReadDenyNone);
    if (!OpenShared(file_, 1)) return static_cast<Status>(LastIoStatus());
    size_ = FileSizeOf(file_);
    TakeIoResult();
    return size_ < 0 ? kDiskReadError : kStatusOk;
  }
  ~ReadOnlyFile() {
    if (file_.IsOpen()) CloseFile(file_);
    TakeIoResult();
  }
  int64_t Size() const { return size_; }
  bool Read(uint32_t offset, uint8_t* buffer, uint16_t count) {
    if (uint64_t{offset} + count > static_cast<uint64_t>(size_)) return false;
    uint16_t got = 0;
    const bool ok = SeekFile(file_, static_cast<int32_t>(offset)) &&
                    ReadBlock(file_, buffer, count, &got) && got == count;
    TakeIoResult();
    return ok;
  }

 private:
  FileVar file_;
  int64_t size_ = 0;
};

std::string Hex(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(v >> shift) & 0xF];
  return text;
}

std::string Num(uint64_t v) { return std::to_string(v); }

struct Checker {
  std::vector<CheckFinding>& findings;
  std::string data_name;
  std::string index_name;
  ReadOnlyFile data;
  SquishBaseHeader base;
  uint16_t base_size = kSquishBaseSizeDefault;
  uint16_t frame_header_size = kSquishFrameHeaderSizeDefault;

  void Find(const std::string& file, const std::string& problem) {
    findings.push_back({file, problem});
  }

  // Walks one chain from its first frame; gives the frames in order up to the first break.
  std::vector<uint32_t> WalkChain(const char* what, uint32_t first, uint32_t last, uint16_t type) {
    std::vector<uint32_t> frames;
    std::unordered_set<uint32_t> seen;
    uint32_t previous = 0;
    const uint64_t limit = std::min<uint64_t>(base.EndFrame, static_cast<uint64_t>(data.Size()));
    for (uint32_t at = first; at != 0;) {
      const std::string where = std::string(what) + " frame at " + Num(at);
      if (at < base_size || uint64_t{at} + frame_header_size > limit) {
        Find(data_name, where + " lies outside the frames of the file");
        return frames;
      }
      if (!seen.insert(at).second) {
        Find(data_name, std::string(what) + " chain loops back to the frame at " + Num(at));
        return frames;
      }
      std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
      if (!data.Read(at, bytes.data(), SquishFrameHeader::kSize)) {
        Find(data_name, where + " cannot be read");
        return frames;
      }
      SquishFrameHeader h;
      DecodeSquishFrameHeader(bytes, h);
      if (h.FrameId != kSquishFrameId) {
        Find(data_name, where + " has the id " + Hex(h.FrameId));
        return frames;
      }
      if (h.FrameType != type) Find(data_name, where + " has the type " + Num(h.FrameType));
      if (h.PrevFrame != previous) {
        Find(data_name, where + " points back to " + Num(h.PrevFrame) + ", not " + Num(previous));
      }
      if (uint64_t{at} + frame_header_size + h.FrameLength > limit) {
        Find(data_name, where + " is longer than the file");
      }
      if (type == kSquishMessageFrame) {
        if (h.MsgLength < SquishMessageHeader::kSize || h.MsgLength > h.FrameLength) {
          Find(data_name, where + " holds a message of " + Num(h.MsgLength) + " bytes in " +
                              Num(h.FrameLength));
        } else if (h.ControlLength > h.MsgLength - SquishMessageHeader::kSize) {
          Find(data_name, where + " has more control information than message");
        }
      }
      frames.push_back(at);
      previous = at;
      at = h.NextFrame;
    }
    if (previous != last) {
      Find(data_name, std::string(what) + " chain ends at " + Num(previous) +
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
        if (!data.Read(at, bytes.data(), SquishFrameHeader::kSize)) continue;
        SquishFrameHeader h;
        DecodeSquishFrameHeader(bytes, h);
        spans.emplace_back(at, uint64_t{at} + frame_header_size + h.FrameLength);
      }
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].first < spans[i - 1].second) {
        Find(data_name, "the frame at " + Num(spans[i - 1].first) + " runs over the frame at " +
                            Num(spans[i].first));
      }
    }
  }

  void CheckIndex(const std::vector<uint32_t>& chain) {
    ReadOnlyFile index;
    if (index.Open(index_name) != kStatusOk) {
      Find(index_name, "cannot be read");
      return;
    }
    if (index.Size() % SquishIndexRecord::kSize != 0) {
      Find(index_name, "is " + Num(index.Size()) + " bytes long, not whole records");
    }
    const uint64_t records = static_cast<uint64_t>(index.Size()) / SquishIndexRecord::kSize;
    if (records != base.NumMessages) {
      Find(index_name,
           "holds " + Num(records) + " records for " + Num(base.NumMessages) + " messages");
    }
    uint32_t previous_uid = 0;
    const uint64_t used = std::min<uint64_t>(records, base.NumMessages);
    for (uint64_t i = 0; i < used; ++i) {
      std::array<uint8_t, SquishIndexRecord::kSize> bytes{};
      if (!index.Read(static_cast<uint32_t>(i * SquishIndexRecord::kSize), bytes.data(),
                      SquishIndexRecord::kSize)) {
        Find(index_name, "record " + Num(i + 1) + " cannot be read");
        return;
      }
      SquishIndexRecord r;
      DecodeSquishIndexRecord(bytes, r);
      const std::string which = "record " + Num(i + 1);
      if (i < chain.size() && r.FrameOffset != chain[i]) {
        Find(index_name, which + " names the frame at " + Num(r.FrameOffset) +
                             " where the chain has " + Num(chain[i]));
      }
      if (r.Uid == 0 || r.Uid >= base.NextUid) {
        Find(index_name, which + " has the number " + Num(r.Uid) + ", the next to give is " +
                             Num(base.NextUid));
      }
      if (i > 0 && r.Uid <= previous_uid) {
        Find(index_name, which + " has the number " + Num(r.Uid) + " after " + Num(previous_uid));
      }
      previous_uid = r.Uid;
      if (i < chain.size()) CheckHash(r, chain[i], which);
    }
  }

  void CheckHash(const SquishIndexRecord& r, uint32_t frame, const std::string& which) {
    std::array<uint8_t, SquishMessageHeader::kSize> bytes{};
    if (!data.Read(frame + frame_header_size, bytes.data(), SquishMessageHeader::kSize)) {
      Find(data_name, "the message header of the frame at " + Num(frame) + " cannot be read");
      return;
    }
    SquishMessageHeader h;
    DecodeSquishMessageHeader(bytes, h);
    const bool received = (h.Attributes & kSquishReceived) != 0;
    if (r.NameHash != SquishHash(h.ToName.str()) && !(received && r.NameHash == 0)) {
      Find(index_name, which + " has a name hash that is not that of \"" + h.ToName.str() + "\"");
    }
  }
};

}  // namespace

Status CheckSquishArea(std::string_view location, std::vector<CheckFinding>& findings) {
  ScopedListingCache listings;
  SquishArea area;
  area.AssignLocation(location);
  if (area.State().LocationTooLong) return kDosPathNotFound;
  const std::string prefix = area.State().PathPrefix.str();
  Checker c{findings, prefix + ".sqd", prefix + ".sqi", {}, {}};
  if (const Status s = c.data.Open(c.data_name); s != kStatusOk) return s;

  std::array<uint8_t, kSquishBaseSizeMax> header{};
  if (c.data.Size() < static_cast<int64_t>(SquishBaseHeader::kSize) ||
      !c.data.Read(0, header.data(), SquishBaseHeader::kSize)) {
    c.Find(c.data_name, "is shorter than its base header");
    return kStatusOk;
  }
  DecodeSquishBaseHeader(header, c.base);
  if (c.base.BaseHeaderSize != 0) {
    if (c.base.BaseHeaderSize < kSquishBaseSizeDefault ||
        c.base.BaseHeaderSize > kSquishBaseSizeMax) {
      c.Find(c.data_name, "has a base header of " + Num(c.base.BaseHeaderSize) + " bytes");
      return kStatusOk;
    }
    c.base_size = c.base.BaseHeaderSize;
  }
  if (c.base.FrameHeaderSize != 0) {
    if (c.base.FrameHeaderSize < kSquishFrameHeaderSizeDefault) {
      c.Find(c.data_name, "has frame headers of " + Num(c.base.FrameHeaderSize) + " bytes");
      return kStatusOk;
    }
    c.frame_header_size = c.base.FrameHeaderSize;
  }
  if (c.base.EndFrame > c.data.Size()) {
    c.Find(c.data_name,
           "ends at " + Num(c.data.Size()) + " before its frames end at " + Num(c.base.EndFrame));
  }
  const std::vector<uint32_t> chain =
      c.WalkChain("message", c.base.FirstFrame, c.base.LastFrame, kSquishMessageFrame);
  if (chain.size() != c.base.NumMessages) {
    c.Find(c.data_name, "chains " + Num(chain.size()) + " messages where the base header counts " +
                            Num(c.base.NumMessages));
  }
  const std::vector<uint32_t> free_chain =
      c.WalkChain("free", c.base.FirstFreeFrame, c.base.LastFreeFrame, kSquishFreeFrame);
  for (uint32_t f : free_chain) {
    if (std::find(chain.begin(), chain.end(), f) != chain.end()) {
      c.Find(c.data_name, "the frame at " + Num(f) + " is in both chains");
    }
  }
  c.CheckOverlaps(chain, free_chain);
  c.CheckIndex(chain);

  const std::string last_read = prefix + ".sql";
  const int32_t size = FileSizeByName(last_read);
  if (size > 0 && size % 4 != 0) {
    c.Find(last_read, "is " + Num(static_cast<uint64_t>(size)) + " bytes long, not whole numbers");
  }
  return kStatusOk;
}

}  // namespace hnote
