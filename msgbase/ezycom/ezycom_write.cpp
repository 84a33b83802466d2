// Building a message in memory and saving it: the text appended to the area's text
// file, the header to its header file, then the shared tables. The deny-write open of
// the text file makes writers of one area take turns.
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "platform/dos_clock.h"
#include "platform/dos_path.h"
#include "platform/syscalls.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr char kCr = '\r';

// Our writers of different areas append to MsgFast one at a time: each holds a lock on
// this byte, far past any record, while it appends.
constexpr int32_t kFastAppendLockByte = 0x7FFFFFFE;

// The characters at 1-based positions first and first+1 of a text, as a number.
int32_t TwoDigitsAt(std::string_view text, std::size_t first) {
  if (text.size() < first) return 0;
  return TextToNumber(text.substr(first - 1, 2));
}

// "MM-DD-YY" and "HH:MM" as a DOS packed date-time; years above 79 are 19xx.
uint32_t PackedFromTexts(std::string_view date, std::string_view time) {
  DateTime dt;
  dt.Month = static_cast<uint16_t>(TwoDigitsAt(date, 1));
  dt.Day = static_cast<uint16_t>(TwoDigitsAt(date, 4));
  const int32_t year = TwoDigitsAt(date, 7);
  dt.Year = static_cast<uint16_t>(year + (year > 79 ? 1900 : 2000));
  dt.Hour = static_cast<uint16_t>(TwoDigitsAt(time, 1));
  dt.Minute = static_cast<uint16_t>(TwoDigitsAt(time, 4));
  dt.Second = 0;
  return PackDosDateTime(dt);
}

}  // namespace

void EzycomArea::BeginMessage() {
  EzycomAreaState& s = *s_;
  s.TextBuffer.fill(0);
  s.Header = EzycomHeader{};
  s.TextCount = 0;
  s.TextLimit = 0;
  s.TextWindowLength = 0;
  s.TextTooLong = false;
  // Each message's text ends after its own last character, not another's.
  s.EndedWithCr = false;
  // The header in memory is no longer the loaded one: nothing may be rewritten with it.
  s.LoadedNumber = 0;
}

void EzycomArea::PutDestAddress(const FidoAddress& address) { s_->Header.DestAddress = address; }
void EzycomArea::PutOrigAddress(const FidoAddress& address) { s_->Header.OrigAddress = address; }
void EzycomArea::PutSender(std::string_view name) { s_->Header.FromName = name; }
void EzycomArea::PutRecipient(std::string_view name) { s_->Header.ToName = name; }
void EzycomArea::PutTopic(std::string_view subject) { s_->Header.Subject = subject; }
void EzycomArea::PutCharge(uint16_t cost) { s_->Header.Cost = cost; }

void EzycomArea::PutParentRef(int32_t number) {
  s_->Header.ParentRef = static_cast<uint16_t>(number);
}

void EzycomArea::PutFirstChildRef(int32_t number) {
  s_->Header.FirstChildRef = static_cast<uint16_t>(number);
}

void EzycomArea::PutDateText(std::string_view date) { s_->DateText = date; }
void EzycomArea::PutTimeText(std::string_view time) { s_->TimeText = time; }

void EzycomArea::SetBit(uint8_t& field, uint8_t mask, bool on) {
  field = on ? static_cast<uint8_t>(field | mask) : static_cast<uint8_t>(field & ~mask);
}

void EzycomArea::MarkLocal(bool on) { SetBit(s_->Header.Attributes, kEzyLocal, on); }
void EzycomArea::MarkReceived(bool on) { SetBit(s_->Header.Attributes, kEzyReceived, on); }
void EzycomArea::MarkPrivate(bool on) { SetBit(s_->Header.Attributes, kEzyPrivate, on); }
void EzycomArea::MarkCrash(bool on) { SetBit(s_->Header.NetAttributes, kEzyCrash, on); }
void EzycomArea::MarkKillSent(bool on) { SetBit(s_->Header.NetAttributes, kEzyKillSent, on); }
void EzycomArea::MarkSent(bool on) { SetBit(s_->Header.NetAttributes, kEzySent, on); }
void EzycomArea::MarkFileAttach(bool on) { SetBit(s_->Header.NetAttributes, kEzyFileAttach, on); }
void EzycomArea::MarkReceiptRequest(bool on) {
  SetBit(s_->Header.NetAttributes, kEzyReceiptRequest, on);
}
// The format has no audit-request flag.
void EzycomArea::MarkAuditRequest(bool) {}
void EzycomArea::MarkIsReceipt(bool on) { SetBit(s_->Header.NetAttributes, kEzyIsReceipt, on); }
void EzycomArea::MarkFileRequest(bool on) { SetBit(s_->Header.NetAttributes, kEzyFileRequest, on); }

// The kind of mail says which export bit the mark is; local mail has none.
void EzycomArea::PutExportMark(bool on) {
  if (s_->MailKind == kMailNet) SetBit(s_->Header.Attributes, kEzyNetExport, on);
  if (s_->MailKind == kMailEcho) SetBit(s_->Header.Attributes, kEzyEchoExport, on);
}

// A character past what the buffer holds is kept nowhere: the save is then refused, never
// made with the text cut.
void EzycomArea::AppendChar(char c) {
  EzycomAreaState& s = *s_;
  if (s.TextCount >= kEzycomTextCapacity) {
    s.TextTooLong = true;
    return;
  }
  if (c == kCr) {
    s.EndedWithCr = true;
  } else if (c != '\n') {
    s.EndedWithCr = false;
  }
  assert(s.TextCount >= 0 && static_cast<std::size_t>(s.TextCount) < s.TextBuffer.size());
  s.TextBuffer[static_cast<std::size_t>(s.TextCount)] = static_cast<uint8_t>(c);
  ++s.TextCount;
}

// Waits while another writer holds the text file: a deny-write open refused although
// the file can be opened for writing is another writer's save, which is over soon.
// A file that cannot be written at all is refused at once.
Status EzycomArea::OpenTextForWriting() {
  EzycomAreaState& s = *s_;
  for (int round = 0; round < kEzycomWriterRounds; ++round) {
    SetOpenMode(kOpenReadWriteDenyWrite);
    if (OpenShared(s.TextWriteFile, 1)) return kStatusOk;
    const auto status = LastIoStatus();
    if (status != kDosAccessDenied) return status;
    FileVar probe;
    AssignFile(probe, TextPath());
    SetOpenMode(kOpenReadWriteDenyNone);
    const bool writable = OpenShared(probe, 1);
    CloseFile(probe);
    TakeIoResult();
    if (!writable) return kDosAccessDenied;
    Host().DelayMs(kEzycomWriterPauseMs);
  }
  return kDosAccessDenied;
}

// A pack moves new header and text files in under the lock a save waits for: a
// writer that opened the area before finds its header file replaced and opens the
// new one, so that its header goes where its text does.
Status EzycomArea::ReopenReplacedHeaderFile() {
  EzycomAreaState& s = *s_;
  const HostPath found = ResolvePath(HeaderPath(), PathUse::kExisting);
  struct stat open_file {
  }, named{};
  if (found.status != kStatusOk ||
      Syscalls().fstat(s.HeaderFile.Handle().Descriptor(), &open_file) != 0 ||
      Syscalls().stat(found.path.c_str(), &named) != 0 ||
      (open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino)) {
    return kStatusOk;
  }
  CloseFile(s.HeaderFile);
  TakeIoResult();
  AssignFile(s.HeaderFile, HeaderPath());
  SetOpenMode(kOpenReadWriteDenyNone);
  OpenShared(s.HeaderFile, EzycomHeader::kSize);
  return LastIoStatus();
}

// The area's word of MsgCount: the number of messages saved, which is the number of
// header records (deleting keeps the record). Made from the header file rather than
// added to, so that a count a killed writer left behind is put right by the next save.
Status EzycomArea::WriteCount(int32_t count) {
  const std::string path = BaseFile(kEzycomCountName);
  if (!FileExists(path)) return kStatusOk;  // a base without the table: nothing to count
  FileVar counts;
  AssignFile(counts, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  Status status = kStatusOk;
  if (!OpenShared(counts, 2)) {
    status = LastIoStatus();
  } else if (!SeekFile(counts, 2 * (s_->AreaNumber - 1))) {
    status = TakeIoResult();
  } else {
    uint8_t bytes[2];
    StoreLe16(bytes, static_cast<uint16_t>(count));
    WriteBlock(counts, bytes, 2);
    status = LastIoStatus();
  }
  CloseFile(counts);
  TakeIoResult();
  return status;
}

Status EzycomArea::AppendFastRecord() {
  EzycomAreaState& s = *s_;
  const std::string path = BaseFile(kEzycomFastName);
  if (!FileExists(path)) return kStatusOk;  // a base without the index
  FileVar fast;
  AssignFile(fast, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  Status status = kStatusOk;
  if (!OpenShared(fast, EzycomFastRecord::kSize)) {
    status = LastIoStatus();
  } else if ((status = LockRegion(fast, kFastAppendLockByte, 1)) == kStatusOk) {
    // A record cut short by a writer that died is written over, so the records after
    // it stay on their boundaries.
    const int32_t size = FileSizeOf(fast);
    if (size >= 0 && SeekFile(fast, size - size % static_cast<int32_t>(EzycomFastRecord::kSize))) {
      EzycomFastRecord record;
      record.NameCrc = EzycomNameCrc(s.Header.ToName.str());
      record.AreaNumber = s.AreaNumber;
      record.Number = static_cast<uint16_t>(s.Position);
      std::array<uint8_t, EzycomFastRecord::kSize> bytes{};
      EncodeEzycomFastRecord(record, bytes);
      WriteBlock(fast, bytes.data(), static_cast<uint16_t>(bytes.size()));
      status = LastIoStatus();
    } else {
      status = TakeIoResult();
      if (status == kStatusOk) status = kDiskReadError;
    }
    UnlockRegion(fast, kFastAppendLockByte, 1);
  }
  CloseFile(fast);
  TakeIoResult();
  return status;
}

// Mail waiting for export that the table does not tell of would never leave: a table
// that is there but cannot be written fails the save. A base without the table has
// nothing to mark.
Status EzycomArea::MarkExportTable() {
  const std::string path = BaseFile(kEzycomExportName);
  if (!FileExists(path)) return kStatusOk;
  FileVar table;
  AssignFile(table, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  Status status = kStatusOk;
  if (!OpenShared(table, 1)) {
    status = LastIoStatus();
  } else if (!SeekFile(table, s_->AreaNumber - 1)) {
    status = TakeIoResult();
  } else {
    const uint8_t one = 1;
    WriteBlock(table, &one, 1);
    status = LastIoStatus();
  }
  CloseFile(table);
  TakeIoResult();
  return status;
}

// Where the new text goes: at the end of the text file, or past the end of the last
// message's text where that is said to run past the end of the file (up to
// kEzycomTextClaimSlack bytes), so that the new text never becomes part of it.
int32_t EzycomArea::TextStart(int32_t records, int32_t text_size) {
  if (records <= 0) return text_size;
  std::array<uint8_t, EzycomHeader::kSize> bytes{};
  const Status before = s_->LastError;
  const int got = ReadRecords(records - 1, 1, bytes.data());
  s_->LastError = before;
  if (got < 1) return text_size;
  EzycomHeader last;
  DecodeEzycomHeader(bytes, last);
  if (last.TextOffset < 0 || last.TextLength <= 0) return text_size;
  const int64_t end = int64_t{last.TextOffset} + last.TextLength;
  if (end <= text_size || end - text_size > kEzycomTextClaimSlack) return text_size;
  return static_cast<int32_t>(end);
}

// The text, the export mark and the header, in this order: a header is never written
// for a text that is not all there, and a message to export is never on disk without
// the area's mark (a mark without its message only makes the tosser look in vain). A
// failure there takes back what this save wrote and leaves every earlier message as it
// was. Once the header is written the message is stored: the count and the MsgFast
// record follow, and a failure of theirs is told apart (AfterSaveStatus).
Status EzycomArea::SaveMessage() {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  ClearAfterSave();
  if (s.LocationStatus != kStatusOk) return call.Result(s.LastError = s.LocationStatus);
  if (!s.HeaderFile.IsOpen()) return call.Result(s.LastError = kFileNotOpen);
  if (s.WriteRefusal != kStatusOk) return call.Result(RefuseWrite());
  // The text as given, its closing return where it has none, and the NUL: made here
  // each time, so that a save retried after a failure writes the same bytes.
  const bool add_return = !s.EndedWithCr;
  const int32_t length = s.TextCount + (add_return ? 1 : 0) + 1;
  if (s.TextTooLong || length > kEzycomTextCapacity)
    return call.Result(s.LastError = kEzycomTextTooLong);
  std::vector<uint8_t> text(s.TextBuffer.begin(), s.TextBuffer.begin() + s.TextCount);
  if (add_return) text.push_back(static_cast<uint8_t>(kCr));
  text.push_back(0);
  s.Header.WrittenTime = PackedFromTexts(s.DateText.str(), s.TimeText.str());
  s.Header.WrittenTimeCopy = s.Header.WrittenTime;

  ScopedListingCache listings;
  Status status = OpenTextForWriting();
  if (status != kStatusOk) return call.Result(s.LastError = status);
  status = ReopenReplacedHeaderFile();
  if (status != kStatusOk) {
    CloseFile(s.TextWriteFile);
    TakeIoResult();
    return call.Result(s.LastError = status);
  }

  // Under the text file's deny-write open no other writer of this area appends.
  const int32_t records = RecordsInHeaderFile();
  const int32_t text_size = FileSizeOf(s.TextWriteFile);
  TakeIoResult();
  int32_t text_at = text_size;
  if (records >= kEzycomHighestNumber) {
    status = kEzycomAreaFull;
  } else if (text_size < 0) {
    status = kDiskReadError;
  } else {
    text_at = TextStart(records, text_size);
    // The text offset must fit its field.
    if (text_at > INT32_MAX - length) status = kDiskWriteError;
  }

  bool text_written = false;
  bool header_written = false;
  if (status == kStatusOk) {
    s.Header.TextOffset = text_at;
    s.Header.TextLength = length;
    status = SeekFile(s.TextWriteFile, text_at) ? kStatusOk : TakeIoResult();
  }
  if (status == kStatusOk) {
    text_written = true;  // from here a failure has bytes to take back
    WriteBlock(s.TextWriteFile, text.data(), static_cast<uint16_t>(text.size()));
    status = LastIoStatus();
  }
  if (status == kStatusOk && HasExportMark()) status = MarkExportTable();
  // The header goes after the last whole record, over any record cut short.
  const int32_t header_at = records * static_cast<int32_t>(EzycomHeader::kSize);
  if (status == kStatusOk) status = SeekFile(s.HeaderFile, header_at) ? kStatusOk : TakeIoResult();
  if (status == kStatusOk) {
    header_written = true;
    std::array<uint8_t, EzycomHeader::kSize> bytes{};
    EncodeEzycomHeader(s.Header, bytes);
    WriteBlock(s.HeaderFile, bytes.data(), static_cast<uint16_t>(bytes.size()));
    status = LastIoStatus();
  }
  if (status != kStatusOk) {
    call.Result(s.LastError = status);  // before the taking back, whose calls may fail too
    if (header_written) CutBackFile(s.HeaderFile, header_at);
    if (text_written) CutBackFile(s.TextWriteFile, text_size);
    // What is told is the step that failed, not the taking back.
    CloseFile(s.TextWriteFile);
    TakeIoResult();
    return status;
  }
  s.Position = records + 1;
  s.LoadedNumber = s.Position;
  s.SeekRecordNumber = 0;
  s.EndedWithCr = false;  // the NUL was the last byte of the text
  const Status counted = WriteCount(s.Position);
  if (counted != kStatusOk) NoteAfterSave(counted, "counting the message in msgcount.bbs");
  if (!HasReceived()) {
    const Status listed = AppendFastRecord();
    if (listed != kStatusOk) NoteAfterSave(listed, "listing the message in msgfast.bbs");
  }
  TakeIoResult();
  CloseFile(s.TextWriteFile);
  const Status closed = TakeIoResult();
  if (closed != kStatusOk) NoteAfterSave(closed, "closing the text file");
  s.LastError = kStatusOk;
  return call.Result(kStatusOk);
}

}  // namespace hnote
