// The area as a whole: its location and files, opening and creating, the lock and
// the change it guards, the base header and index, the counts and the last-read store.
#include "msgbase/squish/squish_area.h"

#include <algorithm>
#include <limits>

#include "msgbase/squish/squish_pack.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// ReadBlock and WriteBlock move at most 65535 bytes; whole index records per call.
constexpr uint32_t kChunk = 65532;
static_assert(kChunk % SquishIndexRecord::kSize == 0);

constexpr uint32_t kMaxOffset = std::numeric_limits<int32_t>::max();

// The extension is dropped from the last component only: a "." in a directory
// name (/home/bbs/.mail/echo) is part of the path.
std::string WithoutExtension(std::string path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot != std::string::npos) path.erase(dot);
  return path;
}

}  // namespace

SquishArea::SquishArea() {
  s_.TextBuffer.reserve(kSquishTextMax);
  s_.FreeList.reserve(kSquishFreeListMax);
}

SquishArea::~SquishArea() {
  if (s_.Locked) ReleaseLock();
  CloseArea();
}

std::string SquishArea::DataPath() const { return s_.PathPrefix.str() + ".sqd"; }
std::string SquishArea::IndexPath() const { return s_.PathPrefix.str() + ".sqi"; }
std::string SquishArea::LastReadPath() const { return s_.PathPrefix.str() + ".sql"; }

Status SquishArea::Record(Status status) {
  if (status != kStatusOk) s_.SquishStatus = status;
  return status;
}

void SquishArea::AssignLocation(std::string_view location) {
  const std::string expanded = WithoutExtension(ExpandPath(location));
  s_.LocationTooLong = expanded.empty() || expanded.size() > kSquishPrefixMax;
  s_.PathPrefix = s_.LocationTooLong ? std::string() : expanded;
}

bool SquishArea::AreaExists() { return !s_.LocationTooLong && FileExists(DataPath()); }

// Reads count bytes at offset in pieces the retrying primitives take; a short read is
// a failure (100), since every caller needs whole records.
Status SquishArea::ReadAt(FileVar& file, uint32_t offset, void* buffer, uint32_t count) {
  if (offset > kMaxOffset || count > kMaxOffset - offset) return kDiskReadError;
  if (!SeekFile(file, static_cast<int32_t>(offset))) {
    const Status status = TakeIoResult();
    return status != kStatusOk ? status : kDiskReadError;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const auto want = static_cast<uint16_t>(std::min(kChunk, count - done));
    uint16_t got = 0;
    if (!ReadBlock(file, bytes + done, want, &got)) return static_cast<Status>(LastIoStatus());
    if (got != want) return kDiskReadError;
    done += got;
  }
  return kStatusOk;
}

Status SquishArea::WriteAt(FileVar& file, uint32_t offset, const void* buffer, uint32_t count) {
  if (offset > kMaxOffset || count > kMaxOffset - offset) return kSquishFull;
  if (!SeekFile(file, static_cast<int32_t>(offset))) {
    const Status status = TakeIoResult();
    return status != kStatusOk ? status : kDiskWriteError;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const auto piece = static_cast<uint16_t>(std::min(kChunk, count - done));
    if (!WriteBlock(file, bytes + done, piece)) {
      const auto status = static_cast<Status>(LastIoStatus());
      return status != kStatusOk ? status : kDiskWriteError;
    }
    done += piece;
  }
  return kStatusOk;
}

Status SquishArea::OpenIndexFile() {
  if (s_.IndexOpen) return kStatusOk;
  if (!AssignFile(s_.IndexFile, IndexPath())) return kSquishNoIndexFile;
  SetOpenMode(s_.ReadOnly ? kOpenReadDenyNone : kOpenReadWriteDenyNone);
  if (!OpenShared(s_.IndexFile, SquishIndexRecord::kSize)) return kSquishNoIndexFile;
  s_.IndexOpen = true;
  return kStatusOk;
}

Status SquishArea::OpenDataFile() {
  if (!s_.DataOpen) {
    if (!AssignFile(s_.DataFile, DataPath())) return static_cast<Status>(LastIoStatus());
    SetOpenMode(kOpenReadWriteDenyNone);
    if (!OpenShared(s_.DataFile, 1)) {
      const auto status = static_cast<Status>(LastIoStatus());
      // A base on a read-only mount or of another user is still there to be read.
      if (status != kDosAccessDenied && status != kDiskWriteProtected) return status;
      SetOpenMode(kOpenReadDenyNone);
      if (!OpenShared(s_.DataFile, 1)) return static_cast<Status>(LastIoStatus());
      s_.ReadOnly = true;
    }
    s_.DataOpen = true;
  }
  uint8_t first[2] = {0, 0};
  const Status read = ReadAt(s_.DataFile, 0, first, 2);
  if (read != kStatusOk) return read;
  const uint16_t size = LoadLe16(first);
  // 0 leaves the size the area had; anything else must be a size a base header can have.
  if (size != 0) {
    if (size < kSquishBaseSizeDefault || size > kSquishBaseSizeMax) return kSquishBadBaseSize;
    s_.BaseSize = size;
  }
  return ReadBaseHeader();
}

Status SquishArea::ReadBaseHeader() {
  const Status read = Record(ReadAt(s_.DataFile, 0, s_.BaseHeaderBytes.data(), s_.BaseSize));
  if (read != kStatusOk) return read;
  SquishBaseHeader h;
  DecodeBaseHeader(s_.BaseHeaderBytes, h);
  if (h.FrameHeaderSize == 0) h.FrameHeaderSize = s_.FrameHeaderSize;
  if (h.FrameHeaderSize < kSquishFrameHeaderSizeDefault) return Record(kSquishBadFrameHeader);
  s_.FrameHeaderSize = h.FrameHeaderSize;
  s_.BaseHeader = h;
  return kStatusOk;
}

Status SquishArea::WriteBaseHeader() {
  if (s_.ReadOnly) return Record(kDosAccessDenied);
  EncodeBaseHeader(s_.BaseHeader, s_.BaseHeaderBytes);
  return Record(WriteAt(s_.DataFile, 0, s_.BaseHeaderBytes.data(), s_.BaseSize));
}

// The whole index file is read; the records used are the first NumMessages. An index
// that holds fewer records than the base header counts cannot be trusted.
Status SquishArea::LoadIndex() {
  if (!s_.IndexOpen) return Record(kSquishNoIndex);
  const int32_t size = FileSizeOf(s_.IndexFile);
  TakeIoResult();
  if (size < 0) return Record(kSquishIndexSeek);
  const uint32_t records = static_cast<uint32_t>(size) / SquishIndexRecord::kSize;
  const uint32_t used = std::min(records, s_.BaseHeader.NumMessages);
  std::vector<uint8_t> bytes(std::size_t{used} * SquishIndexRecord::kSize);
  const Status read =
      Record(ReadAt(s_.IndexFile, 0, bytes.data(), static_cast<uint32_t>(bytes.size())));
  if (read != kStatusOk) return read;
  s_.Index.resize(used);
  for (uint32_t i = 0; i < used; ++i) {
    DecodeIndexRecord(
        std::span<const uint8_t, SquishIndexRecord::kSize>(
            bytes.data() + std::size_t{i} * SquishIndexRecord::kSize, SquishIndexRecord::kSize),
        s_.Index[i]);
  }
  s_.IndexLoaded = true;
  if (records < s_.BaseHeader.NumMessages) return Record(kSquishIndexShort);
  return kStatusOk;
}

// Written over the old records from offset 0, and only then cut to its new length, so
// the file is never empty, and a failed write leaves a status and the old length.
Status SquishArea::WriteIndex() {
  if (!s_.IndexLoaded) return Record(kSquishNoIndex);
  if (s_.ReadOnly) return Record(kDosAccessDenied);
  std::vector<uint8_t> bytes(s_.Index.size() * SquishIndexRecord::kSize);
  for (std::size_t i = 0; i < s_.Index.size(); ++i) {
    EncodeIndexRecord(s_.Index[i],
                      std::span<uint8_t, SquishIndexRecord::kSize>(
                          bytes.data() + i * SquishIndexRecord::kSize, SquishIndexRecord::kSize));
  }
  if (bytes.size() > kMaxOffset) return Record(kSquishFull);
  return Record(WriteAt(s_.IndexFile, 0, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// A pack stopped while it moved its new files in is finished by whoever opens the
// area next: it left them whole and marked the old base header before the first move.
void SquishArea::FinishPackLeftBehind() {
  const std::string data = DataPath();
  if (!FileExists(SquishNewFilePath(data))) return;
  if (!FileExists(data)) {
    // Stopped between taking the old data file away and moving the new one in.
    FinishSquishPack(s_.PathPrefix.str());
    return;
  }
  std::array<uint8_t, SquishBaseHeader::kSize> bytes{};
  if (ReadFileStart(data, bytes.data(), bytes.size()) != kStatusOk || !SquishPackCommitted(bytes)) {
    return;
  }
  DosFile old_data;
  if (DosOpen(data, kOpenReadWriteDenyNone, &old_data) != kStatusOk) return;
  if (DosLockRegion(old_data, 0, 1) != kStatusOk) return;
  // Under the lock the packer may have finished meanwhile: the file the name gives
  // must still be the marked one.
  if (ReadFileStart(data, bytes.data(), bytes.size()) == kStatusOk && SquishPackCommitted(bytes)) {
    FinishSquishPack(s_.PathPrefix.str());
  }
  DosUnlockRegion(old_data, 0, 1);
}

Status SquishArea::OpenArea() {
  if (s_.LocationTooLong) return kDosPathNotFound;
  FinishPackLeftBehind();
  ScopedListingCache listings;
  s_.ReadOnly = false;
  // The data file first: its access decides how the index is opened.
  Status status = OpenDataFile();
  if (!s_.DataOpen) return status;
  if (OpenIndexFile() != kStatusOk) return kSquishNoIndexFile;
  const Status index = LoadIndex();
  if (status == kStatusOk) status = index;
  return status;
}

Status SquishArea::CloseDataFile() {
  if (!s_.DataOpen) return kStatusOk;
  s_.DataOpen = false;
  return CloseFile(s_.DataFile) ? kStatusOk : TakeIoResult();
}

Status SquishArea::CloseIndexFile() {
  if (!s_.IndexOpen) return kStatusOk;
  s_.IndexOpen = false;
  return CloseFile(s_.IndexFile) ? kStatusOk : TakeIoResult();
}

Status SquishArea::CloseArea() {
  if (s_.Locked) ReleaseLock();
  CloseDataFile();
  CloseIndexFile();
  TakeIoResult();
  s_.IndexLoaded = false;
  return kStatusOk;
}

// An existing area is never reset: its messages would be lost to every program.
Status SquishArea::CreateArea(uint16_t first, uint16_t second) {
  if (s_.DataOpen) return kSquishAreaOpen;
  if (s_.LocationTooLong) return kDosPathNotFound;
  ScopedListingCache listings;
  if (FileExists(DataPath())) return kSquishAreaExists;
  const std::string& prefix = s_.PathPrefix.str();
  const std::size_t slash = prefix.find_last_of("/\\");
  // The files go into a directory that is there: a mistyped one is never made.
  if (slash != std::string::npos && !DirectoryThere(prefix.substr(0, slash + 1))) {
    return kDosPathNotFound;
  }

  SquishBaseHeader h;
  h.FrameHeaderSize = kSquishFrameHeaderSizeDefault;
  h.BaseName = prefix;
  h.MaxMessages = first;
  h.KeepDays = second;
  std::array<uint8_t, kSquishBaseSizeDefault> bytes{};
  EncodeBaseHeader(h, bytes);
  const Status status = WriteFileStart(DataPath(), bytes.data(), kSquishBaseSizeDefault);
  if (status != kStatusOk) return status;
  WriteFileStart(IndexPath(), nullptr, 0);
  WriteFileStart(LastReadPath(), nullptr, 0);
  return kStatusOk;
}

Status SquishArea::TakeLock() {
  if (!s_.DataOpen || !s_.IndexOpen) return kSquishNoIndex;
  if (s_.ReadOnly) return kSquishLockFailed;
  const Status lock = LockRegion(s_.DataFile, 0, 1);
  if (lock != kStatusOk) return kSquishLockFailed;
  s_.Locked = true;
  s_.FreeListLoaded = false;
  dirty_ = false;
  Status status = ReadBaseHeader();
  if (status == kStatusOk) status = LoadIndex();
  return status;
}

// What is still only in memory reaches the files before the lock goes; the lock goes
// whatever happened.
Status SquishArea::ReleaseLock() {
  Status status = kStatusOk;
  if (dirty_) status = CommitChange();
  const Status unlock = UnlockRegion(s_.DataFile, 0, 1);
  s_.Locked = false;
  return status != kStatusOk ? status : unlock;
}

// A failed take leaves nothing held; *took_lock says whether this call took it.
Status SquishArea::LockUnlessHeld(bool* took_lock) {
  *took_lock = !s_.Locked;
  if (!*took_lock) return kStatusOk;
  const Status status = TakeLock();
  if (status != kStatusOk && s_.Locked) ReleaseLock();
  return status;
}

bool SquishArea::LockArea() {
  bool took_lock = false;
  return LockUnlessHeld(&took_lock) == kStatusOk;
}

bool SquishArea::UnlockArea() {
  if (!s_.Locked) return false;
  return ReleaseLock() == kStatusOk;
}

void SquishArea::Refresh(bool always) {
  if (s_.Locked || !s_.DataOpen) return;
  const SquishBaseHeader before = s_.BaseHeader;
  if (ReadBaseHeader() != kStatusOk) return;
  const SquishBaseHeader& now = s_.BaseHeader;
  // The index follows the counters and chain ends: while they stand, so does the
  // order of its records (only name hashes change without them).
  const bool same = before.NumMessages == now.NumMessages && before.NextUid == now.NextUid &&
                    before.FirstFrame == now.FirstFrame && before.LastFrame == now.LastFrame &&
                    before.EndFrame == now.EndFrame;
  if (always || !same || !s_.IndexLoaded) LoadIndex();
}

void SquishArea::BeginChange() {
  changing_ = true;
  undo_.clear();
  saved_header_ = s_.BaseHeader;
  saved_index_ = s_.Index;
}

// The index goes first, then the base header, then the index is cut to its length:
// whoever reads the counters finds at least as many index records behind them.
Status SquishArea::WriteIndexAndCounters() {
  Status status = WriteIndex();
  if (status == kStatusOk) status = WriteBaseHeader();
  if (status == kStatusOk) {
    const auto length = static_cast<int32_t>(s_.Index.size() * SquishIndexRecord::kSize);
    if (!SeekFile(s_.IndexFile, length) || !TruncateFile(s_.IndexFile)) {
      status = Record(TakeIoResult());
      if (status == kStatusOk) status = Record(kSquishIndexSeek);
    }
  }
  TakeIoResult();
  return status;
}

Status SquishArea::CommitChange() {
  const Status status = WriteIndexAndCounters();
  if (status == kStatusOk) {
    dirty_ = false;
    changing_ = false;
    undo_.clear();
  }
  return status;
}

// Puts back the frame headers the change wrote, newest first, then the counters and
// index as they were. Space written past the old end of the file is unused again.
void SquishArea::RollBackChange() {
  changing_ = false;
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    WriteAt(s_.DataFile, it->first, it->second.data(), SquishFrameHeader::kSize);
  }
  undo_.clear();
  s_.BaseHeader = saved_header_;
  s_.Index = saved_index_;
  s_.FreeListLoaded = false;
  dirty_ = WriteIndexAndCounters() != kStatusOk;
}

uint32_t SquishArea::FirstFrameOffset() { return s_.BaseHeader.FirstFrame; }
uint32_t SquishArea::HighWaterMark() { return s_.BaseHeader.HighWater; }

int32_t SquishArea::HighestNumber() {
  const uint32_t next = s_.BaseHeader.NextUid;
  return next == 0 ? 0 : static_cast<int32_t>(std::min<uint32_t>(next - 1, kMaxOffset));
}

int32_t SquishArea::MessageCount() {
  if (s_.LocationTooLong) return 0;
  std::array<uint8_t, SquishBaseHeader::kSize> bytes{};
  if (ReadFileStart(DataPath(), bytes.data(), SquishBaseHeader::kSize) != kStatusOk) return 0;
  SquishBaseHeader h;
  DecodeBaseHeader(bytes, h);
  return static_cast<int32_t>(std::min<uint32_t>(h.NumMessages, kMaxOffset));
}

void SquishArea::PutMailKind(uint16_t) {}
uint16_t SquishArea::SubAreaNumber() { return 0; }

// One 32-bit value per user; a user whose slot cannot be a file offset has none.
int32_t SquishArea::FetchLastRead(int32_t user) {
  int32_t offset = 0;
  if (s_.LocationTooLong || !UserRecordOffset(user, 4, &offset)) return 0;
  ScopedListingCache listings;
  const std::string path = LastReadPath();
  if (FileSizeByName(path) < offset + 4) return 0;
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (ReadFileBlock(path, bytes, 4, offset) != kStatusOk) return 0;
  return static_cast<int32_t>(LoadLe32(bytes));
}

void SquishArea::StoreLastRead(int32_t user, int32_t number) {
  int32_t offset = 0;
  if (s_.LocationTooLong || !UserRecordOffset(user, 4, &offset)) return;
  ScopedListingCache listings;
  const std::string path = LastReadPath();
  const int32_t needed = offset + 4;
  if (FileSizeByName(path) < needed && ExtendFile(path, needed) != kStatusOk) return;
  uint8_t bytes[4];
  StoreLe32(bytes, static_cast<uint32_t>(number));
  WriteFileBlock(path, bytes, 4, offset);
}

}  // namespace hnote
