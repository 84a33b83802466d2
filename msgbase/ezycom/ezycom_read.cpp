// Reading: moving by message number, loading headers, the text of the loaded header,
// finding mail addressed to a user, and changing the loaded header in place.
#include <algorithm>
#include <array>
#include <cassert>
#include <span>

#include "msgbase/ezycom/ezycom_area.h"
#include "support/text.h"

namespace hnote {

int32_t EzycomArea::CurrentPosition() { return s_->Position; }
void EzycomArea::SetPosition(int32_t position) {
  s_->Position = position;
  s_->SeekRecordNumber = 0;
}
int32_t EzycomArea::MessageNumber() { return s_->Position; }

// Reads up to `count` whole records from record index `first` on; gives how many.
int EzycomArea::ReadRecords(int32_t first, int32_t count, uint8_t* bytes) {
  EzycomAreaState& s = *s_;
  if (!SeekFile(s.HeaderFile, first * static_cast<int32_t>(EzycomHeader::kSize))) {
    s.LastError = TakeIoResult();
    return 0;
  }
  uint16_t got = 0;
  ReadBlock(s.HeaderFile, bytes, static_cast<uint16_t>(count * EzycomHeader::kSize), &got);
  const auto status = LastIoStatus();
  if (status != kStatusOk) {
    s.LastError = status;
    return 0;
  }
  return got / static_cast<int>(EzycomHeader::kSize);
}

// The index of the first record from `index` on, going by `step` (1 or -1), that holds
// a message (and, with pass_deleted, one not deleted); -1 when there is none. The first
// read is of one record, the usual answer; each further one reads twice as many, up to
// a block, so that a file of empty records is passed over quickly.
int32_t EzycomArea::NextMessageRecord(int32_t index, int step, bool pass_deleted) {
  constexpr int32_t kBlock = 64;
  std::array<uint8_t, kBlock * EzycomHeader::kSize> bytes;
  int32_t block = 1;
  s_->SeekRecordNumber = 0;  // SeekRecord is written over: only a seek keeps it
  const int32_t records = MessageRecords();
  if (index >= records) {
    if (step > 0) return -1;
    index = records - 1;
  }
  if (index < 0) {
    if (step < 0) return -1;
    index = 0;
  }
  while (index >= 0 && index < records) {
    const int32_t first = step > 0 ? index : std::max(index - block + 1, 0);
    const int32_t count = step > 0 ? std::min(block, records - index) : index - first + 1;
    block = std::min(2 * block, kBlock);
    const int got = ReadRecords(first, count, bytes.data());
    if (got < count) return -1;
    for (int32_t i = index; i >= first && i < first + count; i += step) {
      std::span<const uint8_t, EzycomHeader::kSize> record(
          bytes.data() + (i - first) * EzycomHeader::kSize, EzycomHeader::kSize);
      if (EzycomRecordIsEmpty(record)) continue;
      if (pass_deleted && (record[30] & kEzyDeleted) != 0) continue;
      std::copy(record.begin(), record.end(), s_->SeekRecord.begin());
      return i;
    }
    index = step > 0 ? first + count : first - 1;
  }
  return -1;
}

// There is no message 0 or below: a seek from there lands on the first message, as
// every reader's walk from 0 expects.
void EzycomArea::SeekFrom(int32_t number) {
  s_->Position = std::max(number, 1) - 1;
  SeekForward();
}

// Seeks pass over the records that hold no message; deleted messages are reached.
void EzycomArea::SeekForward() {
  EzycomAreaState& s = *s_;
  const int32_t next = NextMessageRecord(std::max(s.Position, 0), 1, false);
  s.SeekOk = next >= 0;
  if (s.SeekOk) s.Position = s.SeekRecordNumber = next + 1;
}

void EzycomArea::SeekBackward() {
  EzycomAreaState& s = *s_;
  s.SeekRecordNumber = 0;
  if (s.Position <= 0) {
    s.SeekOk = false;
    return;
  }
  const int32_t previous = s.Position >= 2 ? NextMessageRecord(s.Position - 2, -1, false) : -1;
  s.SeekOk = previous >= 0;
  s.Position = previous + 1;
  if (s.SeekOk) s.SeekRecordNumber = s.Position;
}

// The highest message that is neither deleted nor empty; it becomes the current one.
int32_t EzycomArea::HighestActiveNumber() {
  EzycomAreaState& s = *s_;
  const int32_t last = NextMessageRecord(MessageRecords() - 1, -1, true);
  s.SeekOk = last >= 0;
  s.Position = last + 1;
  return s.Position;
}

bool EzycomArea::SeekSucceeded() { return s_->SeekOk; }

void EzycomArea::LoadHeader() {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  if (s.Position <= 0 || MessageRecords() < s.Position) {
    header_status_ = call.Result(kEzycomNoMessage);
    return;
  }
  wrapped_ = false;
  s.TextAtEnd = false;
  // The text read so far was the previous message's: until RewindText it reads empty.
  s.TextCount = 0;
  s.TextLimit = 0;
  s.TextWindowLength = 0;
  std::array<uint8_t, EzycomHeader::kSize> bytes{};
  s.LastError = kStatusOk;
  if (s.SeekRecordNumber == s.Position) {
    bytes = s.SeekRecord;  // read by the seek that landed here, a moment ago
  } else if (ReadRecords(s.Position - 1, 1, bytes.data()) < 1 && s.LastError == kStatusOk) {
    s.LastError = kDiskReadError;
  }
  s.SeekRecordNumber = 0;
  header_status_ = call.Result(s.LastError);
  if (s.LastError != kStatusOk) return;
  // A record of zeros is no message; the header loaded before stays.
  if (EzycomRecordIsEmpty(bytes)) {
    header_status_ = kEzycomNoMessage;
    return;
  }
  DecodeEzycomHeader(bytes, s.Header);
  s.LoadedNumber = s.Position;
}

// The whole text is read, as far as the file holds it and whatever length the header
// claims: TextBuffer holds a window of it, moved as the reading goes.
void EzycomArea::RewindText() {
  EzycomAreaState& s = *s_;
  const int32_t offset = s.Header.TextOffset;
  const int32_t size = FileSizeOf(s.TextReadFile);
  TakeIoResult();
  if (offset < 0 || size < 0 || offset > size) {
    s.LastError = kEzycomTextOutside;
    return;
  }
  s.LastError = kStatusOk;
  s.TextCount = 0;
  s.TextAtEnd = false;
  s.TextBuffer.fill(0);
  s.TextReadOffset = offset;
  s.TextLimit = std::clamp(s.Header.TextLength, 0, size - offset);
  s.TextWindowStart = 0;
  s.TextWindowLength = 0;
  if (s.TextLimit > 0) FillTextWindow(0);
  wrapped_ = false;
}

// Reads the part of the text from `at` on into TextBuffer.
bool EzycomArea::FillTextWindow(int32_t at) {
  EzycomAreaState& s = *s_;
  s.TextWindowStart = at;
  s.TextWindowLength = 0;
  const int32_t want = std::min(s.TextLimit - at, kEzycomTextCapacity);
  if (want <= 0) return false;
  s.LastError = SeekFile(s.TextReadFile, s.TextReadOffset + at) ? kStatusOk : TakeIoResult();
  if (s.LastError != kStatusOk) return false;
  uint16_t got = 0;
  ReadBlock(s.TextReadFile, s.TextBuffer.data(), static_cast<uint16_t>(want), &got);
  s.LastError = LastIoStatus();
  if (s.LastError != kStatusOk) return false;
  s.TextWindowLength = std::min<int32_t>(got, want);
  return s.TextWindowLength > 0;
}

// The NUL that ends every text this system writes ends the reading.
char EzycomArea::NextTextChar() {
  EzycomAreaState& s = *s_;
  const int32_t at = s.TextCount;
  if (at >= 0 && at < s.TextLimit) {
    const bool in_window = at >= s.TextWindowStart && at - s.TextWindowStart < s.TextWindowLength;
    if (in_window || FillTextWindow(at)) {
      assert(at >= s.TextWindowStart && at - s.TextWindowStart < s.TextWindowLength &&
             static_cast<std::size_t>(s.TextWindowLength) <= s.TextBuffer.size());
      const uint8_t c = s.TextBuffer[static_cast<std::size_t>(at - s.TextWindowStart)];
      if (c != 0) {
        ++s.TextCount;
        return static_cast<char>(c);
      }
    }
  }
  s.TextAtEnd = true;
  return '\0';
}

bool EzycomArea::TextEnded() { return s_->TextAtEnd; }
bool EzycomArea::LineWasWrapped() { return wrapped_; }
int32_t EzycomArea::TextPosition() { return s_->TextCount; }
void EzycomArea::SetTextPosition(int32_t position) { s_->TextCount = position; }

std::string EzycomArea::FetchSender() { return s_->Header.FromName.str(); }
std::string EzycomArea::FetchRecipient() { return s_->Header.ToName.str(); }
std::string EzycomArea::FetchTopic() { return s_->Header.Subject.str(); }
uint16_t EzycomArea::FetchCharge() { return s_->Header.Cost; }
std::string EzycomArea::FetchDateText() { return PackedDateText(s_->Header.WrittenTime); }
std::string EzycomArea::FetchTimeText() {
  return PackedTimeText(s_->Header.WrittenTime).substr(0, 5);
}
int32_t EzycomArea::FetchParentRef() { return s_->Header.ParentRef; }
int32_t EzycomArea::FetchFirstChildRef() { return s_->Header.FirstChildRef; }
void EzycomArea::FetchOrigAddress(FidoAddress& address) { address = s_->Header.OrigAddress; }
void EzycomArea::FetchDestAddress(FidoAddress& address) { address = s_->Header.DestAddress; }

bool EzycomArea::HasLocal() { return (s_->Header.Attributes & kEzyLocal) != 0; }
bool EzycomArea::HasReceived() { return (s_->Header.Attributes & kEzyReceived) != 0; }
bool EzycomArea::HasPrivate() { return (s_->Header.Attributes & kEzyPrivate) != 0; }
bool EzycomArea::HasDeleted() { return (s_->Header.Attributes & kEzyDeleted) != 0; }
bool EzycomArea::HasCrash() { return (s_->Header.NetAttributes & kEzyCrash) != 0; }
bool EzycomArea::HasKillSent() { return (s_->Header.NetAttributes & kEzyKillSent) != 0; }
bool EzycomArea::HasSent() { return (s_->Header.NetAttributes & kEzySent) != 0; }
bool EzycomArea::HasFileAttach() { return (s_->Header.NetAttributes & kEzyFileAttach) != 0; }
bool EzycomArea::HasReceiptRequest() {
  return (s_->Header.NetAttributes & kEzyReceiptRequest) != 0;
}
bool EzycomArea::HasAuditRequest() { return false; }
bool EzycomArea::HasIsReceipt() { return (s_->Header.NetAttributes & kEzyIsReceipt) != 0; }
bool EzycomArea::HasFileRequest() { return (s_->Header.NetAttributes & kEzyFileRequest) != 0; }

// What the header holds, whatever kind of mail this object was told to write.
bool EzycomArea::HasExportMark() {
  return (s_->Header.Attributes & (kEzyEchoExport | kEzyNetExport)) != 0;
}

void EzycomArea::FindAddressedFirst(std::string_view name, std::string_view alias) {
  s_->SearchName1 = UpperText(name);
  s_->SearchName2 = UpperText(alias);
  s_->Position = 0;
  FindAddressedNext();
}

// Succeeds only on a message addressed to one of the names, not yet received and not
// deleted; an empty name matches nothing, not every message without a recipient.
void EzycomArea::FindAddressedNext() {
  EzycomAreaState& s = *s_;
  const int32_t highest = HighestNumber();
  SeekFrom(s.Position < INT32_MAX ? s.Position + 1 : s.Position);
  bool found = false;
  while (s.SeekOk && s.Position <= highest) {
    LoadHeader();
    if (header_status_ == kStatusOk && !HasReceived() && !HasDeleted()) {
      const std::string to = UpperText(FetchRecipient());
      found = (!s.SearchName1.empty() && to == s.SearchName1.str()) ||
              (!s.SearchName2.empty() && to == s.SearchName2.str());
      if (found) break;
    }
    SeekForward();
  }
  s.SeekOk = found;
}

bool EzycomArea::FindAddressedSucceeded() { return SeekSucceeded(); }

// The header goes back to the record it was loaded from, whatever the current
// position has become since.
void EzycomArea::RewriteHeader() {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  const int32_t number = s.LoadedNumber;
  if (number <= 0 || RecordsInHeaderFile() < number) {
    call.Result(s.LastError = kEzycomNoMessage);
    return;
  }
  if (s.WriteRefusal != kStatusOk) {
    call.Result(RefuseWrite());
    return;
  }
  s.LastError = SeekFile(s.HeaderFile, (number - 1) * static_cast<int32_t>(EzycomHeader::kSize))
                    ? kStatusOk
                    : TakeIoResult();
  if (call.Result(s.LastError) != kStatusOk) return;
  std::array<uint8_t, EzycomHeader::kSize> bytes{};
  EncodeEzycomHeader(s.Header, bytes);
  s.SeekRecordNumber = 0;
  WriteBlock(s.HeaderFile, bytes.data(), static_cast<uint16_t>(bytes.size()));
  s.LastError = LastIoStatus();
  call.Result(s.LastError);
}

// A deletion is the deleted bit, written as a rewrite writes it.
void EzycomArea::DeleteMessage() {
  const Call call(*this);
  s_->Header.Attributes |= kEzyDeleted;
  RewriteHeader();
  call.Result(s_->LastError);
}

}  // namespace hnote
