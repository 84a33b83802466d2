// Navigation over the index, loading a header with its subfields, the text (the
// control-line prefix, then .jdt), finds, and the changes to a loaded message.
#include <algorithm>
#include <cassert>
#include <limits>

#include "msgbase/jam/jam_area.h"
#include "msgbase/word_wrap.h"
#include "support/crc32.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace hnote {

namespace {

constexpr int32_t kIndexCacheLead = 30;  // records kept before the one wanted
constexpr int32_t kTextBufferLead = 80;  // bytes kept before the one wanted
constexpr std::size_t kAddressTextMax = 128;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kUnixEpochDay = 2440588;

// The written time is unsigned: dates from 2038 to 2106 keep their year.
DateTime DateTimeOfUnsigned(uint32_t seconds) {
  DateTime dt;
  DayNumberToDate(static_cast<int32_t>(seconds / kSecondsPerDay) + kUnixEpochDay, dt.Year, dt.Month,
                  dt.Day);
  uint32_t r = seconds % kSecondsPerDay;
  dt.Hour = static_cast<uint16_t>(r / 3600);
  r %= 3600;
  dt.Minute = static_cast<uint16_t>(r / 60);
  dt.Second = static_cast<uint16_t>(r % 60);
  return dt;
}

// The control line a subfield reads back as; null for the kinds that are none.
const char* ControlLinePrefix(uint16_t id) {
  switch (id) {
    case kJamMsgId:
      return "\x01MSGID: ";
    case kJamReplyId:
      return "\x01REPLY: ";
    case kJamPid:
      return "\x01PID: ";
    case kJamTrace:
      return "\x01Via ";
    case kJamUnknownKludge:
      return "\x01";
    case kJamSeenBy:
      return "\x01SEEN-BY: ";
    case kJamPath:
      return "\x01PATH: ";
    case kJamFlags:
      return "\x01"
             "FLAGS: ";
    case kJamTimeZone:
      return "\x01TZUTC: ";
    default:
      return nullptr;
  }
}

}  // namespace

// The status is that of reading the record; a record the file does not hold whole
// is an error, never the bytes of the one read before.
Status JamArea::IndexRecordOf(int32_t number, JamIndexRecord* record) {
  *record = JamIndexRecord{};
  const int64_t k = int64_t{number} - s_.BaseHeader.BaseNumber;
  if (k < 0 || k > kJamOffsetLimit / static_cast<int64_t>(JamIndexRecord::kSize)) {
    return kDiskReadError;
  }
  if (k < s_.IndexCacheFirst || k >= int64_t{s_.IndexCacheFirst} + s_.IndexCacheCount) {
    const int64_t first = std::max<int64_t>(k - kIndexCacheLead, 0);
    std::array<uint8_t, kJamIndexCacheRecords * JamIndexRecord::kSize> bytes{};
    uint16_t got = 0;
    s_.IndexCacheCount = 0;
    s_.IndexCacheFirst = static_cast<int32_t>(first);
    const Status status = ReadAt(s_.IndexFile, first * static_cast<int64_t>(JamIndexRecord::kSize),
                                 bytes.data(), bytes.size(), &got);
    if (status != kStatusOk) return status;
    const uint16_t records = got / JamIndexRecord::kSize;
    for (uint16_t i = 0; i < records; ++i) {
      DecodeJamIndexRecord(std::span(bytes).subspan(i * JamIndexRecord::kSize), s_.IndexCache[i]);
    }
    s_.IndexCacheCount = records;
    if (k >= first + records) return kDiskReadError;
  }
  assert(s_.IndexCacheCount <= kJamIndexCacheRecords);
  assert(k >= s_.IndexCacheFirst && k - s_.IndexCacheFirst < s_.IndexCacheCount);
  *record = s_.IndexCache[static_cast<std::size_t>(k - s_.IndexCacheFirst)];
  return kStatusOk;
}

// Whether a whole header could lie at the offset; the size of .jhr is asked again
// only when the offset lies past the size seen last.
bool JamArea::HeaderInFile(int32_t offset) {
  if (offset < static_cast<int32_t>(JamBaseHeader::kSize)) return false;
  const int64_t end = int64_t{offset} + JamMessageHeader::kSize;
  if (end <= s_.HeaderFileSize) return true;
  s_.HeaderFileSize = std::max<int32_t>(FileSizeOf(s_.HeaderFile), 0);
  TakeIoResult();
  return end <= s_.HeaderFileSize;
}

// A number with a message: its index record is not empty and points at a place
// where a header can be.
bool JamArea::IsMessageAt(int32_t number, int32_t highest) {
  if (number < static_cast<int64_t>(s_.BaseHeader.BaseNumber) || number > highest) return false;
  JamIndexRecord record;
  if (IndexRecordOf(number, &record) != kStatusOk || record.Empty()) return false;
  return HeaderInFile(record.HeaderOffset);
}

namespace {

int32_t ClampNumber(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Whether a number lies between the base number and the highest one.
bool JamArea::InRange(int32_t number) {
  return s_.IndexFile.IsOpen() && number >= static_cast<int64_t>(s_.BaseHeader.BaseNumber) &&
         number <= HighestNumber();
}

void JamArea::SeekFrom(int32_t number) {
  SeekForwardFrom(std::max<int64_t>(number, s_.BaseHeader.BaseNumber));
}

// A walk that ran out stands just past the highest number it saw, where the messages
// that other writers append begin: the next one takes that number first.
void JamArea::SeekForward() {
  SeekForwardFrom(s_.Landed ? int64_t{s_.CurrentNumber} + 1 : int64_t{s_.CurrentNumber});
}

// The walks count in 64 bits from the first number there can be, so that no base
// number or index size can make them run long or wrap.
// The size of .jdx is looked at again only once the walk reaches the highest number
// seen last, where messages other writers appended since then begin.
void JamArea::SeekForwardFrom(int64_t first) {
  const int64_t base = s_.BaseHeader.BaseNumber;
  int64_t n = std::max(first, base);
  s_.Landed = false;
  if (!s_.IndexFile.IsOpen()) return;
  int32_t highest = n <= s_.KnownHighest ? static_cast<int32_t>(s_.KnownHighest) : HighestNumber();
  for (;;) {
    while (n <= highest && !IsMessageAt(static_cast<int32_t>(n), highest)) ++n;
    if (n <= highest) break;
    const int32_t now = HighestNumber();
    if (now <= highest) break;
    highest = now;
  }
  s_.Landed = n <= highest;
  s_.CurrentNumber = ClampNumber(s_.Landed ? n : std::max<int64_t>(first, int64_t{highest} + 1));
}

void JamArea::SeekBackward() {
  const int64_t base = s_.BaseHeader.BaseNumber;
  s_.Landed = false;
  if (!s_.IndexFile.IsOpen() || s_.CurrentNumber < base) return;
  const int32_t highest = HighestNumber();
  int64_t n = std::min<int64_t>(s_.CurrentNumber, int64_t{highest} + 1) - 1;
  while (n >= base && !IsMessageAt(static_cast<int32_t>(n), highest)) --n;
  s_.Landed = n >= base;
  s_.CurrentNumber = ClampNumber(std::max(n, base - 1));
}

bool JamArea::SeekSucceeded() { return s_.Landed && s_.IndexFile.IsOpen(); }

bool JamArea::FindAddressedSucceeded() { return SeekSucceeded(); }

// The current message's number as the index counts it, loaded or not, so that a seek
// alone tells where it landed; a header's own Number field is only checked.
int32_t JamArea::MessageNumber() { return s_.CurrentNumber; }
int32_t JamArea::CurrentPosition() { return MessageNumber(); }
void JamArea::SetPosition(int32_t position) {
  s_.CurrentNumber = position;
  s_.Landed = InRange(position);
}

void JamArea::BuildControlLines(std::span<const uint8_t> subfields, uint32_t declared) {
  s_.KludgeBuffer.clear();
  WalkJamSubfields(subfields, declared, [&](uint16_t id, std::string_view data) {
    const char* prefix = ControlLinePrefix(id);
    if (prefix == nullptr) return;
    std::string line = prefix;
    line.append(data.substr(0, kJamKludgeDataMax));
    line.push_back('\r');
    // Whole lines only: a cut one would run into the next line or the text. A line
    // that does not fit is left out; a shorter one after it may still fit.
    if (s_.KludgeBuffer.size() + line.size() <= kJamKludgeMax) s_.KludgeBuffer += line;
  });
}

// The loaded text as far as .jdt holds it: a text at 2 GB or beyond, or past the end
// of the file, is empty or cut short, and LastStatus says so.
void JamArea::ClipText() {
  const uint64_t offset = s_.Header.TextOffset;
  uint64_t end = offset + s_.Header.TextLength;
  bool damaged = false;
  if (end > kJamOffsetLimit) {
    end = kJamOffsetLimit;
    damaged = true;
  }
  if (static_cast<int64_t>(end) > s_.TextFileSize) {
    s_.TextFileSize = std::max<int32_t>(FileSizeOf(s_.TextFile), 0);
    TakeIoResult();
    // A writer that finds this text running past the file cuts it to the file, under
    // its lock, before it appends a text of its own. The length is read again once the
    // size is known, so that a text appended since the header was read never reads as
    // part of this one.
    std::array<uint8_t, JamMessageHeader::kSize> bytes{};
    uint16_t got = 0;
    JamMessageHeader now;
    if (s_.LoadedOffset >= 0 &&
        ReadAt(s_.HeaderFile, s_.LoadedOffset, bytes.data(), bytes.size(), &got) == kStatusOk &&
        DecodeJamMessageHeader(std::span(bytes.data(), got), now) &&
        now.Signature == kJamSignature && now.TextOffset == s_.Header.TextOffset &&
        now.TextLength < s_.Header.TextLength) {
      s_.Header.TextLength = now.TextLength;
      s_.LoadedHeader.TextLength = now.TextLength;
      end = std::min<uint64_t>(end, offset + now.TextLength);
    }
  }
  if (static_cast<int64_t>(end) > s_.TextFileSize) {
    end = static_cast<uint64_t>(s_.TextFileSize);
    damaged = true;
  }
  if (offset >= end) {
    s_.TextStart = 0;
    s_.TextLast = -1;
  } else {
    s_.TextStart = static_cast<int32_t>(offset);
    s_.TextLast = static_cast<int32_t>(end - 1);
  }
  if (damaged) NoteTextStatus(SetLastStatus(kJamTextDamaged));
}

void JamArea::LoadHeader() {
  const Call call(*this);
  header_status_ = kStatusOk;
  ClearTextStatus();
  wrapped_ = false;
  s_.Sender = "";
  s_.Recipient = "";
  s_.Topic = "";
  s_.DateText = "";
  s_.TimeText = "";
  s_.OrigAddress = FidoAddress{};
  s_.DestAddress = FidoAddress{};
  s_.KludgeBuffer.clear();
  s_.Header = JamMessageHeader{};
  s_.LoadedOffset = -1;
  s_.LoadedNumber = 0;
  s_.TextStart = 0;
  s_.TextLast = -1;
  s_.TextPos = 0;
  if (!SeekSucceeded()) {
    header_status_ = kJamNoMessage;
    SetLastStatus(header_status_);
    return;
  }
  s_.LoadedNumber = s_.CurrentNumber;
  JamIndexRecord record;
  Status status = IndexRecordOf(s_.CurrentNumber, &record);
  if (status == kStatusOk && (record.Empty() || !HeaderInFile(record.HeaderOffset))) {
    status = kJamBadHeader;
  }
  std::array<uint8_t, kJamHeaderBlock> block{};
  uint16_t got = 0;
  if (status == kStatusOk)
    status = ReadAt(s_.HeaderFile, record.HeaderOffset, block.data(), block.size(), &got);
  JamMessageHeader h;
  if (status == kStatusOk && !DecodeJamMessageHeader(std::span(block.data(), got), h)) {
    status = kDiskReadError;
  }
  if (status == kStatusOk && h.Signature != kJamSignature) status = kJamBadHeader;
  if (status != kStatusOk) {
    header_status_ = status;
    SetLastStatus(status);
    return;
  }
  s_.Header = h;
  s_.LoadedHeader = h;
  s_.LoadedOffset = record.HeaderOffset;
  const std::size_t subfield_bytes = got - JamMessageHeader::kSize;
  std::copy_n(block.begin() + JamMessageHeader::kSize, subfield_bytes, s_.Subfields.begin());
  std::fill(s_.Subfields.begin() + subfield_bytes, s_.Subfields.end(), 0);

  const DateTime written = DateTimeOfUnsigned(h.WrittenTime);
  s_.DateText = FormatDateTime(written, "MM-DD-YY");
  // "HH:MM" with both digits, as every format gives it and every setter takes it back.
  s_.TimeText = PadLeft(NumberToText(written.Hour), '0', 2) + ":" +
                PadLeft(NumberToText(written.Minute), '0', 2);
  const std::span<const uint8_t> subfields(s_.Subfields.data(), subfield_bytes);
  WalkJamSubfields(subfields, h.SubfieldLength, [&](uint16_t id, std::string_view data) {
    switch (id) {
      case kJamOrigAddress:
      case kJamDestAddress:
        ParseAddress(data.substr(0, kAddressTextMax), FidoAddress{},
                     id == kJamOrigAddress ? s_.OrigAddress : s_.DestAddress);
        break;
      case kJamSenderName:
        s_.Sender = data;
        break;
      case kJamRecipientName:
        s_.Recipient = data;
        break;
      case kJamSubject:
        s_.Topic = data;
        break;
      case kJamEnclosedFile:
        if (HasAttribute(kJamFileAttach)) s_.Topic = data;
        break;
      case kJamEnclosedFileWildcard:
        if (HasAttribute(kJamFileRequest)) s_.Topic = data;
        break;
      default:
        break;
    }
  });
  BuildControlLines(subfields, h.SubfieldLength);
  ClipText();
  RewindText();
}

void JamArea::RewindText() {
  wrapped_ = false;
  s_.TextPos =
      s_.KludgeBuffer.empty() ? s_.TextStart : -static_cast<int32_t>(s_.KludgeBuffer.size());
}

bool JamArea::TextEnded() {
  if (s_.TextPos < 0) return false;
  return s_.TextPos < s_.TextStart || s_.TextPos > s_.TextLast;
}

char JamArea::NextTextChar() {
  const auto kludges = static_cast<int32_t>(s_.KludgeBuffer.size());
  if (s_.TextPos < 0) {
    const int32_t at = kludges + s_.TextPos;
    const char c = at >= 0 ? s_.KludgeBuffer[static_cast<std::size_t>(at)] : '\0';
    ++s_.TextPos;
    if (s_.TextPos == 0) s_.TextPos = s_.TextStart;
    return c;
  }
  if (TextEnded()) return '\0';
  if (s_.TextPos < s_.BufferBase || s_.TextPos >= int64_t{s_.BufferBase} + s_.BufferCount) {
    s_.BufferBase = std::max(s_.TextPos - kTextBufferLead, 0);
    s_.BufferCount = 0;
    uint16_t got = 0;
    // A refill that works keeps what an earlier one, or the load, found wrong.
    const FailureWatch watch;
    const Status status =
        ReadAt(s_.TextFile, s_.BufferBase, s_.TextBuffer.data(), s_.TextBuffer.size(), &got);
    s_.BufferCount = got;
    NoteTextFailure(status, watch.Account());
  }
  char c = '\0';
  if (s_.TextPos >= s_.BufferBase && s_.TextPos < int64_t{s_.BufferBase} + s_.BufferCount) {
    c = static_cast<char>(s_.TextBuffer[static_cast<std::size_t>(s_.TextPos - s_.BufferBase)]);
  } else if (text_status_ == kStatusOk) {
    NoteTextStatus(SetLastStatus(kJamTextDamaged));  // the file is shorter than it was
    s_.TextFileSize = -1;                            // the next load asks for its size again
  }
  ++s_.TextPos;
  return c;
}

std::string JamArea::NextTextLine(uint16_t max_length) {
  // The reader over this area's own buffer, without a virtual call per character.
  struct Source {
    JamArea& area;
    char Next() { return area.NextTextChar(); }
    bool Ended() { return area.TextEnded(); }
    int32_t Position() { return area.s_.TextPos; }
    void SetPosition(int32_t p) { area.SetTextPosition(p); }
  } source{*this};
  return WrapTextLine(
      source, max_length, wrapped_,
      WrapSourceRules{.return_early_when_ended = false, .ends_after_last_char = true});
}

bool JamArea::LineWasWrapped() { return wrapped_; }
int32_t JamArea::TextPosition() { return s_.TextPos; }

// A position before the control lines starts them again, so no read can come from
// outside them.
void JamArea::SetTextPosition(int32_t position) {
  const auto kludges = static_cast<int32_t>(s_.KludgeBuffer.size());
  if (position < 0 && position < -kludges) position = kludges > 0 ? -kludges : s_.TextStart;
  s_.TextPos = position;
}

std::string JamArea::FetchSender() { return s_.Sender.str(); }
std::string JamArea::FetchRecipient() { return s_.Recipient.str(); }
std::string JamArea::FetchTopic() { return s_.Topic.str(); }
uint16_t JamArea::FetchCharge() { return static_cast<uint16_t>(s_.Header.Cost); }
std::string JamArea::FetchDateText() { return s_.DateText.str(); }
std::string JamArea::FetchTimeText() { return s_.TimeText.str(); }
// The moment the message was stored here (by a tossing program or a local save);
// ReceivedTime is when its addressee read it.
std::optional<DateTime> JamArea::FetchArrivedTime() {
  if (s_.Header.ProcessedTime == 0) return std::nullopt;
  return DateTimeOfUnsigned(s_.Header.ProcessedTime);
}
int32_t JamArea::FetchParentRef() { return static_cast<int32_t>(s_.Header.ParentRef); }
int32_t JamArea::FetchFirstChildRef() { return static_cast<int32_t>(s_.Header.FirstChildRef); }
int32_t JamArea::FetchNextSiblingRef() { return static_cast<int32_t>(s_.Header.NextSiblingRef); }
void JamArea::FetchOrigAddress(FidoAddress& address) { address = s_.OrigAddress; }
void JamArea::FetchDestAddress(FidoAddress& address) { address = s_.DestAddress; }

bool JamArea::HasAttribute(uint32_t bit) const { return (s_.Header.Attributes & bit) != 0; }
bool JamArea::HasLocal() { return HasAttribute(kJamLocal); }
bool JamArea::HasCrash() { return HasAttribute(kJamCrash); }
bool JamArea::HasKillSent() { return HasAttribute(kJamKillSent); }
bool JamArea::HasSent() { return HasAttribute(kJamSent); }
bool JamArea::HasFileAttach() { return HasAttribute(kJamFileAttach); }
bool JamArea::HasReceiptRequest() { return HasAttribute(kJamReceiptRequest); }
bool JamArea::HasAuditRequest() { return HasAttribute(kJamAuditRequest); }
bool JamArea::HasIsReceipt() { return false; }
bool JamArea::HasFileRequest() { return HasAttribute(kJamFileRequest); }
bool JamArea::HasReceived() { return HasAttribute(kJamReceived); }
bool JamArea::HasPrivate() { return HasAttribute(kJamPrivate); }
bool JamArea::HasDeleted() { return HasAttribute(kJamDeleted); }
// What tossers export: echo or net mail written here and not yet sent.
bool JamArea::HasExportMark() {
  return !HasAttribute(kJamKindLocal) && HasAttribute(kJamLocal) && !HasAttribute(kJamSent);
}

void JamArea::FindAddressedFirst(std::string_view name, std::string_view alias) {
  s_.FindName = name;
  s_.FindAlias = alias;
  // A name longer than a recipient field is indexed by the checksum of what the field
  // keeps of it.
  s_.FindCrcs = {JamNameCrc(name), JamNameCrc(s_.FindName.str()), JamNameCrc(alias),
                 JamNameCrc(s_.FindAlias.str())};
  s_.CurrentNumber = ClampNumber(int64_t{s_.BaseHeader.BaseNumber} - 1);
  s_.Landed = false;
  FindAddressedNext();
}

// The index checksums pick the candidates; only their headers are read, into a block
// of their own, so the loaded message stays what it was. A find that ran out resumes
// where it stopped, as the seeks do.
void JamArea::FindAddressedNext() {
  const Call call(*this);
  const int32_t highest = HighestNumber();
  const std::string name = UpperText(s_.FindName.str());
  const std::string alias = UpperText(s_.FindAlias.str());
  std::array<uint8_t, kJamHeaderBlock> block{};
  int64_t n = std::max<int64_t>(s_.Landed ? int64_t{s_.CurrentNumber} + 1 : s_.CurrentNumber,
                                s_.BaseHeader.BaseNumber);
  s_.Landed = false;
  for (; n <= highest; ++n) {
    JamIndexRecord record;
    if (call.Result(IndexRecordOf(static_cast<int32_t>(n), &record)) != kStatusOk) break;
    // The empty name's checksum is that of a deleted record: those are no candidates.
    if (record.Empty()) continue;
    if (std::find(s_.FindCrcs.begin(), s_.FindCrcs.end(), record.NameCrc) == s_.FindCrcs.end()) {
      continue;
    }
    if (!HeaderInFile(record.HeaderOffset)) continue;
    uint16_t got = 0;
    if (ReadAt(s_.HeaderFile, record.HeaderOffset, block.data(), block.size(), &got) != kStatusOk) {
      continue;
    }
    JamMessageHeader h;
    if (!DecodeJamMessageHeader(std::span(block.data(), got), h) || h.Signature != kJamSignature ||
        (h.Attributes & (kJamReceived | kJamDeleted)) != 0) {
      continue;
    }
    bool addressed = false;
    WalkJamSubfields(std::span<const uint8_t>(block.data() + JamMessageHeader::kSize,
                                              got - JamMessageHeader::kSize),
                     h.SubfieldLength, [&](uint16_t id, std::string_view data) {
                       if (id != kJamRecipientName) return;
                       const std::string to = UpperText(CutText(data, kJamNameMax));
                       if ((!name.empty() && to == name) || (!alias.empty() && to == alias)) {
                         addressed = true;
                       }
                     });
    if (addressed) {
      s_.CurrentNumber = static_cast<int32_t>(n);
      s_.Landed = true;
      return;
    }
  }
  s_.CurrentNumber = ClampNumber(std::max<int64_t>(n, int64_t{highest} + 1));
}

// Under the lock: the header at the loaded message's offset as it is now, refused when
// it is no message header, when it was deleted since, or when the index record of its
// number points elsewhere (another program rewrote it at another place).
Status JamArea::ReadLoadedNow(JamMessageHeader* now) {
  std::array<uint8_t, JamMessageHeader::kSize> bytes{};
  uint16_t got = 0;
  Status status = ReadAt(s_.HeaderFile, s_.LoadedOffset, bytes.data(), bytes.size(), &got);
  if (status == kStatusOk && !DecodeJamMessageHeader(std::span(bytes.data(), got), *now)) {
    status = kDiskReadError;
  }
  if (status == kStatusOk && now->Signature != kJamSignature) status = kJamBadHeader;
  if (status == kStatusOk && (now->Attributes & kJamDeleted) != 0) status = kJamMessageDeleted;
  if (status != kStatusOk) return status;
  const int64_t k = int64_t{s_.LoadedNumber} - s_.BaseHeader.BaseNumber;
  if (k < 0) return kJamMessageMoved;
  std::array<uint8_t, JamIndexRecord::kSize> index_bytes{};
  status = ReadAt(s_.IndexFile, k * static_cast<int64_t>(JamIndexRecord::kSize), index_bytes.data(),
                  index_bytes.size(), &got);
  JamIndexRecord record;
  if (status == kStatusOk && !DecodeJamIndexRecord(std::span(index_bytes.data(), got), record)) {
    status = kJamMessageMoved;  // the index was cut short since
  }
  if (status == kStatusOk && record.HeaderOffset != s_.LoadedOffset) status = kJamMessageMoved;
  return status;
}

// What the caller changed since the load (attribute bits set or cleared, the reply
// references, the cost), applied to the header as another program may have left it.
JamMessageHeader JamArea::WithCallersChanges(const JamMessageHeader& now) const {
  const JamMessageHeader& was = s_.LoadedHeader;
  const JamMessageHeader& wanted = s_.Header;
  JamMessageHeader h = now;
  const uint32_t set = wanted.Attributes & ~was.Attributes;
  const uint32_t cleared = was.Attributes & ~wanted.Attributes;
  h.Attributes = (h.Attributes | set) & ~cleared;
  if (wanted.ParentRef != was.ParentRef) h.ParentRef = wanted.ParentRef;
  if (wanted.FirstChildRef != was.FirstChildRef) h.FirstChildRef = wanted.FirstChildRef;
  if (wanted.NextSiblingRef != was.NextSiblingRef) h.NextSiblingRef = wanted.NextSiblingRef;
  if (wanted.Cost != was.Cost) h.Cost = wanted.Cost;
  return h;
}

Status JamArea::FinishUnlock(Status status) {
  if (!UnlockArea() && status == kStatusOk) status = FailureOr(s_.LockStatus, kDiskReadError);
  return SetLastStatus(status);
}

void JamArea::RewriteHeader() {
  const Call call(*this);
  if (s_.LoadedOffset < 0) {
    SetLastStatus(kJamNotLoaded);
    return;
  }
  if (!LockArea()) {
    SetLastStatus(kDosAccessDenied);
    return;
  }
  JamMessageHeader now;
  Status status = ReadLoadedNow(&now);
  const JamMessageHeader merged = WithCallersChanges(now);
  std::array<uint8_t, JamMessageHeader::kSize> bytes{};
  EncodeJamMessageHeader(merged, bytes);
  if (status == kStatusOk)
    status = WriteAt(s_.HeaderFile, s_.LoadedOffset, bytes.data(), bytes.size());
  if (status == kStatusOk) {
    s_.Header = merged;
    s_.LoadedHeader = merged;
  }
  FinishUnlock(status);
}

void JamArea::DeleteMessage() {
  const Call call(*this);
  if (s_.LoadedOffset < 0) {
    SetLastStatus(kJamNotLoaded);
    return;
  }
  if (HasDeleted()) return;
  if (!LockArea()) {
    SetLastStatus(kDosAccessDenied);
    return;
  }
  JamMessageHeader now;
  Status status = ReadLoadedNow(&now);
  JamMessageHeader deleted = WithCallersChanges(now);
  deleted.Attributes |= kJamDeleted;
  std::array<uint8_t, JamMessageHeader::kSize> header_bytes{}, kept_bytes{};
  EncodeJamMessageHeader(deleted, header_bytes);
  EncodeJamMessageHeader(now, kept_bytes);
  const JamIndexRecord empty{kJamNoCrc, -1};
  std::array<uint8_t, JamIndexRecord::kSize> index_bytes{};
  EncodeJamIndexRecord(empty, index_bytes);
  const int64_t k = int64_t{s_.LoadedNumber} - s_.BaseHeader.BaseNumber;
  const int64_t index_at = k * static_cast<int64_t>(JamIndexRecord::kSize);
  // What the index record was, to put back if a later write fails.
  std::array<uint8_t, JamIndexRecord::kSize> old_index{};
  uint16_t got = 0;
  if (status == kStatusOk)
    status = ReadAt(s_.IndexFile, index_at, old_index.data(), old_index.size(), &got);

  // The header is marked first, so that a reader never finds a message the index has
  // lost; the counters come last.
  bool header_written = false, index_written = false;
  if (status == kStatusOk) {
    header_written = true;
    status = WriteAt(s_.HeaderFile, s_.LoadedOffset, header_bytes.data(), header_bytes.size());
  }
  if (status == kStatusOk) {
    index_written = true;
    status = WriteAt(s_.IndexFile, index_at, index_bytes.data(), index_bytes.size());
  }
  if (status == kStatusOk) status = WriteCountedChange(-1);
  if (status != kStatusOk) {
    if (index_written) WriteAt(s_.IndexFile, index_at, old_index.data(), old_index.size());
    if (header_written)
      WriteAt(s_.HeaderFile, s_.LoadedOffset, kept_bytes.data(), kept_bytes.size());
  }
  const bool written = status == kStatusOk;
  FinishUnlock(status);
  if (!written) return;
  s_.Header = deleted;
  s_.LoadedHeader = deleted;
  if (k >= s_.IndexCacheFirst && k < int64_t{s_.IndexCacheFirst} + s_.IndexCacheCount) {
    s_.IndexCache[static_cast<std::size_t>(k - s_.IndexCacheFirst)] = empty;
  }
}

}  // namespace hnote
