// Building a new message in its temporary file and saving it under its number.
// Every setter writes straight into MessageFile at its field's offset, so the
// same operations change a loaded message in place.
#include <algorithm>
#include <limits>

#include "msgbase/msgdir/control_lines.h"
#include "msgbase/msgdir/msg_header.h"
#include "msgbase/msgdir/msgdir_area.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr char kCr = '\r';

}  // namespace

uint8_t MsgDirArea::ReadByteAt(int32_t offset) {
  uint8_t byte = 0;
  uint16_t got = 0;
  if (!s_.MessageFile.SeekTo(offset)) return 0;
  s_.MessageFile.ReadBytes(&byte, 1, &got);
  return got == 1 ? byte : 0;
}

// Write failures are not reported here: MessageFile keeps the first one for SaveMessage,
// and for a loaded message UpdateStatus keeps it.
void MsgDirArea::WriteBytesAt(int32_t offset, const void* bytes, uint16_t count) {
  const FailureWatch watch;
  const bool written = s_.MessageFile.SeekTo(offset) && s_.MessageFile.WriteBytes(bytes, count);
  if (!written && s_.ChangeFailure.empty()) s_.ChangeFailure = watch.Account();
  if (!written && s_.MessageOpen && s_.UpdateStatus == kStatusOk) {
    s_.UpdateStatus = FailureOr(s_.MessageFile.WriteStatus(), kDiskWriteError);
  }
}

void MsgDirArea::WriteByteAt(int32_t offset, uint8_t byte) { WriteBytesAt(offset, &byte, 1); }

void MsgDirArea::WriteWordAt(int32_t offset, uint16_t value) {
  uint8_t bytes[2];
  StoreLe16(bytes, value);
  WriteBytesAt(offset, bytes, 2);
}

// A DOS packed date-time as the other programs keep it in the header: the date word,
// then the time word.
void MsgDirArea::WriteStampAt(int32_t offset, uint32_t packed) {
  uint8_t bytes[4];
  StoreLe16(bytes, static_cast<uint16_t>(packed >> 16));
  StoreLe16(bytes + 2, static_cast<uint16_t>(packed));
  WriteBytesAt(offset, bytes, 4);
}

void MsgDirArea::WriteTextAt(int32_t offset, std::string_view text) {
  // Callers cut their texts to the field first; the NUL always follows.
  std::string bytes(CutText(text));
  bytes.push_back('\0');
  WriteBytesAt(offset, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

void MsgDirArea::SetAttribute(uint16_t bit, bool on) {
  const int32_t offset = bit <= 0xFF ? MsgHeader::kAttributes : MsgHeader::kAttributes + 1;
  const auto mask = static_cast<uint8_t>(bit <= 0xFF ? bit : bit >> 8);
  uint8_t byte = ReadByteAt(offset);
  byte = on ? (byte | mask) : (byte & static_cast<uint8_t>(~mask));
  WriteByteAt(offset, byte);
}

void MsgDirArea::DiscardNewMessage() {
  // The file goes at once, so its pending bytes need not reach the disk; an unnamed
  // one has nothing to erase.
  s_.MessageFile.Abandon();
  if (!s_.TempName.empty()) EraseFile(s_.TempName.str());
  TakeIoResult();
  s_.TempName = "";
  s_.Building = false;
}

// A change that cannot be written out is given up rather than kept for ever: the area
// must go on to other messages. RewriteHeader writes changes out while their message is
// still current, so that a failure is seen in UpdateStatus.
void MsgDirArea::CloseCurrentMessage() {
  if (!s_.MessageFile.CloseFile()) s_.MessageFile.Abandon();
  s_.MessageOpen = false;
}

// The operations that look up several names in the area each list it at most once
// between the changes they make.
void MsgDirArea::BeginMessage() {
  ScopedListingCache listings;
  s_.LoadStatus = kStatusOk;
  s_.ChangeFailure = SystemFailure{};
  s_.ExportMark = -1;
  s_.TextPos = MsgHeader::kSize;
  s_.DestAddress.Zone = s_.DestAddress.Point = 0;
  s_.OrigAddress.Zone = s_.OrigAddress.Point = 0;
  if (s_.Building) {
    DiscardNewMessage();
  } else if (s_.MessageOpen) {
    CloseCurrentMessage();
  }
  s_.LoadedNumber = 0;
  s_.TempName = "";
  // The message is built in a file without a name, which it gets only when it is saved
  // whole: a writer killed on the way leaves nothing.
  DosFile file;
  std::string temp_name;
  const FailureWatch watch;
  const Status created =
      s_.LocationTooLong ? kDosPathNotFound : DosCreateNew(s_.AreaPath.str(), &file, &temp_name);
  if (created != kStatusOk) s_.ChangeFailure = watch.Account();
  if (created == kDosPathNotFound || created == kDosFileNotFound) {
    s_.LoadStatus = kMsgDirNoTempName;
  } else if (created != kStatusOk) {
    s_.LoadStatus = kMsgDirCannotCreate;
  } else if (temp_name.size() > decltype(s_.TempName)::kCapacity) {
    // A name the field cannot hold would be cut into another file's name.
    DosClose(file);
    DosDelete(temp_name);
    s_.LoadStatus = kMsgDirNoTempName;
  } else {
    s_.TempName = temp_name;
    s_.Building = s_.MessageFile.AdoptNewFile(std::move(file));
    if (!s_.Building) s_.LoadStatus = kMsgDirCannotCreate;
  }
  TakeIoResult();
  const uint8_t zeros[MsgHeader::kSize] = {};
  WriteBytesAt(0, zeros, MsgHeader::kSize);
}

void MsgDirArea::EnsureLineStart() {
  if (s_.TextPos != MsgHeader::kSize && ReadByteAt(s_.TextPos - 1) != kCr) AppendChar(kCr);
}

// Net mail carries in control lines what the header has no room for: the point of
// the address just given, and the zones of both once the other one has its zone.
void MsgDirArea::AppendAddressLines(const std::string& point_line, uint16_t other_zone) {
  if (s_.MailKind != 2) return;
  if (!point_line.empty()) {
    EnsureLineStart();
    AppendLine(point_line);
  }
  if (other_zone != 0) {
    EnsureLineStart();
    AppendLine(IntlLine(s_.DestAddress, s_.OrigAddress));
  }
}

void MsgDirArea::PutDestAddress(const FidoAddress& address) {
  s_.DestAddress = address;
  WriteWordAt(MsgHeader::kDestNet, address.Net);
  WriteWordAt(MsgHeader::kDestNode, address.Node);
  AppendAddressLines(address.Point != 0 ? ToptLine(address.Point) : std::string(),
                     s_.OrigAddress.Zone);
}

void MsgDirArea::PutOrigAddress(const FidoAddress& address) {
  s_.OrigAddress = address;
  WriteWordAt(MsgHeader::kOrigNet, address.Net);
  WriteWordAt(MsgHeader::kOrigNode, address.Node);
  AppendAddressLines(address.Point != 0 ? FmptLine(address.Point) : std::string(),
                     s_.DestAddress.Zone);
}

void MsgDirArea::PutSender(std::string_view name) {
  WriteTextAt(MsgHeader::kFromName, CutText(name, MsgHeader::kFromNameMax));
}

void MsgDirArea::PutRecipient(std::string_view name) {
  WriteTextAt(MsgHeader::kToName, CutText(name, MsgHeader::kToNameMax));
}

void MsgDirArea::PutTopic(std::string_view subject) {
  WriteTextAt(MsgHeader::kSubject, CutText(subject, MsgHeader::kSubjectMax));
}

void MsgDirArea::PutCharge(uint16_t cost) { WriteWordAt(MsgHeader::kCost, cost); }

void MsgDirArea::PutParentRef(int32_t number) {
  WriteWordAt(MsgHeader::kParentRef, static_cast<uint16_t>(number));
}

void MsgDirArea::PutFirstChildRef(int32_t number) {
  WriteWordAt(MsgHeader::kFirstChildRef, static_cast<uint16_t>(number));
}

void MsgDirArea::PutDateText(std::string_view date) {
  s_.DateText = date;
  const std::string part = DateStampDatePart(date);
  WriteBytesAt(MsgHeader::kDateStamp, part.data(), static_cast<uint16_t>(part.size()));
}

void MsgDirArea::PutTimeText(std::string_view time) {
  s_.TimeText = time;
  // "HH:MM" gets the seconds 00; a time with seconds keeps its own.
  WriteTextAt(MsgHeader::kDateStampTime,
              CutText(std::string(time) + ":00", MsgHeader::kTimeStampWidth));
}

void MsgDirArea::MarkLocal(bool on) { SetAttribute(kMsgLocal, on); }
void MsgDirArea::MarkReceived(bool on) { SetAttribute(kMsgReceived, on); }
void MsgDirArea::MarkPrivate(bool on) { SetAttribute(kMsgPrivate, on); }
void MsgDirArea::MarkCrash(bool on) { SetAttribute(kMsgCrash, on); }
void MsgDirArea::MarkKillSent(bool on) { SetAttribute(kMsgKillSent, on); }
void MsgDirArea::MarkSent(bool on) { SetAttribute(kMsgSent, on); }
void MsgDirArea::MarkFileAttach(bool on) { SetAttribute(kMsgFileAttach, on); }
void MsgDirArea::MarkReceiptRequest(bool on) { SetAttribute(kMsgReceiptRequest, on); }
void MsgDirArea::MarkAuditRequest(bool on) { SetAttribute(kMsgAuditRequest, on); }
void MsgDirArea::MarkIsReceipt(bool on) { SetAttribute(kMsgIsReceipt, on); }
void MsgDirArea::MarkFileRequest(bool on) { SetAttribute(kMsgFileRequest, on); }

void MsgDirArea::AppendChar(char c) {
  // The text cannot outgrow the 32-bit offsets of the file.
  if (s_.TextPos == std::numeric_limits<int32_t>::max()) return;
  WriteByteAt(s_.TextPos, static_cast<uint8_t>(c));
  ++s_.TextPos;
}

// Gives the whole message its number: the next after the highest, or when another
// writer has taken that one, the next free number after the highest that is there now.
// Whatever holds a number (a message, a directory, a pipe, a link) keeps it.
Status MsgDirArea::NameNewMessage(int32_t* number) {
  // Without a picture of the directory the next number is not known.
  if (!s_.Scanned) {
    if (const Status scanned = RescanNumbers(); scanned != kStatusOk) return scanned;
  }
  int32_t n = HighestNumber() + 1;
  bool rescanned = false;
  for (int attempt = 0; attempt < kMsgDirNumberAttempts; ++attempt) {
    // A message past the last number the scan counts would be there for no reader.
    if (n > kMsgDirHighestNumber) return kMsgDirNoNumberLeft;
    bool taken = false;
    const Status status =
        DosLinkNew(s_.MessageFile.Handle(), s_.TempName.str(), NewMessagePath(n), &taken);
    if (status == kStatusOk) {
      *number = n;
      return kStatusOk;
    }
    if (!taken) return status;
    if (rescanned) {
      ++n;
    } else {
      // One new look at the directory, so that the message lands after what other
      // writers have saved since it was opened, not in a gap below it.
      rescanned = true;
      RescanNumbers();
      n = std::max(n + 1, HighestNumber() + 1);
    }
  }
  return kDosAccessDenied;
}

// Nothing is stored unless every byte of the message reached its file and the file
// took its number: any failure is reported, marks no number, and leaves no file.
Status MsgDirArea::SaveMessage() {
  const Call call(*this);
  if (!s_.Building) {
    NoteSystemFailure(s_.ChangeFailure);
    return call.Result(FailureOr(s_.LoadStatus, kFileNotOpen));
  }
  ScopedListingCache listings;
  if (s_.ExportMark == 1) SetAttribute(kMsgSent, false);
  if (s_.ExportMark == 0 && HasAttribute(kMsgLocal)) SetAttribute(kMsgSent, true);
  AppendChar('\0');
  WriteStampAt(MsgHeader::kProcessedTime, CurrentPackedTime());
  WriteStampAt(MsgHeader::kWrittenTime, PackWrittenTime(s_.DateText.str(), s_.TimeText.str()));

  // Every byte reaches the file before it has a name, so no reader sees part of it.
  Status status = s_.MessageFile.WriteStatus();
  if (status != kStatusOk) NoteSystemFailure(s_.ChangeFailure);  // it failed as it was given
  if (status == kStatusOk && s_.MessageFile.State().Dirty && !s_.MessageFile.FlushBuffer()) {
    status = FailureOr(s_.MessageFile.WriteStatus(), kDiskWriteError);
  }
  int32_t number = 0;
  if (status == kStatusOk) status = NameNewMessage(&number);
  TakeIoResult();
  if (status != kStatusOk) {
    call.Result(status);
    DiscardNewMessage();
    return status;
  }
  // A named temporary file no longer has that name.
  s_.TempName = "";
  if (!s_.MessageFile.CloseFile()) {
    // The system may have lost what it reported written: take the message back.
    status = call.Result(FailureOr(s_.MessageFile.WriteStatus(), kDiskWriteError));
    DiscardNewMessage();
    EraseFile(NewMessagePath(number));
    TakeIoResult();
    return status;
  }
  MarkNumber(number, true);
  s_.Spellings.erase(number);
  s_.CurrentNumber = number;
  s_.Building = false;
  return call.Result(kStatusOk);
}

}  // namespace hnote
