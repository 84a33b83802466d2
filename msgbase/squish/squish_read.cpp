// Reading existing messages: navigation over the index, loading a frame's headers,
// the text (with the control information shown as control lines before it) by
// character and by wrapped line, finds by name hash, rewriting and deleting.
#include <algorithm>
#include <cstring>

#include "msgbase/squish/squish_area.h"
#include "msgbase/word_wrap.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr char kControlMark = '\x01';
constexpr char kCr = '\r';

// The loaded text as NextTextLine reads it.
struct BufferSource {
  const std::string& text;
  uint32_t& pos;
  bool& ended;
  char Next() {
    if (pos < text.size()) return text[pos++];
    ended = true;
    return '\0';
  }
  bool Ended() const { return ended; }
  int32_t Position() const { return static_cast<int32_t>(pos); }
  void SetPosition(int32_t p) { pos = static_cast<uint32_t>(p); }
};

}  // namespace

uint32_t SquishArea::SquishHash(std::string_view text) { return ::hnote::SquishHash(text); }

const SquishIndexRecord* SquishArea::AtPosition() {
  if (!index_current_ && tail_known_ && s_.Position == tail_position_) return &tail_;
  EnsureIndex();
  if (s_.Position < 1 || static_cast<std::size_t>(s_.Position) > s_.Index.size()) return nullptr;
  return &s_.Index[s_.Position - 1];
}

int64_t SquishArea::PositionFrameOffset() {
  const SquishIndexRecord* r = AtPosition();
  return r == nullptr ? int64_t{-1} : int64_t{r->FrameOffset};
}

uint32_t SquishArea::PositionNameHash() {
  const SquishIndexRecord* r = AtPosition();
  return r == nullptr ? 0 : r->NameHash;
}

int32_t SquishArea::MessageNumber() {
  const SquishIndexRecord* r = AtPosition();
  return r == nullptr ? -1 : static_cast<int32_t>(r->Uid);
}

// A number of the index past 31 bits cannot be shown as a message number; such an area
// is damaged, and the seeks pass over it.
void SquishArea::SeekFrom(int32_t number) {
  // The message a save just stored, while no other writer has changed the area since.
  if (tail_known_ && !index_current_ && !s_.Locked && number >= 0 &&
      static_cast<uint32_t>(number) == tail_.Uid) {
    const SquishIndexRecord tail = tail_;
    const int32_t position = tail_position_;
    if (ReadBaseHeader() == kStatusOk &&
        s_.BaseHeader.NumMessages == static_cast<uint32_t>(position) &&
        s_.BaseHeader.LastFrame == tail.FrameOffset && s_.BaseHeader.NextUid == tail.Uid + 1) {
      tail_known_ = true;
      s_.Position = position;
      return;
    }
  }
  Refresh(false);
  const auto n = static_cast<uint32_t>(std::max(number, 0));
  // Numbers rise along the index, so the first at or above n is found by halving; a
  // damaged index out of order is walked instead.
  const bool ordered = std::is_sorted(
      s_.Index.begin(), s_.Index.end(),
      [](const SquishIndexRecord& a, const SquishIndexRecord& b) { return a.Uid < b.Uid; });
  std::size_t at = 0;
  if (ordered) {
    at = static_cast<std::size_t>(
        std::lower_bound(s_.Index.begin(), s_.Index.end(), n,
                         [](const SquishIndexRecord& r, uint32_t v) { return r.Uid < v; }) -
        s_.Index.begin());
  } else {
    while (at < s_.Index.size() && s_.Index[at].Uid < n) ++at;
  }
  s_.Position = static_cast<int32_t>(at + 1);
}

void SquishArea::SeekForward() {
  EnsureIndex();
  if (static_cast<std::size_t>(s_.Position) <= s_.Index.size()) ++s_.Position;
}

void SquishArea::SeekBackward() { s_.Position = s_.Position < 2 ? 0 : s_.Position - 1; }

bool SquishArea::SeekSucceeded() { return MessageNumber() >= 0; }
int32_t SquishArea::CurrentPosition() { return MessageNumber(); }
void SquishArea::SetPosition(int32_t position) { SeekFrom(position); }
int32_t SquishArea::DisplayNumber() { return s_.Position; }

Status SquishArea::ReadMessageHeader(uint32_t offset) {
  std::array<uint8_t, SquishMessageHeader::kSize> bytes{};
  const Status status =
      Record(ReadAt(s_.DataFile, offset + s_.FrameHeaderSize, bytes.data(), bytes.size()));
  DecodeSquishMessageHeader(bytes, s_.MessageHeader);
  return status;
}

// A frame freed or cut short under the reader (another process deleted the message)
// sends it to read the header and index again: a message still there is read where it
// now is, one deleted meanwhile is passed over to the next.
void SquishArea::LoadHeader() {
  const Call call(*this);
  s_.HeaderLoaded = false;
  s_.MessageHeader = SquishMessageHeader{};
  s_.TextBuffer.clear();
  s_.TextPos = 0;
  s_.TextEnded = false;
  wrapped_ = false;
  text_loaded_ = true;
  // A sound frame whose links do not name its neighbours in the index may have been
  // freed and reused by another message since the index was read: only the base header
  // tells, and it is read again only then.
  auto reused = [this] {
    const auto at = static_cast<std::size_t>(s_.Position);
    if (!index_current_ || at < 1 || at > s_.Index.size()) return false;
    const uint32_t prev = at >= 2 ? s_.Index[at - 2].FrameOffset : 0;
    const uint32_t next = at < s_.Index.size() ? s_.Index[at].FrameOffset : 0;
    if (s_.FrameHeader.PrevFrame == prev && s_.FrameHeader.NextFrame == next) return false;
    std::array<uint8_t, SquishBaseHeader::kSize> bytes{};
    if (ReadAt(s_.DataFile, 0, bytes.data(), SquishBaseHeader::kSize) != kStatusOk) return false;
    SquishBaseHeader now;
    DecodeSquishBaseHeader(bytes, now);
    const SquishBaseHeader& was = s_.BaseHeader;
    return now.NumMessages != was.NumMessages || now.NextUid != was.NextUid ||
           now.FirstFreeFrame != was.FirstFreeFrame || now.LastFrame != was.LastFrame;
  };
  Status status = kSquishMessageGone;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t frame = PositionFrameOffset();
    if (frame < 0) {
      status = kSquishMessageGone;
      break;
    }
    s_.CurrentFrame = static_cast<uint32_t>(frame);
    s_.CurrentUid = AtPosition()->Uid;
    status = ReadMessageFrame(s_.CurrentFrame, s_.FrameHeader);
    if (status == kStatusOk) status = ReadMessageHeader(s_.CurrentFrame);
    if (s_.Locked || (status == kStatusOk && (attempt == 2 || !reused()))) break;
    const uint32_t uid = s_.CurrentUid;
    const SquishBaseHeader before = s_.BaseHeader;
    if (ReloadForReader() != kStatusOk) break;
    const SquishBaseHeader& now = s_.BaseHeader;
    if (before.NumMessages == now.NumMessages && before.NextUid == now.NextUid &&
        before.FirstFreeFrame == now.FirstFreeFrame && before.LastFrame == now.LastFrame) {
      break;  // nothing changed: the frame is damaged
    }
    const auto at =
        std::lower_bound(s_.Index.begin(), s_.Index.end(), uid,
                         [](const SquishIndexRecord& r, uint32_t v) { return r.Uid < v; });
    s_.Position = static_cast<int32_t>(at - s_.Index.begin()) + 1;
  }
  if (status != kStatusOk) {
    s_.MessageHeader = SquishMessageHeader{};
    // Nothing is loaded: a delete must not take the message loaded before.
    s_.CurrentUid = 0;
    s_.CurrentFrame = 0;
  }
  s_.HeaderLoaded = status == kStatusOk;
  header_status_ = call.Result(status);
  // The text is read when it is first asked for: a listing never needs it.
  text_loaded_ = false;
}

void SquishArea::EnsureText() {
  if (text_loaded_) return;
  text_loaded_ = true;
  s_.TextBuffer.clear();
  if (s_.HeaderLoaded) ReadText(s_.CurrentFrame);
}

// Control information is a run of fields each opened by ^A, up to a NUL or its end;
// every field becomes one control line.
void SquishArea::BuildReadText(std::string_view control, std::string_view text) {
  s_.TextBuffer.clear();
  if (const std::size_t nul = control.find('\0'); nul != std::string_view::npos) {
    control = control.substr(0, nul);
  }
  std::size_t at = 0;
  while (at < control.size()) {
    if (control[at] == kControlMark) {
      ++at;
      continue;
    }
    std::size_t end = control.find(kControlMark, at);
    if (end == std::string_view::npos) end = control.size();
    s_.TextBuffer += kControlMark;
    s_.TextBuffer.append(control.substr(at, end - at));
    s_.TextBuffer += kCr;
    at = end;
  }
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  s_.TextBuffer.append(text);
}

// The whole text the frame holds, bounded by the frame (checked when it was loaded)
// and by the file.
Status SquishArea::ReadText(uint32_t offset) {
  const SquishFrameHeader& h = s_.FrameHeader;
  const uint64_t start = uint64_t{offset} + s_.FrameHeaderSize + SquishMessageHeader::kSize;
  const int32_t size = FileSizeOf(s_.DataFile);
  TakeIoResult();
  const uint64_t in_file =
      size < 0 || start >= static_cast<uint64_t>(size) ? 0 : static_cast<uint64_t>(size) - start;
  const auto length = static_cast<uint32_t>(
      std::min<uint64_t>(h.MsgLength - static_cast<uint32_t>(SquishMessageHeader::kSize), in_file));
  std::string bytes(length, '\0');
  const Status status =
      Record(ReadAt(s_.DataFile, static_cast<uint32_t>(start), bytes.data(), length));
  if (status != kStatusOk) {
    s_.TextBuffer.clear();
    return status;
  }
  const uint32_t control = std::min(h.ControlLength, length);
  BuildReadText(std::string_view(bytes).substr(0, control),
                std::string_view(bytes).substr(control));
  return kStatusOk;
}

void SquishArea::ResetTextPos() { s_.TextPos = 0; }

void SquishArea::RewindText() {
  EnsureText();
  s_.TextPos = 0;
  s_.TextEnded = false;
  wrapped_ = false;
}

char SquishArea::NextTextChar() {
  EnsureText();
  if (s_.TextPos < s_.TextBuffer.size()) return s_.TextBuffer[s_.TextPos++];
  s_.TextEnded = true;
  return '\0';
}

bool SquishArea::TextEnded() { return s_.TextEnded; }

std::string SquishArea::NextTextLine(uint16_t max_length) {
  EnsureText();
  BufferSource source{s_.TextBuffer, s_.TextPos, s_.TextEnded};
  return WrapTextLine(source, max_length, wrapped_, {.return_early_when_ended = false});
}

bool SquishArea::LineWasWrapped() { return wrapped_; }

int32_t SquishArea::TextPosition() { return static_cast<int32_t>(s_.TextPos); }

void SquishArea::SetTextPosition(int32_t position) {
  s_.TextPos = static_cast<uint32_t>(std::max(position, 0));
}

std::string SquishArea::FetchSender() { return s_.MessageHeader.FromName; }
std::string SquishArea::FetchRecipient() { return s_.MessageHeader.ToName; }
std::string SquishArea::FetchTopic() { return s_.MessageHeader.Subject; }

std::string SquishArea::FetchDateText() {
  return PackedDateText(SwapStampWords(s_.MessageHeader.WrittenStamp));
}

std::string SquishArea::FetchTimeText() {
  return PackedTimeText(SwapStampWords(s_.MessageHeader.WrittenStamp));
}

std::optional<DateTime> SquishArea::FetchArrivedTime() {
  if (s_.MessageHeader.ArrivedStamp == 0) return std::nullopt;
  return UnpackDosDateTime(SwapStampWords(s_.MessageHeader.ArrivedStamp));
}

int32_t SquishArea::FetchParentRef() { return static_cast<int32_t>(s_.MessageHeader.ParentRef); }

int32_t SquishArea::FetchFirstChildRef() {
  return static_cast<int32_t>(s_.MessageHeader.ChildRefs[0]);
}

void SquishArea::FetchOrigAddress(FidoAddress& address) { address = s_.MessageHeader.OrigAddress; }
void SquishArea::FetchDestAddress(FidoAddress& address) { address = s_.MessageHeader.DestAddress; }

namespace {

bool HasBit(const SquishMessageHeader& h, uint32_t bit) { return (h.Attributes & bit) != 0; }

}  // namespace

bool SquishArea::HasLocal() { return HasBit(s_.MessageHeader, kSquishLocal); }
bool SquishArea::HasCrash() { return HasBit(s_.MessageHeader, kSquishCrash); }
bool SquishArea::HasKillSent() { return HasBit(s_.MessageHeader, kSquishKillSent); }
bool SquishArea::HasSent() { return HasBit(s_.MessageHeader, kSquishSent); }
bool SquishArea::HasFileAttach() { return HasBit(s_.MessageHeader, kSquishFileAttach); }
bool SquishArea::HasReceiptRequest() { return HasBit(s_.MessageHeader, kSquishReceiptRequest); }
bool SquishArea::HasAuditRequest() { return HasBit(s_.MessageHeader, kSquishAuditRequest); }
bool SquishArea::HasIsReceipt() { return HasBit(s_.MessageHeader, kSquishIsReceipt); }
bool SquishArea::HasFileRequest() { return HasBit(s_.MessageHeader, kSquishFileRequest); }
bool SquishArea::HasReceived() { return HasBit(s_.MessageHeader, kSquishReceived); }
bool SquishArea::HasPrivate() { return HasBit(s_.MessageHeader, kSquishPrivate); }
bool SquishArea::HasDeleted() { return false; }
bool SquishArea::HasExportMark() { return !HasBit(s_.MessageHeader, kSquishScanned); }

// Names are compared as the header keeps them: cut to the 35 characters writers store,
// so that a longer name still finds its messages. An empty name finds nothing: its hash, 0, is also
// the mark of every message rewritten as received.
void SquishArea::FindAddressedFirst(std::string_view name, std::string_view alias) {
  s_.Position = 0;
  Refresh(true);
  const SquishNewName kept_name(name);
  const SquishNewName kept_alias(alias);
  s_.FindName = UpperText(kept_name.str());
  s_.FindAlias = UpperText(kept_alias.str());
  s_.FindNameHash = SquishHash(kept_name.str());
  s_.FindAliasHash = SquishHash(kept_alias.str());
  FindAddressedNext();
}

void SquishArea::FindAddressedNext() {
  EnsureIndex();
  const bool use_name = !s_.FindName.empty();
  const bool use_alias = !s_.FindAlias.empty();
  const auto count = static_cast<int32_t>(s_.Index.size());
  if (s_.Position <= count) ++s_.Position;
  for (; s_.Position <= count && static_cast<std::size_t>(s_.Position) <= s_.Index.size();
       ++s_.Position) {
    const uint32_t hash = s_.Index[s_.Position - 1].NameHash;
    if (!(use_name && hash == s_.FindNameHash) && !(use_alias && hash == s_.FindAliasHash)) {
      continue;
    }
    LoadHeader();
    if (!s_.HeaderLoaded || HasReceived()) continue;
    const std::string to = UpperText(FetchRecipient());
    if ((use_name && to == s_.FindName.str()) || (use_alias && to == s_.FindAlias.str())) return;
  }
}

bool SquishArea::FindAddressedSucceeded() {
  EnsureIndex();
  return s_.Position >= 1 && static_cast<std::size_t>(s_.Position) <= s_.Index.size();
}

// Only the message header of the loaded frame is written, under the lock, and only
// while the index still has that message at that frame: its frame header on disk may
// have changed since it was loaded (another program appending after it).
void SquishArea::RewriteHeader() {
  const Call call(*this);
  if (!s_.HeaderLoaded) {
    Record(kSquishMessageGone);
    return;
  }
  bool took_lock = false;
  if (const Status locked = LockUnlessHeld(&took_lock); locked != kStatusOk) {
    Record(locked);
    return;
  }
  const uint32_t frame = s_.CurrentFrame;
  const uint32_t uid = s_.CurrentUid;
  Status status = EnsureIndex();
  auto found = std::find_if(s_.Index.begin(), s_.Index.end(), [&](const SquishIndexRecord& r) {
    return r.FrameOffset == frame && r.Uid == uid;
  });
  SquishFrameHeader on_disk;
  if (status == kStatusOk) {
    status = found == s_.Index.end() ? kSquishMessageGone : ReadMessageFrame(frame, on_disk);
  }
  if (status == kStatusOk) {
    BeginChange();
    status = KeepOldBytes(frame + s_.FrameHeaderSize, SquishMessageHeader::kSize);
    if (status == kStatusOk) status = WriteMessageHeader(frame);
    if (status == kStatusOk) {
      found->NameHash =
          HasBit(s_.MessageHeader, kSquishReceived) ? 0 : SquishHash(s_.MessageHeader.ToName.str());
      // Only this message's record: the counters do not change.
      const auto at = static_cast<uint32_t>(found - s_.Index.begin());
      std::array<uint8_t, SquishIndexRecord::kSize> bytes{};
      EncodeSquishIndexRecord(*found, bytes);
      status = Record(WriteAt(s_.IndexFile, at * SquishIndexRecord::kSize, bytes.data(),
                              SquishIndexRecord::kSize));
    }
    if (status == kStatusOk) {
      changing_ = false;
      undo_.clear();
      undo_bytes_.clear();
    } else {
      RollBackChange();
    }
  }
  call.Result(status);
  if (took_lock && status != kStatusOk) {
    ReleaseAfterFailure();
  } else if (took_lock) {
    Record(ReleaseLock());
  }
}

void SquishArea::DeleteMessage() {
  const Call call(*this);
  if (s_.CurrentUid == 0) {
    Record(kSquishMessageGone);
    return;
  }
  bool took_lock = false;
  if (const Status locked = LockUnlessHeld(&took_lock); locked != kStatusOk) {
    Record(locked);
    return;
  }
  // The index is read before the change begins, so that a failed change puts it back.
  EnsureIndex();
  BeginChange();
  Status status = DeleteByUid(s_.CurrentUid);
  if (status == kStatusOk && dirty_) status = CommitChange();
  if (status != kStatusOk) RollBackChange();
  call.Result(status);
  if (took_lock && status != kStatusOk) {
    ReleaseAfterFailure();
  } else if (took_lock) {
    Record(ReleaseLock());
  }
}

}  // namespace hnote
