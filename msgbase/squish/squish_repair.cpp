/*
 * Mends a damaged Squish area in place, without moving a message. RepairSquishArea takes the lock;
 * Repair::Run then walks the message chain and the free chain, fits the index to the message chain
 * and works out the new counters, all in memory. Findings become report lines: changes it can
 * make, or refusals where mending would mean guessing or losing a message, and a refusal while
 * planning ends the run before Write. Write puts the finished plan on disk unless this is a dry
 * run, and a last check reports what is still wrong.
 */
#include "msgbase/squish/squish_repair.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_check.h"
#include "msgbase/squish/squish_pack.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/file_access.h"

namespace hnote {

namespace {

std::string Num(int64_t n) { return std::to_string(n); }

// A frame's place in the data file, and its header. The links in the headers are these same
// offsets, and 0 ends a chain.
struct Frame {
  uint32_t offset = 0;
  SquishFrameHeader header;
};

// One repair of one area. Run is meant for a single call: the lists and new_base_ gather its
// results and are not reset.
class Repair {
 public:
  Repair(std::string prefix, bool dry_run, RepairReport& report)
      : prefix_(std::move(prefix)), dry_run_(dry_run), report_(report) {}
  Status Run();

 private:
  // Only adds the line. Stopping is up to the caller, which returns at once or, in NumberFrames,
  // gathers several refusals first.
  void Refuse(const std::string& why) { report_.refusals.push_back(why); }
  // The change is only planned when it is told, so a dry run lists the same changes as a real one.
  void Change(const std::string& what) { report_.changes.push_back(what); }
  bool ReadFrame(uint32_t at, SquishFrameHeader& h);
  bool WalkMessages();
  void WalkFree();
  bool ReadIndex();
  bool NumberFrames();
  Status Write();

  std::string prefix_;
  bool dry_run_;
  RepairReport& report_;
  std::string sqd_path_, sqi_path_;
  WindowReader sqd_, sqi_;
  // The header as read, up to the largest size accepted. Write encodes the fields over it, so the
  // tail of a longer header goes back unchanged.
  std::array<uint8_t, kSquishBaseSizeMax> base_bytes_{};
  // What the file says and what it will say. The walks and NumberFrames alter only new_base_, so
  // Run can compare the two for the report.
  SquishBaseHeader base_, new_base_;
  uint16_t base_size_ = kSquishBaseSizeDefault;
  uint16_t fhs_ = kSquishFrameHeaderSizeDefault;
  std::vector<Frame> chain_;
  // The offsets of chain_ for quick lookup: they reveal loops, and later tell whether a free frame
  // or an index record points at a message.
  std::unordered_set<uint32_t> in_chain_;
  std::vector<Frame> free_;
  std::vector<SquishIndexRecord> old_index_;
  std::vector<SquishIndexRecord> new_index_;
  // Frame headers to write back: where, and the header.
  std::vector<Frame> frame_writes_;
  int64_t frames_end_ = 0;  // the end of the last byte any sound frame owns
};

bool Repair::ReadFrame(uint32_t at, SquishFrameHeader& h) {
  std::array<uint8_t, SquishFrameHeader::kSize> bytes{};
  std::size_t got = 0;
  // An offset inside the base header, or too near the end of the file for a frame header, is
  // turned down before the read. The sum is done in 64 bits, since an offset near 0xFFFFFFFF would
  // wrap in 32 and seem to fit.
  if (at < base_size_ || int64_t{at} + fhs_ > sqd_.size() ||
      sqd_.Read(at, bytes.data(), bytes.size(), &got) != kStatusOk || got != bytes.size()) {
    return false;
  }
  DecodeSquishFrameHeader(bytes, h);
  // The payload must end within the file too: a frame at 256 with a 28-byte header and a length of
  // 100 needs a file of at least 384 bytes.
  return h.FrameId == kSquishFrameId && int64_t{at} + fhs_ + h.FrameLength <= sqd_.size();
}

// The message chain is what holds the messages: it must be whole to be mended.
bool Repair::WalkMessages() {
  uint32_t previous = 0;
  for (uint32_t at = base_.FirstFrame; at != 0;) {
    const std::string where = sqd_path_ + ": the message frame at " + Num(at);
    // Each offset is noted before its frame is read, so a chain that bends back on itself ends the
    // walk instead of running for ever.
    if (!in_chain_.insert(at).second) {
      Refuse(sqd_path_ + ": the message chain loops back to the frame at " + Num(at) +
             "; which messages follow cannot be told");
      return false;
    }
    Frame f{at, {}};
    SquishFrameHeader& h = f.header;
    if (!ReadFrame(at, h)) {
      Refuse(where + " is no whole frame within the file; the messages from it on would be lost");
      return false;
    }
    if (h.FrameType != kSquishMessageFrame) {
      Refuse(where + " has the type " + Num(h.FrameType) +
             "; whether it holds a message cannot be told");
      return false;
    }
    // The first test guards the subtraction in the last: MsgLength is known to be at least 238
    // before 238 is taken from it. A message of 300 bytes allows a ControlLength of up to 62.
    if (h.MsgLength < SquishMessageHeader::kSize || h.MsgLength > h.FrameLength ||
        h.ControlLength > h.MsgLength - SquishMessageHeader::kSize) {
      Refuse(where + " holds a message whose lengths do not fit it");
      return false;
    }
    // The forward links are the ones believed; a back link that disagrees is rebuilt from the
    // walk.
    if (h.PrevFrame != previous) {
      Change(where + ": set its back link from " + Num(h.PrevFrame) + " to " + Num(previous));
      h.PrevFrame = previous;
      frame_writes_.push_back(f);
    }
    frames_end_ = std::max<int64_t>(frames_end_, int64_t{at} + fhs_ + h.FrameLength);
    chain_.push_back(f);
    previous = at;
    at = h.NextFrame;
  }
  new_base_.LastFrame = previous;
  return true;
}

// The free chain holds no message: where it stops being sound it is cut, and the space
// beyond is left unused.
void Repair::WalkFree() {
  std::unordered_set<uint32_t> seen;
  uint32_t previous = 0;
  std::string why;
  uint32_t at = base_.FirstFreeFrame;
  for (; at != 0;) {
    Frame f{at, {}};
    SquishFrameHeader& h = f.header;
    // The message chain wins over the free chain for a frame that both claim, so WalkMessages must
    // have filled in_chain_ before this runs.
    if (in_chain_.count(at) != 0) {
      why = "the frame at " + Num(at) + " is in the message chain";
    } else if (!seen.insert(at).second) {
      why = "it loops back to the frame at " + Num(at);
    } else if (!ReadFrame(at, h) || h.FrameType != kSquishFreeFrame) {
      why = "the frame at " + Num(at) + " is no whole free frame";
    }
    if (!why.empty()) break;
    if (h.PrevFrame != previous) {
      Change(sqd_path_ + ": the free frame at " + Num(at) + ": set its back link from " +
             Num(h.PrevFrame) + " to " + Num(previous));
      h.PrevFrame = previous;
      frame_writes_.push_back(f);
    }
    frames_end_ = std::max<int64_t>(frames_end_, int64_t{at} + fhs_ + h.FrameLength);
    // Copied after its back link was mended: a cut below starts from this copy and would otherwise
    // write the old link back.
    free_.push_back(f);
    previous = at;
    at = h.NextFrame;
  }
  if (!why.empty()) {
    Change(sqd_path_ + ": cut the free chain " +
           (free_.empty() ? std::string("at its start") : "after the frame at " + Num(previous)) +
           ", since " + why + " (the space beyond stays unused)");
    if (free_.empty()) {
      new_base_.FirstFreeFrame = 0;
    } else {
      // The write of the same frame's back link, if any, is this one.
      Frame last = free_.back();
      // The link to the unsound frame must go from the file itself, or the next walk would run
      // into it again.
      last.header.NextFrame = 0;
      frame_writes_.erase(std::remove_if(frame_writes_.begin(), frame_writes_.end(),
                                         [&](const Frame& w) { return w.offset == last.offset; }),
                          frame_writes_.end());
      frame_writes_.push_back(last);
    }
  }
  new_base_.LastFreeFrame = previous;
}

bool Repair::ReadIndex() {
  // Counts whole records only; a torn one at the end is left out here and makes Run rewrite the
  // index.
  const int64_t records = sqi_.size() / static_cast<int64_t>(SquishIndexRecord::kSize);
  std::array<uint8_t, SquishIndexRecord::kSize> bytes{};
  for (int64_t k = 0; k < records; ++k) {
    std::size_t got = 0;
    if (sqi_.Read(k * 12, bytes.data(), bytes.size(), &got) != kStatusOk || got != bytes.size()) {
      Refuse(sqi_path_ + ": record " + Num(k + 1) + " cannot be read");
      return false;
    }
    SquishIndexRecord r;
    DecodeSquishIndexRecord(bytes, r);
    old_index_.push_back(r);
  }
  return true;
}

// Each frame of the chain keeps the number a record of the index gives it; a frame that
// none names takes the next number that fits between its neighbours.
bool Repair::NumberFrames() {
  std::unordered_map<uint32_t, std::size_t> record_of;  // frame -> its first record
  for (std::size_t k = 0; k < old_index_.size(); ++k) {
    const SquishIndexRecord& r = old_index_[k];
    // With a count of 3, a fourth record may still number a frame of the message chain, but if it
    // names no such frame it is dropped without a report line.
    const bool counted = k < base_.NumMessages;
    if (in_chain_.count(r.FrameOffset) == 0) {
      const bool freed = std::any_of(free_.begin(), free_.end(),
                                     [&](const Frame& f) { return f.offset == r.FrameOffset; });
      if (counted && freed) {
        // A delete stopped after it put the frame on the free chain: it is completed.
        Change(sqi_path_ + ": completed the delete of number " + Num(r.Uid) + ", whose frame at " +
               Num(r.FrameOffset) + " is on the free chain");
      } else if (counted) {
        Refuse(sqi_path_ + ": record " + Num(static_cast<int64_t>(k) + 1) + " (number " +
               Num(r.Uid) + ") names the frame at " + Num(r.FrameOffset) +
               ", which the message chain does not hold; that message would be lost");
      }
      // Records past the count are what a cut-short change left: of no message.
      continue;
    }
    // The number 0 counts as none: the frame is numbered below as if it had no record.
    if (r.Uid == 0) continue;
    // Of several records for one frame, emplace keeps the first.
    record_of.emplace(r.FrameOffset, k);
  }
  // The loop above runs to its end before stopping, so that the report names each message that
  // would be lost.
  if (!report_.refusals.empty()) return false;
  std::vector<std::optional<uint32_t>> uids(chain_.size());
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    const auto it = record_of.find(chain_[i].offset);
    if (it != record_of.end()) uids[i] = old_index_[it->second].Uid;
  }
  // Numbers must rise along the chain; previous is the last one found or given.
  uint32_t previous = 0;
  uint32_t highest = 0;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (uids[i]) {
      if (*uids[i] <= previous) {
        Refuse(sqi_path_ + ": the frame at " + Num(chain_[i].offset) + " has the number " +
               Num(*uids[i]) + " after " + Num(previous) +
               "; which is right cannot be told without renumbering");
        return false;
      }
      previous = *uids[i];
      highest = std::max(highest, previous);
      continue;
    }
    std::optional<uint32_t> next;
    // The nearest number further on is the upper limit. Frames without one are still empty there,
    // since the outer loop fills them in order.
    for (std::size_t j = i + 1; j < chain_.size() && !next; ++j) next = uids[j];
    // Two unnumbered frames between 5 and 9 become 6 and 7; one between 5 and 6 has no room and is
    // refused.
    uint32_t uid = previous + 1;
    // With no numbered frame after it, the header's next number counts as well, so as not to reuse
    // the number of a deleted message: after 9, with a NextUid of 20, the frame gets 20.
    if (!next) uid = std::max(uid, base_.NextUid);
    if (uid == 0 || (next && uid >= *next)) {
      Refuse(sqd_path_ + ": the frame at " + Num(chain_[i].offset) +
             " has no index record, and no number is free between " + Num(previous) + " and " +
             Num(next.value_or(0)));
      return false;
    }
    uids[i] = uid;
    previous = uid;
    highest = std::max(highest, uid);
    Change(sqi_path_ + ": indexed the message in the frame at " + Num(chain_[i].offset) +
           " as number " + Num(uid));
  }
  std::vector<uint8_t> bytes(SquishMessageHeader::kSize);
  ToldLines hashes(report_.changes);
  // A second pass, now that each frame has its number. The hash is taken from the recipient in the
  // message header and not from the old record.
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    SquishIndexRecord r{chain_[i].offset, *uids[i], 0};
    std::size_t got = 0;
    if (sqd_.Read(int64_t{chain_[i].offset} + fhs_, bytes.data(), bytes.size(), &got) !=
            kStatusOk ||
        got != bytes.size()) {
      Refuse(sqd_path_ + ": the message header of the frame at " + Num(chain_[i].offset) +
             " cannot be read");
      return false;
    }
    SquishMessageHeader h;
    DecodeSquishMessageHeader(
        std::span<const uint8_t, SquishMessageHeader::kSize>(bytes.data(), bytes.size()), h);
    r.NameHash = SquishHash(h.ToName.str());
    const auto it = record_of.find(chain_[i].offset);
    if (it != record_of.end()) {
      const uint32_t had = old_index_[it->second].NameHash;
      // A message rewritten as received keeps the 0 it was given.
      if (had == 0 && (h.Attributes & kSquishReceived) != 0) r.NameHash = 0;
      if (had != r.NameHash) {
        hashes.Add(sqi_path_ + ": number " + Num(r.Uid) + ": set the name hash to that of \"" +
                   h.ToName.str() + "\"");
      }
    }
    new_index_.push_back(r);
  }
  hashes.Finish("name hashes");
  // The next number is not lowered to fit the messages left: with a NextUid of 20 and a highest
  // number of 9 it stays 20.
  new_base_.NextUid = std::max(base_.NextUid, highest + 1);
  return true;
}

Status Repair::Write() {
  DosFile data, index;
  Status status = DosOpen(sqd_path_, kOpenReadWriteDenyNone, &data);
  if (status == kStatusOk) status = DosOpen(sqi_path_, kOpenReadWriteDenyNone, &index);
  std::array<uint8_t, SquishFrameHeader::kSize> frame_bytes{};
  // From here on the first failure skips all later steps, and its status is what Run returns.
  for (const Frame& f : frame_writes_) {
    if (status != kStatusOk) break;
    EncodeSquishFrameHeader(f.header, frame_bytes);
    status = DosSeek(data, f.offset, SeekOrigin::kStart);
    if (status == kStatusOk) status = DosWrite(data, frame_bytes.data(), frame_bytes.size());
  }
  // The index before the counters, as every writer of the area orders them.
  std::vector<uint8_t> records(new_index_.size() * SquishIndexRecord::kSize);
  for (std::size_t i = 0; i < new_index_.size(); ++i) {
    EncodeSquishIndexRecord(new_index_[i], std::span<uint8_t, SquishIndexRecord::kSize>(
                                               records.data() + i * SquishIndexRecord::kSize,
                                               SquishIndexRecord::kSize));
  }
  if (status == kStatusOk) status = DosSeek(index, 0, SeekOrigin::kStart);
  if (status == kStatusOk && !records.empty()) {
    status = DosWrite(index, records.data(), static_cast<uint32_t>(records.size()));
  }
  // Links and records are committed before the base header is written, so the new counters do not
  // reach the disk ahead of what they count.
  if (status == kStatusOk) status = DosCommit(data);
  if (status == kStatusOk) status = DosCommit(index);
  if (status == kStatusOk) {
    EncodeSquishBaseHeader(new_base_, std::span(base_bytes_).first<SquishBaseHeader::kSize>());
    status = DosSeek(data, 0, SeekOrigin::kStart);
    if (status == kStatusOk) status = DosWrite(data, base_bytes_.data(), base_size_);
  }
  // The index is cut only after the new count is written: until then the old count may still cover
  // the records at its end, and afterwards they belong to no message. An empty chain leaves an
  // empty index.
  if (status == kStatusOk)
    status = DosSeek(index, static_cast<int64_t>(records.size()), SeekOrigin::kStart);
  if (status == kStatusOk) status = DosTruncate(index);
  if (status == kStatusOk) status = DosCommit(data);
  if (status == kStatusOk) status = DosCommit(index);
  return status;
}

Status Repair::Run() {
  sqd_path_ = ExistingHostPath(prefix_ + std::string(kSquishDataExt));
  sqi_path_ = ExistingHostPath(prefix_ + std::string(kSquishIndexExt));
  Status status = sqd_.Open(sqd_path_);
  if (status == kStatusOk) status = sqi_path_.empty() ? kSquishNoIndexFile : sqi_.Open(sqi_path_);
  if (status != kStatusOk) {
    Refuse("cannot read the area's files: " + FailureReport(status));
    return kMaintenanceRefused;
  }
  std::size_t got = 0;
  status = sqd_.Read(0, base_bytes_.data(), base_bytes_.size(), &got);
  if (status != kStatusOk || got < SquishBaseHeader::kSize) {
    Refuse(sqd_path_ + ": is shorter than its base header");
    return kMaintenanceRefused;
  }
  DecodeSquishBaseHeader(base_bytes_, base_);
  // A size of 0 stands for the default. Other values are checked closely, because base_size_ is
  // both the lowest offset a frame may have and the number of bytes Write puts back.
  if (base_.BaseHeaderSize != 0) {
    if (base_.BaseHeaderSize < kSquishBaseSizeDefault ||
        base_.BaseHeaderSize > kSquishBaseSizeMax || base_.BaseHeaderSize > got) {
      Refuse(sqd_path_ + ": has a base header of " + Num(base_.BaseHeaderSize) +
             " bytes; where the frames start cannot be told");
      return kMaintenanceRefused;
    }
    base_size_ = base_.BaseHeaderSize;
  }
  if (base_.FrameHeaderSize != 0) {
    if (base_.FrameHeaderSize < kSquishFrameHeaderSizeDefault) {
      Refuse(sqd_path_ + ": has frame headers of " + Num(base_.FrameHeaderSize) +
             " bytes; where the messages start cannot be told");
      return kMaintenanceRefused;
    }
    fhs_ = base_.FrameHeaderSize;
  }
  // The copy comes before the walks, which store results in new_base_. Their order matters too:
  // WalkFree needs the message chain, and NumberFrames needs both chains and the old index.
  new_base_ = base_;
  if (!WalkMessages() || !ReadIndex()) return kMaintenanceRefused;
  WalkFree();
  if (!NumberFrames()) return kMaintenanceRefused;

  const auto messages = static_cast<uint32_t>(chain_.size());
  if (base_.NumMessages != messages) {
    Change(sqd_path_ + ": set the count of messages from " + Num(base_.NumMessages) + " to " +
           Num(messages));
  }
  if (base_.HighMessage != messages) {
    Change(sqd_path_ + ": set the highest message from " + Num(base_.HighMessage) + " to " +
           Num(messages));
  }
  new_base_.NumMessages = messages;
  // This is the count again, not the highest number given: numbers may have gaps.
  new_base_.HighMessage = messages;
  if (new_base_.LastFrame != base_.LastFrame) {
    Change(sqd_path_ + ": set the last message frame from " + Num(base_.LastFrame) + " to " +
           Num(new_base_.LastFrame));
  }
  if (new_base_.FirstFreeFrame != base_.FirstFreeFrame ||
      new_base_.LastFreeFrame != base_.LastFreeFrame) {
    if (free_.empty()) new_base_.FirstFreeFrame = new_base_.LastFreeFrame = 0;
    Change(sqd_path_ + ": set the free chain's ends to " + Num(new_base_.FirstFreeFrame) + " and " +
           Num(new_base_.LastFreeFrame));
  }
  if (new_base_.NextUid != base_.NextUid) {
    Change(sqd_path_ + ": set the next number to give from " + Num(base_.NextUid) + " to " +
           Num(new_base_.NextUid));
  }
  // A new frame goes at the end of the frames: within the file, past every frame.
  int64_t end = base_.EndFrame;
  // With a file of 4000 bytes whose last frame ends at 3500, an end of 5000 becomes 4000, 3000
  // becomes 3500, and 3800 stays.
  if (end > sqd_.size()) end = sqd_.size();
  end = std::max<int64_t>({end, frames_end_, base_size_});
  new_base_.EndFrame = static_cast<uint32_t>(end);
  if (new_base_.EndFrame != base_.EndFrame) {
    Change(sqd_path_ + ": set the end of the frames from " + Num(base_.EndFrame) + " to " +
           Num(end));
  }
  bool index_differs = old_index_.size() != new_index_.size() ||
                       sqi_.size() % static_cast<int64_t>(SquishIndexRecord::kSize) != 0;
  for (std::size_t i = 0; !index_differs && i < new_index_.size(); ++i) {
    index_differs = !(old_index_[i] == new_index_[i]);
  }
  if (index_differs) {
    Change(sqi_path_ + ": rebuilt from the message chain: " + Num(messages) + " records, " +
           Num(static_cast<int64_t>(old_index_.size())) + " before" +
           (sqi_.size() % 12 != 0 ? " and a torn one" : ""));
  }
  const std::string sql_path = ExistingHostPath(prefix_ + std::string(kSquishLastReadExt));
  const int32_t sql_size = sql_path.empty() ? 0 : FileSizeByName(sql_path);
  // Whole numbers take 4 bytes each: a file of 10 bytes is cut to 8. A size of 0 or less is passed
  // through, so nothing is cut.
  const int32_t sql_cut = sql_size > 0 ? sql_size - sql_size % 4 : sql_size;
  if (sql_cut != sql_size) {
    Change(sql_path + ": cut the torn last number (" + Num(sql_size - sql_cut) + " bytes)");
  }
  const bool base_differs = [&] {
    std::array<uint8_t, kSquishBaseSizeMax> now = base_bytes_;
    EncodeSquishBaseHeader(new_base_, std::span(now).first<SquishBaseHeader::kSize>());
    return now != base_bytes_;
  }();
  // A dry run stops here with its list of changes complete. An area with nothing to mend stops
  // here too, without being opened for writing.
  if (dry_run_ ||
      (!base_differs && !index_differs && frame_writes_.empty() && sql_cut == sql_size)) {
    return kStatusOk;
  }
  status = Write();
  if (status == kStatusOk && sql_cut != sql_size) {
    DosFile sql;
    status = DosOpen(sql_path, kOpenReadWriteDenyNone, &sql);
    if (status == kStatusOk) status = DosSeek(sql, sql_cut, SeekOrigin::kStart);
    if (status == kStatusOk) status = DosTruncate(sql);
  }
  if (status != kStatusOk) Refuse("the repair stopped: " + FailureReport(status));
  return status;
}

}  // namespace

Status RepairSquishArea(std::string_view location, bool dry_run, RepairReport& report) {
  ScopedListingCache listings;
  SquishArea area;
  area.AssignLocation(location);
  if (area.State().LocationTooLong) {
    report.refusals.push_back("the location is too long for a Squish area");
    return kDosPathNotFound;
  }
  // Opening finishes a pack left committed; what it finds wrong is the repair's to mend.
  area.OpenArea();
  // Only the path prefix is needed from the area. The result of OpenArea is not looked at, since a
  // damaged area may fail to open and is still to be repaired.
  const std::string prefix = area.State().PathPrefix.str();
  area.CloseArea();
  // The area's own lock, taken on the data file without reading the damage through it.
  DosFile lock_file;
  Status status = DosOpen(ExistingHostPath(prefix + std::string(kSquishDataExt)),
                          kOpenReadWriteDenyNone, &lock_file);
  // Byte 0 is held from before the first read in Run until after its last write, so that other
  // holders of this lock cannot change the files between plan and write.
  if (status == kStatusOk) status = DosLockRegion(lock_file, 0, 1);
  if (status != kStatusOk) {
    report.refusals.push_back("cannot take the area's lock: " + FailureReport(status));
    return status;
  }
  Repair repair(prefix, dry_run, report);
  status = repair.Run();
  DosUnlockRegion(lock_file, 0, 1);
  DosClose(lock_file);
  if (status != kStatusOk) return status;
  // No check follows a dry run, as the files still hold the damage just listed.
  if (dry_run) return report.refusals.empty() ? kStatusOk : kMaintenanceRefused;
  // What check still names is what the repair could not see to mend.
  std::vector<CheckFinding> left;
  if (CheckSquishArea(location, left) == kStatusOk && !left.empty()) {
    for (const CheckFinding& f : left) {
      report.refusals.push_back((f.file.empty() ? "" : f.file + ": ") + f.problem);
    }
    return kMaintenanceRefused;
  }
  return kStatusOk;
}

}  // namespace hnote
