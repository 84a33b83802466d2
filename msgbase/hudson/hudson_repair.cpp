/*
 * Mends a damaged Hudson base in place, with the message headers as the source: the number index,
 * the recipient index and the counts are made again from them. RepairHudsonArea takes the writers'
 * lock, first finishes a pack that was stopped after its commit, and then runs a Repair object.
 * Its Plan works in memory on the bytes before and after of each file and reports changes or
 * refusals; Apply writes the differences, but not after a refusal or in a dry run. With the lock
 * given back, a check of the base names what is still wrong.
 */
#include "msgbase/hudson/hudson_repair.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_check.h"
#include "msgbase/hudson/hudson_pack.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// The locked bytes lie just past the 406 bytes of the counters record, so the lock covers no
// counter.
constexpr int32_t kLockOffset = 406;  // the bytes every writer locks
constexpr int32_t kLockLength = 2;

std::string Num(int64_t n) { return std::to_string(n); }

// A file that gives fewer bytes than its size said counts as damaged, since a plan made on a part
// would take the rest for missing.
Status ReadAll(const std::string& host, std::vector<uint8_t>* bytes) {
  WindowReader reader;
  Status status = reader.Open(host);
  if (status != kStatusOk) return status;
  bytes->resize(static_cast<std::size_t>(reader.size()));
  std::size_t got = 0;
  status = reader.Read(0, bytes->data(), bytes->size(), &got);
  if (status == kStatusOk && got != bytes->size()) status = kHudsonDamaged;
  return status;
}

// One file as it is and as the repair leaves it.
struct Mended {
  std::string host;
  std::vector<uint8_t> before, after;
  // Vectors of different length are unequal, so a file that is merely cut or filled up counts as
  // changed. A file that was not read has both empty and does not.
  bool Changed() const { return before != after; }
};

// Plan must run first and succeed; Apply writes what Plan left in the after vectors without
// checking it again. The report is held by reference and must outlive the object.
class Repair {
 public:
  Repair(const HudsonLocation& where, RepairReport& report)
      : where_(where), settings_(ReadHudsonSettings()), report_(report) {}

  Status Plan();
  Status Apply();

 private:
  std::string BasePath(std::string_view name) const { return where_.Directory + std::string(name); }
  void PlanRecords();
  void PlanLists();
  void PlanLastRead();

  HudsonLocation where_;
  HudsonSettings settings_;
  RepairReport& report_;
  Mended info_, hdr_, idx_, toidx_, txt_, last_read_;
  std::vector<Mended> lists_;
  std::vector<uint8_t> attributes_;  // per header, as mended
};

// The five files of the base are required, and the first that cannot be read ends the plan.
// PlanRecords has to come before PlanLists, which looks up the attributes it collects. A refusal
// by one of these steps does not stop the later ones, so the report can name several.
Status Repair::Plan() {
  const std::pair<Mended*, std::string_view> files[] = {{&info_, kHudsonInfoName},
                                                        {&hdr_, kHudsonHeaderName},
                                                        {&idx_, kHudsonIndexName},
                                                        {&toidx_, kHudsonToIndexName},
                                                        {&txt_, kHudsonTextName}};
  for (const auto& [file, name] : files) {
    file->host = ExistingHostPath(BasePath(name));
    const Status status =
        file->host.empty() ? kDosFileNotFound : ReadAll(file->host, &file->before);
    if (status != kStatusOk) {
      report_.refusals.push_back(BasePath(name) + ": cannot be read (" + FailureReport(status) +
                                 "); a base without it cannot be rebuilt");
      return kMaintenanceRefused;
    }
    file->after = file->before;
  }
  PlanRecords();
  PlanLists();
  PlanLastRead();
  return report_.refusals.empty() ? kStatusOk : kMaintenanceRefused;
}

// Goes through the headers once, mending them in hdr_.after and building both indexes and the
// counts beside them; then it looks for texts that share blocks and settles the counters. The rule
// is that record i of either index belongs to header i, so both end with as many records as there
// are headers kept.
void Repair::PlanRecords() {
  const std::size_t headers = hdr_.before.size() / HudsonHeader::kSize;
  const std::size_t indexes = idx_.before.size() / HudsonIndexRecord::kSize;
  if (hdr_.before.size() % HudsonHeader::kSize != 0) {
    report_.changes.push_back(hdr_.host + ": cut the torn last header (" +
                              Num(hdr_.before.size() % HudsonHeader::kSize) + " bytes)");
  }
  std::size_t kept = headers;
  // A header past the last index record is a save killed before it: no message.
  if (headers == indexes + 1) {
    // With 10 headers and 9 index records, the header at record 9 goes. Two or more headers too
    // many are not taken for a stopped save: they stay and get index records.
    kept = indexes;
    report_.changes.push_back(hdr_.host + ": cut header record " + Num(indexes) +
                              ", of a save that never reached the number index");
  }
  hdr_.after.resize(kept * HudsonHeader::kSize);
  // Index records past the headers are messages only where they say so.
  for (std::size_t r = kept; r < indexes; ++r) {
    const uint8_t* at = idx_.before.data() + r * HudsonIndexRecord::kSize;
    // A live number in a valid board shows a message whose header is lost, and nothing here can
    // bring it back. Records that are deleted or in no board go away with the shorter index. The
    // return leaves attributes_ empty, but the refusal keeps the whole plan, lists included, from
    // being applied.
    if (LoadLe16(at) != kHudsonDeletedNumber && at[2] >= 1 && at[2] <= kHudsonBoards) {
      report_.refusals.push_back(idx_.host + ": " + Num(indexes - kept) +
                                 " index records lie past the last header, message " +
                                 Num(LoadLe16(at)) + " among them: their headers are gone");
      return;
    }
  }
  if (txt_.before.size() % kHudsonBlockSize != 0) {
    // 600 bytes are two blocks and 88 bytes more, and become 3 * 256 = 768.
    txt_.after.resize((txt_.before.size() / kHudsonBlockSize + 1) * kHudsonBlockSize, 0);
    report_.changes.push_back(txt_.host + ": filled the torn last text block with zero bytes");
  }
  // The empty text given to headers that name none in the file, made once.
  int64_t empty_block = -1;

  ToldLines refused(report_.refusals), lengths(report_.changes), texts(report_.changes),
      index_told(report_.changes), to_told(report_.changes);
  std::vector<uint8_t> idx(kept * HudsonIndexRecord::kSize);
  std::vector<uint8_t> toidx(kept * HudsonToIndexRecord::kSize);
  HudsonInfoRecord counted;
  if (info_.before.size() >= HudsonInfoRecord::kSize) {
    DecodeHudsonInfoRecord(info_.before, counted);
  }
  // counted starts from the stored record so that its lowest and highest numbers carry over, while
  // the board counts start from zero. This copy keeps the old values for the report; with a file
  // too short to decode, both hold the defaults.
  const HudsonInfoRecord before = counted;
  counted.BoardActive.fill(0);
  uint32_t active = 0;
  uint16_t highest = 0, lowest = 0xFFFF;
  int64_t previous = -1;
  std::vector<std::pair<int64_t, std::pair<int64_t, std::size_t>>> ranges;
  attributes_.assign(kept, 0);
  for (std::size_t i = 0; i < kept; ++i) {
    // Mends go through this pointer into hdr_.after, which must not be resized inside the loop. h
    // is a copy made before them and does not follow.
    uint8_t* header = hdr_.after.data() + i * HudsonHeader::kSize;
    HudsonHeader h;
    DecodeHudsonHeader(std::span<const uint8_t>(header, HudsonHeader::kSize), h);
    const std::string which = "message " + Num(h.Number) + " (record " + Num(i) + ")";
    attributes_[i] = h.Attributes;
    // 65535 in the number index means deleted, so a header carrying it could not be indexed as a
    // live message.
    if (h.Number == kHudsonDeletedNumber) {
      refused.Add(hdr_.host + ": " + which + " has the deleted marker for its number");
    } else if (h.Number <= previous) {
      refused.Add(hdr_.host + ": " + which + " does not rise above " + Num(previous) +
                  " (msgbase pack --renumber cannot order it either)");
    }
    previous = h.Number;
    if (h.Board < 1 || h.Board > kHudsonBoards) {
      refused.Add(hdr_.host + ": " + which + " is in board " + Num(h.Board) +
                  ", no board of 1 to 200");
    }
    // A length past its field reads as the field: the byte is made to say so.
    const std::pair<std::size_t, std::size_t> fields[] = {{27, HudsonHeader::kTimeCapacity},
                                                          {33, HudsonHeader::kDateCapacity},
                                                          {42, HudsonHeader::kNameCapacity},
                                                          {78, HudsonHeader::kNameCapacity},
                                                          {114, HudsonHeader::kSubjectCapacity}};
    for (const auto& [offset, capacity] : fields) {
      if (header[offset] > capacity) {
        lengths.Add(hdr_.host + ": " + which + ": cut a length byte of " + Num(header[offset]) +
                    " to its field's " + Num(capacity));
        header[offset] = static_cast<uint8_t>(capacity);
      }
    }
    const int64_t blocks = static_cast<int64_t>(txt_.after.size() / kHudsonBlockSize);
    if (h.BlockCount == 0 || h.FirstBlock >= blocks) {
      // No block of it is there: it reads as an empty text, and is given one.
      if (empty_block < 0) {
        // The first block is a 16-bit field, so the new block's index may be 65535 at most. The
        // continue leaves this record's index entries as zeros, but the refusal already stops the
        // plan.
        if (txt_.after.size() / kHudsonBlockSize > 0xFFFF) {
          refused.Add(txt_.host + ": " + which + " names no text and the file has no room");
          continue;
        }
        empty_block = static_cast<int64_t>(txt_.after.size() / kHudsonBlockSize);
        txt_.after.resize(txt_.after.size() + kHudsonBlockSize, 0);
      }
      texts.Add(hdr_.host + ": " + which + " names no text in the file: given an empty one");
      StoreLe16(header + 8, static_cast<uint16_t>(empty_block));
      StoreLe16(header + 10, 1);
    } else if (int64_t{h.FirstBlock} + h.BlockCount > blocks) {
      // A header with first block 8 and count 5 in a file of 10 blocks keeps 2.
      texts.Add(hdr_.host + ": " + which + ": cut its text to the " + Num(blocks - h.FirstBlock) +
                " blocks the file holds");
      StoreLe16(header + 10, static_cast<uint16_t>(blocks - h.FirstBlock));
    }
    // Read back from the bytes, because h still has the values from before the mend. The empty
    // block stays out of the ranges, as several headers may share it on purpose.
    const int64_t first = LoadLe16(header + 8), count = LoadLe16(header + 10);
    if (count > 0 && first != empty_block) ranges.push_back({first, {first + count, i}});

    const bool deleted = h.Attributes & kHudsonAttrDeleted;
    uint8_t* index = idx.data() + i * HudsonIndexRecord::kSize;
    StoreLe16(index, deleted ? kHudsonDeletedNumber : h.Number);
    index[2] = h.Board;
    HudsonToIndexRecord to;
    to.ToName = deleted                                ? "* Deleted *"
                : (h.Attributes & kHudsonAttrReceived) ? "* Received *"
                                                       : h.ToName.str();
    if (i < toidx_.before.size() / HudsonToIndexRecord::kSize) {
      HudsonToIndexRecord old;
      DecodeHudsonToIndexRecord(std::span(toidx_.before).subspan(i * HudsonToIndexRecord::kSize),
                                old);
      // The record as it is, where it names the same recipient.
      if (SameTextIgnoringCase(old.ToName.str(), to.ToName.str())) to.ToName = "";
    }
    std::span<uint8_t, HudsonToIndexRecord::kSize> to_bytes(
        toidx.data() + i * HudsonToIndexRecord::kSize, 36);
    if (to.ToName.empty()) {
      std::copy_n(toidx_.before.data() + i * HudsonToIndexRecord::kSize, 36, to_bytes.data());
    } else {
      EncodeHudsonToIndexRecord(to, to_bytes);
      to_told.Add(toidx_.host + ": " + which + ": recipient record set to \"" + to.ToName.str() +
                  "\"");
    }
    if (i >= indexes || !std::equal(index, index + 3, idx_.before.data() + i * 3)) {
      index_told.Add(idx_.host + ": " + which + ": index record set to number " +
                     Num(LoadLe16(index)) + " board " + Num(h.Board));
    }
    if (!deleted && h.Board >= 1 && h.Board <= kHudsonBoards) {
      ++active;
      ++counted.BoardActive[h.Board - 1];
    }
    if (h.Number != kHudsonDeletedNumber) {
      highest = std::max(highest, h.Number);
      lowest = std::min(lowest, h.Number);
    }
  }
  refused.Finish("messages that cannot be mended");
  lengths.Finish("length bytes cut");
  texts.Finish("texts mended");
  index_told.Finish("index records set");
  to_told.Finish("recipient records set");
  if (idx_.before.size() != idx.size()) {
    report_.changes.push_back(idx_.host + ": " + Num(idx_.before.size() / 3) + " records and " +
                              Num(idx_.before.size() % 3) + " bytes made the " +
                              Num(idx.size() / 3) + " records of the headers");
  }
  if (toidx_.before.size() != toidx.size()) {
    report_.changes.push_back(toidx_.host + ": " + Num(toidx_.before.size() / 36) +
                              " records and " + Num(toidx_.before.size() % 36) +
                              " bytes made the " + Num(toidx.size() / 36) +
                              " records of the headers");
  }
  idx_.after = std::move(idx);
  toidx_.after = std::move(toidx);

  std::sort(ranges.begin(), ranges.end());
  int64_t reach = -1;
  std::size_t reacher = 0;
  for (const auto& [first, rest] : ranges) {
    // Sorted by first block, a text overlaps an earlier one exactly when it starts before the
    // furthest end so far. With texts in blocks 0 to 3 and 2 to 4, reach is 4 and 2 < 4, so block
    // 2 is shared. A start equal to reach is no overlap. The first pair found is enough to refuse.
    if (first < reach) {
      report_.refusals.push_back(txt_.host + ": the texts of records " + Num(reacher) + " and " +
                                 Num(rest.second) + " share block " + Num(first) +
                                 " (msgbase pack gives each its own blocks)");
      break;
    }
    if (rest.first > reach) {
      reach = rest.first;
      reacher = rest.second;
    }
  }

  counted.ActiveTotal = static_cast<uint16_t>(std::min<uint32_t>(active, 0xFFFF));
  // A stored highest number above the headers' own is left alone: 120 stays when the highest
  // header has 100, while 90 becomes 100. 65535 is replaced in either case, as it is the deleted
  // marker and no message number.
  if (counted.HighNumber < highest || counted.HighNumber == kHudsonDeletedNumber) {
    counted.HighNumber = highest;
  }
  // The lowest number is taken from the headers only when the file was too short to decode; a base
  // without headers then gets 1.
  if (info_.before.size() < HudsonInfoRecord::kSize) counted.LowNumber = kept > 0 ? lowest : 1;
  info_.after.resize(HudsonInfoRecord::kSize);
  EncodeHudsonInfoRecord(counted,
                         std::span<uint8_t, HudsonInfoRecord::kSize>(info_.after.data(), 406));
  if (info_.before.size() != HudsonInfoRecord::kSize) {
    report_.changes.push_back(info_.host + ": made one record of 406 bytes from " +
                              Num(info_.before.size()));
  }
  if (before.ActiveTotal != counted.ActiveTotal) {
    report_.changes.push_back(info_.host + ": set the active total from " +
                              Num(before.ActiveTotal) + " to " + Num(counted.ActiveTotal));
  }
  for (int b = 0; b < kHudsonBoards; ++b) {
    if (before.BoardActive[b] != counted.BoardActive[b]) {
      report_.changes.push_back(info_.host + ": board " + Num(b + 1) + ": set its count from " +
                                Num(before.BoardActive[b]) + " to " + Num(counted.BoardActive[b]));
    }
  }
  if (before.HighNumber != counted.HighNumber) {
    report_.changes.push_back(info_.host + ": set the highest number from " +
                              Num(before.HighNumber) + " to " + Num(counted.HighNumber));
  }
}

// An entry that names no header, or one not marked for that export, exports nothing.
void Repair::PlanLists() {
  const std::string dir =
      settings_.ExportListDir.empty() ? where_.Directory : settings_.ExportListDir;
  for (const auto& [name, bit] : {std::pair{kHudsonEchoListName, kHudsonAttrEchoExport},
                                  std::pair{kHudsonNetListName, kHudsonAttrNetExport}}) {
    Mended list;
    list.host = ExistingHostPath(dir + std::string(name));
    if (list.host.empty()) continue;
    const Status status = ReadAll(list.host, &list.before);
    if (status != kStatusOk) {
      report_.refusals.push_back(list.host + ": cannot be read: " + FailureReport(status));
      continue;
    }
    if (list.before.size() % 2 != 0) {
      report_.changes.push_back(list.host + ": cut the half entry at its end");
    }
    int64_t dropped = 0;
    // A list of 5 bytes gives two entries; the odd byte is not copied.
    for (std::size_t i = 0; i + 2 <= list.before.size(); i += 2) {
      const uint16_t record = LoadLe16(list.before.data() + i);
      // Entries are header record numbers from 0. One past the kept headers is dropped before
      // attributes_ is read, and so is one whose header lacks the bit of this list. The others
      // keep their order.
      if (record < attributes_.size() && (attributes_[record] & bit)) {
        list.after.insert(list.after.end(), list.before.begin() + i, list.before.begin() + i + 2);
      } else {
        ++dropped;
      }
    }
    if (dropped > 0) {
      report_.changes.push_back(list.host + ": dropped " + Num(dropped) +
                                " entries naming no header marked for this export");
    }
    if (list.Changed()) lists_.push_back(std::move(list));
  }
}

// A torn last-read record is made whole with zero words: nothing read in those boards.
void Repair::PlanLastRead() {
  const std::string dir = settings_.LastReadDir.empty() ? where_.Directory : settings_.LastReadDir;
  last_read_.host = ExistingHostPath(dir + std::string(kHudsonLastReadName));
  if (last_read_.host.empty()) return;
  const int32_t size = FileSizeByName(last_read_.host);
  // A file of whole records is not loaded: both vectors stay empty and Apply passes it over. 2100
  // bytes hold five records and 100 bytes more, and are filled to 6 * 400 = 2400.
  if (size > 0 && size % static_cast<int32_t>(kHudsonLastReadSize) != 0) {
    const Status status = ReadAll(last_read_.host, &last_read_.before);
    if (status != kStatusOk) {
      report_.refusals.push_back(last_read_.host + ": cannot be read: " + FailureReport(status));
      return;
    }
    last_read_.after = last_read_.before;
    last_read_.after.resize(
        (last_read_.before.size() / kHudsonLastReadSize + 1) * kHudsonLastReadSize, 0);
    report_.changes.push_back(last_read_.host + ": filled the torn last record with zero words");
  }
}

// Data first, the counters last: a repair stopped on the way leaves less to mend.
Status Repair::Apply() {
  // The text goes before the headers that name its blocks, and the headers before the indexes made
  // from them.
  std::vector<Mended*> order = {&txt_, &hdr_, &toidx_, &idx_};
  for (Mended& list : lists_) order.push_back(&list);
  order.push_back(&last_read_);
  order.push_back(&info_);
  for (Mended* file : order) {
    if (!file->Changed()) continue;
    DosFile out;
    Status status = DosOpen(file->host, kOpenReadWriteDenyNone, &out);
    // Only what differs is written, from the first byte that does.
    const auto differ = std::mismatch(file->before.begin(), file->before.end(), file->after.begin(),
                                      file->after.end());
    // If after is merely a shorter copy of before, from is its length: nothing is written and the
    // file is cut there. Otherwise the rest is written whole from the first difference on, equal
    // bytes included.
    const auto from = static_cast<std::size_t>(differ.second - file->after.begin());
    if (status == kStatusOk) status = DosSeek(out, static_cast<int64_t>(from), SeekOrigin::kStart);
    for (std::size_t at = from; status == kStatusOk && at < file->after.size();) {
      const auto count = static_cast<uint32_t>(
          std::min<std::size_t>(file->after.size() - at, std::size_t{1} << 20));
      status = DosWrite(out, file->after.data() + at, count);
      at += count;
    }
    // By now the handle stands at the length of after, through the seek or the last write, and
    // that is where the file is cut.
    if (status == kStatusOk && file->after.size() < file->before.size()) status = DosTruncate(out);
    if (status == kStatusOk) status = DosCommit(out);
    if (out.IsOpen()) DosClose(out);
    // Files written before the failure stay mended; nothing is rolled back.
    if (status != kStatusOk) {
      report_.refusals.push_back(file->host + ": the repair stopped: " + FailureReport(status));
      return status;
    }
  }
  return kStatusOk;
}

}  // namespace

Status RepairHudsonArea(std::string_view location, bool dry_run, RepairReport& report) {
  ScopedListingCache listings;
  const HudsonLocation where = ParseHudsonLocation(location);
  if (where.TooLong) {
    report.refusals.push_back("the directory does not fit 50 characters");
    return kHudsonLocationTooLong;
  }
  const std::string info_path = where.Directory + std::string(kHudsonInfoName);
  std::string info_host = ExistingHostPath(info_path);
  if (info_host.empty() && HudsonPackCommitted(where.Directory)) {
    // Stopped between taking the old counters file away and naming the new one: only
    // that rename is left, and there is no file to lock.
    if (dry_run) {
      report.changes.push_back("would finish a pack stopped while it moved its new files in");
      return kStatusOk;
    }
    FinishHudsonPack(where.Directory, ReadHudsonSettings());
    report.changes.push_back("finished a pack stopped while it moved its new files in");
    // Looked up again to see whether the move gave the base its counters file; without one the
    // repair ends below.
    info_host = ExistingHostPath(info_path);
  }
  if (info_host.empty()) {
    report.refusals.push_back(info_path + ": missing; there is no base to repair");
    return kDosFileNotFound;
  }
  // The lock every writer takes, on the counters file as it is: opening the base
  // would refuse a counters file of the wrong size, and locking it would mend.
  FileVar info;
  AssignFile(info, info_host);
  SetOpenMode(kOpenReadWriteDenyNone);
  Status status = OpenShared(info, 1) ? kStatusOk : TakeIoResult();
  if (status == kStatusOk) status = LockRegion(info, kLockOffset, kLockLength);
  if (status != kStatusOk) {
    if (info.IsOpen()) CloseFile(info);
    TakeIoResult();
    report.refusals.push_back("cannot take the base's lock: " + FailureReport(status));
    return status;
  }
  if (HudsonPackCommitted(where.Directory)) {
    // Under the lock the stopped pack held: its files are moved in, and the repair
    // goes on with the packed base under that base's own lock.
    if (dry_run) {
      report.changes.push_back("would finish a pack stopped while it moved its new files in");
    } else {
      status = FinishHudsonPack(where.Directory, ReadHudsonSettings());
    }
    // The lock is on the old counters file, so it is given up here, and the call below takes it
    // anew on the file then in place.
    UnlockRegion(info, kLockOffset, kLockLength);
    CloseFile(info);
    TakeIoResult();
    if (dry_run) return kStatusOk;
    if (status != kStatusOk) {
      report.refusals.push_back("a pack stopped after its commit cannot be finished: " +
                                FailureReport(status));
      return status;
    }
    report.changes.push_back("finished a pack stopped while it moved its new files in");
    // Still committed after finishing: without this return the call below would come back here
    // again and again.
    if (HudsonPackCommitted(where.Directory)) return kMaintenanceRefused;
    return RepairHudsonArea(location, dry_run, report);
  }
  Repair repair(where, report);
  status = repair.Plan();
  // A refused plan is not applied, so its changes would name mends that did not happen.
  if (status == kMaintenanceRefused) report.changes.clear();
  if (status == kStatusOk && !dry_run && !report.changes.empty()) status = repair.Apply();
  UnlockRegion(info, kLockOffset, kLockLength);
  CloseFile(info);
  TakeIoResult();
  if (status != kStatusOk || dry_run) return status;
  // What check still names is what the repair could not see to mend.
  std::vector<CheckFinding> left;
  if (CheckHudsonArea(location, left) == kStatusOk && !left.empty()) {
    for (const CheckFinding& f : left) {
      report.refusals.push_back((f.file.empty() ? "" : f.file + ": ") + f.problem);
    }
    return kMaintenanceRefused;
  }
  return kStatusOk;
}

}  // namespace hnote
