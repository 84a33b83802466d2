// Building a new message and saving it: the setters only store, and SaveMessage
// appends text, header and index record at the current ends of their files under
// the lock, or leaves the files as they were.
#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "support/crc32.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace hnote {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kControlMark = '\x01';
constexpr std::size_t kPidMax = 40;
constexpr std::size_t kMessageIdMax = 100;

// A known control line is its keyword followed by ':' or a blank (or nothing), so
// that ^AREPLYTO is not a REPLY.
bool StartsWithKeyword(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) return false;
  return line.size() == keyword.size() || line[keyword.size()] == ':' ||
         line[keyword.size()] == ' ';
}

std::string KeywordValue(std::string_view line, std::string_view keyword) {
  return TrimBoth(TrimLeading(line.substr(keyword.size()), ':'), ' ');
}

// Two digits of a date or time text at a position; 0 when the text is shorter.
uint16_t TextPart(const std::string& text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  return static_cast<uint16_t>(TextToNumber(std::string_view(text).substr(pos, 2)));
}

// Unix seconds, unsigned: 01-01-80 is 1980 and 12-31-79 is 2079.
uint32_t WrittenTimeOf(const std::string& date, const std::string& time) {
  DateTime dt;
  dt.Month = TextPart(date, 0);
  dt.Day = TextPart(date, 3);
  const uint16_t year = TextPart(date, 6);
  dt.Year = static_cast<uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  dt.Hour = TextPart(time, 0);
  dt.Minute = TextPart(time, 3);
  return static_cast<uint32_t>(DateTimeToUnix(dt));
}

// How many index records at the end a save looks back over for the last message.
constexpr int64_t kLastMessageLookBack = 16;

}  // namespace

void JamArea::BeginMessage() {
  s_.Text.clear();
  if (s_.Text.capacity() > (std::size_t{1} << 20)) s_.Text.shrink_to_fit();
  s_.TextTooLong = false;
  s_.EndedWithCr = true;  // an empty text gets no closing line end
  s_.ExportMark = -1;
  s_.Header = JamMessageHeader{};
  s_.Header.MsgIdCrc = kJamNoCrc;
  s_.Header.ReplyIdCrc = kJamNoCrc;
  s_.Header.PasswordCrc = kJamNoCrc;
  s_.Subfields.fill(0);
  s_.KludgeLength = 0;
  s_.Recipient = "";
  s_.Sender = "";
  s_.Topic = "";
  s_.OrigAddress = FidoAddress{};
  s_.DestAddress = FidoAddress{};
  const uint32_t now = CurrentPackedTime();
  s_.DateText = PackedDateText(now);
  s_.TimeText = PackedTimeText(now);
  // Nothing read before may show through: not the last message, not its text.
  s_.LoadedOffset = -1;
  s_.LoadedNumber = 0;
  s_.KludgeBuffer.clear();
  s_.TextStart = 0;
  s_.TextLast = -1;
  s_.TextPos = 0;
  ClearTextStatus();
  ForgetReadCache();
}

// Under the lock, before a text is appended: the last message's text may claim bytes
// past the end of .jdt (a writer that put its header down first and was stopped, a
// damaged length). The new text would become part of it, so its length is cut to the
// file first; the bytes it loses were never there.
Status JamArea::CutOverrunningText(int64_t index_size, int64_t text_size) {
  const int64_t records = index_size / static_cast<int64_t>(JamIndexRecord::kSize);
  const int64_t first = std::max<int64_t>(records - kLastMessageLookBack, 0);
  std::array<uint8_t, kLastMessageLookBack * JamIndexRecord::kSize> index_bytes{};
  uint16_t got = 0;
  const auto want = static_cast<uint16_t>((records - first) * JamIndexRecord::kSize);
  if (want == 0) return kStatusOk;
  Status status = ReadAt(s_.IndexFile, first * static_cast<int64_t>(JamIndexRecord::kSize),
                         index_bytes.data(), want, &got);
  if (status != kStatusOk) return status;
  int32_t offset = -1;
  for (int64_t i = got / JamIndexRecord::kSize; i-- > 0 && offset < 0;) {
    JamIndexRecord r;
    DecodeJamIndexRecord(std::span(index_bytes).subspan(static_cast<std::size_t>(i) * 8), r);
    if (r.HeaderOffset >= static_cast<int32_t>(JamBaseHeader::kSize)) offset = r.HeaderOffset;
  }
  if (offset < 0) return kStatusOk;
  std::array<uint8_t, JamMessageHeader::kSize> bytes{};
  status = ReadAt(s_.HeaderFile, offset, bytes.data(), bytes.size(), &got);
  JamMessageHeader h;
  if (status != kStatusOk || !DecodeJamMessageHeader(std::span(bytes.data(), got), h) ||
      h.Signature != kJamSignature) {
    return status;  // no header there: nothing claims the text
  }
  const int64_t end = int64_t{h.TextOffset} + h.TextLength;
  if (end <= text_size) return kStatusOk;
  h.TextLength = static_cast<uint32_t>(std::max<int64_t>(text_size - h.TextOffset, 0));
  EncodeJamMessageHeader(h, bytes);
  return WriteAt(s_.HeaderFile, offset, bytes.data(), bytes.size());
}

void JamArea::PutDestAddress(const FidoAddress& address) { s_.DestAddress = address; }
void JamArea::PutOrigAddress(const FidoAddress& address) { s_.OrigAddress = address; }
void JamArea::PutSender(std::string_view name) { s_.Sender = name; }
void JamArea::PutRecipient(std::string_view name) { s_.Recipient = name; }
void JamArea::PutTopic(std::string_view subject) { s_.Topic = subject; }
void JamArea::PutCharge(uint16_t cost) { s_.Header.Cost = cost; }
void JamArea::PutParentRef(int32_t number) { s_.Header.ParentRef = static_cast<uint32_t>(number); }
void JamArea::PutFirstChildRef(int32_t number) {
  s_.Header.FirstChildRef = static_cast<uint32_t>(number);
}
void JamArea::PutNextSiblingRef(int32_t number) {
  s_.Header.NextSiblingRef = static_cast<uint32_t>(number);
}
void JamArea::PutDateText(std::string_view date) { s_.DateText = date; }
void JamArea::PutTimeText(std::string_view time) { s_.TimeText = time; }

void JamArea::SetAttribute(uint32_t bit, bool on) {
  s_.Header.Attributes = on ? (s_.Header.Attributes | bit) : (s_.Header.Attributes & ~bit);
}

void JamArea::MarkLocal(bool on) { SetAttribute(kJamLocal, on); }
void JamArea::MarkReceived(bool on) { SetAttribute(kJamReceived, on); }
void JamArea::MarkPrivate(bool on) { SetAttribute(kJamPrivate, on); }
void JamArea::MarkCrash(bool on) { SetAttribute(kJamCrash, on); }
void JamArea::MarkKillSent(bool on) { SetAttribute(kJamKillSent, on); }
void JamArea::MarkSent(bool on) { SetAttribute(kJamSent, on); }
void JamArea::MarkFileAttach(bool on) { SetAttribute(kJamFileAttach, on); }
void JamArea::MarkReceiptRequest(bool on) { SetAttribute(kJamReceiptRequest, on); }
void JamArea::MarkAuditRequest(bool on) { SetAttribute(kJamAuditRequest, on); }
void JamArea::MarkIsReceipt(bool) {}  // JAM has no such bit
void JamArea::MarkFileRequest(bool on) { SetAttribute(kJamFileRequest, on); }

// The text is kept whole in memory; past what a header can describe, SaveMessage
// refuses the message rather than saving part of it.
void JamArea::AppendChar(char c) {
  if (s_.Text.size() >= kJamTextMax) {
    s_.TextTooLong = true;
    return;
  }
  s_.Text.push_back(c);
  assert(s_.Text.size() <= kJamTextMax);
  if (c == kCr) {
    s_.EndedWithCr = true;
  } else if (c != kLf) {
    s_.EndedWithCr = false;
  }
}

void JamArea::AppendKludge(std::string_view text) {
  std::string_view line = text;
  if (!line.empty() && line[0] == kControlMark) line.remove_prefix(1);
  // The names, subject and addresses added at the save keep their room.
  const std::span<uint8_t> room(s_.Subfields.data(), kJamKludgeRoom);
  if (StartsWithKeyword(line, "PID")) {
    AddJamSubfield(room, s_.KludgeLength, kJamPid, CutText(KeywordValue(line, "PID"), kPidMax));
  } else if (StartsWithKeyword(line, "MSGID")) {
    const std::string value = CutText(KeywordValue(line, "MSGID"), kMessageIdMax);
    if (AddJamSubfield(room, s_.KludgeLength, kJamMsgId, value)) {
      s_.Header.MsgIdCrc = JamNameCrc(value);
    }
  } else if (StartsWithKeyword(line, "INTL") || StartsWithKeyword(line, "TOPT") ||
             StartsWithKeyword(line, "FMPT")) {
    // The addresses are kept in their own subfields.
  } else if (StartsWithKeyword(line, "REPLY")) {
    const std::string value = CutText(KeywordValue(line, "REPLY"), kMessageIdMax);
    if (AddJamSubfield(room, s_.KludgeLength, kJamReplyId, value)) {
      s_.Header.ReplyIdCrc = JamNameCrc(value);
    }
  } else if (StartsWithKeyword(line, "PATH")) {
    AddJamSubfield(room, s_.KludgeLength, kJamPath, KeywordValue(line, "PATH"));
  } else {
    AddJamSubfield(room, s_.KludgeLength, kJamUnknownKludge, TrimBoth(line, ' '));
  }
}

Status JamArea::SaveMessage() {
  const Call call(*this);
  ClearAfterSave();
  if (s_.TextTooLong) return call.Result(kJamTextTooLong);
  if (!s_.EndedWithCr) {
    AppendChar(kCr);
    AppendChar(kLf);
  }
  if (s_.TextTooLong) return call.Result(kJamTextTooLong);

  JamMessageHeader h = s_.Header;
  h.Signature = kJamSignature;
  if (s_.MailKind == kMailLocal) h.Attributes |= kJamKindLocal;
  if (s_.MailKind == kMailEcho) h.Attributes |= kJamKindEcho;
  if (s_.MailKind == kMailNet) h.Attributes |= kJamKindNet;
  // Local mail is never exported: only echo and net mail are marked either way.
  if (s_.MailKind != kMailLocal && s_.ExportMark == 1) h.Attributes &= ~kJamSent;
  if (s_.MailKind != kMailLocal && s_.ExportMark == 0 && (h.Attributes & kJamLocal) != 0) {
    h.Attributes |= kJamSent;
  }
  h.Revision = 1;
  h.ProcessedTime = static_cast<uint32_t>(DosTimeToUnix(CurrentPackedTime()));
  h.WrittenTime = WrittenTimeOf(s_.DateText.str(), s_.TimeText.str());

  // The control lines first, then what the header fields say.
  std::array<uint8_t, kJamSubfieldArea> subfields = s_.Subfields;
  uint32_t used = s_.KludgeLength;
  if (!s_.Recipient.empty()) AddJamSubfield(subfields, used, kJamRecipientName, s_.Recipient.str());
  if (!s_.Sender.empty()) AddJamSubfield(subfields, used, kJamSenderName, s_.Sender.str());
  if (!s_.Topic.empty()) {
    AddJamSubfield(subfields, used,
                   HasAttribute(kJamFileRequest) ? kJamEnclosedFileWildcard : kJamSubject,
                   s_.Topic.str());
  }
  if (!s_.DestAddress.IsEmpty()) {
    AddJamSubfield(subfields, used, kJamDestAddress, FormatAddress(s_.DestAddress));
  }
  if (!s_.OrigAddress.IsEmpty()) {
    AddJamSubfield(subfields, used, kJamOrigAddress, FormatAddress(s_.OrigAddress));
  }
  h.SubfieldLength = used;

  if (!LockArea()) {
    return call.Result(s_.LockStatus == kDosLockViolation ? kDosAccessDenied : s_.LockStatus);
  }

  // Where everything goes: the current ends of the files, under the lock.
  const int64_t text_at = FileSizeOf(s_.TextFile);
  const int64_t header_at = FileSizeOf(s_.HeaderFile);
  const int64_t index_size = FileSizeOf(s_.IndexFile);
  Status status = kStatusOk;
  if (text_at < 0 || header_at < 0 || index_size < 0)
    status = FailureOr(TakeIoResult(), kDiskReadError);
  TakeIoResult();
  // A torn record at the end of the index is no message: the new one replaces it.
  const int64_t records = index_size / static_cast<int64_t>(JamIndexRecord::kSize);
  const int64_t index_at = records * static_cast<int64_t>(JamIndexRecord::kSize);
  const int64_t number = int64_t{s_.BaseHeader.BaseNumber} + records;
  const int64_t header_bytes = JamMessageHeader::kSize + used;
  if (status == kStatusOk &&
      (number > kJamHighestNumber ||
       index_at + static_cast<int64_t>(JamIndexRecord::kSize) > kJamOffsetLimit ||
       header_at + header_bytes > kJamOffsetLimit ||
       text_at + static_cast<int64_t>(s_.Text.size()) > kJamOffsetLimit ||
       s_.BaseHeader.ActiveCount >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
       header_at < static_cast<int64_t>(JamBaseHeader::kSize))) {
    status = kJamAreaFull;
  }
  if (status == kStatusOk) status = CutOverrunningText(index_size, text_at);
  h.TextOffset = static_cast<uint32_t>(text_at);
  h.TextLength = static_cast<uint32_t>(s_.Text.size());
  h.Number = static_cast<uint32_t>(number);

  // The header is written before the index record that points at it, and the
  // counters only once both are there; any failure puts every file back as it was.
  bool text_written = false, header_written = false, index_written = false;
  if (status == kStatusOk) {
    text_written = true;
    status = WriteAt(s_.TextFile, text_at, s_.Text.data(), s_.Text.size());
  }
  if (status == kStatusOk) {
    std::vector<uint8_t> record(static_cast<std::size_t>(header_bytes));
    EncodeJamMessageHeader(h, std::span(record).first<JamMessageHeader::kSize>());
    std::copy_n(subfields.begin(), used, record.begin() + JamMessageHeader::kSize);
    header_written = true;
    status = WriteAt(s_.HeaderFile, header_at, record.data(), record.size());
  }
  const JamIndexRecord index{JamNameCrc(s_.Recipient.str()), static_cast<int32_t>(header_at)};
  if (status == kStatusOk) {
    std::array<uint8_t, JamIndexRecord::kSize> bytes{};
    EncodeJamIndexRecord(index, bytes);
    index_written = true;
    status = WriteAt(s_.IndexFile, index_at, bytes.data(), bytes.size());
  }
  if (status == kStatusOk) status = WriteCountedChange(+1);
  if (status != kStatusOk) {
    SetLastStatus(status);  // before the clean-up, whose calls may fail as well
    // An index record that cannot be cut off is emptied instead: its number is used
    // up, but no message stands at it. Text and header left behind are dead bytes.
    if (index_written && !CutBackFile(s_.IndexFile, index_size)) {
      std::array<uint8_t, JamIndexRecord::kSize> bytes{};
      EncodeJamIndexRecord(JamIndexRecord{}, bytes);
      WriteAt(s_.IndexFile, index_at, bytes.data(), bytes.size());
    }
    if (header_written) CutBackFile(s_.HeaderFile, header_at);
    if (text_written) CutBackFile(s_.TextFile, text_at);
  }
  // The message is stored and counted: a lock that could not be released is told apart,
  // so that nobody saves it again.
  if (!UnlockArea() && status == kStatusOk) {
    NoteAfterSave(FailureOr(s_.LockStatus, kDiskReadError), "releasing the area's lock");
  }
  if (status != kStatusOk) return call.Result(status);

  // The header block now holds the saved message, as if it had been loaded.
  s_.Header = h;
  s_.LoadedHeader = h;
  s_.Subfields = subfields;
  s_.LoadedNumber = static_cast<int32_t>(number);
  s_.LoadedOffset = static_cast<int32_t>(header_at);
  s_.CurrentNumber = s_.LoadedNumber;
  s_.Landed = true;
  s_.HeaderFileSize = header_at + header_bytes;
  s_.TextFileSize = text_at + static_cast<int64_t>(s_.Text.size());
  header_status_ = kStatusOk;
  BuildControlLines(std::span(s_.Subfields.data(), used), used);
  ClipText();
  s_.TextPos =
      s_.KludgeBuffer.empty() ? s_.TextStart : -static_cast<int32_t>(s_.KludgeBuffer.size());
  ForgetReadCache();
  return kStatusOk;
}

}  // namespace hnote
