/*
 * Rewrites a JAM area into new files holding only the messages not marked deleted, then moves them
 * into place of the old ones. PackJamArea opens and locks the area and hands its base header to
 * Pack::Run, which reads and checks the indexed messages, writes the new files beside the old and
 * leaves the area alone when there is nothing to reclaim. A mark in the old base header is the
 * turning point: a failure up to it erases the new files, while after it FinishJamPack moves them
 * in. JamPackCommitted tells whether a base header carries that mark.
 */
#include "msgbase/jam/jam_pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// In the reserved bytes of the old base header: the new files beside it are whole.
constexpr std::array<uint8_t, 8> kCommitMark = {'h', 'n', 'p', 'a', 'c', 'k', '1', 0};
// The signature and five 32-bit fields come before it, 6 * 4 = 24 bytes. It has to stay the file
// position of Reserved[0], because JamPackCommitted looks for the mark at the start of Reserved.
constexpr std::size_t kMarkOffset = 24;  // the first reserved byte
// The order the new files are moved in: the header file last, since an opener that
// finds it is done with the pack.
constexpr std::string_view kMovedExts[] = {kJamTextExt, kJamIndexExt, kJamLastReadExt,
                                           kJamHeaderExt};

constexpr int64_t kProgressEvery = 1000;

// What the writing pass needs of a message that stays. Its header bytes wait in headers_, while
// its text is read from the old file only when it is copied.
struct KeptMessage {
  uint32_t index;                      // its record in the old index
  uint32_t name_crc;                   // from the old index record
  // Kept as a position and not a pointer, since headers_ moves in memory as it grows.
  std::size_t header_at, header_size;  // within the headers held
  uint32_t text_offset, text_length;   // in the old text file, cut to it
};

std::string Num(int64_t n) { return std::to_string(n); }

// One pack of one area, used for a single Run. The options and the report are held by reference
// and must outlive it.
class Pack {
 public:
  Pack(std::string_view prefix, const PackOptions& options, PackReport& report)
      : prefix_(prefix), options_(options), report_(report) {}

  Status Run(const JamBaseHeader& base);

 private:
  // Sets the report's text and hands the status back, so that a caller can fail in one return
  // statement.
  Status Fail(Status status, std::string what) {
    report_.failure = std::move(what);
    return status;
  }
  Status ReadMessages(const JamBaseHeader& base);
  Status WriteNewFiles(const JamBaseHeader& base);
  Status WriteLastRead(const JamBaseHeader& base, const std::string& host_path);
  uint32_t NewNumber(const JamBaseHeader& base, uint32_t old_number) const;
  uint32_t NewLastRead(const JamBaseHeader& base, uint32_t old_number) const;
  int64_t CountDeletedHeaders();
  void EraseNewFiles();

  std::string prefix_;
  const PackOptions& options_;
  PackReport& report_;
  WindowReader jhr_, jdt_, jdx_;
  int64_t records_ = 0;
  std::vector<KeptMessage> kept_;
  // The headers of the kept messages, one after the other with their subfields; WriteNewFiles
  // changes the fixed part in place before writing it.
  std::vector<uint8_t> headers_;
  // Per old index record: the messages kept up to and including it.
  std::vector<uint32_t> kept_through_;
  std::vector<std::string> new_files_;
};

// Fills kept_, headers_ and kept_through_ in index order, which is also message number order. Any
// record that is not empty must lead to a sound header, even if that message turns out to be
// deleted; otherwise the pack stops here, before a new file exists, rather than drop a message
// that could still be repaired.
Status Pack::ReadMessages(const JamBaseHeader& base) {
  records_ = jdx_.size() / static_cast<int64_t>(JamIndexRecord::kSize);
  // A size of 20 bytes, for example, is two records of 8 and 4 bytes left over.
  if (jdx_.size() % static_cast<int64_t>(JamIndexRecord::kSize) != 0) {
    return Fail(kJamBadHeader,
                jdx_.path() + ": the last index record is torn (run msgbase repair)");
  }
  kept_through_.assign(static_cast<std::size_t>(records_), 0);
  std::array<uint8_t, JamIndexRecord::kSize> record_bytes{};
  std::vector<uint8_t> block(JamMessageHeader::kSize);
  uint32_t kept = 0;
  for (int64_t k = 0; k < records_; ++k) {
    std::size_t got = 0;
    Status status = jdx_.Read(k * 8, record_bytes.data(), record_bytes.size(), &got);
    if (status != kStatusOk || got != record_bytes.size()) {
      return Fail(FailureOr(status, kDiskReadError),
                  jdx_.path() + ": cannot read index record " + Num(k));
    }
    JamIndexRecord r;
    DecodeJamIndexRecord(record_bytes, r);
    // A message's number is not in its index record but follows from the position: with base
    // number 10, record 3 is message 13.
    const int64_t number = int64_t{base.BaseNumber} + k;
    auto damaged = [&](const std::string& why) {
      return Fail(kJamBadHeader, jhr_.path() + ": message " + Num(number) + " " + why +
                                     "; the pack would lose it (msgbase check tells more)");
    };
    if (!r.Empty()) {
      // HeaderOffset is signed, so this turns away negative offsets as well as those inside the
      // base header. The sum is made in 64 bits and cannot wrap.
      if (r.HeaderOffset < static_cast<int32_t>(JamBaseHeader::kSize) ||
          r.HeaderOffset + int64_t{JamMessageHeader::kSize} > jhr_.size()) {
        return damaged("has its header outside the header file");
      }
      status = jhr_.Read(r.HeaderOffset, block.data(), JamMessageHeader::kSize, &got);
      JamMessageHeader h;
      if (status != kStatusOk || !DecodeJamMessageHeader(std::span(block.data(), got), h)) {
        return damaged("has a header that cannot be read");
      }
      if (h.Signature != kJamSignature) return damaged("has no \"JAM\\0\" header");
      // The header must agree with its index position, since the new numbers and references are
      // worked out from positions alone.
      if (int64_t{h.Number} != number) return damaged("has a header numbered " + Num(h.Number));
      // SubfieldLength comes from the file and may be any 32-bit value; it is checked against the
      // file size before headers_ is grown by it.
      const int64_t header_size = int64_t{JamMessageHeader::kSize} + h.SubfieldLength;
      if (r.HeaderOffset + header_size > jhr_.size()) {
        return damaged("has subfields running past the end of the header file");
      }
      if ((h.Attributes & kJamDeleted) == 0) {
        KeptMessage m{};
        m.index = static_cast<uint32_t>(k);
        m.name_crc = r.NameCrc;
        m.header_at = headers_.size();
        m.header_size = static_cast<std::size_t>(header_size);
        headers_.resize(headers_.size() + m.header_size);
        status = jhr_.Read(r.HeaderOffset, headers_.data() + m.header_at, m.header_size, &got);
        if (status != kStatusOk || got != m.header_size) return damaged("cannot be read whole");
        // A text past the end of .jdt reads as far as the file goes; that is what stays.
        const int64_t text_end =
            std::min<int64_t>(int64_t{h.TextOffset} + h.TextLength, jdt_.size());
        // With a .jdt of 1000 bytes, a text at 900 of length 200 keeps 100 bytes, and one at 1200
        // keeps none.
        m.text_offset = h.TextOffset;
        m.text_length =
            text_end > h.TextOffset ? static_cast<uint32_t>(text_end - h.TextOffset) : 0;
        kept_.push_back(m);
        ++kept;
      }
    }
    // Set for empty and deleted records too, so the counts never fall. Records kept, deleted,
    // kept, kept give 1, 1, 2, 3, and a record was kept exactly where the count rises.
    kept_through_[static_cast<std::size_t>(k)] = kept;
    // Reading and writing each take one pass over the index.
    if (options_.progress && k % kProgressEvery == 0) options_.progress(k, 2 * records_);
  }
  report_.kept = static_cast<int64_t>(kept_.size());
  return kStatusOk;
}

// Renumbered, the kth message kept is number k (from 1); a reference to a message
// that went points at nothing.
uint32_t Pack::NewNumber(const JamBaseHeader& base, uint32_t old_number) const {
  // Zero means no message and must not be taken for a number below the base.
  if (!options_.renumber || old_number == 0) return old_number;
  const int64_t k = int64_t{old_number} - base.BaseNumber;
  if (k < 0 || k >= records_) return 0;
  const uint32_t through = kept_through_[static_cast<std::size_t>(k)];
  // With base number 1 and counts 1, 1, 2, 3, old number 3 has k = 2 and the count rises from 1 to
  // 2, so it becomes 2. Old number 2 has k = 1, where the count stays 1, so it was dropped and
  // gives 0.
  const bool kept_here = through > 0 && (k == 0 || kept_through_[k - 1] < through);
  return kept_here ? through : 0;
}

// A last-read pointer moves to the kept message at or below it, so the user's next
// unread message is the same one.
uint32_t Pack::NewLastRead(const JamBaseHeader& base, uint32_t old_number) const {
  if (!options_.renumber || old_number == 0) return old_number;
  // A pointer past the last message is taken as the last one, and one below the base gives 0. With
  // base number 1 and counts 1, 1, 2, 3, pointer 2 (a dropped message) becomes 1 and pointer 9
  // becomes 3.
  const int64_t k = std::min<int64_t>(int64_t{old_number} - base.BaseNumber, records_ - 1);
  if (k < 0) return 0;
  return kept_through_[static_cast<std::size_t>(k)];
}

// Copies the last-read file record by record, changing just the two message numbers in each.
// Needed only when renumbering, as otherwise the old pointers stay right.
Status Pack::WriteLastRead(const JamBaseHeader& base, const std::string& host_path) {
  WindowReader jlr;
  Status status = jlr.Open(host_path);
  if (status != kStatusOk) return Fail(status, host_path + ": cannot be read");
  if (jlr.size() % static_cast<int64_t>(JamLastReadRecord::kSize) != 0) {
    return Fail(kJamBadHeader, host_path + ": the last record is torn (run msgbase repair)");
  }
  BulkNewFile out;
  new_files_.push_back(PackNewPath(host_path));
  status = out.Create(new_files_.back());
  std::array<uint8_t, JamLastReadRecord::kSize> bytes{};
  for (int64_t at = 0; status == kStatusOk && at < jlr.size(); at += JamLastReadRecord::kSize) {
    std::size_t got = 0;
    status = jlr.Read(at, bytes.data(), bytes.size(), &got);
    if (status != kStatusOk || got != bytes.size()) {
      return Fail(FailureOr(status, kDiskReadError), host_path + ": cannot be read at " + Num(at));
    }
    JamLastReadRecord r;
    DecodeJamLastReadRecord(bytes, r);
    r.LastRead = NewLastRead(base, r.LastRead);
    r.HighRead = NewLastRead(base, r.HighRead);
    EncodeJamLastReadRecord(r, bytes);
    status = out.Put(bytes.data(), bytes.size());
  }
  if (status == kStatusOk) status = out.Finish();
  // Takes in a failed Create, Put or Finish alike, as the loop ends on the first bad status.
  if (status != kStatusOk) return Fail(status, out.path() + ": " + FailureReport(status));
  return kStatusOk;
}

// Writes the new files from what ReadMessages gathered, so that must have succeeded first. The old
// files are only read here, and the caller erases the new ones on failure.
Status Pack::WriteNewFiles(const JamBaseHeader& base) {
  const std::string jhr_new = PackNewPath(jhr_.path());
  const std::string jdt_new = PackNewPath(jdt_.path());
  const std::string jdx_new = PackNewPath(jdx_.path());
  new_files_ = {jdt_new, jhr_new, jdx_new};
  BulkNewFile jdt, jhr, jdx;
  Status status = jdt.Create(jdt_new);
  if (status == kStatusOk) status = jhr.Create(jhr_new);
  if (status == kStatusOk) status = jdx.Create(jdx_new);
  // Captures status by reference and reports its value at the time of the call, so the result must
  // be stored in status first.
  auto failed = [&](const BulkNewFile& file) {
    return Fail(status, file.path() + ": " + FailureReport(status));
  };
  if (status != kStatusOk)
    return Fail(status, "cannot create the new files: " + FailureReport(status));

  // Without renumbering, the deleted messages before the first kept one leave the
  // index: the base number moves up and every number stays.
  int64_t first_slot = 0;
  // With base number 10 and only 12 and 14 kept of 10 to 14, first_slot is 2: the new base number
  // is 12, message 12 takes slot 0, slot 1 is empty and 14 takes slot 2. With none kept, the index
  // is empty and the base number moves past all the old records.
  if (!options_.renumber) first_slot = kept_.empty() ? records_ : kept_.front().index;
  JamBaseHeader new_base = base;
  new_base.BaseNumber = options_.renumber ? 1 : static_cast<uint32_t>(base.BaseNumber + first_slot);
  new_base.ActiveCount = static_cast<uint32_t>(kept_.size());
  // A changed counter lets programs that compare it see that the base was modified.
  new_base.ModCounter = base.ModCounter + 1;
  std::array<uint8_t, JamBaseHeader::kSize> base_bytes{};
  EncodeJamBaseHeader(new_base, base_bytes);
  status = jhr.Put(base_bytes.data(), base_bytes.size());
  if (status != kStatusOk) return failed(jhr);

  std::vector<uint8_t> text;
  const int64_t slots =
      options_.renumber ? static_cast<int64_t>(kept_.size()) : records_ - first_slot;
  int64_t next_slot = 0;
  std::array<uint8_t, JamIndexRecord::kSize> index_bytes{};
  auto put_index = [&](const JamIndexRecord& r) {
    EncodeJamIndexRecord(r, index_bytes);
    return jdx.Put(index_bytes.data(), index_bytes.size());
  };
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const KeptMessage& m = kept_[i];
    const int64_t slot = options_.renumber ? static_cast<int64_t>(i) : m.index - first_slot;
    // The numbers between stay empty records: deleted, and never given again.
    while (next_slot < slot) {
      status = put_index(JamIndexRecord{});
      if (status != kStatusOk) return failed(jdx);
      ++next_slot;
    }
    text.resize(m.text_length);
    std::size_t got = 0;
    status = jdt_.Read(m.text_offset, text.data(), text.size(), &got);
    if (status != kStatusOk || got != text.size()) {
      return Fail(FailureOr(status, kDiskReadError), jdt_.path() +
                                                         ": cannot read the text of message " +
                                                         Num(int64_t{base.BaseNumber} + m.index));
    }
    uint8_t* header = headers_.data() + m.header_at;
    JamMessageHeader h;
    DecodeJamMessageHeader(std::span<const uint8_t>(header, JamMessageHeader::kSize), h);
    // Checked before either file grows, so that the offsets stored below stay within the limit;
    // HeaderOffset has only 31 bits for them.
    if (jdt.written() + int64_t{m.text_length} > kJamOffsetLimit ||
        jhr.written() + int64_t(m.header_size) > kJamOffsetLimit) {
      return Fail(kJamAreaFull, "the packed base would be 2 GB or larger");
    }
    // Both offsets are taken before the Put calls, while written() is still the place where this
    // message will start.
    h.TextOffset = static_cast<uint32_t>(jdt.written());
    h.TextLength = m.text_length;
    h.Number = static_cast<uint32_t>(new_base.BaseNumber + slot);
    // Without renumbering these come back unchanged, even when they refer to a message that was
    // dropped.
    h.ParentRef = NewNumber(base, h.ParentRef);
    h.FirstChildRef = NewNumber(base, h.FirstChildRef);
    h.NextSiblingRef = NewNumber(base, h.NextSiblingRef);
    EncodeJamMessageHeader(
        h, std::span<uint8_t, JamMessageHeader::kSize>(header, JamMessageHeader::kSize));
    JamIndexRecord r;
    r.NameCrc = m.name_crc;
    r.HeaderOffset = static_cast<int32_t>(jhr.written());
    status = jdt.Put(text.data(), text.size());
    if (status != kStatusOk) return failed(jdt);
    status = jhr.Put(header, m.header_size);
    if (status != kStatusOk) return failed(jhr);
    status = put_index(r);
    if (status != kStatusOk) return failed(jdx);
    ++next_slot;
    if (options_.progress && i % kProgressEvery == 0) {
      options_.progress(records_ + m.index, 2 * records_);
    }
  }
  // Deleted messages at the end keep empty records, so the next number to give out does not fall
  // back to one already used. When renumbering there are no gaps and this adds nothing.
  while (next_slot < slots) {
    status = put_index(JamIndexRecord{});
    if (status != kStatusOk) return failed(jdx);
    ++next_slot;
  }
  // All three must be finished before Run may write the mark, which declares them whole.
  for (BulkNewFile* file : {&jdt, &jhr, &jdx}) {
    status = file->Finish();
    if (status != kStatusOk) return failed(*file);
  }
  // Leaves out the last-read file, as bytes_before does, so the two can be compared.
  report_.bytes_after = jdt.written() + jhr.written() + jdx.written();
  if (options_.renumber) {
    const std::string jlr = ExistingHostPath(prefix_ + std::string(kJamLastReadExt));
    if (!jlr.empty()) return WriteLastRead(base, jlr);
  }
  return kStatusOk;
}

// The headers marked deleted, walked in file order from the first; a walk that meets
// anything but a header stops there (what lies beyond is unused space all the same).
int64_t Pack::CountDeletedHeaders() {
  // Walks the header file and not the index, so it also finds deleted headers that no index record
  // points to any more.
  int64_t deleted = 0;
  std::array<uint8_t, JamMessageHeader::kSize> bytes{};
  for (int64_t at = JamBaseHeader::kSize; at + int64_t{JamMessageHeader::kSize} <= jhr_.size();) {
    std::size_t got = 0;
    JamMessageHeader h;
    if (jhr_.Read(at, bytes.data(), bytes.size(), &got) != kStatusOk ||
        !DecodeJamMessageHeader(std::span(bytes.data(), got), h) || h.Signature != kJamSignature) {
      break;
    }
    if ((h.Attributes & kJamDeleted) != 0) ++deleted;
    // Headers lie end to end: one at 1024 with 30 bytes of subfields is followed by the next at
    // 1024 + 76 + 30 = 1130.
    at += int64_t{JamMessageHeader::kSize} + h.SubfieldLength;
  }
  return deleted;
}

void Pack::EraseNewFiles() {
  for (std::string_view ext : kMovedExts) {
    const std::string path = PackNewPath(prefix_ + std::string(ext));
    if (FileExists(path)) DosDelete(path);
  }
}

// The steps must keep their order: clear old leftovers, read, write the new files, mark, move.
// Before the mark the old files are the area; after it the new ones are, and they must no longer
// be erased.
Status Pack::Run(const JamBaseHeader& base) {
  // What a pack stopped before its mark left is of no use: it never gets moved in.
  EraseNewFiles();
  Status status = jhr_.Open(ExistingHostPath(prefix_ + std::string(kJamHeaderExt)));
  if (status == kStatusOk) status = jdt_.Open(ExistingHostPath(prefix_ + std::string(kJamTextExt)));
  if (status == kStatusOk)
    status = jdx_.Open(ExistingHostPath(prefix_ + std::string(kJamIndexExt)));
  if (status != kStatusOk)
    return Fail(status, "cannot read the area's files: " + FailureReport(status));
  report_.bytes_before = jhr_.size() + jdt_.size() + jdx_.size();

  status = ReadMessages(base);
  if (status != kStatusOk) return status;
  report_.dropped = CountDeletedHeaders();
  int64_t live = 0;
  for (const KeptMessage& m : kept_) live += static_cast<int64_t>(m.header_size) + m.text_length;
  // Header and text bytes that belong to no kept message; the index is judged apart, by
  // leading_gap.
  const int64_t unused = jhr_.size() + jdt_.size() - int64_t{JamBaseHeader::kSize} - live;
  // Empty or deleted records at the front can go without changing a number. Those between kept
  // messages cannot, so they alone are no reason to pack. A wrong ActiveCount is one, since the
  // rewrite sets it to the number kept.
  const bool leading_gap = kept_.empty() ? records_ > 0 : kept_.front().index > 0;
  // Nothing to reclaim: the files stay as they are, byte for byte.
  if (report_.dropped == 0 && unused == 0 && !leading_gap && !options_.renumber &&
      base.ActiveCount == kept_.size()) {
    report_.notes.push_back("nothing to reclaim: no deleted message and no unused space");
    report_.bytes_after = report_.bytes_before;
    return kStatusOk;
  }

  status = WriteNewFiles(base);
  if (status != kStatusOk) {
    EraseNewFiles();
    return status;
  }
  // The commit: from this write on the pack is finished by whoever comes next.
  DosFile old_header;
  status = DosOpen(jhr_.path(), kOpenReadWriteDenyNone, &old_header);
  if (status == kStatusOk) status = DosSeek(old_header, kMarkOffset, SeekOrigin::kStart);
  if (status == kStatusOk) status = DosWrite(old_header, kCommitMark.data(), kCommitMark.size());
  // The mark has to be committed before the first file is moved, or a stop in between could leave
  // mixed files with nothing to say that the move must be finished.
  if (status == kStatusOk) status = DosCommit(old_header);
  if (status != kStatusOk) {
    // The reserved bytes as they were, so that no opener looks for new files.
    if (old_header.IsOpen() && DosSeek(old_header, kMarkOffset, SeekOrigin::kStart) == kStatusOk) {
      DosWrite(old_header, base.Reserved.data(), kCommitMark.size());
    }
    EraseNewFiles();
    return Fail(status, jhr_.path() + ": cannot mark the pack done: " + FailureReport(status));
  }
  // old_header stays open across the move, because the write further down is meant for the old
  // file, which the path no longer names by then.
  status = FinishJamPack(prefix_);
  if (status != kStatusOk) {
    // Committed: the next opener moves in what is left.
    return Fail(status,
                "the packed files are whole but not all moved in (the next opener of the "
                "area finishes it): " +
                    FailureReport(status));
  }
  // A writer that opened the old files and waits for the lock finds no JAM base in
  // them and fails, rather than saving into files no one reads any more.
  const std::array<uint8_t, 4> nothing{};
  if (DosSeek(old_header, 0, SeekOrigin::kStart) == kStatusOk) {
    DosWrite(old_header, nothing.data(), nothing.size());
  }
  if (report_.dropped > 0) {
    report_.notes.push_back("dropped " + Num(report_.dropped) + " deleted messages");
  }
  if (options_.renumber) {
    report_.notes.push_back("renumbered the messages 1 to " + Num(report_.kept) +
                            ", with their last-read pointers and reply references");
  }
  return kStatusOk;
}

}  // namespace

bool JamPackCommitted(const JamBaseHeader& header) {
  return std::equal(kCommitMark.begin(), kCommitMark.end(), header.Reserved.begin());
}

// Begins at the first extension on every call, so finishing an interrupted move also asks for
// files that were already moved. It stops at the first failure, which leaves the header file, and
// with it the mark, for last.
Status FinishJamPack(std::string_view prefix) {
  for (std::string_view ext : kMovedExts) {
    const Status status = MoveInPackedFile(std::string(prefix) + std::string(ext));
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// Holds the area's lock for the whole run, so the base header passed to Run still matches the
// files when they are replaced. On failure the report's failure text says which step it was; the
// lock is given back and the area closed whatever Run returns.
Status PackJamArea(std::string_view location, const PackOptions& options, PackReport& report) {
  ScopedListingCache listings;
  JamArea area;
  area.AssignLocation(location);
  Status status = area.OpenArea();
  if (status != kStatusOk) {
    report.failure = "cannot open the area: " + FailureReport(status);
    return status;
  }
  if (!area.LockArea()) {
    status = FailureOr(area.State().LockStatus, kDiskReadError);
    report.failure = "cannot take the area's lock: " + FailureReport(status);
    area.CloseArea();
    return status;
  }
  Pack pack(location, options, report);
  status = pack.Run(area.State().BaseHeader);
  area.UnlockArea();
  area.CloseArea();
  return status;
}

}  // namespace hnote
