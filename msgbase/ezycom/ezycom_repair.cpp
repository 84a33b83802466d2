/*
 * Repairs one area in two passes under its maintenance lock. The survey reads the header file into
 * memory, checks it against the text file and the shared tables, and collects refusals, planned
 * changes and the flags that say what to write. A single refusal stops the run before the second
 * pass, which does the writing from those flags and finishes with the MsgFast rebuild. A dry run
 * ends after the survey and a trial call of that rebuild.
 */
#include "msgbase/ezycom/ezycom_repair.h"

#include <algorithm>
#include <array>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"

namespace hnote {

namespace {

constexpr std::size_t kRecord = EzycomHeader::kSize;

std::string Num(int64_t n) { return std::to_string(n); }

// The whole of a small file (a header file of at most 65535 records, a table).
bool ReadSmall(const std::string& path, std::vector<uint8_t>* bytes) {
  // A negative size counts as failure, while an empty file succeeds with no bytes.
  const int32_t size = FileSizeByName(path);
  if (size < 0) return false;
  bytes->assign(static_cast<std::size_t>(size), 0);
  // The block count is 16-bit, so the file is read in pieces: 70000 bytes come as 32768, 32768 and
  // 4464.
  for (int32_t at = 0; at < size;) {
    const uint16_t count = static_cast<uint16_t>(std::min<int32_t>(size - at, 32768));
    if (ReadFileBlock(path, bytes->data() + at, count, at) != kStatusOk) return false;
    at += count;
  }
  return true;
}

// Serves one run: the fields filled by Survey are what Mend acts on, and both the area and the
// report must outlive the object.
class Repair {
 public:
  Repair(EzycomArea& area, bool dry_run, RepairReport& report)
      : area_(area), dry_run_(dry_run), report_(report) {}

  Status Run() {
    header_path_ = area_.HeaderPath();
    text_path_ = area_.TextPath();
    if (!ReadSmall(header_path_, &headers_)) {
      report_.refusals.push_back(header_path_ + ": cannot be read");
      return kMaintenanceRefused;
    }
    text_size_ = FileSizeByName(text_path_);
    Survey();
    if (!report_.refusals.empty()) {
      // Nothing will be written, so the report must not list changes beside the refusals.
      report_.changes.clear();
      return kMaintenanceRefused;
    }
    if (dry_run_) {
      bool changed = false;
      std::string why;
      // Survey only checks that MsgFast exists, so its differences are asked for here, with true
      // where Mend passes false.
      RebuildEzycomFast(area_, true, &changed, &why);
      if (changed) report_.changes.push_back(why);
      return kStatusOk;
    }
    return Mend();
  }

 private:
  void Refuse(const std::string& file, const std::string& why) {
    report_.refusals.push_back(file + ": " + why);
  }

  // What is wrong, and whether all of it can be mended without a loss.
  void Survey() {
    // A file of 400 bytes holds 2 whole records and 28 torn bytes.
    const std::size_t torn = headers_.size() % kRecord;
    records_ = static_cast<int64_t>(headers_.size() / kRecord);
    if (records_ > kEzycomHighestNumber) {
      Refuse(header_path_, "holds more than " + Num(kEzycomHighestNumber) +
                               " records; the ones past it have no number");
      return;
    }
    // Only zeros at the very end can go without renumbering a message. With records 3 and 5 of 5
    // empty, 4 are kept and record 3 is rewritten instead.
    keep_records_ = records_;
    while (keep_records_ > 0 && Empty(keep_records_ - 1)) --keep_records_;
    if (torn != 0) {
      report_.changes.push_back(header_path_ + ": cut the last record, cut short (" + Num(torn) +
                                " bytes; a save writes over it)");
    }
    if (keep_records_ < records_) {
      report_.changes.push_back(header_path_ + ": cut records " + Num(keep_records_ + 1) + " to " +
                                Num(records_) + ", all zeros at the end of the file");
    }
    int64_t end = 0;
    std::vector<std::pair<int64_t, int64_t>> texts;
    bool export_waits = false;
    for (int64_t i = 0; i < keep_records_; ++i) {
      if (Empty(i)) {
        report_.changes.push_back(header_path_ + ": wrote record " + Num(i + 1) +
                                  ", all zeros, as a deleted message so the numbers after it stay");
        // Indexes here count from 0, message numbers from 1.
        zero_records_.push_back(i);
        continue;
      }
      const EzycomHeader h = Header(i);
      const std::string message = "message " + Num(i + 1);
      // The sum is made in 64 bits, since offset and length may each come close to the 32-bit
      // limit.
      if (h.TextOffset < 0 || h.TextLength < 0 ||
          int64_t{h.TextOffset} + h.TextLength > text_size_) {
        Refuse(header_path_, message + ": its text lies outside the text file");
      } else if (h.TextLength > 0) {
        // Deleted messages are included, so their texts are neither cut off nor overlapped
        // unnoticed. A text of length 0 covers no bytes and is left out.
        texts.emplace_back(h.TextOffset, int64_t{h.TextOffset} + h.TextLength);
      }
      // A reference of 0 passes. The limit is the kept count, because the numbers of records cut
      // from the end cease to exist.
      if (h.ParentRef > keep_records_ || h.FirstChildRef > keep_records_) {
        Refuse(header_path_, message + " refers to a message that does not exist");
      }
      if ((h.Attributes & kEzyDeleted) == 0 &&
          (h.Attributes & (kEzyEchoExport | kEzyNetExport)) != 0) {
        export_waits = true;
      }
    }
    std::sort(texts.begin(), texts.end());
    // Comparing with the furthest end so far, not just the previous text's, also catches a text
    // inside an earlier long one: after 0-100 and 20-30, one starting at 50 still overlaps. Texts
    // that merely touch are accepted.
    for (const auto& [from, to] : texts) {
      if (from < end) Refuse(header_path_, "two texts overlap at byte " + Num(from));
      end = std::max(end, to);
    }
    // Only the tail is cut; unused gaps between texts stay, as closing them would move offsets.
    if (text_size_ > end) {
      text_cut_ = end;
      report_.changes.push_back(text_path_ + ": cut " + Num(text_size_ - end) +
                                " bytes at its end that no message's text holds");
    }
    SurveyTables(export_waits);
    const std::string last_read = area_.LastReadPath();
    const int32_t size = FileSizeByName(last_read);
    const uint16_t record = area_.State().LastReadRecordSize;
    // The test for 0 keeps the remainder from dividing by zero. With records of 2124 bytes, a size
    // of 4248 is two users and 4000 is refused.
    if (size > 0 && record != 0 && size % record != 0) {
      Refuse(last_read, "is no whole number of user records; it belongs to the BBS");
    }
  }

  void SurveyTables(bool export_waits) {
    const std::string counts = area_.BaseFile(kEzycomCountName);
    std::vector<uint8_t> bytes;
    // Area 42 has slot 41: byte 41 of the export table and bytes 82 and 83 of the count table.
    const std::size_t slot = area_.SubAreaNumber() - 1u;
    if (!ReadSmall(counts, &bytes) || bytes.size() < kEzycomCountTableSize) {
      Refuse(counts, "is missing or short; it belongs to the BBS");
    } else if (LoadLe16(bytes.data() + 2 * slot) != keep_records_) {
      count_wrong_ = true;
      report_.changes.push_back(counts + ": set area " + Num(area_.SubAreaNumber()) + "'s count " +
                                Num(LoadLe16(bytes.data() + 2 * slot)) + " to " +
                                Num(keep_records_));
    }
    const std::string exports = area_.BaseFile(kEzycomExportName);
    if (!ReadSmall(exports, &bytes) || bytes.size() < kEzycomExportTableSize) {
      // The mark is only ever added here; one that no message needs is left alone.
      Refuse(exports, "is missing or short; it belongs to the BBS");
    } else if (export_waits && bytes[slot] == 0) {
      export_unmarked_ = true;
      report_.changes.push_back(exports + ": marked area " + Num(area_.SubAreaNumber()) +
                                " as having mail to export");
    }
    if (!FileExists(area_.BaseFile(kEzycomFastName))) {
      Refuse(area_.BaseFile(kEzycomFastName), "is missing; it belongs to the BBS");
    }
  }

  // The first failing step ends the work, and what earlier steps wrote stays on disk.
  Status Mend() {
    Status status = kStatusOk;
    // A torn last record has no flag of its own: it makes the file size differ from the kept
    // records' size, which leads to the cut below.
    if (!zero_records_.empty() ||
        keep_records_ * static_cast<int64_t>(kRecord) != static_cast<int64_t>(headers_.size())) {
      EzycomHeader deleted;
      // This bit keeps the record from being taken for zeros in a later run, and its text length
      // of 0 claims no bytes of the text file.
      deleted.Attributes = kEzyDeleted;
      std::array<uint8_t, kRecord> bytes{};
      EncodeEzycomHeader(deleted, bytes);
      for (const int64_t i : zero_records_) {
        status = WriteFileBlock(header_path_, bytes.data(), kRecord,
                                static_cast<int32_t>(i * static_cast<int64_t>(kRecord)));
        if (status != kStatusOk) return status;
      }
      status = CutFile(header_path_, keep_records_ * static_cast<int64_t>(kRecord));
      if (status != kStatusOk) return status;
    }
    if (text_cut_ >= 0) {
      status = CutFile(text_path_, text_cut_);
      if (status != kStatusOk) return status;
    }
    if (count_wrong_) {
      uint8_t word[2];
      // The cast loses nothing, as Survey refuses more than 65535 records.
      StoreLe16(word, static_cast<uint16_t>(keep_records_));
      status = WriteFileBlock(area_.BaseFile(kEzycomCountName), word, 2,
                              2 * (area_.SubAreaNumber() - 1));
      if (status != kStatusOk) return status;
    }
    if (export_unmarked_) {
      const uint8_t one = 1;
      status =
          WriteFileBlock(area_.BaseFile(kEzycomExportName), &one, 1, area_.SubAreaNumber() - 1);
      if (status != kStatusOk) return status;
    }
    bool changed = false;
    std::string why;
    // This comes last, when the header file already has its final records and length.
    status = RebuildEzycomFast(area_, false, &changed, &why);
    if (changed) report_.changes.push_back(why);
    return status;
  }

  // Opened with a record size of 1, so the seek counts bytes and the truncation falls exactly at
  // size. A file already that long is not opened at all.
  Status CutFile(const std::string& path, int64_t size) {
    if (FileSizeByName(path) == size) return kStatusOk;
    FileVar file;
    AssignFile(file, path);
    SetOpenMode(kOpenReadWriteDenyNone);
    Status status = kStatusOk;
    if (!OpenShared(file, 1)) {
      status = LastIoStatus();
    } else if (!SeekFile(file, static_cast<int32_t>(size)) || !TruncateFile(file)) {
      status = TakeIoResult();
    }
    CloseFile(file);
    // The status was fetched before the close, so the result taken here is dropped and cannot
    // replace it.
    TakeIoResult();
    return status;
  }

  // Looks at the copy in memory, so i must be below the number of whole records; what Mend writes
  // to disk does not show here.
  bool Empty(int64_t i) const {
    return EzycomRecordIsEmpty(
        std::span<const uint8_t, kRecord>(headers_.data() + i * kRecord, kRecord));
  }
  EzycomHeader Header(int64_t i) const {
    EzycomHeader h;
    DecodeEzycomHeader(std::span<const uint8_t>(headers_.data() + i * kRecord, kRecord), h);
    return h;
  }

  EzycomArea& area_;
  bool dry_run_;
  RepairReport& report_;
  std::string header_path_, text_path_;
  std::vector<uint8_t> headers_;
  // text_cut_ is -1 for no cut, because 0 is a real one: it empties a text file that no message
  // uses.
  int64_t records_ = 0, keep_records_ = 0, text_size_ = 0, text_cut_ = -1;
  std::vector<int64_t> zero_records_;
  bool count_wrong_ = false, export_unmarked_ = false;
};

}  // namespace

Status RepairEzycomArea(std::string_view location, bool dry_run, RepairReport& report) {
  ScopedListingCache listings;
  EzycomArea area;
  area.AssignLocation(location);
  Status status = area.OpenArea();
  if (status != kStatusOk) {
    report.refusals.push_back("cannot open the area: " + FailureReport(status));
    return status;
  }
  status = area.LockForMaintenance();
  if (status != kStatusOk) {
    report.refusals.push_back("cannot take the area's lock: " + FailureReport(status));
    area.CloseArea();
    return status;
  }
  // The lock spans both passes, so the headers surveyed are still the ones being mended.
  status = Repair(area, dry_run, report).Run();
  area.UnlockForMaintenance();
  area.CloseArea();
  return status;
}

}  // namespace hnote
