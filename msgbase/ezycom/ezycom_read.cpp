// Reading: moving by message number, loading headers, the text of the loaded header,
// finding mail addressed to a user, and changing the loaded header in place.
#include <algorithm>

#include "msgbase/ezycom/ezycom_area.h"
#include "support/text.h"

namespace hnote {

int32_t EzycomArea::CurrentPosition() { return s_->Position; }
void EzycomArea::SetPosition(int32_t position) { s_->Position = position; }
int32_t EzycomArea::MessageNumber() { return s_->Position; }

// There is no message 0 or below: a seek from there lands on the first message, as
// every reader's walk from 0 expects.
void EzycomArea::SeekFrom(int32_t number) {
  s_->Position = std::max(number, 1) - 1;
  SeekForward();
}

void EzycomArea::SeekForward() {
  EzycomAreaState& s = *s_;
  s.SeekOk = RecordsInHeaderFile() > s.Position;
  if (s.SeekOk) ++s.Position;
}

void EzycomArea::SeekBackward() {
  EzycomAreaState& s = *s_;
  s.SeekOk = true;
  if (s.Position > 0) --s.Position;
  if (s.Position <= 0) s.SeekOk = false;
}

bool EzycomArea::SeekSucceeded() { return s_->SeekOk; }

void EzycomArea::LoadHeader() {
  EzycomAreaState& s = *s_;
  if (s.Position <= 0 || RecordsInHeaderFile() < s.Position) {
    header_status_ = kEzycomNoMessage;
    return;
  }
  wrapped_ = false;
  s.TextAtEnd = false;
  // The text read so far was the previous message's: until RewindText it reads empty.
  s.TextCount = 0;
  s.TextLimit = 0;
  s.LastError = SeekFile(s.HeaderFile, (s.Position - 1) * static_cast<int32_t>(EzycomHeader::kSize))
                    ? kStatusOk
                    : TakeIoResult();
  std::array<uint8_t, EzycomHeader::kSize> bytes{};
  if (s.LastError == kStatusOk) {
    uint16_t got = 0;
    ReadBlock(s.HeaderFile, bytes.data(), static_cast<uint16_t>(bytes.size()), &got);
    s.LastError = static_cast<Status>(LastIoStatus());
    if (s.LastError == kStatusOk && got < bytes.size()) s.LastError = kDiskReadError;
  }
  header_status_ = s.LastError;
  if (s.LastError != kStatusOk) return;
  s.Header = DecodeEzycomHeader(bytes);
  s.LoadedNumber = s.Position;
}

// The text is read as far as the file holds it and the buffer takes it, whatever
// length the header claims.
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
  s.TextLimit = 0;
  s.TextAtEnd = false;
  s.TextBuffer.fill(0);
  const int32_t want =
      std::clamp(s.Header.TextLength, 0, std::min(kEzycomTextReadLimit, size - offset));
  s.LastError = SeekFile(s.TextReadFile, offset) ? kStatusOk : TakeIoResult();
  if (s.LastError == kStatusOk && want > 0) {
    uint16_t got = 0;
    ReadBlock(s.TextReadFile, s.TextBuffer.data(), static_cast<uint16_t>(want), &got);
    s.LastError = static_cast<Status>(LastIoStatus());
    s.TextLimit = s.LastError == kStatusOk ? std::min<int32_t>(got, want) : 0;
  }
  wrapped_ = false;
}

// The NUL that ends every text this system writes ends the reading.
char EzycomArea::NextTextChar() {
  EzycomAreaState& s = *s_;
  if (s.TextCount >= 0 && s.TextCount < s.TextLimit &&
      s.TextBuffer[static_cast<std::size_t>(s.TextCount)] != 0) {
    return static_cast<char>(s.TextBuffer[static_cast<std::size_t>(s.TextCount++)]);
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

bool EzycomArea::HasExportMark() {
  if (s_->MailKind == kMailEcho) return (s_->Header.Attributes & kEzyEchoExport) != 0;
  if (s_->MailKind == kMailNet) return (s_->Header.Attributes & kEzyNetExport) != 0;
  return false;
}

void EzycomArea::FindAddressedFirst(std::string_view name, std::string_view alias) {
  s_->SearchName1 = UpperText(CutText(name, 35));
  s_->SearchName2 = UpperText(CutText(alias, 35));
  s_->Position = 0;
  FindAddressedNext();
}

// Succeeds only on a message addressed to one of the names and not yet received; an
// empty name matches nothing, not every message without a recipient.
void EzycomArea::FindAddressedNext() {
  EzycomAreaState& s = *s_;
  const int32_t highest = HighestNumber();
  SeekFrom(s.Position < INT32_MAX ? s.Position + 1 : s.Position);
  bool found = false;
  while (s.SeekOk && s.Position <= highest) {
    LoadHeader();
    if (header_status_ == kStatusOk && !HasReceived()) {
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
  EzycomAreaState& s = *s_;
  const int32_t number = s.LoadedNumber;
  if (number <= 0 || RecordsInHeaderFile() < number) {
    s.LastError = kEzycomNoMessage;
    return;
  }
  s.LastError = SeekFile(s.HeaderFile, (number - 1) * static_cast<int32_t>(EzycomHeader::kSize))
                    ? kStatusOk
                    : TakeIoResult();
  if (s.LastError != kStatusOk) return;
  std::array<uint8_t, EzycomHeader::kSize> bytes{};
  EncodeEzycomHeader(s.Header, bytes);
  WriteBlock(s.HeaderFile, bytes.data(), static_cast<uint16_t>(bytes.size()));
  s.LastError = static_cast<Status>(LastIoStatus());
}

void EzycomArea::DeleteMessage() {
  s_->Header.Attributes |= kEzyDeleted;
  RewriteHeader();
}

}  // namespace hnote
