/*
 * Rewrites a message base without its deleted records, working under one lock from the first read
 * to the last move. Run loads the counters, ReadRecords decides which old records survive and
 * builds the tables from old records and numbers to new ones, and WriteBase, WriteList and
 * WriteLastRead write new files through those tables. WriteCounters has to follow them, since its
 * rename is the commit, and FinishHudsonPack may move files in only after that. A failure before
 * the commit erases the new files; a failure after it must leave them, because the old base may
 * already be partly replaced.
 */
#include "msgbase/hudson/hudson_pack.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/file_access.h"
#include "support/le_coding.h"

namespace hnote {

namespace {

// The counters file is written under this name and renamed to its -new name whole:
// that rename commits the pack.
constexpr std::string_view kPartSuffix = "-part";
// The bytes of msginfo.bbs that writers lock (ours and the other Linux programs').
constexpr int32_t kLockOffset = 406;
// A whole counters file is 406 bytes, so the two locked bytes, 406 and 407, lie just past its end
// and the lock covers no stored data.
constexpr int32_t kLockLength = 2;
constexpr int64_t kProgressEvery = 1000;

std::string Num(int64_t n) { return std::to_string(n); }

// An empty setting means the file lives beside the base. File names are appended directly to the
// result, so both arguments must already end in a separator.
std::string DirOf(const std::string& setting, std::string_view directory) {
  return setting.empty() ? std::string(directory) : setting;
}

// The files a pack may replace, in the order they are moved in: the counters file
// last, since an opener that finds no new counters file is done with the pack.
std::vector<std::string> MovedFiles(std::string_view directory, const HudsonSettings& settings) {
  const std::string base(directory);
  const std::string lists = DirOf(settings.ExportListDir, directory);
  const std::string last_read = DirOf(settings.LastReadDir, directory);
  // This one list drives both moving in and erasing, so a file that a pack starts to write must be
  // added here too, ahead of the counters file.
  return {base + std::string(kHudsonTextName),          base + std::string(kHudsonHeaderName),
          base + std::string(kHudsonToIndexName),       base + std::string(kHudsonIndexName),
          lists + std::string(kHudsonEchoListName),     lists + std::string(kHudsonNetListName),
          last_read + std::string(kHudsonLastReadName), base + std::string(kHudsonInfoName)};
}

std::string Suffixed(const std::string& path, std::string_view suffix) {
  return path + std::string(suffix);
}

// One surviving message. Its position in kept_ is its new record number, so the order of that
// vector is the order of the new files.
struct Kept {
  int32_t record;   // in the old files
  uint16_t number;  // as the header has it
};

// The state of a single run: the tables are appended to and never cleared, so an object serves for
// one call of Run. The options and the report are held by reference and must outlive it.
class Pack {
 public:
  Pack(const HudsonLocation& where, const PackOptions& options, PackReport& report)
      : where_(where), settings_(ReadHudsonSettings()), options_(options), report_(report) {}

  Status Run();

 private:
  // Stores the reason and hands the status back, so that a caller can record and return a failure
  // in one expression.
  Status Fail(Status status, std::string what) {
    report_.failure = std::move(what);
    return status;
  }
  std::string BasePath(std::string_view name) const { return where_.Directory + std::string(name); }
  Status ReadRecords();
  Status WriteBase();
  Status WriteList(const std::string& dos_path, int64_t* dropped_entries);
  Status WriteLastRead(const std::string& dos_path);
  Status WriteCounters(const std::string& host_path);
  uint16_t NewNumber(uint16_t old_number) const;
  uint16_t NewLastRead(uint16_t old_number) const;
  void EraseNewFiles();

  HudsonLocation where_;
  HudsonSettings settings_;
  const PackOptions& options_;
  PackReport& report_;
  // Readers on the old files, which are read twice: once to choose the records and once to copy
  // them.
  WindowReader hdr_, idx_, toidx_, txt_;
  // The counters as found under the lock; new_counters_ starts as a copy of them in WriteBase and
  // is what gets written.
  HudsonInfoRecord counters_;
  // The number of records that the headers and both indexes have in common, and so the size of
  // new_record_.
  int32_t records_ = 0;
  std::vector<Kept> kept_;
  std::vector<int32_t> new_record_;     // per old record: its new one, or -1
  std::vector<uint16_t> kept_numbers_;  // rising, when renumbering
  std::vector<std::string> new_files_;
  HudsonInfoRecord new_counters_;
};

// The first pass over the old base. It fills the tables and writes nothing, so a failure here
// leaves the files as they were.
Status Pack::ReadRecords() {
  const int64_t headers = hdr_.size() / static_cast<int64_t>(HudsonHeader::kSize);
  const int64_t indexes = idx_.size() / static_cast<int64_t>(HudsonIndexRecord::kSize);
  const int64_t recipients = toidx_.size() / static_cast<int64_t>(HudsonToIndexRecord::kSize);
  // The divisions above drop a torn tail, and the smallest count is the part where a message has
  // its header and both index records. With 6 headers, 4 index records and 6 recipients this is 4,
  // and 6 exceeds 4 + 1, so the pack is refused.
  const int64_t common = std::min({headers, indexes, recipients});
  // One record over is what a save killed before its index record leaves, and no
  // message; more than that is damage the pack would turn into a loss.
  if (std::max({headers, indexes, recipients}) > common + 1) {
    return Fail(kHudsonDamaged, "the headers (" + Num(headers) + "), number index (" +
                                    Num(indexes) + ") and recipient index (" + Num(recipients) +
                                    ") disagree by more than one record (run msgbase repair)");
  }
  // An export list entry is a 16-bit record number, so 65536 records, numbered 0 to 65535, are the
  // most it can reach.
  if (common > 0xFFFF + 1) {
    return Fail(kHudsonDamaged, "more headers than the export lists can name");
  }
  records_ = static_cast<int32_t>(common);
  if (std::max({headers, indexes, recipients}) > common) {
    report_.notes.push_back("cut the records of a save that never reached the number index");
  }
  // A deleted record keeps its -1, which WriteList takes as the sign to drop an entry.
  new_record_.assign(static_cast<std::size_t>(records_), -1);
  std::array<uint8_t, HudsonHeader::kSize> header{};
  std::array<uint8_t, HudsonIndexRecord::kSize> index{};
  for (int32_t r = 0; r < records_; ++r) {
    std::size_t got = 0, got_index = 0;
    Status status = hdr_.Read(int64_t{r} * HudsonHeader::kSize, header.data(), header.size(), &got);
    if (status == kStatusOk) {
      status =
          idx_.Read(int64_t{r} * HudsonIndexRecord::kSize, index.data(), index.size(), &got_index);
    }
    // A read can succeed and still come back short; kHudsonDamaged is the status for that case.
    if (status != kStatusOk || got != header.size() || got_index != index.size()) {
      return Fail(FailureOr(status, kHudsonDamaged),
                  "cannot read record " + Num(r) + " of the headers and number index");
    }
    // Either mark is enough: the attribute bit in the header or the reserved number in the index.
    // A base where just one of the two was set still loses the message.
    const bool deleted =
        (header[24] & kHudsonAttrDeleted) != 0 || LoadLe16(index.data()) == kHudsonDeletedNumber;
    if (deleted) {
      ++report_.dropped;
    } else {
      // The size before the push is the new record number. With record 2 of four deleted, the
      // table becomes 0, 1, -1, 2.
      new_record_[static_cast<std::size_t>(r)] = static_cast<int32_t>(kept_.size());
      kept_.push_back({r, LoadLe16(header.data())});
    }
    // This pass reports the first half of the progress, out of twice the record count; WriteBase
    // reports the second half.
    if (options_.progress && r % kProgressEvery == 0) options_.progress(r, 2 * int64_t{records_});
  }
  report_.kept = static_cast<int64_t>(kept_.size());
  if (options_.renumber) {
    // NewNumber and NewLastRead search these numbers by halving, which needs them strictly rising.
    // A duplicate would also leave two messages with one new number. Deleted records are not
    // compared, so one out of order does no harm.
    for (const Kept& k : kept_) {
      if (!kept_numbers_.empty() && k.number <= kept_numbers_.back()) {
        return Fail(kHudsonDamaged, "message " + Num(k.number) + " (record " + Num(k.record) +
                                        ") does not rise above the one before it, so the "
                                        "messages cannot be renumbered in order");
      }
      kept_numbers_.push_back(k.number);
    }
  }
  return kStatusOk;
}

// Renumbered, the kth message kept is number k (from 1); a reference to a message
// that went points at nothing.
uint16_t Pack::NewNumber(uint16_t old_number) const {
  // Zero stands for no reference and stays zero. Without renumbering the number comes back
  // unchanged, even when it names a message that was dropped.
  if (!options_.renumber || old_number == 0) return old_number;
  const auto at = std::lower_bound(kept_numbers_.begin(), kept_numbers_.end(), old_number);
  // With 1, 2, 4 and 5 kept, old 4 is found at position 2 and becomes 3, while old 3 lands on 4,
  // does not match and becomes 0.
  if (at == kept_numbers_.end() || *at != old_number) return 0;
  return static_cast<uint16_t>(at - kept_numbers_.begin() + 1);
}

// A last-read word moves to the kept message at or below it, so the user's next
// unread message in each board is the same one.
uint16_t Pack::NewLastRead(uint16_t old_number) const {
  if (!options_.renumber || old_number == 0) return old_number;
  // The distance to the first greater number is the count of kept messages at or below the old
  // one. With 1, 2, 4 and 5 kept, 6 gives 4 and 3 gives 2; a number below the first kept one gives
  // 0.
  const auto above = std::upper_bound(kept_numbers_.begin(), kept_numbers_.end(), old_number);
  return static_cast<uint16_t>(above - kept_numbers_.begin());
}

// The second pass: copies the kept records in their old order, so that a message has the same
// position in the headers and both indexes, lays the texts end to end and rebuilds the counters on
// the way.
Status Pack::WriteBase() {
  BulkNewFile txt, hdr, toidx, idx;
  const std::pair<BulkNewFile*, const WindowReader*> files[] = {
      {&txt, &txt_}, {&hdr, &hdr_}, {&toidx, &toidx_}, {&idx, &idx_}};
  // The four outputs are created before any record is copied, so one that cannot be made stops the
  // pack before the long work.
  for (const auto& [out, in] : files) {
    new_files_.push_back(PackNewPath(in->path()));
    const Status status = out->Create(new_files_.back());
    if (status != kStatusOk) {
      return Fail(status, new_files_.back() + ": cannot be made: " + FailureReport(status));
    }
  }
  auto failed = [&](Status status, const BulkNewFile& file) {
    return Fail(status, file.path() + ": " + FailureReport(status));
  };
  // Whole blocks only: a torn block at the end of the text file is not copied.
  const int64_t blocks = txt_.size() / static_cast<int64_t>(kHudsonBlockSize);
  std::vector<uint8_t> text;
  std::array<uint8_t, HudsonHeader::kSize> header{};
  std::array<uint8_t, HudsonIndexRecord::kSize> index{};
  std::array<uint8_t, HudsonToIndexRecord::kSize> recipient{};
  // Starting from the old record carries over the fields that are not recomputed below. The board
  // counts are rebuilt from zero, so wrong old counts do not survive.
  new_counters_ = counters_;
  new_counters_.BoardActive.fill(0);
  uint32_t active = 0;
  uint16_t lowest = 0xFFFF, highest = 0;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const int32_t r = kept_[i].record;
    std::size_t got[3] = {};
    Status status =
        hdr_.Read(int64_t{r} * HudsonHeader::kSize, header.data(), header.size(), &got[0]);
    if (status == kStatusOk) {
      status =
          idx_.Read(int64_t{r} * HudsonIndexRecord::kSize, index.data(), index.size(), &got[1]);
    }
    if (status == kStatusOk) {
      status = toidx_.Read(int64_t{r} * HudsonToIndexRecord::kSize, recipient.data(),
                           recipient.size(), &got[2]);
    }
    if (status != kStatusOk || got[0] != header.size() || got[1] != index.size() ||
        got[2] != recipient.size()) {
      return Fail(FailureOr(status, kHudsonDamaged),
                  "cannot read record " + Num(r) + " of the base");
    }
    // The text as a reader has it: the blocks the header names, as far as the file goes.
    const int64_t first = LoadLe16(header.data() + 8);
    // In a file of 7 blocks, a text at block 6 claiming 3 blocks gets 1, and one starting at block
    // 900 gets 0 because the difference is negative.
    const int64_t count = std::clamp<int64_t>(blocks - first, 0, LoadLe16(header.data() + 10));
    // Texts are written in whole blocks, so this division is exact and gives the next free block.
    const int64_t new_first = txt.written() / static_cast<int64_t>(kHudsonBlockSize);
    // Block numbers are 16-bit, so the last usable block is 65535: one block starting there fits
    // and two do not. Headers that name the same blocks each get a copy of their own, so the new
    // file can grow past the old one.
    if (count > 0 && new_first + count > 0xFFFF + 1) {
      return Fail(kHudsonTextFileFull, "the packed text file would pass 65536 blocks");
    }
    text.resize(static_cast<std::size_t>(count) * kHudsonBlockSize);
    std::size_t text_got = 0;
    status = txt_.Read(first * static_cast<int64_t>(kHudsonBlockSize), text.data(), text.size(),
                       &text_got);
    if (status != kStatusOk || text_got != text.size()) {
      return Fail(FailureOr(status, kHudsonDamaged),
                  txt_.path() + ": cannot read the text of message " + Num(kept_[i].number));
    }
    const uint16_t number = NewNumber(kept_[i].number);
    StoreLe16(header.data(), number);
    // The words at 2 and 4 are the references to other messages, and they must pass through the
    // same mapping as the number itself or replies would point at the wrong messages.
    StoreLe16(header.data() + 2, NewNumber(LoadLe16(header.data() + 2)));
    StoreLe16(header.data() + 4, NewNumber(LoadLe16(header.data() + 4)));
    // A message without text gets start 0 rather than the next free block, which may not exist or
    // may belong to the next message.
    StoreLe16(header.data() + 8, count > 0 ? static_cast<uint16_t>(new_first) : 0);
    StoreLe16(header.data() + 10, static_cast<uint16_t>(count));
    // The index takes its number from the header, so the two agree afterwards even if they did not
    // before. The board byte behind it is left alone.
    StoreLe16(index.data(), number);
    status = txt.Put(text.data(), text.size());
    if (status != kStatusOk) return failed(status, txt);
    status = hdr.Put(header.data(), header.size());
    if (status != kStatusOk) return failed(status, hdr);
    status = toidx.Put(recipient.data(), recipient.size());
    if (status != kStatusOk) return failed(status, toidx);
    status = idx.Put(index.data(), index.size());
    if (status != kStatusOk) return failed(status, idx);
    const uint8_t board = index[2];
    // A record with a board outside the valid range is still copied, but it is not counted, since
    // there is no counter for it.
    if (board >= 1 && board <= kHudsonBoards) {
      ++active;
      // The count stops at 65535 instead of wrapping round to 0.
      if (new_counters_.BoardActive[board - 1] < 0xFFFF) ++new_counters_.BoardActive[board - 1];
    }
    lowest = std::min(lowest, number);
    highest = std::max(highest, number);
    if (options_.progress && i % kProgressEvery == 0) {
      options_.progress(records_ + int64_t{r}, 2 * int64_t{records_});
    }
  }
  // The files must be finished before WriteCounters runs, or the commit could vouch for data that
  // is not yet written out.
  for (BulkNewFile* file : {&txt, &hdr, &toidx, &idx}) {
    const Status status = file->Finish();
    if (status != kStatusOk) return failed(status, *file);
  }
  // The same four files that Run adds up in bytes_before, so the two figures can be compared.
  report_.bytes_after = txt.written() + hdr.written() + toidx.written() + idx.written();
  new_counters_.ActiveTotal = static_cast<uint16_t>(std::min<uint32_t>(active, 0xFFFF));
  if (options_.renumber) {
    // New numbers run from 1 without gaps, so the count of kept messages is also the highest
    // number; with none kept it is 0.
    new_counters_.LowNumber = 1;
    new_counters_.HighNumber = static_cast<uint16_t>(kept_.size());
  } else {
    // Numbers are never given again: the highest stays where it was.
    if (!kept_.empty()) new_counters_.LowNumber = lowest;
    // If message 6 was the highest and is dropped while 5 stays, this remains 6 and the next
    // message saved becomes 7.
    new_counters_.HighNumber = std::max(counters_.HighNumber, highest);
  }
  return kStatusOk;
}

// An export list names header records: each entry follows its header to the new
// record; an entry of a header that went, or of none, goes too.
Status Pack::WriteList(const std::string& dos_path, int64_t* dropped_entries) {
  const std::string host = ExistingHostPath(dos_path);
  if (host.empty()) return kStatusOk;
  WindowReader list;
  Status status = list.Open(host);
  if (status != kStatusOk) return Fail(status, host + ": cannot be read");
  if (list.size() % 2 != 0) {
    return Fail(kHudsonDamaged, host + ": ends in half an entry (run msgbase repair)");
  }
  BulkNewFile out;
  new_files_.push_back(PackNewPath(host));
  status = out.Create(new_files_.back());
  std::array<uint8_t, 2> entry{};
  // The status in the condition ends the loop when creating or writing fails, and the check after
  // the loop reports it.
  for (int64_t at = 0; status == kStatusOk && at < list.size(); at += 2) {
    std::size_t got = 0;
    status = list.Read(at, entry.data(), entry.size(), &got);
    if (status != kStatusOk || got != entry.size()) {
      return Fail(FailureOr(status, kHudsonDamaged), host + ": cannot be read at " + Num(at));
    }
    const uint16_t record = LoadLe16(entry.data());
    // The range test must come before the lookup, since an entry can name a record past the table.
    // With records 2 and 5 of six dropped, the entries 1, 2 and 4 become 1, nothing and 3.
    const int32_t moved = record < records_ ? new_record_[record] : -1;
    if (moved < 0) {
      ++*dropped_entries;
      continue;
    }
    StoreLe16(entry.data(), static_cast<uint16_t>(moved));
    status = out.Put(entry.data(), entry.size());
  }
  // The new list is finished even when no entry was left, so that an empty list takes the place of
  // the old one.
  if (status == kStatusOk) status = out.Finish();
  if (status != kStatusOk) return Fail(status, out.path() + ": " + FailureReport(status));
  return kStatusOk;
}

// Needed only when renumbering, since otherwise the stored numbers still hold. One record holds
// one user's last-read words, one for each board.
Status Pack::WriteLastRead(const std::string& dos_path) {
  const std::string host = ExistingHostPath(dos_path);
  if (host.empty()) return kStatusOk;
  WindowReader last_read;
  Status status = last_read.Open(host);
  if (status != kStatusOk) return Fail(status, host + ": cannot be read");
  BulkNewFile out;
  new_files_.push_back(PackNewPath(host));
  status = out.Create(new_files_.back());
  std::array<uint8_t, kHudsonLastReadSize> record{};
  for (int64_t at = 0; status == kStatusOk && at < last_read.size(); at += kHudsonLastReadSize) {
    std::size_t got = 0;
    status = last_read.Read(at, record.data(), record.size(), &got);
    if (status != kStatusOk) return Fail(status, host + ": cannot be read at " + Num(at));
    // A torn last record is copied as it is.
    for (std::size_t w = 0; got == record.size() && w < kHudsonBoards; ++w) {
      StoreLe16(record.data() + 2 * w, NewLastRead(LoadLe16(record.data() + 2 * w)));
    }
    // Writes the bytes actually read, not a full record, so a torn tail keeps its length.
    status = out.Put(record.data(), got);
  }
  if (status == kStatusOk) status = out.Finish();
  if (status != kStatusOk) return Fail(status, out.path() + ": " + FailureReport(status));
  return kStatusOk;
}

// HudsonPackCommitted tests only whether the -new name exists, so a half-written counters file
// must never carry it. That is why the bytes go to the -part name first.
Status Pack::WriteCounters(const std::string& host_path) {
  const std::string part = Suffixed(host_path, kPartSuffix);
  new_files_.push_back(part);
  BulkNewFile out;
  std::array<uint8_t, HudsonInfoRecord::kSize> bytes{};
  EncodeHudsonInfoRecord(new_counters_, bytes);
  Status status = out.Create(part);
  if (status == kStatusOk) status = out.Put(bytes.data(), bytes.size());
  if (status == kStatusOk) status = out.Finish();
  if (status != kStatusOk) return Fail(status, part + ": " + FailureReport(status));
  // The commit: from this rename on the pack is finished by whoever comes next.
  status = DosRename(part, PackNewPath(host_path));
  if (status != kStatusOk) {
    return Fail(status, part + ": cannot be renamed to commit the pack: " + FailureReport(status));
  }
  new_files_.pop_back();
  return kStatusOk;
}

// What a pack stopped before its commit left is of no use: it never gets moved in.
void Pack::EraseNewFiles() {
  // Goes by the fixed list of names rather than by what this run created, so it also clears what
  // an earlier stopped pack left. It must not run once a pack is committed, as it would erase
  // files that are still to be moved in.
  for (const std::string& moved : MovedFiles(where_.Directory, settings_)) {
    for (std::string_view suffix : {kPackNewSuffix, kPartSuffix}) {
      const std::string host = ExistingHostPath(Suffixed(moved, suffix));
      if (!host.empty()) DosDelete(host);
    }
  }
}

Status Pack::Run() {
  const std::string info_host = ExistingHostPath(BasePath(kHudsonInfoName));
  if (info_host.empty()) return Fail(kHudsonDamaged, BasePath(kHudsonInfoName) + ": missing");
  FileVar info;
  AssignFile(info, info_host);
  SetOpenMode(kOpenReadWriteDenyNone);
  if (!OpenShared(info, 1)) {
    const Status status = TakeIoResult();
    return Fail(status, info_host + ": cannot be opened: " + FailureReport(status));
  }
  // Taken before anything is read, so that no writer using this lock can change the base between
  // the choice of records and the move.
  Status status = LockRegion(info, kLockOffset, kLockLength);
  if (status != kStatusOk) {
    CloseFile(info);
    TakeIoResult();
    return Fail(status, "cannot take the base's lock: " + FailureReport(status));
  }
  // After the lock is taken, each return goes through here; one that did not would skip the unlock
  // and the close.
  auto finish = [&](Status result) {
    UnlockRegion(info, kLockOffset, kLockLength);
    CloseFile(info);
    TakeIoResult();
    return result;
  };
  // Must come before EraseNewFiles, which would destroy the files of the committed pack.
  if (HudsonPackCommitted(where_.Directory)) {
    return finish(Fail(kHudsonDamaged,
                       "an earlier pack is still being moved in: open the base and run again"));
  }
  EraseNewFiles();

  std::array<uint8_t, HudsonInfoRecord::kSize> info_bytes{};
  uint16_t info_got = 0;
  // The size is checked as well as the read, because a file of 407 bytes would still give a full
  // record.
  if (!SeekFile(info, 0) || !ReadBlock(info, info_bytes.data(), info_bytes.size(), &info_got) ||
      info_got != info_bytes.size() || FileSizeOf(info) != int32_t{HudsonInfoRecord::kSize}) {
    TakeIoResult();
    return finish(Fail(kHudsonDamaged, info_host + ": is not one record of 406 bytes"));
  }
  DecodeHudsonInfoRecord(info_bytes, counters_);

  const std::pair<WindowReader*, std::string_view> inputs[] = {{&hdr_, kHudsonHeaderName},
                                                               {&idx_, kHudsonIndexName},
                                                               {&toidx_, kHudsonToIndexName},
                                                               {&txt_, kHudsonTextName}};
  for (const auto& [reader, name] : inputs) {
    const std::string host = ExistingHostPath(BasePath(name));
    status = host.empty() ? kDosFileNotFound : reader->Open(host);
    if (status != kStatusOk) {
      return finish(Fail(status, BasePath(name) + ": cannot be read: " + FailureReport(status)));
    }
    report_.bytes_before += reader->size();
  }
  status = ReadRecords();
  if (status != kStatusOk) return finish(status);

  int64_t live_blocks = 0;
  const int64_t blocks = txt_.size() / static_cast<int64_t>(kHudsonBlockSize);
  std::array<uint8_t, HudsonHeader::kSize> header{};
  for (const Kept& k : kept_) {
    std::size_t got = 0;
    hdr_.Read(int64_t{k.record} * HudsonHeader::kSize, header.data(), header.size(), &got);
    // The same clamp as in WriteBase, so the sum is the number of blocks a rewrite would produce.
    live_blocks +=
        std::clamp<int64_t>(blocks - LoadLe16(header.data() + 8), 0, LoadLe16(header.data() + 10));
  }
  // False when a file has a torn tail or a record beyond the common count, which makes a rewrite
  // worthwhile even with no message deleted.
  const bool whole = hdr_.size() == int64_t{records_} * int64_t{HudsonHeader::kSize} &&
                     idx_.size() == int64_t{records_} * int64_t{HudsonIndexRecord::kSize} &&
                     toidx_.size() == int64_t{records_} * int64_t{HudsonToIndexRecord::kSize};
  // Nothing to reclaim: the files stay as they are, byte for byte.
  if (report_.dropped == 0 && whole && txt_.size() == live_blocks * int64_t{kHudsonBlockSize} &&
      !options_.renumber) {
    report_.notes.push_back("nothing to reclaim: no deleted message and no unused text block");
    report_.bytes_after = report_.bytes_before;
    return finish(kStatusOk);
  }

  int64_t dropped_entries = 0;
  const std::string lists = DirOf(settings_.ExportListDir, where_.Directory);
  status = WriteBase();
  if (status == kStatusOk) {
    status = WriteList(lists + std::string(kHudsonEchoListName), &dropped_entries);
  }
  if (status == kStatusOk) {
    status = WriteList(lists + std::string(kHudsonNetListName), &dropped_entries);
  }
  if (status == kStatusOk && options_.renumber) {
    status = WriteLastRead(DirOf(settings_.LastReadDir, where_.Directory) +
                           std::string(kHudsonLastReadName));
  }
  // Comes after the other new files, because success here means that they are complete.
  if (status == kStatusOk) status = WriteCounters(info_host);
  if (status != kStatusOk) {
    EraseNewFiles();
    return finish(status);
  }
  // The commit has happened, so a failure from here on must not erase the new files.
  status = FinishHudsonPack(where_.Directory, settings_);
  if (status != kStatusOk) {
    return finish(Fail(status,
                       "the packed files are whole but not all moved in (the next opener of "
                       "the base finishes it): " +
                           FailureReport(status)));
  }
  // A writer that opened the old files and waits for the lock finds no counters in
  // them and fails, rather than saving into files no one reads any more.
  if (SeekFile(info, 0)) TruncateFile(info);
  TakeIoResult();
  if (report_.dropped > 0) {
    report_.notes.push_back("dropped " + Num(report_.dropped) +
                            " deleted messages with their index records and text blocks");
  }
  if (dropped_entries > 0) {
    report_.notes.push_back("dropped " + Num(dropped_entries) +
                            " export list entries of messages deleted or not there");
  }
  if (options_.renumber) {
    report_.notes.push_back("renumbered the messages 1 to " + Num(report_.kept) +
                            ", with their last-read words and reply references");
  }
  return finish(kStatusOk);
}

}  // namespace

// The name alone is the proof, since WriteCounters gives it only to a finished file.
bool HudsonPackCommitted(std::string_view directory) {
  return !ExistingHostPath(PackNewPath(std::string(directory) + std::string(kHudsonInfoName)))
              .empty();
}

Status FinishHudsonPack(std::string_view directory, const HudsonSettings& settings) {
  // Stops at the first failure. The counters file comes last in the list, so its -new name is
  // still there to tell the next opener that work remains.
  for (const std::string& moved : MovedFiles(directory, settings)) {
    const Status status = MoveInPackedFile(moved);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

Status PackHudsonArea(std::string_view location, const PackOptions& options, PackReport& report) {
  ScopedListingCache listings;
  const HudsonLocation where = ParseHudsonLocation(location);
  {
    // Opening finishes a committed pack that was stopped, and refuses what is no base.
    HudsonArea area;
    area.AssignLocation(location);
    // Asked before opening, because OpenArea would make a missing base. A location that is too
    // long or names no valid board skips this and is left to OpenArea to judge.
    if (!where.TooLong && where.BoardValid() && !area.AreaExists()) {
      report.failure = "there is no base in " + where.Directory;
      return kDosFileNotFound;
    }
    const Status status = area.OpenArea();
    if (status != kStatusOk) {
      report.failure = "cannot open the base: " + FailureReport(status);
      return status;
    }
    // Closed before Pack::Run opens the same files and takes the lock itself.
    area.CloseArea();
  }
  Pack pack(where, options, report);
  return pack.Run();
}

}  // namespace hnote
