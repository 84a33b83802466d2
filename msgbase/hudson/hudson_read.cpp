// Reading a board: the seeks through the number index window, the header, the text
// block by block and line by line, the search of the recipient index, and the
// changes made in place (rewriting a header, deleting a message).
#include <algorithm>
#include <cassert>
#include <cstdint>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/word_wrap.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr std::string_view kReceivedName = "* Received *";
constexpr std::string_view kDeletedName = "* Deleted *";

// The byte offset of a record, or -1 when it cannot be a file offset.
int32_t RecordOffset(int32_t record, std::size_t record_size) {
  const int64_t offset = int64_t{record} * static_cast<int64_t>(record_size);
  return record < 0 || offset > INT32_MAX ? -1 : static_cast<int32_t>(offset);
}

bool SeekRecord(FileVar& file, int32_t record, std::size_t record_size) {
  const int32_t offset = RecordOffset(record, record_size);
  return offset >= 0 && SeekFile(file, offset);
}

}  // namespace

Status HudsonArea::PositionAtRecord(int32_t record) {
  const bool placed = SeekRecord(s_.IndexFile, record, HudsonIndexRecord::kSize) &&
                      SeekRecord(s_.ToIndexFile, record, HudsonToIndexRecord::kSize) &&
                      SeekRecord(s_.HeaderFile, record, HudsonHeader::kSize);
  const Status status = TakeIoResult();
  if (placed) return kStatusOk;
  return FailureOr(status, kDiskReadError);
}

int32_t HudsonArea::CurrentPosition() { return s_.Position; }

// Positions are 32-bit: a base past 65,535 records is reached whole.
void HudsonArea::SetPosition(int32_t position) {
  s_.Position = position;
  s_.PositionValid = position >= 0;
}

void HudsonArea::ReadIndexWindow(int32_t count) {
  count = std::clamp<int32_t>(count, 0, kHudsonIndexWindow);
  std::array<uint8_t, kHudsonIndexWindow * HudsonIndexRecord::kSize> bytes{};
  uint16_t got = 0;
  s_.WindowCount = 0;
  if (count == 0) return;
  SeekRecord(s_.IndexFile, s_.WindowBase, HudsonIndexRecord::kSize);
  TakeIoResult();
  if (!ReadBlock(s_.IndexFile, bytes.data(),
                 static_cast<uint16_t>(static_cast<std::size_t>(count) * HudsonIndexRecord::kSize),
                 &got)) {
    s_.LastError = kHudsonWindowUnread;
    return;
  }
  // Whole records only: a trailing part of one is not a record.
  s_.WindowCount = got / static_cast<int32_t>(HudsonIndexRecord::kSize);
  for (std::size_t i = 0; i < static_cast<std::size_t>(s_.WindowCount); ++i) {
    DecodeHudsonIndexRecord(std::span(bytes).subspan(i * HudsonIndexRecord::kSize), window_[i]);
  }
}

// Numbers are compared in 32 bits, so SeekFrom(0) finds a message numbered 0 as
// well (other programs start a base at 0) instead of nothing at all.
void HudsonArea::SeekFrom(int32_t number) {
  s_.WindowBase = 0;
  s_.WindowCount = 0;
  s_.WindowIndex = 0;
  s_.SeekFailed = false;
  ReadIndexWindow(kHudsonIndexWindow);
  s_.LastNumber = std::max<int32_t>(number, 0) - 1;
  SeekForward();
}

void HudsonArea::SeekForward() {
  s_.SeekFailed = false;
  for (;;) {
    ++s_.WindowIndex;
    if (s_.WindowIndex > s_.WindowCount) {
      s_.WindowBase += s_.WindowCount;
      ReadIndexWindow(kHudsonIndexWindow);
      s_.WindowIndex = 1;
    }
    if (s_.WindowCount == 0) {
      s_.SeekFailed = true;
      break;
    }
    const HudsonIndexRecord& r = window_[static_cast<std::size_t>(s_.WindowIndex - 1)];
    if (r.Number > s_.LastNumber && r.Number != kHudsonDeletedNumber && r.Board == s_.BoardNumber) {
      s_.LastNumber = r.Number;
      break;
    }
  }
  s_.Position = s_.WindowBase + s_.WindowIndex - 1;
  s_.PositionValid = !s_.SeekFailed;
}

void HudsonArea::SeekBackward() {
  s_.SeekFailed = false;
  for (;;) {
    --s_.WindowIndex;
    if (s_.WindowIndex < 1) {
      if (s_.WindowBase == 0) s_.SeekFailed = true;
      const int32_t k = std::min(s_.WindowBase, kHudsonIndexWindow);
      s_.WindowBase -= k;
      ReadIndexWindow(k);
      s_.WindowIndex = s_.WindowCount;
      // A window that cannot be read ends the walk as the start of the file does.
      if (s_.WindowCount == 0) s_.SeekFailed = true;
    }
    if (s_.SeekFailed) break;
    const HudsonIndexRecord& r = window_[static_cast<std::size_t>(s_.WindowIndex - 1)];
    if (r.Number < s_.LastNumber && r.Number != kHudsonDeletedNumber && r.Board == s_.BoardNumber) {
      s_.LastNumber = r.Number;
      break;
    }
  }
  s_.Position = s_.WindowBase + s_.WindowIndex - 1;
  s_.PositionValid = !s_.SeekFailed;
}

bool HudsonArea::SeekSucceeded() { return !s_.SeekFailed; }

int32_t HudsonArea::HighestActiveNumber() {
  // Read again: other writers may have saved since this object last read them.
  if (!s_.IsLocked) ReadCounters();
  // Messages numbered past HighNumber are there when a writer was killed before its
  // counters (or HighNumber is damaged): the walk goes on to the end of the index.
  for (SeekFrom(HighestNumber()); SeekSucceeded();) SeekForward();
  // From the end of the index, where the board's highest number lies.
  s_.LastNumber = kHudsonDeletedNumber + 1;
  SeekBackward();
  return SeekSucceeded() ? s_.LastNumber : 0;
}

Status HudsonArea::ReadHeaderAt(int32_t record, HudsonHeader* header) {
  if (!SeekRecord(s_.HeaderFile, record, HudsonHeader::kSize)) {
    const Status status = TakeIoResult();
    return FailureOr(status, kDiskReadError);
  }
  TakeIoResult();
  std::array<uint8_t, HudsonHeader::kSize> bytes{};
  uint16_t got = 0;
  if (!ReadBlock(s_.HeaderFile, bytes.data(), bytes.size(), &got)) {
    return LastIoStatus();
  }
  // Past the last whole record there is no message.
  if (got != bytes.size()) return kDiskReadError;
  DecodeHudsonHeader(bytes, *header);
  return kStatusOk;
}

// A header that cannot be read whole leaves an empty one, never a half-read one,
// and HeaderStatus says why.
void HudsonArea::LoadHeader() {
  const Call call(*this);
  s_.OrigPoint = 0;
  s_.DestPoint = 0;
  HudsonHeader header;
  const Status status = ReadHeaderAt(s_.Position, &header);
  s_.LastError = status;
  header_status_ = call.Result(status);
  s_.Header = status == kStatusOk ? std::move(header) : HudsonHeader();
  s_.LoadedPosition = status == kStatusOk ? s_.Position : -1;
  // Until RewindText loads this message's text, the last one's is not shown for it.
  s_.TextBlocks = 0;
  s_.TextAtEnd = true;
}

int32_t HudsonArea::MessageNumber() { return s_.Header.Number; }
std::string HudsonArea::FetchSender() { return s_.Header.FromName; }
std::string HudsonArea::FetchRecipient() { return s_.Header.ToName; }
std::string HudsonArea::FetchTopic() { return s_.Header.Subject; }
uint16_t HudsonArea::FetchCharge() { return s_.Header.Cost; }
std::string HudsonArea::FetchDateText() { return s_.Header.DateText; }
std::string HudsonArea::FetchTimeText() { return s_.Header.TimeText; }
int32_t HudsonArea::FetchParentRef() { return s_.Header.ParentRef; }
int32_t HudsonArea::FetchFirstChildRef() { return s_.Header.FirstChildRef; }

void HudsonArea::FetchOrigAddress(FidoAddress& address) {
  address = {s_.Header.OrigZone, s_.Header.OrigNet, s_.Header.OrigNode, s_.OrigPoint};
}

void HudsonArea::FetchDestAddress(FidoAddress& address) {
  address = {s_.Header.DestZone, s_.Header.DestNet, s_.Header.DestNode, s_.DestPoint};
}

bool HudsonArea::HasLocal() { return s_.Header.Attributes & kHudsonAttrLocal; }
bool HudsonArea::HasReceived() { return s_.Header.Attributes & kHudsonAttrReceived; }
bool HudsonArea::HasPrivate() { return s_.Header.Attributes & kHudsonAttrPrivate; }
bool HudsonArea::HasDeleted() { return s_.Header.Attributes & kHudsonAttrDeleted; }
bool HudsonArea::HasCrash() { return s_.Header.NetAttributes & kHudsonNetCrash; }
bool HudsonArea::HasKillSent() { return s_.Header.NetAttributes & kHudsonNetKillSent; }
bool HudsonArea::HasSent() { return s_.Header.NetAttributes & kHudsonNetSent; }
bool HudsonArea::HasFileAttach() { return s_.Header.NetAttributes & kHudsonNetFileAttach; }
bool HudsonArea::HasReceiptRequest() { return s_.Header.NetAttributes & kHudsonNetReceiptRequest; }
bool HudsonArea::HasAuditRequest() { return s_.Header.NetAttributes & kHudsonNetAuditRequest; }
bool HudsonArea::HasIsReceipt() { return s_.Header.NetAttributes & kHudsonNetIsReceipt; }
bool HudsonArea::HasFileRequest() { return s_.Header.NetAttributes & kHudsonNetFileRequest; }

// The text is read as far as the file holds it, every block its header names (other
// programs write texts longer than the 64 blocks this base saves), and a NUL ends it:
// other programs end every text with one, and the bytes behind it are not text.
void HudsonArea::RewindText() {
  wrapped_ = false;
  s_.TextBlocks = 0;
  s_.BlockUsed.clear();
  read_text_.clear();
  const int n = s_.Header.BlockCount;
  if (n > 0) {
    const int64_t start = int64_t{s_.Header.FirstBlock} * int64_t{kHudsonBlockSize};
    const int32_t file_size = FileSizeOf(s_.TextFile);
    const int64_t present =
        std::clamp<int64_t>(int64_t{file_size} - start, 0, int64_t{n} * int64_t{kHudsonBlockSize});
    std::size_t got = 0;
    bool failed = false;
    if (file_size < 0 || !SeekRecord(s_.TextFile, s_.Header.FirstBlock, kHudsonBlockSize)) {
      s_.LastError = kHudsonTextUnplaced;
    } else {
      read_text_.resize(static_cast<std::size_t>(present));
      // In whole blocks of at most 255 a time: one read takes at most 65535 bytes.
      constexpr std::size_t kChunk = 255 * kHudsonBlockSize;
      while (got < read_text_.size()) {
        const auto want = static_cast<uint16_t>(std::min(kChunk, read_text_.size() - got));
        uint16_t part = 0;
        if (!ReadBlock(s_.TextFile, read_text_.data() + got, want, &part)) {
          s_.LastError = LastIoStatus();
          failed = true;
          break;
        }
        got += part;
        if (part < want) break;
      }
      read_text_.resize(got);
      if (!failed && got < static_cast<std::size_t>(n) * kHudsonBlockSize) {
        s_.LastError = kHudsonTextShort;
      }
    }
    TakeIoResult();
    for (std::size_t b = 0; b * kHudsonBlockSize < got; ++b) {
      const uint8_t* block = read_text_.data() + b * kHudsonBlockSize;
      const std::size_t in_file =
          std::min<std::size_t>(got - b * kHudsonBlockSize, kHudsonBlockSize);
      std::size_t used = std::min<std::size_t>(block[0], in_file - 1);
      const uint8_t* nul = std::find(block + 1, block + 1 + used, uint8_t{0});
      const bool ends = nul != block + 1 + used;
      if (ends) used = static_cast<std::size_t>(nul - (block + 1));
      s_.BlockUsed.push_back(static_cast<uint8_t>(used));
      s_.TextBlocks = static_cast<int>(b + 1);
      if (ends) break;
    }
  }
  s_.BlockNo = 1;
  s_.BlockPos = 1;
  s_.TextAtEnd = false;
}

bool HudsonArea::NormalizeTextCursor(uint16_t& block, uint16_t& pos) const {
  // There is no block 0 or character 0: such a cursor stands for the start.
  if (block == 0) block = 1;
  if (pos == 0) pos = 1;
  while (block >= 1 && block <= s_.TextBlocks && s_.BlockUsed[block - 1] < pos) {
    ++block;
    pos = 1;
  }
  return block >= 1 && block <= s_.TextBlocks;
}

char HudsonArea::CharAt(uint16_t block, uint16_t pos) const {
  assert(block >= 1 && std::size_t{block - 1u} * kHudsonBlockSize + pos < read_text_.size());
  return static_cast<char>(read_text_[(block - 1) * kHudsonBlockSize + pos]);
}

char HudsonArea::NextTextChar() {
  if (!s_.TextAtEnd && !NormalizeTextCursor(s_.BlockNo, s_.BlockPos)) s_.TextAtEnd = true;
  const char c = s_.TextAtEnd ? '\0' : CharAt(s_.BlockNo, s_.BlockPos);
  ++s_.BlockPos;
  return c;
}

bool HudsonArea::TextEnded() { return s_.TextAtEnd; }

std::string HudsonArea::NextTextLine(uint16_t max_length) {
  struct Source {
    HudsonArea& area;
    char Next() { return area.HudsonArea::NextTextChar(); }
    bool Ended() const { return area.s_.TextAtEnd; }
    int32_t Position() const { return area.HudsonArea::TextPosition(); }
    void SetPosition(int32_t p) { area.HudsonArea::SetTextPosition(p); }
  } source{*this};
  // An ended text still sets the wrapped flag, as this base's readers expect.
  return WrapTextLine(source, max_length, wrapped_,
                      {.return_early_when_ended = false, .ends_after_last_char = false});
}

bool HudsonArea::LineWasWrapped() { return wrapped_; }

int32_t HudsonArea::TextPosition() {
  return static_cast<int32_t>(uint32_t{s_.BlockNo} * 65536u + s_.BlockPos);
}

void HudsonArea::SetTextPosition(int32_t position) {
  const auto p = static_cast<uint32_t>(position);
  s_.BlockNo = static_cast<uint16_t>(p / 65536u);
  s_.BlockPos = static_cast<uint16_t>(p % 65536u);
}

// An empty name stands for no name: it would match every message without a recipient.
void HudsonArea::FindAddressedFirst(std::string_view name, std::string_view alias) {
  find_.Name1 = UpperText(TrimBoth(name, ' '));
  find_.Name2 = UpperText(TrimBoth(alias, ' '));
  find_.Count = 0;
  find_.Base = 0;
  find_.Index = 1;
  find_.Found = false;
  FindAddressedNext();
}

void HudsonArea::FindAddressedNext() {
  ++find_.Index;
  find_.Found = false;
  for (;;) {
    if (find_.Index > find_.Count) {
      find_.Base += find_.Count;
      find_.Index = 1;
      find_.Count = 0;
      std::array<uint8_t, kHudsonFindWindow * HudsonToIndexRecord::kSize> bytes{};
      uint16_t got = 0;
      if (SeekRecord(s_.ToIndexFile, find_.Base, HudsonToIndexRecord::kSize)) {
        if (!ReadBlock(s_.ToIndexFile, bytes.data(), bytes.size(), &got)) {
          s_.LastError = kHudsonWindowUnread;
        } else {
          find_.Count = got / static_cast<int32_t>(HudsonToIndexRecord::kSize);
        }
      }
      // A recipient record past the number index is a save killed before its index
      // record, no message: the next writer cuts it and saves another in its place.
      const int32_t indexes = FileSizeOf(s_.IndexFile);
      if (indexes >= 0) {
        find_.Count = std::clamp<int32_t>(
            indexes / static_cast<int32_t>(HudsonIndexRecord::kSize) - find_.Base, 0, find_.Count);
      }
      TakeIoResult();
      for (std::size_t i = 0; i < static_cast<std::size_t>(find_.Count); ++i) {
        HudsonToIndexRecord to;
        DecodeHudsonToIndexRecord(std::span(bytes).subspan(i * HudsonToIndexRecord::kSize), to);
        find_.Names[i] = to.ToName;
      }
    }
    if (find_.Count == 0) break;
    const std::string name = UpperText(find_.Names[static_cast<std::size_t>(find_.Index - 1)]);
    if ((!find_.Name1.empty() && name == find_.Name1.str()) ||
        (!find_.Name2.empty() && name == find_.Name2.str())) {
      s_.Position = find_.Base + find_.Index - 1;
      s_.PositionValid = true;
      LoadHeader();
      // A header that cannot be read is landed on, so that the reader can say so.
      if (header_status_ != kStatusOk || !HasReceived()) {
        find_.Found = true;
        break;
      }
    }
    ++find_.Index;
  }
  if (!find_.Found) s_.PositionValid = false;
}

bool HudsonArea::FindAddressedSucceeded() { return find_.Found; }

Status HudsonArea::WriteRecordsAt(int32_t record, const HudsonHeader& header,
                                  std::string_view index_name, uint16_t index_number,
                                  RecordOrder order, bool* begun) {
  *begun = false;
  Status status = PositionAtRecord(record);
  if (status != kStatusOk) return status;
  std::array<uint8_t, HudsonHeader::kSize> header_bytes{};
  EncodeHudsonHeader(header, header_bytes);
  std::array<uint8_t, HudsonToIndexRecord::kSize> to_index{};
  EncodeHudsonToIndexRecord({index_name}, to_index);
  std::array<uint8_t, HudsonIndexRecord::kSize> index{};
  EncodeHudsonIndexRecord({index_number, header.Board}, index);
  const std::pair<FileVar*, std::span<const uint8_t>> header_first[] = {
      {&s_.HeaderFile, header_bytes}, {&s_.ToIndexFile, to_index}, {&s_.IndexFile, index}};
  const std::pair<FileVar*, std::span<const uint8_t>> index_first[] = {
      {&s_.IndexFile, index}, {&s_.ToIndexFile, to_index}, {&s_.HeaderFile, header_bytes}};
  for (const auto& [file, bytes] :
       order == RecordOrder::kHeaderFirst ? header_first : index_first) {
    if (!WriteBlock(*file, bytes.data(), static_cast<uint16_t>(bytes.size()))) {
      return LastIoStatus();
    }
    *begun = true;
  }
  return kStatusOk;
}

// Only the header read whole from the current position is written back: after a
// seek that found nothing there is no message to change.
void HudsonArea::RewriteHeader() {
  const Call call(*this);
  if (!s_.IsOpen || !s_.PositionValid || s_.LoadedPosition != s_.Position) {
    call.Result(!s_.IsOpen ? kFileNotOpen : kHudsonNotLoaded);
    return;
  }
  const HudsonHeader& h = s_.Header;
  std::string_view name = (h.Attributes & kHudsonAttrReceived) ? kReceivedName : h.ToName.str();
  uint16_t number = h.Number;
  if (h.Attributes & kHudsonAttrDeleted) {
    name = kDeletedName;
    number = kHudsonDeletedNumber;
  }
  bool begun = false;
  s_.LastError = WriteRecordsAt(s_.Position, h, name, number, RecordOrder::kHeaderFirst, &begun);
  call.Result(s_.LastError);
}

void HudsonArea::DeleteMessage() {
  const Call call(*this);
  if (!s_.IsOpen || !s_.PositionValid) {
    call.Result(!s_.IsOpen ? kFileNotOpen : kHudsonNotLoaded);
    return;
  }
  const bool held = s_.IsLocked;
  if (!held && !LockArea()) {
    call.Result(kDosAccessDenied);
    return;
  }
  const HudsonInfoRecord before = s_.Counters;
  HudsonHeader header;
  Status status = ReadHeaderAt(s_.Position, &header);
  bool header_written = false;
  if (status == kStatusOk) {
    if (!(header.Attributes & kHudsonAttrDeleted)) {
      HudsonInfoRecord& c = s_.Counters;
      if (c.ActiveTotal > 0) --c.ActiveTotal;
      // A board number from a damaged header indexes no counter outside the record.
      if (header.Board >= 1 && header.Board <= kHudsonBoards &&
          c.BoardActive[header.Board - 1] > 0) {
        --c.BoardActive[header.Board - 1];
      }
    }
    header.Attributes |= kHudsonAttrDeleted;
    // The index record first: from then on readers pass the message over, and a
    // deleter killed before the rest leaves a deletion the next writer completes.
    status = WriteRecordsAt(s_.Position, header, kDeletedName, kHudsonDeletedNumber,
                            RecordOrder::kIndexFirst, &header_written);
  }
  // The counters change only with a deletion made whole. One begun and failed keeps
  // them, so that they disagree with the index and the next writer completes it.
  if (status != kStatusOk) s_.Counters = before;
  call.Result(status);
  if (!held) {
    if (status == kStatusOk) WriteCounters();
    ReleaseLock();
  }
  s_.LastError = status;
  if (header_written && status == kStatusOk) {
    s_.Header = header;
    s_.LoadedPosition = s_.Position;
  }
}

}  // namespace hnote
