// Reading existing messages: navigation over the number bitmap, loading a header
// and its control lines, the text by character or by wrapped line, finds,
// deletion.
#include <algorithm>
#include <cstring>

#include "msgbase/msgdir/control_lines.h"
#include "msgbase/msgdir/msg_header.h"
#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/word_wrap.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr uint16_t kWindowSize = 255;
constexpr uint16_t kMaxLineLength = 254;
constexpr uint16_t kControlScanWidth = 128;

}  // namespace

uint8_t MsgDirArea::HeaderByte(uint16_t offset) { return ReadByteAt(offset); }

uint16_t MsgDirArea::HeaderWord(uint16_t offset) {
  const uint8_t bytes[2] = {ReadByteAt(offset), ReadByteAt(offset + 1)};
  return LoadLe16(bytes);
}

std::string MsgDirArea::HeaderText(uint16_t offset, uint16_t max_length) {
  std::string text;
  for (uint16_t i = 0; i < max_length; ++i) {
    const uint8_t byte = ReadByteAt(offset + i);
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

bool MsgDirArea::ParseHeaderDate() {
  std::string date;
  std::string time;
  if (!ParseDateStamp(HeaderText(MsgHeader::kDateStamp, MsgHeader::kDateStampWidth), &date,
                      &time)) {
    return false;
  }
  s_.DateText = date;
  s_.TimeText = time;
  return true;
}

void MsgDirArea::SkipLineLead() {
  if (ReadByteAt(s_.TextPos) == '\n') ++s_.TextPos;
  if (ReadByteAt(s_.TextPos) == '\x01') ++s_.TextPos;
}

void MsgDirArea::ParseIntlLine(std::string_view line) {
  ApplyIntlLine(line, s_.DestAddress, s_.OrigAddress);
}

void MsgDirArea::ParsePointLines(std::string_view line) {
  ApplyPointLine(line, s_.DestAddress, s_.OrigAddress);
}

void MsgDirArea::ParseControlLine(std::string_view line) {
  std::string_view text;
  if (!StripControlLead(line, &text)) return;
  ParseIntlLine(text);
  ParsePointLines(text);
}

// The text ends at its first NUL; a file without one ends at its last byte.
void MsgDirArea::FindTextEnd() {
  uint8_t window[kWindowSize];
  int32_t pos = MsgHeader::kSize;
  while (pos < s_.TextLimit) {
    const auto want = static_cast<uint16_t>(std::min<int32_t>(kWindowSize, s_.TextLimit - pos));
    uint16_t got = 0;
    if (!s_.MessageFile.SeekTo(pos)) break;
    s_.MessageFile.ReadBytes(window, want, &got);
    if (got == 0) break;
    if (const void* nul = std::memchr(window, 0, got)) {
      s_.NulOffset = pos + static_cast<int32_t>(static_cast<const uint8_t*>(nul) - window);
      return;
    }
    pos += got;
  }
}

void MsgDirArea::LoadHeader() {
  const Call call(*this);
  ScopedListingCache listings;
  if (s_.MessageOpen) CloseCurrentMessage();
  if (s_.Building) DiscardNewMessage();
  wrapped_ = false;
  s_.UpdateStatus = kStatusOk;
  s_.ChangeFailure = SystemFailure{};
  s_.LoadedNumber = s_.CurrentNumber;

  // The file is opened for reading only, so that read-only files and mounts can be
  // read, and only if it is there: a message being deleted is never made again.
  s_.LoadStatus = kMsgDirMissing;
  header_status_ = kMsgDirMissing;
  if (!s_.LocationTooLong && s_.CurrentNumber > 0) {
    if (s_.MessageFile.OpenForReading(MessagePath(s_.CurrentNumber))) {
      s_.LoadStatus = kStatusOk;
      s_.MessageOpen = true;
      // A header cut short is not a header: what there is reads as it is, but the
      // caller is told.
      header_status_ =
          s_.MessageFile.State().FileEnd < MsgHeader::kSize ? kDiskReadError : kStatusOk;
    } else {
      const auto status = LastIoStatus();
      const bool gone = status == kDosFileNotFound || status == kDosPathNotFound;
      s_.LoadStatus = gone ? kMsgDirMissing : kMsgDirCannotOpen;
      header_status_ = FailureOr(status, s_.LoadStatus);
    }
  }
  call.Result(header_status_);
  s_.EndOfText = false;
  s_.TextLimit = s_.MessageOpen ? s_.MessageFile.State().FileEnd : 0;
  s_.NulOffset = 0;
  s_.TextStart = MsgHeader::kSize;

  s_.DestAddress.Zone = s_.OrigAddress.Zone = s_.DefaultZone;
  s_.DestAddress.Point = s_.OrigAddress.Point = 0;
  s_.OrigAddress.Net = HeaderWord(MsgHeader::kOrigNet);
  s_.OrigAddress.Node = HeaderWord(MsgHeader::kOrigNode);
  s_.DestAddress.Net = HeaderWord(MsgHeader::kDestNet);
  s_.DestAddress.Node = HeaderWord(MsgHeader::kDestNode);

  s_.TextPos = MsgHeader::kSize;
  if (s_.LoadStatus != kStatusOk) return;
  if (!ParseHeaderDate()) {
    // The stand-in that other readers of this format show for an unreadable date.
    s_.DateText = "09-06-89";
    s_.TimeText = "19:76";
  }

  // Every line up to the NUL is examined for control lines, and nothing after
  // the NUL is ever read as text.
  FindTextEnd();
  if (s_.NulOffset == 0) s_.NulOffset = s_.TextLimit;
  s_.TextLimit = s_.NulOffset;
  while (!s_.EndOfText) ParseControlLine(NextTextLine(kControlScanWidth));

  RewindText();
}

void MsgDirArea::RewindText() {
  s_.TextStart = MsgHeader::kSize;
  s_.TextPos = MsgHeader::kSize;
  s_.EndOfText = false;
  wrapped_ = false;
}

char MsgDirArea::NextTextChar() {
  if (s_.TextPos < s_.TextLimit) {
    const uint8_t byte = ReadByteAt(s_.TextPos);
    if (byte != 0) {
      ++s_.TextPos;
      return static_cast<char>(byte);
    }
  }
  s_.EndOfText = true;
  return '\0';
}

bool MsgDirArea::TextEnded() { return s_.EndOfText; }

bool MsgDirArea::LineWasWrapped() { return wrapped_; }

// One display line from a window of up to 255 bytes at TextPos, cut at the last
// blank when a word does not fit. The window stops at TextLimit, so bytes after
// the NUL that ends the text never join the last line.
std::string MsgDirArea::NextTextLine(uint16_t max_length) {
  // The builder itself makes a maximum of 0 act as 1.
  WrapLineBuilder builder(std::min(max_length, kMaxLineLength), wrapped_);
  wrapped_ = true;
  if (s_.TextPos >= s_.TextLimit) {
    s_.EndOfText = true;
    return std::string();
  }
  uint8_t window[kWindowSize];
  // SetTextPosition takes any value, so the distance is reckoned in 64 bits.
  const auto want =
      static_cast<uint16_t>(std::min<int64_t>(kWindowSize, int64_t{s_.TextLimit} - s_.TextPos));
  uint16_t got = 0;
  if (s_.MessageFile.SeekTo(s_.TextPos)) s_.MessageFile.ReadBytes(window, want, &got);
  if (got == 0) {
    // The rest of the text cannot be read: it ends here.
    s_.EndOfText = true;
    return std::string();
  }

  int32_t used = 0;
  while (!builder.Full()) {
    if (used == got) {
      s_.TextPos += used;  // the window is used up; the line stays wrapped
      return builder.TakeLine();
    }
    const char c = static_cast<char>(window[used++]);
    if (builder.Take(c, s_.TextPos + used)) {
      wrapped_ = false;
      s_.TextPos += used;
      return builder.TakeLine();
    }
  }
  // Full: the next line starts with the word that did not fit, or, with no blank
  // to cut at, right after the last character taken.
  if (builder.HasBlank()) {
    builder.CutAtBlank();
    s_.TextPos = builder.PositionAfterBlank();
  } else {
    s_.TextPos += used;
  }
  return builder.TakeLine();
}

std::string MsgDirArea::FetchSender() {
  return HeaderText(MsgHeader::kFromName, MsgHeader::kFromNameMax);
}

std::string MsgDirArea::FetchRecipient() {
  return HeaderText(MsgHeader::kToName, MsgHeader::kToNameMax);
}

std::string MsgDirArea::FetchTopic() {
  return HeaderText(MsgHeader::kSubject, MsgHeader::kSubjectMax);
}

uint16_t MsgDirArea::FetchCharge() { return HeaderWord(MsgHeader::kCost); }
std::string MsgDirArea::FetchDateText() { return s_.DateText.str(); }
std::string MsgDirArea::FetchTimeText() { return s_.TimeText.str(); }
// The moment the message was stored here, date word first as in WrittenTime.
std::optional<DateTime> MsgDirArea::FetchArrivedTime() {
  const uint32_t packed = (uint32_t{HeaderWord(MsgHeader::kProcessedTime)} << 16) |
                          HeaderWord(MsgHeader::kProcessedTime + 2);
  if (packed == 0) return std::nullopt;
  return UnpackDosDateTime(packed);
}
int32_t MsgDirArea::FetchParentRef() { return HeaderWord(MsgHeader::kParentRef); }
int32_t MsgDirArea::FetchFirstChildRef() { return HeaderWord(MsgHeader::kFirstChildRef); }
int32_t MsgDirArea::MessageNumber() { return s_.CurrentNumber; }
void MsgDirArea::FetchOrigAddress(FidoAddress& address) { address = s_.OrigAddress; }
void MsgDirArea::FetchDestAddress(FidoAddress& address) { address = s_.DestAddress; }

bool MsgDirArea::HasAttribute(uint16_t bit) {
  if (bit <= 0xFF) return (ReadByteAt(MsgHeader::kAttributes) & bit) != 0;
  return (ReadByteAt(MsgHeader::kAttributes + 1) & (bit >> 8)) != 0;
}

bool MsgDirArea::HasLocal() { return HasAttribute(kMsgLocal); }
bool MsgDirArea::HasCrash() { return HasAttribute(kMsgCrash); }
bool MsgDirArea::HasKillSent() { return HasAttribute(kMsgKillSent); }
bool MsgDirArea::HasSent() { return HasAttribute(kMsgSent); }
bool MsgDirArea::HasFileAttach() { return HasAttribute(kMsgFileAttach); }
bool MsgDirArea::HasReceiptRequest() { return HasAttribute(kMsgReceiptRequest); }
bool MsgDirArea::HasAuditRequest() { return HasAttribute(kMsgAuditRequest); }
bool MsgDirArea::HasIsReceipt() { return HasAttribute(kMsgIsReceipt); }
bool MsgDirArea::HasFileRequest() { return HasAttribute(kMsgFileRequest); }
bool MsgDirArea::HasReceived() { return HasAttribute(kMsgReceived); }
bool MsgDirArea::HasPrivate() { return HasAttribute(kMsgPrivate); }

// The message just loaded is answered for from its load: a listing asks this of every
// message, and must not cost a system call each time.
bool MsgDirArea::HasDeleted() {
  if (s_.LocationTooLong) return true;
  if (s_.CurrentNumber > 0 && s_.CurrentNumber == s_.LoadedNumber) {
    return s_.LoadStatus == kMsgDirMissing;
  }
  return !FileExists(MessagePath(s_.CurrentNumber));
}

// What tossers export: a message written here and not yet sent.
bool MsgDirArea::HasExportMark() { return HasAttribute(kMsgLocal) && !HasAttribute(kMsgSent); }
int32_t MsgDirArea::CurrentPosition() { return s_.CurrentNumber; }
void MsgDirArea::SetPosition(int32_t position) { s_.CurrentNumber = position; }

// Navigation works on the bitmap alone. Starting points outside 1 to 31999 are
// brought into that range first, which finds the same message without walking
// billions of numbers that can never be used.
void MsgDirArea::SeekFrom(int32_t number) {
  int64_t n = std::max<int64_t>(number, 1);
  while (n <= kMsgDirHighestNumber && !IsNumberUsed(static_cast<int32_t>(n))) ++n;
  s_.CurrentNumber = n <= kMsgDirHighestNumber ? static_cast<int32_t>(n) : 0;
}

void MsgDirArea::SeekForward() {
  SeekFrom(static_cast<int32_t>(std::min<int64_t>(int64_t{s_.CurrentNumber} + 1, INT32_MAX)));
}

void MsgDirArea::SeekBackward() {
  int64_t n = std::min<int64_t>(int64_t{s_.CurrentNumber} - 1, kMsgDirHighestNumber);
  while (n > 0 && !IsNumberUsed(static_cast<int32_t>(n))) --n;
  s_.CurrentNumber = n > 0 ? static_cast<int32_t>(n) : 0;
}

bool MsgDirArea::SeekSucceeded() { return s_.CurrentNumber != 0; }

void MsgDirArea::FindAddressedFirst(std::string_view name, std::string_view alias) {
  s_.FindName = UpperText(name);
  s_.FindAlias = UpperText(alias);
  s_.CurrentNumber = 0;
  FindAddressedNext();
}

void MsgDirArea::FindAddressedNext() {
  ScopedListingCache listings;  // one listing for the whole search, not one per message
  bool found = false;
  SeekForward();
  while (s_.CurrentNumber != 0 && !found) {
    LoadHeader();
    const std::string to = UpperText(FetchRecipient());
    found = s_.FindName == to || s_.FindAlias == to;
    if (HasReceived()) found = false;  // received messages are passed over
    if (!found) SeekForward();
  }
}

bool MsgDirArea::FindAddressedSucceeded() { return SeekSucceeded(); }

// The changes are written as they are made; this writes out what the buffer still
// holds, so that a failure is known (UpdateStatus) while the message is current.
void MsgDirArea::RewriteHeader() {
  const Call call(*this);
  // No message is loaded (none was, or its load failed): there is nothing to write.
  if (!s_.MessageOpen) {
    call.Result(FailureOr(s_.UpdateStatus, kFileNotOpen));
    return;
  }
  if (s_.MessageFile.State().Dirty && !s_.MessageFile.FlushBuffer() &&
      s_.UpdateStatus == kStatusOk) {
    s_.UpdateStatus = FailureOr(s_.MessageFile.WriteStatus(), kDiskWriteError);
    if (s_.ChangeFailure.empty()) s_.ChangeFailure = LastSystemFailure();
  }
  // A change that failed as it was made is this rewrite's failure too.
  if (s_.UpdateStatus != kStatusOk) NoteSystemFailure(s_.ChangeFailure);
  call.Result(s_.UpdateStatus);
}

void MsgDirArea::DeleteMessage() {
  const Call call(*this);
  if (s_.MessageOpen) CloseCurrentMessage();
  s_.LoadedNumber = 0;
  // Number 0 and below name no message: there is nothing of the area to erase.
  if (s_.LocationTooLong || s_.CurrentNumber <= 0) {
    MarkNumber(s_.CurrentNumber, false);
    call.Result(s_.LocationTooLong ? kDosPathNotFound : kMsgDirMissing);
    return;
  }
  const std::string path = MessagePath(s_.CurrentNumber);
  // A file that cannot be erased (immutable, a read-only mount, a directory without
  // write permission) is still there, and so is its message.
  const bool erased = EraseFile(path);
  const Status erase_status = TakeIoResult();
  const bool gone = erased || !FileExists(path);
  TakeIoResult();
  if (gone) {
    MarkNumber(s_.CurrentNumber, false);
    s_.Spellings.erase(s_.CurrentNumber);
  } else {
    call.Result(FailureOr(erase_status, kDosAccessDenied));
  }
}

int32_t MsgDirArea::TextPosition() { return s_.TextPos; }
void MsgDirArea::SetTextPosition(int32_t position) { s_.TextPos = position; }

}  // namespace hnote
