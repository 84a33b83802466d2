// Building a new message in memory and saving it: the setters, the text, the new
// frame (a reused free frame or one at the end of the file), its place at the end of
// the message chain and the index, and the message limit.
#include <algorithm>
#include <cassert>
#include <limits>

#include "msgbase/squish/squish_area.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr uint32_t kMaxNumber = std::numeric_limits<int32_t>::max();

}  // namespace

void SquishArea::BeginMessage() {
  s_.MessageHeader = SquishMessageHeader{};
  s_.FrameHeader = SquishFrameHeader{};
  s_.TextBuffer.clear();
  s_.TextPos = 0;
  s_.TextEnded = false;
  s_.HeaderLoaded = false;
  text_too_long_ = false;
  text_loaded_ = true;
  s_.DateText = "";
  s_.TimeText = "";
}

void SquishArea::PutDestAddress(const FidoAddress& address) {
  s_.MessageHeader.DestAddress = address;
}

void SquishArea::PutOrigAddress(const FidoAddress& address) {
  s_.MessageHeader.OrigAddress = address;
}

// New names and subjects keep what the other writers keep: 35 and 71 characters.
void SquishArea::PutSender(std::string_view name) {
  s_.MessageHeader.FromName = SquishNewName(name).str();
}

void SquishArea::PutRecipient(std::string_view name) {
  s_.MessageHeader.ToName = SquishNewName(name).str();
}

void SquishArea::PutTopic(std::string_view subject) {
  s_.MessageHeader.Subject = SquishNewSubject(subject).str();
}

void SquishArea::PutParentRef(int32_t number) {
  s_.MessageHeader.ParentRef = static_cast<uint32_t>(number);
}

void SquishArea::PutFirstChildRef(int32_t number) {
  s_.MessageHeader.ChildRefs[0] = static_cast<uint32_t>(number);
}

void SquishArea::PutDateText(std::string_view date) { s_.DateText = date; }
void SquishArea::PutTimeText(std::string_view time) { s_.TimeText = time; }

void SquishArea::MarkAttribute(bool set, uint32_t bits) {
  if (set) {
    s_.MessageHeader.Attributes |= bits;
  } else {
    s_.MessageHeader.Attributes &= ~bits;
  }
}

void SquishArea::MarkLocal(bool on) { MarkAttribute(on, kSquishLocal); }
void SquishArea::MarkReceived(bool on) { MarkAttribute(on, kSquishReceived); }
void SquishArea::MarkPrivate(bool on) { MarkAttribute(on, kSquishPrivate); }
void SquishArea::MarkCrash(bool on) { MarkAttribute(on, kSquishCrash); }
void SquishArea::MarkKillSent(bool on) { MarkAttribute(on, kSquishKillSent); }
void SquishArea::MarkSent(bool on) { MarkAttribute(on, kSquishSent); }
void SquishArea::MarkFileAttach(bool on) { MarkAttribute(on, kSquishFileAttach); }
void SquishArea::MarkReceiptRequest(bool on) { MarkAttribute(on, kSquishReceiptRequest); }
void SquishArea::MarkAuditRequest(bool on) { MarkAttribute(on, kSquishAuditRequest); }
void SquishArea::MarkIsReceipt(bool on) { MarkAttribute(on, kSquishIsReceipt); }
void SquishArea::MarkFileRequest(bool on) { MarkAttribute(on, kSquishFileRequest); }
void SquishArea::PutExportMark(bool on) { MarkAttribute(!on, kSquishScanned); }

// A text longer than a frame's lengths can name is refused by the save, never cut.
void SquishArea::AppendChar(char c) {
  if (s_.TextPos >= kSquishTextMax) {
    text_too_long_ = true;
    return;
  }
  s_.TextBuffer.resize(s_.TextPos);
  s_.TextBuffer.push_back(c);
  ++s_.TextPos;
}

Status SquishArea::WriteMessageHeader(uint32_t offset) {
  std::array<uint8_t, SquishMessageHeader::kSize> bytes{};
  EncodeSquishMessageHeader(s_.MessageHeader, bytes);
  return Record(
      WriteAt(s_.DataFile, offset + s_.FrameHeaderSize, bytes.data(), SquishMessageHeader::kSize));
}

Status SquishArea::WriteText(uint32_t offset) {
  assert(s_.TextPos <= s_.TextBuffer.size());
  return Record(WriteAt(s_.DataFile, offset + s_.FrameHeaderSize + SquishMessageHeader::kSize,
                        s_.TextBuffer.data(), s_.TextPos));
}

uint32_t SquishArea::HighestIndexedUid() {
  EnsureIndex();
  uint32_t highest = 0;
  for (const SquishIndexRecord& r : s_.Index) highest = std::max(highest, r.Uid);
  return highest;
}

// The message goes into its frame before anything points at it: header and text, then
// (for a reused frame) its unlink from the free chain, the frame header, the index
// record appended, the link from the last frame, and the base header last. Until that
// last write a reader sees the area as it was; a writer killed in between leaves what
// the next one completes or undoes (MendInterruptedChange).
Status SquishArea::AppendNewMessage() {
  SquishBaseHeader& b = s_.BaseHeader;
  const uint32_t count = b.NumMessages;
  if (index_records_ < count) return Record(kSquishIndexShort);
  uint32_t last_uid = 0;
  if (count > 0) {
    SquishIndexRecord last;
    if (const Status s = ReadIndexRecord(count - 1, last); s != kStatusOk) return s;
    last_uid = last.Uid;
  }
  // A damaged NextUid never hands out a number that is already in use.
  const uint32_t uid = std::max(b.NextUid, last_uid + 1);
  if (uid == 0 || uid >= kMaxNumber || count >= kMaxNumber) return kSquishFull;
  const uint32_t n = s_.TextPos + static_cast<uint32_t>(SquishMessageHeader::kSize);

  uint32_t length = n;
  uint32_t p = 0;
  if (const Status s = FindFreeFrame(length, p); s != kStatusOk) return s;
  const bool new_frame = length == 0;
  if (new_frame) {
    // A new frame at the end: it must lie behind the base header and within 31 bits,
    // and the end must be the file's: a damaged one would write far past it.
    if (p < s_.BaseSize) return Record(kSquishBadEndFrame);
    if (uint64_t{p} + s_.FrameHeaderSize + n > kMaxNumber) return kSquishFull;
    const int32_t size = FileSizeOf(s_.DataFile);
    TakeIoResult();
    if (size < 0 || p > static_cast<uint32_t>(size)) return Record(kSquishBadChain);
    // Bytes past the end are a killed save's leftovers, or (an end damaged low) a
    // message's: kept, so that a save that fails puts them back.
    const uint32_t in_file = static_cast<uint32_t>(size) - p;
    if (in_file > 0) {
      if (const Status s = KeepOldBytes(p, std::min(in_file, s_.FrameHeaderSize + n));
          s != kStatusOk) {
        return s;
      }
    }
  } else if (const Status s = KeepOldBytes(p + s_.FrameHeaderSize, n); s != kStatusOk) {
    return s;
  }
  {
    // The message header and the text in one write.
    std::string message(SquishMessageHeader::kSize, '\0');
    EncodeSquishMessageHeader(s_.MessageHeader, std::span<uint8_t, SquishMessageHeader::kSize>(
                                                    reinterpret_cast<uint8_t*>(message.data()),
                                                    SquishMessageHeader::kSize));
    message.append(s_.TextBuffer, 0, s_.TextPos);
    const Status s = Record(WriteAt(s_.DataFile, p + s_.FrameHeaderSize, message.data(), n));
    if (s != kStatusOk) return s;
  }
  if (!new_frame) {
    if (const Status s = TakeFreeFrame(p); s != kStatusOk) return s;
  }

  SquishFrameHeader last;
  if (b.LastFrame != 0) {
    if (const Status s = ReadMessageFrame(b.LastFrame, last); s != kStatusOk) return s;
    if (last.NextFrame != 0) return Record(kSquishBadChain);
  }
  SquishFrameHeader h;
  h.FrameId = kSquishFrameId;
  h.NextFrame = 0;
  h.PrevFrame = b.LastFrame;
  h.FrameLength = new_frame ? n : length;
  h.MsgLength = n;
  h.ControlLength = 0;
  h.FrameType = kSquishMessageFrame;
  if (const Status s = WriteFrameHeader(h, p); s != kStatusOk) return s;

  const SquishIndexRecord record{p, uid, SquishHash(s_.MessageHeader.ToName.str())};
  if (index_current_) {
    s_.Index.push_back(record);
    if (const Status s = WriteIndexFrom(count); s != kStatusOk) return s;
  } else {
    std::array<uint8_t, SquishIndexRecord::kSize> bytes{};
    EncodeSquishIndexRecord(record, bytes);
    if (changing_ && !index_written_) {
      index_written_ = true;
      index_from_ = count;
    }
    const Status s = Record(WriteAt(s_.IndexFile, count * SquishIndexRecord::kSize, bytes.data(),
                                    SquishIndexRecord::kSize));
    if (s != kStatusOk) return s;
    index_records_ = std::max(index_records_, count + 1);
    if (index_records_ > count + 1) {
      if (const Status cut = CutIndexTo(count + 1); cut != kStatusOk) return cut;
    }
  }

  if (b.LastFrame != 0) {
    last.NextFrame = p;
    if (const Status s = WriteFrameHeader(last, b.LastFrame); s != kStatusOk) return s;
  } else {
    b.FirstFrame = p;
  }
  b.LastFrame = p;
  if (new_frame) b.EndFrame = p + s_.FrameHeaderSize + n;
  s_.FrameHeader = h;
  b.NextUid = uid + 1;
  b.NumMessages = count + 1;
  b.HighMessage = b.NumMessages;
  dirty_ = true;
  return kStatusOk;
}

// The oldest messages past the first SkipMessages go while the area holds more than
// MaxMessages; each deletion is a change of its own.
Status SquishArea::ApplyMessageLimit() {
  const SquishBaseHeader& b = s_.BaseHeader;
  if (b.MaxMessages == 0 || b.SkipMessages >= b.MaxMessages) return kStatusOk;
  if (b.NumMessages <= b.MaxMessages) return kStatusOk;
  if (const Status s = EnsureIndex(); s != kStatusOk) return s;
  while (b.NumMessages > b.MaxMessages && b.SkipMessages < s_.Index.size()) {
    const uint32_t before = b.NumMessages;
    BeginChange();
    Status s = DeleteByUid(s_.Index[b.SkipMessages].Uid);
    if (s == kStatusOk && dirty_) s = CommitChange();
    if (s == kStatusOk && b.NumMessages >= before) s = Record(kSquishBadChain);
    if (s != kStatusOk) {
      RollBackChange();
      return s;
    }
  }
  return kStatusOk;
}

Status SquishArea::SaveMessage() {
  const Call call(*this);
  AppendChar('\0');
  const std::string& date = s_.DateText.str();
  const std::string& time = s_.TimeText.str();
  auto piece = [](const std::string& text, std::size_t at) {
    return static_cast<uint16_t>(TextToNumber(text.size() > at ? text.substr(at, 2) : ""));
  };
  DateTime dt;
  dt.Month = piece(date, 0);
  dt.Day = piece(date, 3);
  const uint16_t year = piece(date, 6);
  dt.Year = static_cast<uint16_t>(year <= 79 ? 2000 + year : 1900 + year);
  dt.Hour = piece(time, 0);
  dt.Minute = piece(time, 3);
  s_.MessageHeader.FtscDate = FormatDateTime(dt, "DD NNN YY  ") +
                              time.substr(0, std::min<std::size_t>(5, time.size())) + ":00";
  s_.MessageHeader.WrittenStamp = SwapStampWords(PackDosDateTime(dt));
  s_.MessageHeader.ArrivedStamp = SwapStampWords(CurrentPackedTime());

  ClearAfterSave();
  if (text_too_long_) return call.Result(kSquishTextTooLong);
  if (!s_.DataOpen || !s_.IndexOpen) return call.Result(kSquishNoIndex);
  bool took_lock = false;
  if (const Status locked = LockUnlessHeld(&took_lock); locked != kStatusOk)
    return call.Result(locked);

  BeginChange();
  Status status = AppendNewMessage();
  if (status == kStatusOk) status = CommitChange();
  if (status != kStatusOk) {
    Record(status);  // as the step failed: what the taking back fails is not told
    RollBackChange();
  } else {
    s_.Position = static_cast<int32_t>(s_.BaseHeader.NumMessages);
    // The message is stored: what fails after it is told apart, so that no caller
    // saves it a second time.
    const uint32_t uid = s_.BaseHeader.NextUid - 1;
    if (const Status limit = ApplyMessageLimit(); limit != kStatusOk) {
      NoteAfterSave(limit, "applying the message limit");
    }
    if (index_current_) {
      const auto at = std::find_if(s_.Index.begin(), s_.Index.end(),
                                   [uid](const SquishIndexRecord& r) { return r.Uid == uid; });
      s_.Position = static_cast<int32_t>(at - s_.Index.begin()) + 1;
    } else {
      s_.Position = static_cast<int32_t>(s_.BaseHeader.NumMessages);
      tail_known_ = true;
      tail_position_ = s_.Position;
      tail_ = {s_.BaseHeader.LastFrame, uid, SquishHash(s_.MessageHeader.ToName.str())};
    }
  }
  if (took_lock && status != kStatusOk) {
    ReleaseAfterFailure();
  } else if (took_lock) {
    const Status released = ReleaseLock();
    if (released != kStatusOk) NoteAfterSave(released, "releasing the area's lock");
  }
  return call.Result(status);
}

}  // namespace hnote
