// Building a message in memory and saving it: the text appended to the area's text
// file, the header to its header file, then the shared tables. The deny-write open of
// the text file makes writers of one area take turns.
#include <algorithm>
#include <cstdint>

#include "msgbase/ezycom/ezycom_area.h"
#include "platform/dos_clock.h"
#include "platform/dos_path.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr char kCr = '\r';

constexpr std::string_view kFastName = "msgfast.bbs";
constexpr std::string_view kExportName = "msgexprt.bbs";
constexpr std::string_view kCountName = "msgcount.bbs";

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

void EzycomArea::AppendText(std::string_view text) {
  for (char c : text) AppendChar(c);
}

void EzycomArea::AppendChar(char c) {
  EzycomAreaState& s = *s_;
  if (s.TextCount >= kEzycomTextCapacity) return;
  if (c == kCr) {
    s.EndedWithCr = true;
  } else if (c != '\n') {
    s.EndedWithCr = false;
  }
  s.TextBuffer[static_cast<std::size_t>(s.TextCount)] = static_cast<uint8_t>(c);
  ++s.TextCount;
}

void EzycomArea::AppendLine(std::string_view text) {
  AppendText(text);
  AppendChar(kCr);
}

// Waits while another writer holds the text file: a deny-write open refused although
// the file can be opened for writing is another writer's save, which is over soon.
// A file that cannot be written at all is refused at once.
Status EzycomArea::OpenTextForWriting() {
  EzycomAreaState& s = *s_;
  for (int round = 0; round < kEzycomWriterRounds; ++round) {
    SetOpenMode(kOpenReadWriteDenyWrite);
    if (OpenShared(s.TextWriteFile, 1)) return kStatusOk;
    const auto status = static_cast<Status>(LastIoStatus());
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

// The area's word of MsgCount, read before anything of the message is written: a count
// that cannot be read is never taken for 0 and overwritten.
Status EzycomArea::ReadCount(FileVar& counts, uint16_t* count) {
  *count = 0;
  const std::string path = BaseFile(kCountName);
  if (!FileExists(path)) return kStatusOk;  // a base without the table: nothing to count
  AssignFile(counts, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  if (!OpenShared(counts, 2)) return static_cast<Status>(LastIoStatus());
  if (!SeekFile(counts, 2 * (s_->AreaNumber - 1))) return TakeIoResult();
  uint8_t bytes[2] = {0, 0};
  uint16_t got = 0;
  if (!ReadBlock(counts, bytes, 2, &got)) return static_cast<Status>(LastIoStatus());
  // Past the end of a short table the area has no count yet.
  if (got < 2) bytes[1] = 0;
  if (got < 1) bytes[0] = 0;
  *count = LoadLe16(bytes);
  return kStatusOk;
}

void EzycomArea::AppendFastRecord() {
  EzycomAreaState& s = *s_;
  FileVar fast;
  AssignFile(fast, BaseFile(kFastName));
  SetOpenMode(kOpenReadWriteDenyNone);
  if (OpenShared(fast, EzycomFastRecord::kSize) &&
      LockRegion(fast, kFastAppendLockByte, 1) == kStatusOk) {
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
    }
    UnlockRegion(fast, kFastAppendLockByte, 1);
  }
  CloseFile(fast);
  TakeIoResult();
}

// Mail waiting for export that the table does not tell of would never leave: a table
// that is there but cannot be written fails the save. A base without the table has
// nothing to mark.
Status EzycomArea::MarkExportTable() {
  const std::string path = BaseFile(kExportName);
  if (!FileExists(path)) return kStatusOk;
  FileVar table;
  AssignFile(table, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  Status status = kStatusOk;
  if (!OpenShared(table, 1)) {
    status = static_cast<Status>(LastIoStatus());
  } else if (!SeekFile(table, s_->AreaNumber - 1)) {
    status = TakeIoResult();
  } else {
    const uint8_t one = 1;
    WriteBlock(table, &one, 1);
    status = static_cast<Status>(LastIoStatus());
  }
  CloseFile(table);
  TakeIoResult();
  return status;
}

// The text, the area's count, the header and the export mark: a header is never
// written for a text that is not all there, and a failure takes back what this save
// wrote, closes the text file, and leaves every earlier message as it was. MsgFast, an
// index the BBS can rebuild, follows once the message is in.
Status EzycomArea::SaveMessage() {
  EzycomAreaState& s = *s_;
  if (s.LocationStatus != kStatusOk) return s.LastError = s.LocationStatus;
  if (!s.HeaderFile.IsOpen()) return s.LastError = kFileNotOpen;
  if (!s.EndedWithCr) AppendChar(kCr);
  AppendChar('\0');
  s.Header.WrittenTime = PackedFromTexts(s.DateText.str(), s.TimeText.str());
  s.Header.WrittenTimeCopy = s.Header.WrittenTime;

  ScopedListingCache listings;
  Status status = OpenTextForWriting();
  if (status != kStatusOk) return s.LastError = status;

  FileVar counts;
  uint16_t count = 0;
  // Under the text file's deny-write open no other writer of this area appends.
  const int32_t records = RecordsInHeaderFile();
  const int32_t text_size = FileSizeOf(s.TextWriteFile);
  TakeIoResult();
  if (records >= kEzycomHighestNumber) {
    status = kEzycomAreaFull;
  } else if (text_size < 0 || text_size > INT32_MAX - kEzycomTextCapacity) {
    status = kDiskWriteError;  // the text offset would not fit its field
  } else {
    status = ReadCount(counts, &count);
  }
  const int32_t count_at = 2 * (s.AreaNumber - 1);
  auto write_count = [&](uint16_t value) {
    uint8_t bytes[2];
    StoreLe16(bytes, value);
    if (!SeekFile(counts, count_at)) return TakeIoResult();
    WriteBlock(counts, bytes, 2);
    return static_cast<Status>(LastIoStatus());
  };

  bool text_written = false;
  bool count_written = false;
  bool header_written = false;
  if (status == kStatusOk) {
    s.Header.TextOffset = text_size;
    s.Header.TextLength = s.TextCount;
    status = SeekFile(s.TextWriteFile, text_size) ? kStatusOk : TakeIoResult();
  }
  if (status == kStatusOk) {
    text_written = true;  // from here a failure has bytes to take back
    WriteBlock(s.TextWriteFile, s.TextBuffer.data(), static_cast<uint16_t>(s.TextCount));
    status = static_cast<Status>(LastIoStatus());
  }
  if (status == kStatusOk && counts.IsOpen()) {
    count_written = true;
    status = write_count(static_cast<uint16_t>(count + 1));
  }
  // The header goes after the last whole record, over any record cut short.
  const int32_t header_at = records * static_cast<int32_t>(EzycomHeader::kSize);
  if (status == kStatusOk) status = SeekFile(s.HeaderFile, header_at) ? kStatusOk : TakeIoResult();
  if (status == kStatusOk) {
    header_written = true;
    std::array<uint8_t, EzycomHeader::kSize> bytes{};
    EncodeEzycomHeader(s.Header, bytes);
    WriteBlock(s.HeaderFile, bytes.data(), static_cast<uint16_t>(bytes.size()));
    status = static_cast<Status>(LastIoStatus());
  }
  if (status == kStatusOk && HasExportMark()) status = MarkExportTable();
  if (status != kStatusOk) {
    if (header_written && SeekFile(s.HeaderFile, header_at)) TruncateFile(s.HeaderFile);
    if (count_written) write_count(count);
    if (text_written && SeekFile(s.TextWriteFile, text_size)) TruncateFile(s.TextWriteFile);
    CloseFile(counts);
    CloseFile(s.TextWriteFile);
    TakeIoResult();
    return s.LastError = status;
  }
  CloseFile(counts);
  s.Position = records + 1;
  s.LoadedNumber = s.Position;
  if (!HasReceived()) AppendFastRecord();
  TakeIoResult();
  CloseFile(s.TextWriteFile);
  s.LastError = TakeIoResult();
  return s.LastError;
}

}  // namespace hnote
