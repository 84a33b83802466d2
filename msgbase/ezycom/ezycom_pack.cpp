/*
 * Packs an Ezycom area by writing new header and text files beside the old ones, then a commit
 * record, then moving the new files in. Until the commit record has its name, a failure erases the
 * new files and the old header and text files stand as they were; after that the work can only go
 * forward, and FinishEzycomPack carries it on from the record, for the pack itself or for a later
 * caller. Renumbering also drops deleted and all-zero records, so reply references, last-read
 * words and the MsgFast records must follow the new numbers. FastIndex does the MsgFast part under
 * the lock that appending writers take, and RebuildEzycomFast uses it alone to bring the index in
 * line with the headers.
 */
#include "msgbase/ezycom/ezycom_pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// Added to the header file's path. A file of that name means a committed pack that still has to be
// finished.
constexpr std::string_view kCommitSuffix = "-commit";
// The commit record: this mark, a renumber byte, the last-read record size and the
// area's word offset (two words each), then each user's new word.
constexpr std::array<uint8_t, 8> kCommitMark = {'h', 'n', 'p', 'a', 'c', 'k', '1', 0};
// 17 bytes: the mark at 0, the renumber byte at 8, the record size at 9 and the word offset at 13.
// The users' words start at 17.
constexpr std::size_t kCommitHead = 8 + 1 + 4 + 4;
// Has to be the same byte that writers lock when they append to MsgFast, or the lock keeps nobody
// out. It is near the top of the signed 32-bit range, away from the records of a file of ordinary
// size.
constexpr int32_t kFastAppendLockByte = 0x7FFFFFFE;
constexpr int64_t kProgressEvery = 1000;
constexpr std::size_t kRecord = EzycomHeader::kSize;

std::string Num(int64_t n) { return std::to_string(n); }

// A whole file through the window reader; false when it cannot be read.
bool ReadAll(const std::string& host_path, std::vector<uint8_t>* bytes, Status* status) {
  WindowReader reader;
  *status = reader.Open(host_path);
  if (*status != kStatusOk) return false;
  bytes->resize(static_cast<std::size_t>(reader.size()));
  std::size_t got = 0;
  *status = reader.Read(0, bytes->data(), bytes->size(), &got);
  // A file that shrank after its size was taken is a failure too. The status thus tells the whole
  // outcome, and a caller may ignore the returned bool.
  if (*status == kStatusOk && got != bytes->size()) *status = kDiskReadError;
  return *status == kStatusOk;
}

// The state of one pack run. The vectors are indexed by old record, so message n is at n - 1. The
// area, options and report are held by reference and must outlive the object.
class Pack {
 public:
  Pack(EzycomArea& area, const PackOptions& options, PackReport& report)
      : area_(area), options_(options), report_(report) {}
  Status Run();

 private:
  // Hands the status back unchanged so that a caller can return it in one step. A later call
  // replaces the text of an earlier one.
  Status Fail(Status status, std::string what) {
    report_.failure = std::move(what);
    return status;
  }
  void EraseUncommitted();
  Status WriteNewFiles();
  Status WriteCommit();
  // The kept messages with an old number at or below n.
  int64_t KeptThrough(int64_t n) const;

  EzycomArea& area_;
  const PackOptions& options_;
  PackReport& report_;
  std::string header_path_, text_path_;
  // Whole records only once Run has cut off a torn tail. WriteNewFiles encodes the changed headers
  // back into this buffer, so afterwards it no longer shows the old contents.
  std::vector<uint8_t> headers_;
  int64_t records_ = 0;
  std::vector<uint8_t> drop_;           // per old record: 1 when it leaves (renumbering)
  std::vector<uint16_t> new_number_;    // per old record, renumbering: 0 when it left
  std::vector<uint32_t> kept_through_;  // per old record
  // Renumbering: the new header records, and MsgFast with its new form beside it.
  std::vector<uint8_t> new_header_bytes_;
  FastIndex fast_;
};

// Above the last record the answer is the total kept. With five records of which 2 and 4 leave,
// kept_through_ is 1, 1, 2, 2, 3, so KeptThrough(4) is 2 and KeptThrough(9) is 3.
int64_t Pack::KeptThrough(int64_t n) const {
  if (n <= 0 || records_ == 0) return 0;
  return kept_through_[static_cast<std::size_t>(std::min(n, records_) - 1)];
}

// For use before the commit only. It removes a commit record still under its temporary name, but
// not one that has its final name. Run also calls it first, to clear what a pack that died early
// left behind.
void Pack::EraseUncommitted() {
  for (const std::string& dos : {PackNewPath(area_.HeaderPath()), PackNewPath(area_.TextPath()),
                                 PackNewPath(area_.HeaderPath() + std::string(kCommitSuffix))}) {
    const std::string host = ExistingHostPath(dos);
    if (!host.empty()) DosDelete(host);
  }
}

// Copies the kept messages in record order, so the new texts lie one after another with no gaps.
// The old files are only read.
Status Pack::WriteNewFiles() {
  WindowReader text;
  Status status = text.Open(text_path_);
  if (status != kStatusOk) return Fail(status, text_path_ + ": " + FailureReport(status));
  BulkNewFile new_text, new_headers;
  status = new_text.Create(PackNewPath(text_path_));
  if (status == kStatusOk) status = new_headers.Create(PackNewPath(header_path_));
  if (status != kStatusOk) {
    return Fail(status, "cannot create the new files: " + FailureReport(status));
  }
  std::vector<uint8_t> bytes;
  for (int64_t i = 0; i < records_; ++i) {
    uint8_t* record = headers_.data() + i * kRecord;
    if (drop_[static_cast<std::size_t>(i)] != 0) continue;
    const std::span<uint8_t, kRecord> raw(record, kRecord);
    // Without renumbering, a record of zeros is copied as it is: a message's number is its
    // position in the file, and leaving one out would shift those after it.
    if (EzycomRecordIsEmpty(raw)) {
      status = new_headers.Put(record, kRecord);
      if (status != kStatusOk)
        return Fail(status, new_headers.path() + ": " + FailureReport(status));
      if (options_.renumber)
        new_header_bytes_.insert(new_header_bytes_.end(), record, record + kRecord);
      continue;
    }
    EzycomHeader h;
    DecodeEzycomHeader(raw, h);
    int64_t length = 0;
    // A deleted message keeps its record, and so its number, without its text.
    if ((h.Attributes & kEzyDeleted) == 0 && h.TextOffset >= 0 && h.TextLength > 0 &&
        h.TextOffset < text.size()) {
      // A text said to run past the end is cut to what is there: offset 90 and length 20 in a file
      // of 100 bytes give 10. A negative offset, or one at or past the end, leaves the message
      // with no text.
      length = std::min<int64_t>(h.TextLength, text.size() - h.TextOffset);
    }
    bytes.resize(static_cast<std::size_t>(length));
    std::size_t got = 0;
    if (length > 0) {
      status = text.Read(h.TextOffset, bytes.data(), bytes.size(), &got);
      if (status != kStatusOk || got != bytes.size()) {
        return Fail(FailureOr(status, kDiskReadError),
                    text_path_ + ": cannot read the text of message " + Num(i + 1));
      }
    }
    // Taken before the text is put, while written() is still the place where it will start. A
    // message without text gets 0 and 0, which Run later reads as having nothing left to reclaim.
    h.TextOffset = length > 0 ? static_cast<int32_t>(new_text.written()) : 0;
    h.TextLength = static_cast<int32_t>(length);
    if (options_.renumber) {
      // The range test comes before the lookup, as a damaged header may name any 16-bit number. If
      // message 2 of three leaves, a reference to 3 becomes 2, while one to 2 or to 9 becomes 0.
      auto moved = [&](uint16_t n) -> uint16_t {
        // One to a message that is not there names none, rather than another.
        return n == 0 || n > records_ ? 0 : new_number_[n - 1u];
      };
      h.ParentRef = moved(h.ParentRef);
      h.FirstChildRef = moved(h.FirstChildRef);
    }
    // raw and record are the same bytes, so this must come before the record is put into the new
    // file.
    EncodeEzycomHeader(h, raw);
    if (length > 0) status = new_text.Put(bytes.data(), bytes.size());
    if (status != kStatusOk) return Fail(status, new_text.path() + ": " + FailureReport(status));
    status = new_headers.Put(record, kRecord);
    if (status != kStatusOk) return Fail(status, new_headers.path() + ": " + FailureReport(status));
    // Collected because MsgFast is compared against the new headers, where a record's position
    // gives its new number.
    if (options_.renumber)
      new_header_bytes_.insert(new_header_bytes_.end(), record, record + kRecord);
    // Records that took a continue above never get here, so a multiple of 1000 can pass without a
    // call.
    if (options_.progress && i % kProgressEvery == 0) options_.progress(i, records_);
  }
  // Both files must be finished before Run goes on to the commit, which promises that they are
  // whole.
  for (BulkNewFile* file : {&new_text, &new_headers}) {
    status = file->Finish();
    if (status != kStatusOk) return Fail(status, file->path() + ": " + FailureReport(status));
  }
  report_.bytes_after = new_text.written() + new_headers.written();
  return kStatusOk;
}

// The commit record, written beside and renamed to its name: from that rename on the
// pack is finished by whoever comes next.
Status Pack::WriteCommit() {
  std::vector<uint8_t> record(kCommitHead, 0);
  std::copy(kCommitMark.begin(), kCommitMark.end(), record.begin());
  // Tells FinishEzycomPack whether the last-read words and MsgFast have to change too.
  record[8] = options_.renumber ? 1 : 0;
  const uint16_t size = area_.State().LastReadRecordSize;
  const int32_t word = EzycomLastReadWordOffset(area_.SubAreaNumber());
  StoreLe32(record.data() + 9, size);
  StoreLe32(record.data() + 13, static_cast<uint32_t>(word));
  const std::string last_read = ExistingHostPath(area_.LastReadPath());
  // Each whole user record's word moves to the kept message at or below it, so that
  // the user's next unread message is the same one.
  if (options_.renumber && !last_read.empty() && (size == 0 || word + 2 <= size)) {
    std::vector<uint8_t> users;
    Status status = kStatusOk;
    if (!ReadAll(last_read, &users, &status)) {
      return Fail(status, last_read + ": cannot be read: " + FailureReport(status));
    }
    // A record size of 0 means a file with a single user's word. Otherwise only whole records
    // count: 200 bytes at 64 a record are 3 users, and the last 8 bytes are ignored.
    const int64_t count = size == 0 ? (users.size() >= static_cast<std::size_t>(word) + 2 ? 1 : 0)
                                    : static_cast<int64_t>(users.size() / size);
    for (int64_t u = 0; u < count && u <= kEzycomHighestUser; ++u) {
      // The word is one above the highest number read. If messages 2 and 4 leave, an old 5 becomes
      // KeptThrough(4) + 1 = 3, which is the new number of old message 5.
      const uint16_t old_word = LoadLe16(users.data() + u * size + word);
      // 0 is a user who never read here.
      const uint16_t new_word =
          old_word == 0 ? 0 : static_cast<uint16_t>(KeptThrough(old_word - 1) + 1);
      // A word is stored for users with 0 as well, since a word's place in the record is what
      // tells whose it is.
      record.push_back(static_cast<uint8_t>(new_word & 0xFF));
      record.push_back(static_cast<uint8_t>(new_word >> 8));
    }
  }
  const std::string commit = header_path_ + std::string(kCommitSuffix);
  BulkNewFile out;
  // Written in full under the temporary name first, so the commit name never stands for half a
  // record.
  Status status = out.Create(PackNewPath(commit));
  if (status == kStatusOk) status = out.Put(record.data(), record.size());
  if (status == kStatusOk) status = out.Finish();
  if (status == kStatusOk) status = DosRename(PackNewPath(commit), commit);
  if (status != kStatusOk) return Fail(status, commit + ": " + FailureReport(status));
  return kStatusOk;
}

// Plans over the old headers, writes the new files, then MsgFast, then the commit, and finishes.
// The caller must hold the area's maintenance lock, or a save in between would be missing from the
// new files.
Status Pack::Run() {
  EraseUncommitted();
  header_path_ = ExistingHostPath(area_.HeaderPath());
  text_path_ = ExistingHostPath(area_.TextPath());
  Status status = kStatusOk;
  if (header_path_.empty() || text_path_.empty() || !ReadAll(header_path_, &headers_, &status)) {
    // A missing path fails the test above without setting a status, which would otherwise be
    // returned as success.
    if (status == kStatusOk) status = kDosFileNotFound;
    return Fail(status, "cannot read the area's files: " + FailureReport(status));
  }
  const int64_t text_size = FileSizeByName(text_path_);
  // Bytes after the last whole record: 1000 bytes are 5 records and 70 torn bytes. Taken before
  // the resize, which cuts them off.
  const int64_t torn = static_cast<int64_t>(headers_.size() % kRecord);
  records_ = static_cast<int64_t>(headers_.size() / kRecord);
  headers_.resize(static_cast<std::size_t>(records_) * kRecord);
  // Tested before any file is made; new numbers are kept in 16-bit words, which the casts below
  // rely on.
  if (records_ > kEzycomHighestNumber) {
    return Fail(kEzycomAreaFull, header_path_ + ": holds more records than message numbers (" +
                                     Num(records_) + "); the pack would lose the last ones");
  }
  report_.bytes_before = static_cast<int64_t>(headers_.size()) + torn + text_size;
  drop_.assign(static_cast<std::size_t>(records_), 0);
  new_number_.assign(static_cast<std::size_t>(records_), 0);
  kept_through_.assign(static_cast<std::size_t>(records_), 0);
  int64_t kept = 0, dropped = 0, live = 0, messages = 0;
  for (int64_t i = 0; i < records_; ++i) {
    const std::span<const uint8_t, kRecord> raw(headers_.data() + i * kRecord, kRecord);
    const bool empty = EzycomRecordIsEmpty(raw);
    EzycomHeader h;
    DecodeEzycomHeader(raw, h);
    const bool deleted = !empty && (h.Attributes & kEzyDeleted) != 0;
    // Without renumbering nothing is dropped here, so kept runs along with the record and each
    // message keeps its number.
    if (options_.renumber && (empty || deleted)) {
      drop_[static_cast<std::size_t>(i)] = 1;
      ++dropped;
    } else {
      ++kept;
      new_number_[static_cast<std::size_t>(i)] = static_cast<uint16_t>(kept);
      // A deleted message whose offset and length are already 0 was stripped by an earlier pack.
      // Not counting it lets a repeated pack find nothing to do.
      if (deleted && (h.TextOffset != 0 || h.TextLength != 0)) ++dropped;
      if (!deleted && !empty) ++messages;
      if (!deleted && !empty && h.TextLength > 0) live += h.TextLength;
    }
    kept_through_[static_cast<std::size_t>(i)] = static_cast<uint32_t>(kept);
  }
  report_.kept = messages;
  report_.dropped = dropped;
  // No new file has been made yet at this point. It holds for renumbering too: with no record
  // dropped, the numbers already run without gaps.
  if (dropped == 0 && torn == 0 && live == text_size) {
    report_.notes.push_back("nothing to reclaim: no deleted message and no unused space");
    report_.bytes_after = report_.bytes_before;
    return kStatusOk;
  }
  status = WriteNewFiles();
  if (status == kStatusOk && options_.renumber) {
    // Held locked from here until it is moved in: no writer's record is lost.
    status = fast_.Open(area_, true);
    std::string why;
    if (status == kStatusOk && fast_.Differs(new_header_bytes_, &why)) status = fast_.WriteBeside();
    // Only the message is recorded here; the status falls through to the clean-up below.
    if (status != kStatusOk)
      Fail(status, area_.BaseFile(kEzycomFastName) + ": " + FailureReport(status));
  }
  if (status == kStatusOk) status = WriteCommit();
  if (status != kStatusOk) {
    // The old header and text files have not been touched yet, so removing the new ones undoes the
    // pack.
    EraseUncommitted();
    fast_.EraseBeside();
    return status;
  }
  // When renumbering, the index prepared under the held lock is passed on, so it is moved in
  // rather than built again.
  status = FinishEzycomPack(area_, options_.renumber ? &fast_ : nullptr);
  if (status != kStatusOk) {
    // Nothing is erased on this path: the commit stands, and some of the new files may already be
    // in place of the old.
    return Fail(status,
                "the packed files are whole but not all moved in (the next opener of the "
                "area finishes it): " +
                    FailureReport(status));
  }
  if (dropped > 0) {
    report_.notes.push_back(
        options_.renumber
            ? "dropped " + Num(dropped) + " deleted messages and records of zeros"
            : "reclaimed the texts of " + Num(dropped) +
                  " deleted messages; their header records stay, so every number stays");
  }
  if (options_.renumber) {
    report_.notes.push_back("renumbered the messages 1 to " + Num(kept) +
                            ", with their last-read words, reply references and MsgFast records");
  }
  return kStatusOk;
}

// The area's word of MsgCount: the number of header records, as every save writes it.
Status WriteCount(EzycomArea& area) {
  const std::string path = area.BaseFile(kEzycomCountName);
  if (!FileExists(path)) return kStatusOk;
  // Needs the new header file in place, as the count comes from its size. 372 bytes are 2 records,
  // and a negative size counts as none.
  const int32_t size = FileSizeByName(area.HeaderPath());
  uint8_t bytes[2];
  StoreLe16(bytes, static_cast<uint16_t>(std::max(size, 0) / static_cast<int32_t>(kRecord)));
  return WriteFileBlock(path, bytes, 2, 2 * (area.SubAreaNumber() - 1));
}

// Each user's word from the commit record, written alone into the user's whole record.
Status WriteLastReadWords(EzycomArea& area, const std::vector<uint8_t>& commit) {
  // The words are final values, not shifts, so writing them again after an interruption does no
  // harm.
  const uint32_t size = LoadLe32(commit.data() + 9);
  const uint32_t word = LoadLe32(commit.data() + 13);
  // Two bytes a user after the 17 of the head: a record of 23 bytes holds 3 users. None means that
  // there was nothing to renumber, and the last-read file is not opened.
  const std::size_t users = (commit.size() - kCommitHead) / 2;
  if (users == 0) return kStatusOk;
  FileVar file;
  AssignFile(file, area.LastReadPath());
  SetOpenMode(kOpenReadWriteDenyNone);
  if (!OpenShared(file, 1)) return LastIoStatus();
  Status status = kStatusOk;
  const int64_t file_size = FileSizeOf(file);
  for (std::size_t u = 0; u < users && status == kStatusOk; ++u) {
    // With record size 64 and word offset 10, user 2's word is at 138. With size 0 there is one
    // user, and the word is at the offset itself.
    const int64_t at = static_cast<int64_t>(u) * size + word;
    // Stops instead of making the file longer, should it have become shorter since the commit was
    // written.
    if (at + 2 > file_size) break;
    if (!SeekFile(file, static_cast<int32_t>(at))) {
      status = TakeIoResult();
    } else {
      WriteBlock(file, commit.data() + kCommitHead + 2 * u, 2);
      status = LastIoStatus();
    }
  }
  CloseFile(file);
  TakeIoResult();
  return status;
}

}  // namespace

// Looks at the name alone; FinishEzycomPack is what reads the record and tests its mark.
bool EzycomPackCommitted(const EzycomArea& area) {
  return !ExistingHostPath(area.HeaderPath() + std::string(kCommitSuffix)).empty();
}

// Does nothing without a commit record. A step that fails keeps the later ones from running and
// leaves the record, so the next call starts over from the first step.
Status FinishEzycomPack(EzycomArea& area, FastIndex* fast) {
  const std::string commit = ExistingHostPath(area.HeaderPath() + std::string(kCommitSuffix));
  if (commit.empty()) return kStatusOk;
  std::vector<uint8_t> record;
  Status status = kStatusOk;
  if (!ReadAll(commit, &record, &status)) return status;
  // A record that is not ours is no commit of a pack: left alone.
  if (record.size() < kCommitHead ||
      !std::equal(kCommitMark.begin(), kCommitMark.end(), record.begin())) {
    return kStatusOk;
  }
  // The text first: an opener that finds the new header file is done with the files.
  status = MoveInPackedFile(area.TextPath());
  if (status == kStatusOk) status = MoveInPackedFile(area.HeaderPath());
  if (status == kStatusOk && record[8] != 0) {
    status = WriteLastReadWords(area, record);
    bool changed = false;
    std::string why;
    // Without a prepared index, as when an opener finishes the pack, MsgFast is rebuilt from the
    // headers. That needs the new header file moved in already, or the old numbers would go into
    // it.
    if (status == kStatusOk) {
      status =
          fast != nullptr ? fast->MoveBesideIn() : RebuildEzycomFast(area, false, &changed, &why);
    }
  }
  if (status == kStatusOk) status = WriteCount(area);
  // Has to be last: once the record is gone, nobody knows that work was left to do.
  if (status == kStatusOk) status = DosDelete(commit);
  return status;
}

namespace {

// The area's MsgFast records as its headers ask for them: one for each message
// neither received nor deleted, in number order.
std::vector<uint8_t> WantedFastRecords(uint16_t area_number, const std::vector<uint8_t>& headers) {
  std::vector<uint8_t> wanted;
  const std::size_t records = std::min<std::size_t>(headers.size() / kRecord, kEzycomHighestNumber);
  for (std::size_t i = 0; i < records; ++i) {
    const std::span<const uint8_t, kRecord> raw(headers.data() + i * kRecord, kRecord);
    // A record of zeros carries neither flag tested below, so it would otherwise be indexed as a
    // message.
    if (EzycomRecordIsEmpty(raw)) continue;
    EzycomHeader h;
    DecodeEzycomHeader(raw, h);
    if ((h.Attributes & (kEzyDeleted | kEzyReceived)) != 0) continue;
    EzycomFastRecord r;
    r.NameCrc = EzycomNameCrc(h.ToName.str());
    r.AreaNumber = area_number;
    r.Number = static_cast<uint16_t>(i + 1);
    std::array<uint8_t, EzycomFastRecord::kSize> bytes{};
    EncodeEzycomFastRecord(r, bytes);
    wanted.insert(wanted.end(), bytes.begin(), bytes.end());
  }
  return wanted;
}

}  // namespace

// Opening for writing takes the append lock and may complete an interrupted replacement; opening
// for reading does neither. A base without the index succeeds with path_ empty, and Differs then
// reports no difference.
Status FastIndex::Open(EzycomArea& area, bool for_writing) {
  area_number_ = area.SubAreaNumber();
  dos_path_ = area.BaseFile(kEzycomFastName);
  path_ = ExistingHostPath(dos_path_);
  const std::string beside = ExistingHostPath(PackNewPath(dos_path_));
  // A rebuild killed between taking the old index away and naming the new one: the
  // new one is whole (the old one goes only after it is durable).
  if (path_.empty() && !beside.empty() && for_writing) {
    const Status status = MoveInPackedFile(dos_path_);
    if (status != kStatusOk) return status;
    path_ = ExistingHostPath(dos_path_);
  }
  if (path_.empty()) return kStatusOk;  // a base without the index
  AssignFile(file_, path_);
  SetOpenMode(for_writing ? kOpenReadWriteDenyNone : kOpenReadDenyNone);
  if (!OpenShared(file_, 1)) return LastIoStatus();
  // Writers append one at a time under this lock: none appends while the index is
  // read and replaced.
  Status status = kStatusOk;
  if (for_writing) {
    status = LockRegion(file_, kFastAppendLockByte, 1);
    locked_ = status == kStatusOk;
  }
  // Read after the lock is taken, so a record appended just before it is included. The status
  // carries any failure.
  if (status == kStatusOk) ReadAll(path_, &old_, &status);
  return status;
}

// The lock lasts as long as the object, so the owner must keep it until the new index has been
// moved in.
FastIndex::~FastIndex() {
  if (locked_) UnlockRegion(file_, kFastAppendLockByte, 1);
  if (file_.IsOpen()) CloseFile(file_);
  TakeIoResult();
}

// Also prepares the replacement: on true, others_ holds the other areas' records followed by this
// area's wanted ones, which is what WriteBeside writes. Call it first, and write only when it
// returns true.
bool FastIndex::Differs(const std::vector<uint8_t>& headers, std::string* why) {
  if (path_.empty()) return false;
  const std::vector<uint8_t> wanted = WantedFastRecords(area_number_, headers);
  std::vector<uint8_t> ours;
  others_.clear();
  // Only whole records are taken: of 20 bytes, those at 0 and 8 are used and the last 4 are left
  // out of the new index.
  for (std::size_t at = 0; at + EzycomFastRecord::kSize <= old_.size();
       at += EzycomFastRecord::kSize) {
    auto& to = LoadLe16(old_.data() + at + 4) == area_number_ ? ours : others_;
    to.insert(to.end(), old_.begin() + static_cast<std::ptrdiff_t>(at),
              old_.begin() + static_cast<std::ptrdiff_t>(at + EzycomFastRecord::kSize));
  }
  const bool torn = old_.size() % EzycomFastRecord::kSize != 0;
  // The order counts as well: the right records in another order than by number still cause a
  // rebuild.
  if (!torn && ours == wanted) return false;
  *why = path_ + ": rebuilt area " + Num(area_number_) + "'s " +
         Num(static_cast<int64_t>(wanted.size() / EzycomFastRecord::kSize)) +
         " records from its headers (there were " +
         Num(static_cast<int64_t>(ours.size() / EzycomFastRecord::kSize)) + ")" +
         (torn ? ", and cut the last record, cut short" : "");
  others_.insert(others_.end(), wanted.begin(), wanted.end());
  return true;
}

Status FastIndex::WriteBeside() {
  const std::string new_path = PackNewPath(path_);
  if (FileExists(new_path)) DosDelete(new_path);
  BulkNewFile out;
  Status status = out.Create(new_path);
  if (status == kStatusOk) status = out.Put(others_.data(), others_.size());
  if (status == kStatusOk) status = out.Finish();
  // A partial file must not stay, because Open moves in a new index it finds alone and takes it to
  // be whole.
  if (status != kStatusOk && FileExists(new_path)) DosDelete(new_path);
  return status;
}

void FastIndex::EraseBeside() {
  if (!locked_) return;  // only the holder of the lock may have written it
  const std::string new_path = PackNewPath(path_);
  if (FileExists(new_path)) DosDelete(new_path);
}

Status FastIndex::MoveBesideIn() { return MoveInPackedFile(dos_path_); }

// A dry run opens the index without the append lock and reports through changed and why without
// writing. Otherwise the local FastIndex holds the lock until the new file is in place.
Status RebuildEzycomFast(EzycomArea& area, bool dry_run, bool* changed, std::string* why) {
  *changed = false;
  FastIndex fast;
  Status status = fast.Open(area, !dry_run);
  std::vector<uint8_t> headers;
  if (status == kStatusOk) ReadAll(ExistingHostPath(area.HeaderPath()), &headers, &status);
  if (status != kStatusOk) return status;
  *changed = fast.Differs(headers, why);
  if (!*changed || dry_run) return kStatusOk;
  status = fast.WriteBeside();
  if (status == kStatusOk) status = fast.MoveBesideIn();
  return status;
}

Status PackEzycomArea(std::string_view location, const PackOptions& options, PackReport& report) {
  ScopedListingCache listings;
  EzycomArea area;
  area.AssignLocation(location);
  Status status = area.OpenArea();
  if (status != kStatusOk) {
    report.failure = "cannot open the area: " + FailureReport(status);
    return status;
  }
  // Taken before the headers are read and kept through the finish, so that no save adds a message
  // that the plan does not know.
  status = area.LockForMaintenance();
  if (status != kStatusOk) {
    report.failure = "cannot take the area's lock (the deny-write open of " + area.TextPath() +
                     "): " + FailureReport(status);
    area.CloseArea();
    return status;
  }
  // Lives to the end of this function, and with it any MsgFast lock it took.
  Pack pack(area, options, report);
  status = pack.Run();
  // Reached after a failed run as well, so the area is always given back.
  area.UnlockForMaintenance();
  area.CloseArea();
  return status;
}

}  // namespace hnote
