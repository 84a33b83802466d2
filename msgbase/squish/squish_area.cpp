// The area as a whole: its location and files, opening and creating, the lock and
// the change it guards, the base header and index, the counts and the last-read store.
#include "msgbase/squish/squish_area.h"

#include <algorithm>
#include <cassert>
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

// Only an extension of the area's own files is dropped: Linux tossers name areas
// after their echo tags, dots and all (ru.linux.chainik).
std::string WithoutExtension(std::string path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() > name + 4 && path[path.size() - 4] == '.') {
    const std::string ext = UpperText(path.substr(path.size() - 3));
    if (ext == "SQD" || ext == "SQI" || ext == "SQL") path.erase(path.size() - 4);
  }
  return path;
}

// How often a reader reads the header and index again when another process changed
// them between its reads.
constexpr int kReaderRetries = 5;

}  // namespace

SquishArea::SquishArea() { s_.FreeList.reserve(kSquishFreeListMax); }

SquishArea::~SquishArea() {
  if (s_.Locked) ReleaseLock();
  CloseArea();
}

std::string SquishArea::DataPath() const {
  return s_.PathPrefix.str() + std::string(kSquishDataExt);
}
std::string SquishArea::IndexPath() const {
  return s_.PathPrefix.str() + std::string(kSquishIndexExt);
}
std::string SquishArea::LastReadPath() const {
  return s_.PathPrefix.str() + std::string(kSquishLastReadExt);
}

// A failure as the step fails, so that the account kept with it is its own.
Status SquishArea::Record(Status status) {
  if (status != kStatusOk && !cleaning_up_) SetLastStatus(status);
  return status;
}

// A change refused because the data file is open for reading only: why the system
// refused it for writing is the reason.
Status SquishArea::RefuseChange(Status status) {
  NoteSystemFailure(s_.ReadOnlyReason);
  return Record(status);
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
    return FailureOr(status, kDiskReadError);
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const auto want = static_cast<uint16_t>(std::min(kChunk, count - done));
    uint16_t got = 0;
    if (!ReadBlock(file, bytes + done, want, &got)) return LastIoStatus();
    if (got != want) return kDiskReadError;
    done += got;
  }
  return kStatusOk;
}

Status SquishArea::WriteAt(FileVar& file, uint32_t offset, const void* buffer, uint32_t count) {
  if (offset > kMaxOffset || count > kMaxOffset - offset) return kSquishFull;
  if (!SeekFile(file, static_cast<int32_t>(offset))) {
    const Status status = TakeIoResult();
    return FailureOr(status, kDiskWriteError);
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const auto piece = static_cast<uint16_t>(std::min(kChunk, count - done));
    if (!WriteBlock(file, bytes + done, piece)) {
      const auto status = LastIoStatus();
      return FailureOr(status, kDiskWriteError);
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
    if (!AssignFile(s_.DataFile, DataPath())) return LastIoStatus();
    SetOpenMode(kOpenReadWriteDenyNone);
    if (!OpenShared(s_.DataFile, 1)) {
      const auto status = LastIoStatus();
      // A base on a read-only mount or of another user is still there to be read.
      if (status != kDosAccessDenied && status != kDiskWriteProtected) return status;
      SetOpenMode(kOpenReadDenyNone);
      s_.ReadOnlyReason = LastSystemFailure();
      if (!OpenShared(s_.DataFile, 1)) return LastIoStatus();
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
  DecodeSquishBaseHeader(s_.BaseHeaderBytes, h);
  if (h.FrameHeaderSize == 0) h.FrameHeaderSize = s_.FrameHeaderSize;
  if (h.FrameHeaderSize < kSquishFrameHeaderSizeDefault) return Record(kSquishBadFrameHeader);
  s_.FrameHeaderSize = h.FrameHeaderSize;
  s_.BaseHeader = h;
  index_current_ = false;
  tail_known_ = false;
  if (h.EndFrame < s_.BaseSize) return Record(kSquishBadEndFrame);
  return kStatusOk;
}

Status SquishArea::WriteBaseHeader() {
  if (s_.ReadOnly) return RefuseChange(kDosAccessDenied);
  EncodeSquishBaseHeader(s_.BaseHeader,
                         std::span(s_.BaseHeaderBytes).first<SquishBaseHeader::kSize>());
  return Record(WriteAt(s_.DataFile, 0, s_.BaseHeaderBytes.data(), s_.BaseSize));
}

Status SquishArea::MeasureIndex() {
  if (!s_.IndexOpen) return Record(kSquishNoIndexFile);
  const int32_t size = FileSizeOf(s_.IndexFile);
  TakeIoResult();
  if (size < 0) return Record(kSquishIndexSeek);
  index_records_ = static_cast<uint32_t>(size) / SquishIndexRecord::kSize;
  return kStatusOk;
}

// The records used are the first NumMessages of the file. An index that holds fewer
// records than the base header counts cannot be trusted.
Status SquishArea::LoadIndex() {
  if (const Status s = MeasureIndex(); s != kStatusOk) return s;
  const uint32_t used = std::min(index_records_, s_.BaseHeader.NumMessages);
  // Read and decoded a piece at a time, so that only the table itself is new memory.
  constexpr uint32_t kPiece = 1024 * SquishIndexRecord::kSize;
  std::array<uint8_t, kPiece> piece;
  std::vector<SquishIndexRecord> records;
  s_.Index.clear();
  s_.Index.reserve(used);
  const uint32_t length = used * SquishIndexRecord::kSize;
  for (uint32_t done = 0; done < length;) {
    const uint32_t want = std::min(kPiece, length - done);
    const Status read = Record(ReadAt(s_.IndexFile, done, piece.data(), want));
    if (read != kStatusOk) return read;
    DecodeSquishIndexRecords({piece.data(), want}, records);
    s_.Index.insert(s_.Index.end(), records.begin(), records.end());
    done += want;
  }
  s_.IndexLoaded = true;
  index_current_ = true;
  if (index_records_ < s_.BaseHeader.NumMessages) return Record(kSquishIndexShort);
  // Its last two records alike: a delete was killed between writing the records from
  // the removed one on and cutting the file; the last message is there once.
  if (used >= 2 && s_.Index[used - 1] == s_.Index[used - 2]) return Record(kSquishIndexShort);
  return kStatusOk;
}

Status SquishArea::EnsureIndex() {
  if (index_current_ || !s_.IndexOpen) return kStatusOk;
  return LoadIndex();
}

Status SquishArea::ReadIndexRecord(uint32_t position, SquishIndexRecord& record) {
  std::array<uint8_t, SquishIndexRecord::kSize> bytes{};
  const Status s = Record(ReadAt(s_.IndexFile, position * SquishIndexRecord::kSize, bytes.data(),
                                 SquishIndexRecord::kSize));
  if (s == kStatusOk) DecodeSquishIndexRecord(bytes, record);
  return s;
}

// The records from `from` on, over what the file held there; then the file is cut to
// the records there are. Until the base header follows, a delete's index is thus one
// short of the count: the sign a reader and the next writer know it by.
Status SquishArea::WriteIndexFrom(uint32_t from) {
  if (s_.ReadOnly) return RefuseChange(kDosAccessDenied);
  const auto count = static_cast<uint32_t>(s_.Index.size());
  if (from > count) from = count;
  if (std::size_t{count} * SquishIndexRecord::kSize > kMaxOffset) return Record(kSquishFull);
  if (changing_ && !index_written_) {
    index_written_ = true;
    index_from_ = from;
  } else if (changing_) {
    index_from_ = std::min(index_from_, from);
  }
  std::vector<uint8_t> bytes(std::size_t{count - from} * SquishIndexRecord::kSize);
  for (uint32_t i = from; i < count; ++i) {
    EncodeSquishIndexRecord(s_.Index[i],
                            std::span<uint8_t, SquishIndexRecord::kSize>(
                                bytes.data() + std::size_t{i - from} * SquishIndexRecord::kSize,
                                SquishIndexRecord::kSize));
  }
  const Status s = Record(WriteAt(s_.IndexFile, from * SquishIndexRecord::kSize, bytes.data(),
                                  static_cast<uint32_t>(bytes.size())));
  if (s != kStatusOk) return s;
  index_records_ = std::max(index_records_, count);
  return index_records_ > count ? CutIndexTo(count) : kStatusOk;
}

Status SquishArea::CutIndexTo(uint32_t records) {
  const auto length = static_cast<int32_t>(records * SquishIndexRecord::kSize);
  Status status = kStatusOk;
  if (!SeekFile(s_.IndexFile, length) || !TruncateFile(s_.IndexFile)) {
    status = Record(TakeIoResult());
    if (status == kStatusOk) status = Record(kSquishIndexSeek);
  } else {
    index_records_ = records;
  }
  TakeIoResult();
  return status;
}

// The whole index, as the base header counts it.
Status SquishArea::WriteIndex() {
  if (!s_.IndexLoaded) return Record(kSquishNoIndex);
  return WriteIndexFrom(0);
}

// Another process may delete between the reads of the base header and of the index:
// both are read again until they agree, and once under the lock (which also mends
// what a killed writer left) before the open fails.
Status SquishArea::ReloadForReader() {
  Status status = kStatusOk;
  for (int attempt = 0; attempt < kReaderRetries; ++attempt) {
    status = ReadBaseHeader();
    if (status == kStatusOk) status = LoadIndex();
    if (status != kSquishIndexShort && status != kDiskReadError) return status;
  }
  if (s_.Locked || s_.ReadOnly) return status;
  bool took_lock = false;
  status = LockUnlessHeld(&took_lock);
  // A failed take holds nothing: there is nothing to release.
  if (status != kStatusOk) return status;
  status = EnsureIndex();
  if (took_lock) ReleaseLock();
  return status;
}

// A pack stopped while it moved its new files in is finished by whoever opens the
// area next: it left them whole and marked the old base header before the first move.
void SquishArea::FinishPackLeftBehind() {
  const std::string data = DataPath();
  if (!FileExists(PackNewPath(data))) return;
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
  const Call call(*this);
  if (s_.LocationTooLong) return call.Result(kDosPathNotFound);
  FinishPackLeftBehind();
  ScopedListingCache listings;
  s_.ReadOnly = false;
  s_.ReadOnlyReason = SystemFailure{};
  // The data file first: its access decides how the index is opened.
  Status status = OpenDataFile();
  if (!s_.DataOpen) return call.Result(status);
  if (OpenIndexFile() != kStatusOk) return call.Result(kSquishNoIndexFile);
  // The index itself is read when a reader first needs it; a save never does.
  const Status measured = MeasureIndex();
  if (status == kStatusOk) status = measured;
  if (status == kStatusOk && index_records_ < s_.BaseHeader.NumMessages) {
    status = ReloadForReader();
  }
  return call.Result(status);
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

// Every file is closed whatever fails; the first failure is told.
Status SquishArea::CloseArea() {
  const Call call(*this);
  Status status = s_.Locked ? ReleaseLock() : kStatusOk;
  const Status data = CloseDataFile();
  const Status index = CloseIndexFile();
  TakeIoResult();
  s_.IndexLoaded = false;
  index_current_ = false;
  return call.Result(FailureOr(status, FailureOr(data, index)));
}

// An existing area is never reset: its messages would be lost to every program. The
// index and last-read files come first, each only where missing, so that a data file
// never stands without its index; then the data file, whose link decides which of
// several creators made the area.
Status SquishArea::CreateArea(uint16_t first, uint16_t second) {
  const Call call(*this);
  if (s_.DataOpen) return call.Result(kSquishAreaOpen);
  if (s_.LocationTooLong) return call.Result(kDosPathNotFound);
  ScopedListingCache listings;
  if (FileExists(DataPath())) return call.Result(kSquishAreaExists);
  const std::string& prefix = s_.PathPrefix.str();
  const std::size_t slash = prefix.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
  // The files go into a directory that is there: a mistyped one is never made.
  if (slash != std::string::npos && !DirectoryThere(directory))
    return call.Result(kDosPathNotFound);

  SquishBaseHeader h;
  h.FrameHeaderSize = kSquishFrameHeaderSizeDefault;
  h.BaseName = prefix;
  h.MaxMessages = first;
  h.KeepDays = second;
  std::array<uint8_t, kSquishBaseSizeDefault> bytes{};
  EncodeSquishBaseHeader(h, bytes);
  bool taken = false;
  for (const std::string& path : {IndexPath(), LastReadPath()}) {
    if (FileExists(path)) continue;
    const Status made = MakeFileUnlessThere(path);
    TakeIoResult();
    if (made != kStatusOk) return call.Result(made);
  }
  const Status status =
      MakeFileUnlessThere(DataPath(), bytes.data(), kSquishBaseSizeDefault, &taken);
  TakeIoResult();
  return call.Result(status == kStatusOk && taken ? kSquishAreaExists : status);
}

Status SquishArea::TakeLock() {
  if (!s_.DataOpen || !s_.IndexOpen) return kSquishNoIndex;
  if (s_.ReadOnly) return RefuseChange(kSquishLockFailed);
  assert(!s_.Locked);  // one object never takes its own lock twice
  const Status lock = LockRegion(s_.DataFile, 0, 1);
  if (lock != kStatusOk) return kSquishLockFailed;
  s_.Locked = true;
  s_.FreeListLoaded = false;
  dirty_ = false;
  Status status = ReadBaseHeader();
  if (status == kStatusOk) status = MeasureIndex();
  if (status == kStatusOk) status = MendInterruptedChange();
  return status;
}

// What is still only in memory reaches the files before the lock goes; the lock goes
// whatever happened.
Status SquishArea::ReleaseLock() {
  assert(s_.Locked);
  Status status = kStatusOk;
  if (dirty_) status = CommitChange();
  const Status unlock = UnlockRegion(s_.DataFile, 0, 1);
  s_.Locked = false;
  return FailureOr(status, unlock);
}

// The lock goes after a change that failed; what the release fails is forgotten, so
// that the change's own failure is the one told.
void SquishArea::ReleaseAfterFailure() {
  const FailureKept kept;
  cleaning_up_ = true;
  ReleaseLock();
  cleaning_up_ = false;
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
  const Call call(*this);
  bool took_lock = false;
  return call.Result(LockUnlessHeld(&took_lock)) == kStatusOk;
}

bool SquishArea::UnlockArea() {
  const Call call(*this);
  if (!s_.Locked) return false;
  return call.Result(ReleaseLock()) == kStatusOk;
}

void SquishArea::Refresh(bool always) {
  if (!s_.DataOpen) return;
  if (s_.Locked) {
    EnsureIndex();
    return;
  }
  const SquishBaseHeader before = s_.BaseHeader;
  const bool had_index = index_current_;
  if (ReadBaseHeader() != kStatusOk) return;
  const SquishBaseHeader& now = s_.BaseHeader;
  // The index follows the counters and chain ends: while they stand, so does the
  // order of its records (only name hashes change without them).
  const bool same = before.NumMessages == now.NumMessages && before.NextUid == now.NextUid &&
                    before.FirstFrame == now.FirstFrame && before.LastFrame == now.LastFrame &&
                    before.EndFrame == now.EndFrame;
  if (!always && same && had_index) {
    index_current_ = true;
    return;
  }
  const Status loaded = LoadIndex();
  if (loaded == kSquishIndexShort || loaded == kDiskReadError) ReloadForReader();
}

void SquishArea::BeginChange() {
  changing_ = true;
  undo_.clear();
  undo_bytes_.clear();
  saved_header_ = s_.BaseHeader;
  saved_index_current_ = index_current_;
  if (index_current_) saved_index_ = s_.Index;
  saved_records_ = index_records_;
  index_written_ = false;
  index_from_ = 0;
}

Status SquishArea::KeepOldBytes(uint32_t offset, uint32_t count) {
  std::string old(count, '\0');
  const Status s = ReadAt(s_.DataFile, offset, old.data(), count);
  if (s == kStatusOk) undo_bytes_.emplace_back(offset, std::move(old));
  return s;
}

// The base header is the change's last write: once it is there, the change is made.
Status SquishArea::CommitChange() {
  const Status status = WriteBaseHeader();
  TakeIoResult();
  if (status == kStatusOk) {
    dirty_ = false;
    changing_ = false;
    undo_.clear();
    undo_bytes_.clear();
  }
  return status;
}

// Puts back the frame headers the change wrote, newest first, then the data bytes (a
// change writes them before the headers that point to them: a kill part way must not
// leave a linked frame holding old bytes), then the index records and counters as they
// were. Space written past the old end of the file is unused again.
// A clean-up after a failed change: what its own writes fail is forgotten, so that the
// status and account told stay those of the step that failed.
void SquishArea::RollBackChange() {
  const FailureKept kept;
  cleaning_up_ = true;
  changing_ = false;
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    WriteAt(s_.DataFile, it->first, it->second.data(), SquishFrameHeader::kSize);
  }
  for (auto it = undo_bytes_.rbegin(); it != undo_bytes_.rend(); ++it) {
    WriteAt(s_.DataFile, it->first, it->second.data(), static_cast<uint32_t>(it->second.size()));
  }
  undo_.clear();
  undo_bytes_.clear();
  s_.BaseHeader = saved_header_;
  s_.FreeListLoaded = false;
  Status status = kStatusOk;
  if (index_written_) {
    if (saved_index_current_) {
      s_.Index = saved_index_;
      index_current_ = true;
      status = WriteIndexFrom(index_from_);
    } else {
      index_current_ = false;
    }
    if (status == kStatusOk && index_records_ > s_.BaseHeader.NumMessages) {
      status =
          CutIndexTo(std::max(s_.BaseHeader.NumMessages, std::min(saved_records_, index_records_)));
    }
  } else if (saved_index_current_) {
    s_.Index = saved_index_;
    index_current_ = true;
  }
  if (status == kStatusOk) status = WriteBaseHeader();
  dirty_ = status != kStatusOk;
  TakeIoResult();
  cleaning_up_ = false;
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
  DecodeSquishBaseHeader(bytes, h);
  return static_cast<int32_t>(std::min<uint32_t>(h.NumMessages, kMaxOffset));
}

void SquishArea::PutMailKind(uint16_t) {}
uint16_t SquishArea::SubAreaNumber() { return 0; }

// One 32-bit value per user; a user whose slot cannot be a file offset has none.
int32_t SquishArea::FetchLastRead(int32_t user) {
  const Call call(*this);
  int32_t offset = 0;
  if (s_.LocationTooLong) {
    call.Result(kDosPathNotFound);
    return 0;
  }
  if (!UserRecordOffset(user, 4, &offset)) return 0;
  ScopedListingCache listings;
  const std::string path = LastReadPath();
  if (FileSizeByName(path) < offset + 4) return 0;
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (call.Result(ReadFileBlock(path, bytes, 4, offset)) != kStatusOk) return 0;
  return static_cast<int32_t>(LoadLe32(bytes));
}

// A user number past 65,535 is no user of a BBS: storing it would grow the file by
// megabytes of zeros.
void SquishArea::StoreLastRead(int32_t user, int32_t number) {
  const Call call(*this);
  int32_t offset = 0;
  if (s_.LocationTooLong) {
    call.Result(kDosPathNotFound);
    return;
  }
  if (user > kSquishLastReadUserMax || !UserRecordOffset(user, 4, &offset)) {
    call.Result(kSquishBadUser);
    return;
  }
  ScopedListingCache listings;
  const std::string path = LastReadPath();
  const int32_t needed = offset + 4;
  if (FileSizeByName(path) < needed) {
    if (call.Result(ExtendFile(path, needed)) != kStatusOk) return;
  }
  uint8_t bytes[4];
  StoreLe32(bytes, static_cast<uint32_t>(number));
  call.Result(WriteFileBlock(path, bytes, 4, offset));
}

}  // namespace hnote
