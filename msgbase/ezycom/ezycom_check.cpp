/*
 * Compares the files of one area with one another and turns each mismatch into a finding.
 * CheckEzycomArea sets up the location and settings, and a Checker then decodes the header file
 * into a short list of facts, which the later checks hold against the text file and the shared
 * tables. The headers therefore have to be read first, and failing to read them ends the run with
 * a status. Trouble with another file becomes a finding, and the run goes on.
 */
#include "msgbase/ezycom/ezycom_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// What the check keeps of each header.
struct HeaderFacts {
  int32_t number = 0;
  int32_t text_offset = 0;
  int32_t text_length = 0;
  uint16_t parent = 0;
  uint16_t first_child = 0;
  uint8_t attributes = 0;
  // Taken from the recipient's name at reading time, so that the MsgFast check can compare it
  // without keeping the name itself.
  uint32_t name_crc = 0;
  bool empty = false;  // all zeros: no message
};

using check::Num;

class Checker {
 public:
  Checker(EzycomArea& area, std::vector<CheckFinding>& findings)
      : area_(area), findings_(findings) {}

  // ReadHeaders has to succeed before the rest, since it fills headers_ and header_path_. The
  // other checks return nothing and do not depend on one another, so a missing table does not keep
  // the next one from being checked.
  Status Run() {
    const std::string header_path = area_.HeaderPath();
    if (!FileExists(header_path)) return kDosFileNotFound;
    if (Status s = ReadHeaders(header_path); s != kStatusOk) return s;
    CheckTexts();
    CheckReferences();
    CheckCount();
    CheckExport();
    CheckFast();
    CheckLastRead();
    return kStatusOk;
  }

 private:
  void Add(const std::string& file, std::string problem) {
    findings_.Add(file, std::move(problem));
  }

  Status ReadHeaders(const std::string& path) {
    // More records than the last number would be past what any message number reaches.
    constexpr std::size_t kLimit = (std::size_t{kEzycomHighestNumber} + 1) * EzycomHeader::kSize;
    const check::WholeFile whole = check::ReadWhole(path, kLimit);
    if (!whole.Read()) return whole.status;
    const std::vector<uint8_t>& bytes = whole.bytes;
    const int64_t size = whole.size;
    if (size % static_cast<int64_t>(EzycomHeader::kSize) != 0) {
      Add(path, "holds " + Num(size) + " bytes: the last header record is cut short");
    }
    // The read limit lies one record above the highest number, which leaves room to notice a file
    // that goes past it. With 186-byte records and 65535 messages, 12189510 bytes still pass.
    if (size > static_cast<int64_t>(kLimit - EzycomHeader::kSize)) {
      Add(path, "holds more than " + Num(kEzycomHighestNumber) + " messages");
    }
    // The division drops a record cut short: 400 bytes give 2 records, and the 28 bytes left over
    // are not decoded.
    const std::size_t records = bytes.size() / EzycomHeader::kSize;
    for (std::size_t i = 0; i < records && i < static_cast<std::size_t>(kEzycomHighestNumber);
         ++i) {
      std::span<const uint8_t, EzycomHeader::kSize> record(bytes.data() + i * EzycomHeader::kSize,
                                                           EzycomHeader::kSize);
      EzycomHeader h;
      DecodeEzycomHeader(record, h);
      HeaderFacts f;
      f.number = static_cast<int32_t>(i + 1);
      f.empty = EzycomRecordIsEmpty(record);
      f.text_offset = h.TextOffset;
      f.text_length = h.TextLength;
      f.parent = h.ParentRef;
      f.first_child = h.FirstChildRef;
      f.attributes = h.Attributes;
      f.name_crc = EzycomNameCrc(h.ToName.str());
      // Empty records are kept too, so that message n stays at index n - 1.
      headers_.push_back(f);
    }
    header_path_ = path;
    ReportEmptyRecords();
    return kStatusOk;
  }

  // Each run of empty records once: a file extended and never written holds millions.
  void ReportEmptyRecords() {
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (!headers_[i].empty) continue;
      std::size_t last = i;
      while (last + 1 < headers_.size() && headers_[last + 1].empty) ++last;
      const std::string which =
          last == i ? "record " + Num(i + 1) : "records " + Num(i + 1) + " to " + Num(last + 1);
      Add(header_path_, which +
                            (last == i ? " is all zeros and holds" : " are all zeros and hold") +
                            " no message");
      // Continues after the run: with indexes 4 to 6 empty, one finding names records 5 to 7 and
      // the loop goes on at index 7.
      i = last;
    }
  }

  std::string Message(const HeaderFacts& f) const { return "message " + Num(f.number); }

  void CheckTexts() {
    const std::string path = area_.TextPath();
    const int32_t size = FileSizeByName(path);
    if (size < 0) {
      Add(path, "is missing");
      return;
    }
    std::vector<const HeaderFacts*> texts;
    for (const HeaderFacts& f : headers_) {
      if (f.empty) continue;
      // The sum is made in 64 bits, as an offset and a length from a damaged header could overflow
      // 32. A text that ends exactly at the end of the file is inside it.
      if (f.text_offset < 0 || f.text_length < 0 || int64_t{f.text_offset} + f.text_length > size) {
        Add(header_path_, Message(f) + ": its text (" + Num(f.text_length) + " bytes at " +
                              Num(f.text_offset) + ") lies outside the text file of " + Num(size) +
                              " bytes");
      } else if (f.text_length > 0) {
        texts.push_back(&f);
      }
    }
    // In order of offset, one pass finds the overlaps, because each text needs comparing only with
    // the furthest end reached before it.
    std::sort(texts.begin(), texts.end(), [](const HeaderFacts* a, const HeaderFacts* b) {
      return a->text_offset < b->text_offset;
    });
    int64_t end = 0;
    const HeaderFacts* last = nullptr;
    for (const HeaderFacts* f : texts) {
      if (last != nullptr && f->text_offset < end) {
        Add(header_path_, Message(*f) + ": its text overlaps the text of " + Message(*last));
      }
      // The end moves only forward, and `last` is the text that reaches it. With texts at 0 to
      // 100, 20 to 30 and 50 to 60, the second leaves the end at 100, so the third is still
      // reported against the first.
      if (int64_t{f->text_offset} + f->text_length > end) {
        end = int64_t{f->text_offset} + f->text_length;
        last = f;
      }
    }
    // Only the tail is measured, not gaps between texts. Texts of deleted messages count as owned,
    // since only empty records were left out above.
    if (end < size) {
      Add(path, Num(size - end) + " bytes at its end belong to no message");
    }
  }

  void CheckReferences() {
    const auto highest = static_cast<int32_t>(headers_.size());
    for (const HeaderFacts& f : headers_) {
      if (f.empty) continue;
      // A reference of 0 passes, and so does one to any record within the file; only numbers past
      // the last record are reported.
      if (f.parent > highest) {
        Add(header_path_,
            Message(f) + " replies to message " + Num(f.parent) + ", which does not exist");
      }
      if (f.first_child > highest) {
        Add(header_path_, Message(f) + " names message " + Num(f.first_child) +
                              " as its first reply, which does not exist");
      }
    }
  }

  // One of the tables every area shares, of its `size` bytes; false (and a finding) when
  // it cannot be read.
  bool ReadTable(const std::string& path, int32_t size, std::vector<uint8_t>* bytes) {
    check::WholeFile whole = check::ReadWhole(path, static_cast<std::size_t>(size));
    if (!whole.Read()) {
      Add(path, "is missing or cannot be read");
      return false;
    }
    *bytes = std::move(whole.bytes);
    // A short table is reported but still handed back, so callers must test their offset against
    // its size.
    if (bytes->size() < static_cast<std::size_t>(size)) {
      Add(path, "holds " + Num(bytes->size()) + " bytes, not " + Num(size));
    }
    return true;
  }

  void CheckCount() {
    const std::string path = area_.BaseFile(kEzycomCountName);
    std::vector<uint8_t> bytes;
    if (!ReadTable(path, kEzycomCountTableSize, &bytes)) return;
    // One 16-bit word for each area, starting with area 1: area 3 has its word at byte 4.
    const std::size_t at = 2u * (area_.SubAreaNumber() - 1u);
    const uint16_t count = at + 2 <= bytes.size() ? LoadLe16(bytes.data() + at) : 0;
    // ReadHeaders keeps no more than kEzycomHighestNumber records, so the cast loses nothing.
    // Empty records and deleted messages are part of this number.
    const auto records = static_cast<uint16_t>(headers_.size());
    if (count != records) {
      Add(path, "counts " + Num(count) + " messages saved in area " + Num(area_.SubAreaNumber()) +
                    ", whose header file holds " + Num(headers_.size()));
    }
  }

  void CheckExport() {
    const std::string path = area_.BaseFile(kEzycomExportName);
    std::vector<uint8_t> bytes;
    if (!ReadTable(path, kEzycomExportTableSize, &bytes)) return;
    const std::size_t at = area_.SubAreaNumber() - 1u;
    const bool flagged = at < bytes.size() && bytes[at] != 0;
    for (const HeaderFacts& f : headers_) {
      // A deleted message no longer waits, even with an export bit still set.
      const bool waiting = (f.attributes & (kEzyEchoExport | kEzyNetExport)) != 0 &&
                           (f.attributes & kEzyDeleted) == 0;
      if (waiting && !flagged) {
        Add(path,
            Message(f) + " waits for export, but the area is not marked as having mail to export");
        // The flag is one byte for the whole area, so the first waiting message is enough for the
        // finding.
        return;
      }
    }
  }

  void CheckFast() {
    const std::string path = area_.BaseFile(kEzycomFastName);
    check::File file;
    if (!FileExists(path) || file.Open(path) != kStatusOk) {
      Add(path, "is missing or cannot be read");
      return;
    }
    // The records of every area, a block at a time.
    constexpr uint16_t kBlock = 4096 * EzycomFastRecord::kSize;
    // A block is a whole number of records, so no record is split between two reads.
    std::vector<uint8_t> block(kBlock);
    std::map<uint16_t, int> seen;
    int64_t record_number = 0;
    int64_t total = 0;
    std::size_t got = 0;
    do {
      got = file.ReadAt(total, block);
      total += static_cast<int64_t>(got);
      for (std::size_t i = 0; i + EzycomFastRecord::kSize <= got; i += EzycomFastRecord::kSize) {
        // Counts the records of every area, so a finding gives the record's place in the shared
        // file, from 1.
        ++record_number;
        std::span<const uint8_t, EzycomFastRecord::kSize> raw(block.data() + i,
                                                              EzycomFastRecord::kSize);
        EzycomFastRecord fast;
        DecodeEzycomFastRecord(raw, fast);
        CheckFastRecord(path, record_number, fast, seen);
      }
    } while (got == kBlock);
    if (total % static_cast<int64_t>(EzycomFastRecord::kSize) != 0) {
      Add(path, "holds " + Num(total) + " bytes: its last record is cut short");
    }
  }

  void CheckFastRecord(const std::string& path, int64_t record_number, const EzycomFastRecord& r,
                       std::map<uint16_t, int>& seen) {
    if (r.AreaNumber != area_.SubAreaNumber()) return;
    const std::string which = "record " + Num(record_number);
    // The range tests come first because they guard the index: number 0 would wrap around, and one
    // past the end would read outside headers_.
    if (r.Number == 0 || r.Number > headers_.size() || headers_[r.Number - 1u].empty) {
      Add(path, which + " names message " + Num(r.Number) + ", which area " + Num(r.AreaNumber) +
                    " does not hold");
      return;
    }
    // Equal to 2, not more, so a message listed three times or more is reported once.
    if (++seen[r.Number] == 2) {
      Add(path, which + " names message " + Num(r.Number) + " a second time");
    }
    if (headers_[r.Number - 1u].name_crc != r.NameCrc) {
      Add(path,
          which + ": the name checksum does not match the recipient of message " + Num(r.Number));
    }
  }

  void CheckLastRead() {
    const std::string path = area_.LastReadPath();
    const int32_t size = FileSizeByName(path);
    const uint16_t record = area_.State().LastReadRecordSize;
    // The test for 0 also guards the division. With 200-byte records, a file of 500 bytes is
    // reported; a missing or empty file is not.
    if (size > 0 && record != 0 && size % record != 0) {
      Add(path, "holds " + Num(size) + " bytes, which is no whole number of " + Num(record) +
                    "-byte user records");
    }
  }

  EzycomArea& area_;
  check::Findings findings_;
  // Filled by ReadHeaders and not changed afterwards; CheckTexts relies on that while it holds
  // pointers into it.
  std::vector<HeaderFacts> headers_;
  std::string header_path_;
};

}  // namespace

Status CheckEzycomArea(std::string_view location, std::vector<CheckFinding>& findings) {
  EzycomArea area;
  area.AssignLocation(location);
  // Past this point the area number lies in 1 to 999, so the checks can subtract 1 from it for
  // their table offsets.
  if (area.State().LocationStatus != kStatusOk) return area.State().LocationStatus;
  // The area is never opened here, because OpenArea may create files or finish a pack. The
  // settings it would have read are therefore fetched directly, for the last-read path and record
  // size.
  area.ReadSettings();
  ScopedListingCache listings;
  return Checker(area, findings).Run();
}

}  // namespace hnote
