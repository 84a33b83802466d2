/*
 * Rewrites a Squish area without its unused space, in two passes that share one list of kept
 * frames. PackSquishArea opens and locks the area and hands its state to Run, which first follows
 * the old message chain in step with the index and refuses the pack where the two disagree. The
 * frames so collected are then copied in chain order to new files, with links, offsets and, on
 * request, numbers recomputed. A mark written into the old data file commits the pack: a failure
 * before it erases the new files, while after it they must stay.
 */
#include "msgbase/squish/squish_pack.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/file_access.h"
#include "support/le_coding.h"

namespace hnote {

namespace {

// In the reserved bytes of the old base header (after FrameHeaderSize): the new files
// beside it are whole.
constexpr std::array<uint8_t, 8> kCommitMark = {'h', 'n', 'p', 'a', 'c', 'k', '1', 0};
constexpr std::size_t kMarkOffset = 132;
constexpr std::size_t kFrameHeaderSizeOffset = 130;
// The order the new files are moved in: the data file last, since an opener that
// finds it is done with the pack.
constexpr std::string_view kMovedExts[] = {kSquishLastReadExt, kSquishIndexExt, kSquishDataExt};
// Where a message header keeps the numbers a renumbering moves.
constexpr std::size_t kParentRefAt = 174;
// These offsets count from the start of the message header, which follows the frame header in a
// frame; each number is four bytes, little-endian.
constexpr std::size_t kChildRefsAt = 178;
constexpr std::size_t kHeaderUidAt = 214;

constexpr int64_t kOffsetLimit = std::numeric_limits<int32_t>::max();
constexpr int64_t kProgressEvery = 1000;

std::string Num(int64_t n) { return std::to_string(n); }

struct KeptFrame {
  uint32_t offset;
  uint32_t msg_length;
  SquishIndexRecord record;
};

// Good for one Run, since the lists are only added to. The area, the options and the report are
// held by reference and must outlive it.
class Pack {
 public:
  Pack(const SquishArea& area, const PackOptions& options, PackReport& report)
      : s_(area.State()), options_(options), report_(report) {}

  Status Run();

 private:
  Status Fail(Status status, std::string what) {
    report_.failure = std::move(what);
    return status;
  }
  Status ReadChain();
  int64_t CountFreeFrames();
  bool AlreadyPacked() const;
  Status WriteNewFiles();
  Status WriteLastRead(const std::string& host_path);
  uint32_t NewNumber(uint32_t old_uid) const;
  uint32_t NewLastRead(uint32_t old_uid) const;
  void EraseNewFiles();

  const SquishAreaState& s_;
  const PackOptions& options_;
  PackReport& report_;
  std::string prefix_;
  WindowReader sqd_, sqi_;
  int64_t used_end_ = 0;  // the frames end here, or the file does
  std::vector<KeptFrame> kept_;
  // The old numbers in chain order, rising: a renumbered message is its place among them.
  std::vector<uint32_t> old_uids_;
  bool uids_rise_ = true;
};

// Walks the chain for at most NumMessages steps, so a chain that loops back cannot hold it
// forever, and demands that each frame is the one its index record names. kept_ and old_uids_ come
// out in the same order and of the same length, so a place in one serves for the other.
Status Pack::ReadChain() {
  const SquishBaseHeader& b = s_.BaseHeader;
  const uint16_t fhs = s_.FrameHeaderSize;
  auto damaged = [&](const std::string& why) {
    return Fail(kSquishBadChain,
                sqd_.path() + ": " + why + "; the pack would lose messages (run msgbase repair)");
  };
  // The index as the file holds it under the lock: the first NumMessages records.
  const int64_t records = sqi_.size() / static_cast<int64_t>(SquishIndexRecord::kSize);
  // Records past the count are ignored, and the division drops a torn tail: 41 bytes of 12-byte
  // records give 3. With too few records, messages would be lost.
  if (records < b.NumMessages) {
    return damaged("the index holds " + Num(records) + " records for " + Num(b.NumMessages) +
                   " messages");
  }
  std::vector<SquishIndexRecord> index(b.NumMessages);
  std::array<uint8_t, SquishIndexRecord::kSize> record_bytes{};
  for (std::size_t i = 0; i < index.size(); ++i) {
    std::size_t got = 0;
    const Status status = sqi_.Read(static_cast<int64_t>(i * SquishIndexRecord::kSize),
                                    record_bytes.data(), record_bytes.size(), &got);
    if (status != kStatusOk || got != record_bytes.size()) {
      return Fail(FailureOr(status, kDiskReadError),
                  sqi_.path() + ": cannot read record " + Num(static_cast<int64_t>(i) + 1));
    }
    DecodeSquishIndexRecord(record_bytes, index[i]);
  }
  std::vector<uint8_t> bytes(fhs);
  uint32_t previous = 0;
  uint32_t at = b.FirstFrame;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::string where =
        "message " + Num(static_cast<int64_t>(i) + 1) + " (frame at " + Num(at) + ")";
    if (at == 0) return damaged("the message chain ends after " + Num(static_cast<int64_t>(i)));
    if (at != index[i].FrameOffset) {
      return damaged(where + " is not the frame the index names, " + Num(index[i].FrameOffset));
    }
    // The sum is made in 64 bits: an offset near 4 GB would wrap in 32 and seem to lie inside the
    // file.
    if (at < s_.BaseSize || int64_t{at} + fhs > used_end_)
      return damaged(where + " is outside the file");
    std::size_t got = 0;
    Status status = sqd_.Read(at, bytes.data(), bytes.size(), &got);
    if (status != kStatusOk || got != bytes.size()) return damaged(where + " cannot be read");
    SquishFrameHeader h;
    DecodeSquishFrameHeader(
        std::span<const uint8_t, SquishFrameHeader::kSize>(bytes.data(), SquishFrameHeader::kSize),
        h);
    if (h.FrameId != kSquishFrameId || h.FrameType != kSquishMessageFrame) {
      return damaged(where + " is no message frame");
    }
    if (h.PrevFrame != previous) return damaged(where + " does not link back to " + Num(previous));
    // A frame may be longer than its message, which is the slack a pack cuts off, but not shorter.
    // The lower bound matters later: WriteNewFiles changes links and numbers inside the message
    // header without checking the length again.
    if (h.MsgLength < SquishMessageHeader::kSize || h.MsgLength > h.FrameLength ||
        int64_t{at} + fhs + h.FrameLength > used_end_) {
      return damaged(where + " has lengths that do not fit its frame or the file");
    }
    if (!old_uids_.empty() && index[i].Uid <= old_uids_.back()) uids_rise_ = false;
    old_uids_.push_back(index[i].Uid);
    kept_.push_back({at, h.MsgLength, index[i]});
    previous = at;
    at = h.NextFrame;
    // Reading counts as the first half of the work and writing as the second. For 2500 messages
    // the calls here report 0, 1000 and 2000 of 5000, those in WriteNewFiles 2500, 3500 and 4500.
    if (options_.progress && i % kProgressEvery == 0) {
      options_.progress(static_cast<int64_t>(i), 2 * static_cast<int64_t>(index.size()));
    }
  }
  if (at != 0) return damaged("the message chain goes on past the last indexed message");
  if (previous != b.LastFrame) {
    return damaged("the chain ends at " + Num(previous) + " but the base header says " +
                   Num(b.LastFrame));
  }
  if (options_.renumber && !uids_rise_) {
    return damaged("the message numbers of the index do not rise");
  }
  report_.kept = static_cast<int64_t>(kept_.size());
  return kStatusOk;
}

// The free frames, walked from the first; a walk that meets anything but a free frame
// stops there (what lies beyond is unused space all the same).
int64_t Pack::CountFreeFrames() {
  int64_t frames = 0;
  std::unordered_set<uint32_t> seen;
  std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
  for (uint32_t at = s_.BaseHeader.FirstFreeFrame; at != 0;) {
    std::size_t got = 0;
    // The order counts: the bounds come before the read, and the insert into seen ends a chain
    // that comes back to a frame already counted.
    if (at < s_.BaseSize || int64_t{at} + s_.FrameHeaderSize > used_end_ ||
        !seen.insert(at).second || sqd_.Read(at, bytes.data(), bytes.size(), &got) != kStatusOk ||
        got != bytes.size()) {
      break;
    }
    SquishFrameHeader h;
    DecodeSquishFrameHeader(bytes, h);
    if (h.FrameId != kSquishFrameId || h.FrameType != kSquishFreeFrame) break;
    ++frames;
    at = h.NextFrame;
  }
  return frames;
}

// Every frame right after the one before, holding no more than its message, and no
// free chain: a pack would write the same files.
bool Pack::AlreadyPacked() const {
  const SquishBaseHeader& b = s_.BaseHeader;
  if (b.FirstFreeFrame != 0 || b.LastFreeFrame != 0) return false;
  // Three messages of 245 bytes behind 28-byte frame headers and a 256-byte base header must lie
  // at 256, 529 and 802 and end at 1075. Slack before the last frame shows as a wrong offset of
  // the frame after it.
  int64_t expected = s_.BaseSize;
  for (const KeptFrame& f : kept_) {
    if (f.offset != expected) return false;
    expected += s_.FrameHeaderSize + int64_t{f.msg_length};
  }
  // Frame lengths are checked as the frames are copied; one longer than its message
  // shows as a file longer than the frames.
  return b.EndFrame == expected && sqd_.size() == expected;
}

// Gives the new number for a reply link. 0 means no link and stays 0, and a link to a message that
// is gone becomes 0 too. With the old numbers 1, 2, 4 and 5, 4 becomes 3 and 3 becomes 0. The
// binary search needs rising numbers, which ReadChain has made sure of before a renumbering.
uint32_t Pack::NewNumber(uint32_t old_uid) const {
  if (!options_.renumber || old_uid == 0) return old_uid;
  const auto it = std::lower_bound(old_uids_.begin(), old_uids_.end(), old_uid);
  if (it == old_uids_.end() || *it != old_uid) return 0;
  return static_cast<uint32_t>(it - old_uids_.begin()) + 1;
}

// A last-read number moves to the kept message at or below it, so the user's next
// unread message is the same one.
uint32_t Pack::NewLastRead(uint32_t old_uid) const {
  if (!options_.renumber || old_uid == 0) return old_uid;
  // Counts the kept numbers up to and including the old one: among 1, 2, 4 and 5, 3 gives 2 and 6
  // gives 4. A number below all of them gives 0.
  return static_cast<uint32_t>(std::upper_bound(old_uids_.begin(), old_uids_.end(), old_uid) -
                               old_uids_.begin());
}

// Clears leftovers at the start of a run and the new files after a failed one. Once the mark is
// committed they must not be erased.
void Pack::EraseNewFiles() {
  for (std::string_view ext : kMovedExts) {
    const std::string path = PackNewPath(prefix_ + std::string(ext));
    if (FileExists(path)) DosDelete(path);
  }
}

// The file is a row of four-byte numbers, one per user, and each goes back to its own position, so
// users keep their places. An empty file gives an empty new one.
Status Pack::WriteLastRead(const std::string& host_path) {
  WindowReader sql;
  Status status = sql.Open(host_path);
  if (status != kStatusOk) return Fail(status, host_path + ": cannot be read");
  if (sql.size() % 4 != 0) {
    return Fail(kSquishBadChain, host_path + ": the last number is torn (run msgbase repair)");
  }
  BulkNewFile out;
  status = out.Create(PackNewPath(host_path));
  std::array<uint8_t, 4> bytes{};
  for (int64_t at = 0; status == kStatusOk && at < sql.size(); at += 4) {
    std::size_t got = 0;
    status = sql.Read(at, bytes.data(), bytes.size(), &got);
    if (status != kStatusOk || got != bytes.size()) {
      return Fail(FailureOr(status, kDiskReadError), host_path + ": cannot be read at " + Num(at));
    }
    StoreLe32(bytes.data(), NewLastRead(LoadLe32(bytes.data())));
    status = out.Put(bytes.data(), bytes.size());
  }
  if (status == kStatusOk) status = out.Finish();
  if (status != kStatusOk) return Fail(status, out.path() + ": " + FailureReport(status));
  return kStatusOk;
}

// Sets the links in one forward pass: a frame's offset is the number of bytes written so far, and
// the next frame starts where it ends.
Status Pack::WriteNewFiles() {
  const SquishBaseHeader& b = s_.BaseHeader;
  const uint16_t fhs = s_.FrameHeaderSize;
  BulkNewFile sqd, sqi;
  Status status = sqd.Create(PackNewPath(sqd_.path()));
  if (status == kStatusOk) {
    status = sqi.Create(PackNewPath(sqi_.path()));
  }
  if (status != kStatusOk) {
    return Fail(status, "cannot create the new files: " + FailureReport(status));
  }
  auto failed = [&](const BulkNewFile& file) {
    return Fail(status, file.path() + ": " + FailureReport(status));
  };

  // The base header as it was, with its reserved bytes and tail; only the chains and
  // (renumbered) the numbers change.
  SquishBaseHeader nb = b;
  // The full size is known before the first frame is copied, so a base that would be too large
  // fails early. The limit also makes the later casts to 32 bits exact.
  int64_t end = s_.BaseSize;
  for (const KeptFrame& f : kept_) end += fhs + int64_t{f.msg_length};
  if (end > kOffsetLimit) return Fail(kSquishFull, "the packed base would be 2 GB or larger");
  nb.FirstFrame = kept_.empty() ? 0 : s_.BaseSize;
  // The last frame starts its own length before the end: 1075 - 28 - 245 = 802. The test for empty
  // also guards back(), which needs an element.
  nb.LastFrame =
      kept_.empty() ? 0 : static_cast<uint32_t>(end - fhs - int64_t{kept_.back().msg_length});
  nb.FirstFreeFrame = 0;
  nb.LastFreeFrame = 0;
  nb.EndFrame = static_cast<uint32_t>(end);
  if (options_.renumber) {
    nb.NextUid = static_cast<uint32_t>(kept_.size()) + 1;
    nb.HighWater = NewLastRead(b.HighWater);
  }
  std::array<uint8_t, kSquishBaseSizeMax> base_bytes = s_.BaseHeaderBytes;
  // A mark left by a pack whose files went is not carried into the new base.
  if (SquishPackCommitted(base_bytes)) std::fill_n(base_bytes.begin() + kMarkOffset, 8, 0);
  EncodeSquishBaseHeader(nb, std::span(base_bytes).first<SquishBaseHeader::kSize>());
  status = sqd.Put(base_bytes.data(), s_.BaseSize);
  if (status != kStatusOk) return failed(sqd);

  std::vector<uint8_t> frame;
  std::array<uint8_t, SquishIndexRecord::kSize> record_bytes{};
  uint32_t previous = 0;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const KeptFrame& f = kept_[i];
    const auto at = static_cast<uint32_t>(sqd.written());
    frame.resize(fhs + std::size_t{f.msg_length});
    std::size_t got = 0;
    status = sqd_.Read(f.offset, frame.data(), frame.size(), &got);
    if (status != kStatusOk || got != frame.size()) {
      return Fail(FailureOr(status, kDiskReadError),
                  sqd_.path() + ": cannot read the frame at " + Num(f.offset));
    }
    auto header =
        std::span<uint8_t, SquishFrameHeader::kSize>(frame.data(), SquishFrameHeader::kSize);
    SquishFrameHeader h;
    DecodeSquishFrameHeader(header, h);
    h.PrevFrame = previous;
    h.NextFrame = i + 1 < kept_.size() ? static_cast<uint32_t>(at + frame.size()) : 0;
    h.FrameLength = f.msg_length;
    EncodeSquishFrameHeader(h, header);
    SquishIndexRecord r = f.record;
    r.FrameOffset = at;
    if (options_.renumber) {
      uint8_t* m = frame.data() + fhs;
      r.Uid = static_cast<uint32_t>(i) + 1;
      StoreLe32(m + kParentRefAt, NewNumber(LoadLe32(m + kParentRefAt)));
      for (std::size_t c = 0; c < SquishMessageHeader::kChildRefs; ++c) {
        StoreLe32(m + kChildRefsAt + 4 * c, NewNumber(LoadLe32(m + kChildRefsAt + 4 * c)));
      }
      if (LoadLe32(m + kHeaderUidAt) != 0) StoreLe32(m + kHeaderUidAt, r.Uid);
    }
    status = sqd.Put(frame.data(), frame.size());
    if (status != kStatusOk) return failed(sqd);
    EncodeSquishIndexRecord(r, record_bytes);
    status = sqi.Put(record_bytes.data(), record_bytes.size());
    if (status != kStatusOk) return failed(sqi);
    previous = at;
    if (options_.progress && i % kProgressEvery == 0) {
      options_.progress(static_cast<int64_t>(kept_.size() + i),
                        2 * static_cast<int64_t>(kept_.size()));
    }
  }
  status = sqd.Finish();
  if (status != kStatusOk) return failed(sqd);
  status = sqi.Finish();
  if (status != kStatusOk) return failed(sqi);
  report_.bytes_after = sqd.written() + sqi.written();
  if (options_.renumber) {
    // Only a renumbering needs a new last-read file; otherwise the old one stays in place. An area
    // without one gets none.
    const std::string sql = ExistingHostPath(prefix_ + std::string(kSquishLastReadExt));
    if (!sql.empty()) return WriteLastRead(sql);
  }
  return kStatusOk;
}

Status Pack::Run() {
  prefix_ = s_.PathPrefix.str();
  // What a pack stopped before its mark left is of no use: it never gets moved in.
  EraseNewFiles();
  const std::string sqi_path = ExistingHostPath(prefix_ + std::string(kSquishIndexExt));
  Status status = sqd_.Open(ExistingHostPath(prefix_ + std::string(kSquishDataExt)));
  if (status == kStatusOk) status = sqi_path.empty() ? kSquishNoIndexFile : sqi_.Open(sqi_path);
  if (status != kStatusOk) {
    return Fail(status, "cannot read the area's files: " + FailureReport(status));
  }
  // An EndFrame past the end of the file is not believed: with 1575 in the header and 1075 bytes
  // in the file, the frames must end by 1075.
  used_end_ = std::min<int64_t>(sqd_.size(), s_.BaseHeader.EndFrame);
  report_.bytes_before = sqd_.size() + sqi_.size();

  status = ReadChain();
  if (status != kStatusOk) return status;
  report_.dropped = CountFreeFrames();
  // A renumbering goes on even when there is no space to win, as the numbers may still have gaps.
  if (!options_.renumber && AlreadyPacked()) {
    report_.notes.push_back("nothing to reclaim: no free frame and no unused space");
    report_.bytes_after = report_.bytes_before;
    return kStatusOk;
  }

  status = WriteNewFiles();
  if (status != kStatusOk) {
    EraseNewFiles();
    return status;
  }
  // The commit: from this write on the pack is finished by whoever comes next.
  DosFile old_data;
  // This handle stays open over the move, because the old data file is written once more at the
  // end, when its name already belongs to the new one.
  status = DosOpen(sqd_.path(), kOpenReadWriteDenyNone, &old_data);
  if (status == kStatusOk) status = DosSeek(old_data, kMarkOffset, SeekOrigin::kStart);
  if (status == kStatusOk) status = DosWrite(old_data, kCommitMark.data(), kCommitMark.size());
  // The mark has to be on disk before the first old file is replaced.
  if (status == kStatusOk) status = DosCommit(old_data);
  if (status != kStatusOk) {
    // The reserved bytes as they were, so that no opener looks for new files.
    if (old_data.IsOpen() && DosSeek(old_data, kMarkOffset, SeekOrigin::kStart) == kStatusOk) {
      DosWrite(old_data, s_.BaseHeaderBytes.data() + kMarkOffset, kCommitMark.size());
    }
    EraseNewFiles();
    return Fail(status, sqd_.path() + ": cannot mark the pack done: " + FailureReport(status));
  }
  status = FinishSquishPack(prefix_);
  // No EraseNewFiles from here on: the mark stands, and part of the area may already be the new
  // files.
  if (status != kStatusOk) {
    return Fail(status,
                "the packed files are whole but not all moved in (the next opener of the "
                "area finishes it): " +
                    FailureReport(status));
  }
  // A writer that opened the old files and waits for the lock finds frame headers too
  // small to be a Squish base in them and fails, rather than saving into files no one
  // reads any more.
  const std::array<uint8_t, 2> no_frames = {1, 0};
  if (DosSeek(old_data, kFrameHeaderSizeOffset, SeekOrigin::kStart) == kStatusOk) {
    DosWrite(old_data, no_frames.data(), no_frames.size());
  }
  if (report_.dropped > 0) {
    report_.notes.push_back("dropped " + Num(report_.dropped) + " free frames");
  }
  if (options_.renumber) {
    report_.notes.push_back("renumbered the messages 1 to " + Num(report_.kept) +
                            ", with their last-read numbers, reply links and high-water mark");
  }
  return kStatusOk;
}

}  // namespace

// Needs 140 bytes, 132 and the 8 of the mark; anything shorter counts as not committed instead of
// being read past its end.
bool SquishPackCommitted(std::span<const uint8_t> base_header) {
  return base_header.size() >= kMarkOffset + kCommitMark.size() &&
         std::equal(kCommitMark.begin(), kCommitMark.end(), base_header.begin() + kMarkOffset);
}

// Stops at the first failure, so the data file is not replaced while another file is still
// waiting. The mark is in the old data file and thus remains visible until that last move, which
// lets a later call take up the rest.
Status FinishSquishPack(std::string_view prefix) {
  for (std::string_view ext : kMovedExts) {
    const Status status = MoveInPackedFile(std::string(prefix) + std::string(ext));
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// The lock is held over the whole of Run, which works from the state of the open area and replaces
// the files under it. A failure leaves its text in report.failure.
Status PackSquishArea(std::string_view location, const PackOptions& options, PackReport& report) {
  ScopedListingCache listings;
  SquishArea area;
  area.AssignLocation(location);
  Status status = area.OpenArea();
  if (status != kStatusOk) {
    report.failure =
        "cannot open the area: " + FailureReport(status) + " (msgbase check tells more)";
    return status;
  }
  if (area.State().ReadOnly || !area.LockArea()) {
    status =
        area.State().ReadOnly ? kSquishLockFailed : FailureOr(area.LastStatus(), kSquishLockFailed);
    report.failure = "cannot take the area's lock: " + FailureReport(status);
    area.CloseArea();
    return status;
  }
  Pack pack(area, options, report);
  status = pack.Run();
  area.UnlockArea();
  area.CloseArea();
  return status;
}

}  // namespace hnote
