// The invariants of a Hudson base: the counters file of one record, the three
// per-message files of equal whole record counts, each index record agreeing with
// its header, texts inside the text file, numbers rising with the record index and
// within the counters, the counters equal to the headers not deleted, the export
// lists naming existing headers, and a last-read file of whole records.
#include "msgbase/hudson/hudson_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_pack.h"
#include "msgbase/hudson/hudson_records.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

using check::Num;

// Records of a per-message file read: an export entry reaches no further (16 bits),
// and no base numbers more messages. What a damaged file holds past them is counted,
// not read.
constexpr std::size_t kRecordsChecked = 65536;
static_assert(kRecordsChecked > 0xFFFF, "every record an export entry names is read");

// Decodes record i out of a buffer of records laid end to end. The caller keeps i below the number
// of whole records in the buffer, because subspan does not check its offset; the span handed to
// decode runs on to the end of the buffer, not just to the end of the record.
template <typename Record>
Record RecordAt(const std::vector<uint8_t>& bytes, std::size_t i,
                bool (*decode)(std::span<const uint8_t>, Record&)) {
  Record record;
  decode(std::span(bytes).subspan(i * Record::kSize), record);
  return record;
}

// One of the three files of a record per message.
struct RecordFile {
  std::string_view name;
  std::size_t record_size;
  check::WholeFile file;
  // Whole records in the file, and of them those read.
  std::size_t Records() const {
    // A negative size counts as no records; cast unclamped to size_t it would become a huge count.
    return static_cast<std::size_t>(std::max<int64_t>(file.size, 0)) / record_size;
  }
  // Counts what is in memory, which is less than Records() when the read stopped at its limit.
  // Anything that indexes bytes is bounded by this count, not by the other.
  std::size_t RecordsRead() const { return file.bytes.size() / record_size; }
};

// One run over one base. CheckMessage gathers block ranges, attributes, active counts and the
// highest number while it walks the headers, and the checks after it compare those totals with the
// other files. The totals are never reset, so an object serves for a single Run.
class Checker {
 public:
  Checker(const HudsonLocation& where, std::vector<CheckFinding>& findings)
      : where_(where), findings_(findings) {}

  // The status tells only whether there was a base to look at: a damaged one still answers
  // kStatusOk, with its damage in the findings.
  Status Run() {
    if (!ReadFiles()) return kDosFileNotFound;
    CheckBase();
    CheckRecordCounts();
    // Ascending order matters: attributes_ is filled by appending, so its index is the record
    // number, and each number is compared with that of the record before. The shared block,
    // counter and export list checks need this loop finished.
    for (std::size_t i = 0; i < hdr_.RecordsRead(); ++i) CheckMessage(i);
    CheckSharedBlocks();
    CheckCounters();
    const HudsonSettings settings = ReadHudsonSettings();
    CheckExportLists(settings);
    CheckLastRead(settings);
    return kStatusOk;
  }

 private:
  std::string Path(std::string_view name) const { return where_.Directory + std::string(name); }

  // False when there is no base at all.
  bool ReadFiles() {
    // Reads at most one record, while size still tells the file's real length for CheckBase to
    // compare.
    info_ = check::ReadWhole(Path(kHudsonInfoName), HudsonInfoRecord::kSize);
    for (RecordFile* f : {&idx_, &toidx_, &hdr_})
      f->file = check::ReadWhole(Path(f->name), kRecordsChecked * f->record_size);
    // Only the text file's size takes part: its blocks are not read.
    const std::string txt = Path(kHudsonTextName);
    // The file stays open after this, as later checks ask it for its size.
    const bool have_txt = FileExists(txt) && txt_.Open(txt) == kStatusOk;
    const std::pair<std::string_view, bool> present[] = {{kHudsonInfoName, info_.Read()},
                                                         {kHudsonIndexName, idx_.file.Read()},
                                                         {kHudsonToIndexName, toidx_.file.Read()},
                                                         {kHudsonHeaderName, hdr_.file.Read()},
                                                         {kHudsonTextName, have_txt}};
    // One file of the five is enough to call it a base; those not there are then reported one by
    // one.
    if (std::none_of(std::begin(present), std::end(present),
                     [](const auto& p) { return p.second; })) {
      return false;
    }
    for (const auto& [name, have] : present) {
      if (!have) findings_.Add(name, "missing or unreadable");
    }
    // With a shorter file the record keeps its defaults, and CheckCounters tests the length again
    // before it uses them.
    if (info_.Read() && info_.bytes.size() == HudsonInfoRecord::kSize)
      info_record_ = RecordAt(info_.bytes, 0, DecodeHudsonInfoRecord);
    return true;
  }

  void CheckBase() {
    if (HudsonPackCommitted(where_.Directory)) {
      findings_.Add(kHudsonInfoName,
                    "a pack was stopped while it moved its new files in: the next program of ours "
                    "that opens the base (msgbase repair, list ...) finishes it");
    }
    // The board comes from the location alone. A bad one is reported and the run goes on, since
    // the files hold the messages of all boards.
    if (!where_.BoardValid()) {
      findings_.Add("", "board " + Num(where_.Board) + " is not one of 1 to 200");
    }
    // A file that is too long is reported here, yet its first 406 bytes are decoded and compared
    // with the headers all the same.
    if (info_.Read() && info_.size != static_cast<int64_t>(HudsonInfoRecord::kSize)) {
      findings_.Add(kHudsonInfoName, "is " + Num(info_.size) + " bytes long, not 406");
    }
  }

  void CheckRecordCounts() {
    const std::size_t headers = hdr_.Records();
    for (const RecordFile* f : {&hdr_, &idx_, &toidx_}) {
      const auto size = static_cast<std::size_t>(std::max<int64_t>(f->file.size, 0));
      if (size % f->record_size != 0) {
        findings_.Add(f->name,
                      "ends in part of a record (" + Num(size % f->record_size) + " bytes)");
      }
      // The header file sets the count the other two are held to, so without a readable one there
      // is nothing to compare. Its own turn in the loop serves the part-record test only.
      if (f->Records() != headers && hdr_.file.Read()) {
        findings_.Add(f->name,
                      "holds " + Num(f->Records()) + " records, the headers " + Num(headers));
      }
    }
    if (txt_.IsOpen() && txt_.Size() % static_cast<int64_t>(kHudsonBlockSize) != 0) {
      findings_.Add(kHudsonTextName, "ends in part of a record (" +
                                         Num(txt_.Size() % static_cast<int64_t>(kHudsonBlockSize)) +
                                         " bytes)");
    }
    for (const RecordFile* f : {&hdr_, &idx_, &toidx_}) {
      if (f->file.Cut()) {
        const std::string checked = "only the first " + Num(kRecordsChecked) + " are checked";
        findings_.Add(f->name, "holds " + Num(f->Records()) +
                                   " records, more than any base numbers: " + checked);
      }
    }
  }

  // The header of one record against its fields, its text and its two index records.
  void CheckMessage(std::size_t i) {
    const HudsonHeader h = RecordAt(hdr_.file.bytes, i, DecodeHudsonHeader);
    const std::string which = "message " + Num(h.Number) + " (record " + Num(i) + ")";
    // Done before any test, for damaged and deleted messages too, so that no record is skipped and
    // the positions stay equal to the record numbers.
    attributes_.push_back(h.Attributes);
    CheckLengthBytes(i, which);
    // The end is one past the last block: first block 10 with 3 blocks gives 10 to 13. Deleted
    // messages are entered as well, but a message without blocks has nothing to share.
    if (h.BlockCount > 0) {
      ranges_.push_back({h.FirstBlock, int64_t{h.FirstBlock} + h.BlockCount, i});
    }
    const bool deleted = h.Attributes & kHudsonAttrDeleted;
    // The range test also guards the count below: board 1 is element 0 and board 200 element 199,
    // so board 0 or 201 would fall outside the array.
    if (h.Board < 1 || h.Board > kHudsonBoards) {
      findings_.Add(kHudsonHeaderName, which + ": board " + Num(h.Board) + " is not 1 to 200");
    } else if (!deleted) {
      ++active_[h.Board - 1u];
      ++active_total_;  // a message of no board is counted in none
    }
    // A deleted message keeps its own number in the header; the marker stands in its place only in
    // the number index, as the comparison below expects.
    if (h.Number == kHudsonDeletedNumber) {
      findings_.Add(kHudsonHeaderName, which + ": the number is the deleted marker");
    }
    // Equal numbers are reported too. The first record passes with any number, even 0, because
    // previous_ starts at -1.
    if (h.Number <= previous_) {
      findings_.Add(kHudsonHeaderName,
                    which + ": the number does not rise above " + Num(previous_));
    }
    // Taken over even when the number did not rise, so one step back gives one finding: 5, 9, 7, 8
    // reports 7 but not 8.
    previous_ = h.Number;
    // Deleted messages count here as well, so the counters may not fall below a number that was
    // once given out.
    highest_ = std::max(highest_, h.Number);
    const int64_t blocks = std::max<int64_t>(txt_.Size(), 0) / int64_t{kHudsonBlockSize};
    // In a file of 12 blocks, a text of 3 blocks from block 10 ends at 13 and is reported as 10 to
    // 12. A part block at the end of the file does not count, and a message with no blocks at all
    // is reported too.
    if (h.BlockCount == 0 || int64_t{h.FirstBlock} + h.BlockCount > blocks) {
      findings_.Add(kHudsonTextName, which + ": text blocks " + Num(h.FirstBlock) + " to " +
                                         Num(int64_t{h.FirstBlock} + h.BlockCount - 1) +
                                         " are not all in the file (" + Num(blocks) + " blocks)");
    }
    // Records the index lacks are passed over here, as CheckRecordCounts has reported the
    // difference.
    if (i < idx_.RecordsRead()) {
      const HudsonIndexRecord r = RecordAt(idx_.file.bytes, i, DecodeHudsonIndexRecord);
      // Only the number changes on deletion; the board must still agree with the header.
      const uint16_t expected = deleted ? kHudsonDeletedNumber : h.Number;
      if (r.Number != expected || r.Board != h.Board) {
        findings_.Add(kHudsonIndexName, which + ": index says number " + Num(r.Number) + " board " +
                                            Num(r.Board) + ", header " + Num(expected) + " board " +
                                            Num(h.Board));
      }
    }
    if (i < toidx_.RecordsRead()) {
      const std::string name =
          RecordAt(toidx_.file.bytes, i, DecodeHudsonToIndexRecord).ToName.str();
      // Deleted outranks received: a message with both attributes must read as deleted in the
      // recipient index.
      const std::string expected = deleted                                ? "* Deleted *"
                                   : (h.Attributes & kHudsonAttrReceived) ? "* Received *"
                                                                          : h.ToName.str();
      if (!SameTextIgnoringCase(name, expected)) {
        findings_.Add(kHudsonToIndexName, which + ": recipient index says \"" + name +
                                              "\", expected \"" + expected + "\"");
      }
    }
  }

  // Length bytes past their fields (a read cuts them to the field).
  void CheckLengthBytes(std::size_t i, const std::string& which) {
    // Offsets of the length bytes within a header; the characters follow. The recipient's at 42
    // and the sender's at 78 leave 35 characters between them.
    struct Text {
      const char* field;
      std::size_t offset, capacity;
    };
    static constexpr Text kTexts[] = {{"time", 27, HudsonHeader::kTimeCapacity},
                                      {"date", 33, HudsonHeader::kDateCapacity},
                                      {"recipient", 42, HudsonHeader::kNameCapacity},
                                      {"sender", 78, HudsonHeader::kNameCapacity},
                                      {"subject", 114, HudsonHeader::kSubjectCapacity}};
    for (const Text& t : kTexts) {
      // Taken from the raw bytes, because the decoded header no longer shows a length that was too
      // large.
      const uint8_t length = hdr_.file.bytes[i * HudsonHeader::kSize + t.offset];
      if (length > t.capacity) {
        findings_.Add(kHudsonHeaderName, which + ": the " + t.field + " says " + Num(length) +
                                             " characters, its field holds " + Num(t.capacity));
      }
    }
  }

  // In order of their first blocks: a text that starts before the furthest end so far
  // shares blocks with the text that reaches there.
  void CheckSharedBlocks() {
    std::sort(ranges_.begin(), ranges_.end());
    int64_t reach = -1;
    std::size_t reacher = 0;
    for (const BlockRange& r : ranges_) {
      // With ranges 0 to 5, 2 to 3 and 4 to 6, the second and the third are both reported against
      // the first, whose end at 5 is still the furthest when the third comes. A text starting at 5
      // itself shares nothing. Each text gives at most one finding, not one for every text it
      // overlaps.
      if (r.first < reach) {
        findings_.Add(kHudsonTextName, "the texts of records " + Num(reacher) + " and " +
                                           Num(r.record) + " share block " + Num(r.first));
      }
      if (r.end > reach) {
        reach = r.end;
        reacher = r.record;
      }
    }
  }

  void CheckCounters() {
    if (!info_.Read() || info_.bytes.size() < HudsonInfoRecord::kSize) return;
    const HudsonInfoRecord& info = info_record_;
    if (info.ActiveTotal != active_total_) {
      findings_.Add(kHudsonInfoName, "counts " + Num(info.ActiveTotal) +
                                         " active messages, the headers " + Num(active_total_));
    }
    for (std::size_t b = 0; b < info.BoardActive.size(); ++b) {
      if (info.BoardActive[b] != active_[b]) {
        findings_.Add(kHudsonInfoName, "board " + Num(b + 1) + ": counts " +
                                           Num(info.BoardActive[b]) +
                                           " active messages, the headers " + Num(active_[b]));
      }
    }
    // A higher counter is accepted; only one below a number in use is wrong.
    if (info.HighNumber < highest_) {
      findings_.Add(kHudsonInfoName, "highest number " + Num(info.HighNumber) +
                                         " is below message " + Num(highest_));
    }
    if (info.HighNumber == kHudsonDeletedNumber) {
      findings_.Add(kHudsonInfoName, "highest number is the deleted marker");
    }
  }

  void CheckExportLists(const HudsonSettings& settings) {
    // The names are appended as they are, so the directory has to end in its separator.
    const std::string dir =
        settings.ExportListDir.empty() ? where_.Directory : settings.ExportListDir;
    const std::size_t headers = hdr_.Records();
    for (const auto& [name, bit] : {std::pair{kHudsonEchoListName, kHudsonAttrEchoExport},
                                    std::pair{kHudsonNetListName, kHudsonAttrNetExport}}) {
      const check::WholeFile list = check::ReadWhole(dir + std::string(name), 2 * kRecordsChecked);
      // A base without an export list is in order, so nothing is reported.
      if (!list.Read()) continue;
      if (list.size % 2 != 0) findings_.Add(name, "ends in half an entry");
      if (list.Cut()) {
        const std::string checked = "only the first " + Num(kRecordsChecked) + " are checked";
        findings_.Add(name, "holds " + Num(list.size / 2) +
                                " entries, more than the base has records: " + checked);
      }
      // Entries are two bytes each; the bound leaves out a lone last byte, reported above.
      for (std::size_t i = 0; i + 2 <= list.bytes.size(); i += 2) {
        const uint16_t record = LoadLe16(list.bytes.data() + i);
        // Tested against all the headers in the file, while the attributes cover only those read.
        // The second test therefore checks the size of attributes_ before it looks up the record's
        // export bit.
        if (record >= headers) {
          findings_.Add(name, "entry " + Num(i / 2) + " names record " + Num(record) +
                                  ", past the " + Num(headers) + " headers");
        } else if (record >= attributes_.size() || !(attributes_[record] & bit)) {
          findings_.Add(name, "entry " + Num(i / 2) + " names record " + Num(record) +
                                  ", whose message is not marked for export");
        }
      }
    }
  }

  void CheckLastRead(const HudsonSettings& settings) {
    const std::string path =
        (settings.LastReadDir.empty() ? where_.Directory : settings.LastReadDir) +
        std::string(kHudsonLastReadName);
    // A missing or empty file gives no finding. One of 1000 bytes does: two records and 200 bytes
    // over.
    const int32_t size = FileSizeByName(path);
    if (size > 0 && size % static_cast<int32_t>(kHudsonLastReadSize) != 0) {
      findings_.Add(kHudsonLastReadName,
                    "is " + Num(size) + " bytes long, not whole records of 400");
    }
  }

  // The blocks of one text, kept to find texts that share blocks.
  struct BlockRange {
    // The order of the members is the sort order: the defaulted comparison goes by first block,
    // then by end, then by record.
    int64_t first, end;
    std::size_t record;
    auto operator<=>(const BlockRange&) const = default;
  };

  const HudsonLocation& where_;
  check::Findings findings_;
  check::WholeFile info_;
  HudsonInfoRecord info_record_;
  RecordFile idx_{kHudsonIndexName, HudsonIndexRecord::kSize, {}};
  RecordFile toidx_{kHudsonToIndexName, HudsonToIndexRecord::kSize, {}};
  RecordFile hdr_{kHudsonHeaderName, HudsonHeader::kSize, {}};
  check::File txt_;
  std::array<uint32_t, kHudsonBoards> active_{};
  uint32_t active_total_ = 0;
  std::vector<BlockRange> ranges_;
  std::vector<uint8_t> attributes_;  // of each header read, by record
  // Wider than a message number and signed, so that -1 can stand below number 0.
  int64_t previous_ = -1;
  uint16_t highest_ = 0;
};

}  // namespace

Status CheckHudsonArea(std::string_view location, std::vector<CheckFinding>& findings) {
  const HudsonLocation where = ParseHudsonLocation(location);
  // The directory was not kept, and an empty one means the current directory, so going on could
  // check a different base.
  if (where.TooLong) return kHudsonLocationTooLong;
  ScopedListingCache listings;
  return Checker(where, findings).Run();
}

}  // namespace hnote
