// The area as a whole: its location and files, opening and creating, the lock on
// byte 0 of .jhr, the counts and the last-read store.
#include "msgbase/jam/jam_area.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "msgbase/jam/jam_pack.h"
#include "platform/dos_path.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace hnote {

namespace {

constexpr uint16_t kLastReadBlock = 100;  // records read at a time

}  // namespace

JamArea::JamArea() = default;
JamArea::~JamArea() = default;

std::string JamArea::FilePath(std::string_view extension) const {
  return s_.PathPrefix.str() + std::string(extension);
}

void JamArea::AssignLocation(std::string_view location) {
  s_.LocationTooLong = location.size() > kJamLocationMax;
  s_.PathPrefix = CutText(location, kJamLocationMax);
}

bool JamArea::AreaExists() { return !s_.LocationTooLong && FileExists(FilePath(kJamHeaderExt)); }

Status JamArea::ReadAt(FileVar& file, int64_t offset, void* bytes, uint16_t count, uint16_t* got) {
  *got = 0;
  if (offset < 0 || offset > kJamOffsetLimit) return kDiskReadError;
  if (!SeekFile(file, static_cast<int32_t>(offset)))
    return FailureOr(TakeIoResult(), kDiskReadError);
  if (!ReadBlock(file, bytes, count, got)) return FailureOr(LastIoStatus(), kDiskReadError);
  return kStatusOk;
}

// Texts longer than one block go in blocks; a failure at any of them is the result.
Status JamArea::WriteAt(FileVar& file, int64_t offset, const void* bytes, std::size_t count) {
  if (offset < 0 || offset + static_cast<int64_t>(count) > kJamOffsetLimit) return kJamAreaFull;
  if (!SeekFile(file, static_cast<int32_t>(offset)))
    return FailureOr(TakeIoResult(), kDiskReadError);
  const auto* p = static_cast<const uint8_t*>(bytes);
  constexpr std::size_t kBlock = 0xFFF0;
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min(count, kBlock));
    if (!WriteBlock(file, p, n)) return FailureOr(LastIoStatus(), kDiskReadError);
    p += n;
    count -= n;
  }
  return kStatusOk;
}

Status JamArea::ReadBaseHeader() {
  std::array<uint8_t, JamBaseHeader::kSize> bytes{};
  uint16_t got = 0;
  const Status status = ReadAt(s_.HeaderFile, 0, bytes.data(), bytes.size(), &got);
  if (status != kStatusOk) return status;
  // A short base header is an error, never the rest of an earlier one.
  JamBaseHeader h;
  if (!DecodeJamBaseHeader(std::span(bytes.data(), got), h)) return kDiskReadError;
  if (h.Signature != kJamSignature) return kJamNotJamBase;
  s_.BaseHeader = h;
  return kStatusOk;
}

Status JamArea::WriteBaseHeader() {
  std::array<uint8_t, JamBaseHeader::kSize> bytes{};
  EncodeJamBaseHeader(s_.BaseHeader, bytes);
  return WriteAt(s_.HeaderFile, 0, bytes.data(), bytes.size());
}

Status JamArea::WriteCountedChange(int active_delta) {
  const JamBaseHeader before = s_.BaseHeader;
  if (active_delta > 0) {
    s_.BaseHeader.ActiveCount += 1;
  } else if (s_.BaseHeader.ActiveCount > 0) {
    s_.BaseHeader.ActiveCount -= 1;
  }
  s_.BaseHeader.ModCounter += 1;
  const Status status = WriteBaseHeader();
  if (status != kStatusOk) {
    // Part of it may have reached the file: the counters as they were go back.
    s_.BaseHeader = before;
    WriteBaseHeader();
  }
  return status;
}

void JamArea::ForgetReadCache() {
  s_.IndexCacheFirst = -10;
  s_.IndexCacheCount = 0;
  s_.BufferBase = -10;
  s_.BufferCount = 0;
}

// A pack stopped while it moved its new files in is finished by whoever opens the
// area next: it left them whole and marked the old base header before the first move.
Status JamArea::OpenArea() {
  const Call call(*this);
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt < kAttempts; ++attempt) {
    const Status status = OpenFiles();
    const std::string new_header = PackNewPath(FilePath(kJamHeaderExt));
    if (status == kDosFileNotFound && FileExists(new_header)) {
      // Stopped between taking the old header file away and moving the new one in.
      FinishJamPack(s_.PathPrefix.str());
      continue;
    }
    if (status != kStatusOk || !JamPackCommitted(s_.BaseHeader) || s_.WriteRefusal != kStatusOk) {
      return call.Result(status);
    }
    if (LockArea()) {
      if (JamPackCommitted(s_.BaseHeader)) {
        if (FileExists(new_header)) {
          FinishJamPack(s_.PathPrefix.str());
        } else {
          // A mark whose files were taken back: nothing to move in.
          std::fill_n(s_.BaseHeader.Reserved.begin(), 8, uint8_t{0});
          WriteBaseHeader();
        }
      }
      UnlockArea();
    }
  }
  return call.Result(OpenFiles());
}

Status JamArea::OpenFiles() {
  CloseArea();
  s_.LockCount = 0;
  if (s_.LocationTooLong) return kDosPathNotFound;
  ScopedListingCache listings;
  AssignFile(s_.HeaderFile, FilePath(kJamHeaderExt));
  AssignFile(s_.TextFile, FilePath(kJamTextExt));
  AssignFile(s_.IndexFile, FilePath(kJamIndexExt));
  // A base on a medium we may not write is still read; its changes then fail.
  s_.WriteRefusal = kStatusOk;
  s_.WriteRefusalReason = SystemFailure{};
  SetOpenMode(kOpenReadWriteDenyNone);
  if (!OpenShared(s_.HeaderFile, 1)) {
    const auto status = LastIoStatus();
    if (status != kDosAccessDenied && status != kDiskWriteProtected)
      return FailureOr(status, kDiskReadError);
    s_.WriteRefusal = status;
    s_.WriteRefusalReason = LastSystemFailure();
    SetOpenMode(kOpenReadDenyNone);
    if (!OpenShared(s_.HeaderFile, 1)) return FailureOr(LastIoStatus(), kDiskReadError);
  }
  Status status = ReadBaseHeader();
  if (status == kStatusOk) {
    SetOpenMode(s_.WriteRefusal == kStatusOk ? kOpenReadWriteDenyNone : kOpenReadDenyNone);
    if (!OpenShared(s_.TextFile, 1) || !OpenShared(s_.IndexFile, 8)) {
      status = FailureOr(LastIoStatus(), kDiskReadError);
    }
  }
  if (status != kStatusOk) {
    CloseArea();
    return status;
  }
  s_.HeaderFileSize = FileSizeOf(s_.HeaderFile);
  s_.TextFileSize = FileSizeOf(s_.TextFile);
  TakeIoResult();
  s_.CurrentNumber = static_cast<int32_t>(
      std::min<int64_t>(s_.BaseHeader.BaseNumber, std::numeric_limits<int32_t>::max()));
  ForgetReadCache();
  s_.Landed = InRange(s_.CurrentNumber);
  return kStatusOk;
}

Status JamArea::CloseArea() {
  const Call call(*this);
  Status first = kStatusOk;
  for (FileVar* file : {&s_.HeaderFile, &s_.TextFile, &s_.IndexFile}) {
    if (!file->IsOpen()) continue;
    if (!CloseFile(*file) && first == kStatusOk) first = FailureOr(TakeIoResult(), kDiskReadError);
  }
  TakeIoResult();
  // Closing .jhr gave up the lock with it.
  s_.LockCount = 0;
  s_.KnownHighest = -1;
  s_.Landed = false;
  s_.LoadedOffset = -1;
  s_.LoadedNumber = 0;
  return call.Result(first);
}

Status JamArea::CreateArea(uint16_t, uint16_t) {
  const Call call(*this);
  if (s_.LocationTooLong) return call.Result(kDosPathNotFound);
  ScopedListingCache listings;
  // An existing area is never written over, nor are files another area left: index
  // records that an old header file would share with new ones.
  for (std::string_view ext : {kJamHeaderExt, kJamTextExt, kJamIndexExt, kJamLastReadExt}) {
    if (FileExists(FilePath(ext))) return call.Result(kJamFilesExist);
  }
  const std::string& prefix = s_.PathPrefix.str();
  const auto last = std::find_if(prefix.rbegin(), prefix.rend(), IsPathSeparator);
  const std::string directory =
      last == prefix.rend() ? "." : prefix.substr(0, prefix.rend() - last);
  // The files go into a directory that is there: a mistyped one is never made.
  if (last != prefix.rend() && !DirectoryThere(directory)) return call.Result(kDosPathNotFound);

  // Another creator may be at work at once: each file is made only where none is, and
  // the header file comes last, so that until it is there no one takes the area for
  // whole, and whoever links it first made the area.
  for (std::string_view ext : {kJamTextExt, kJamIndexExt, kJamLastReadExt}) {
    const Status status = MakeFileUnlessThere(FilePath(ext));
    if (status != kStatusOk) return call.Result(status);
  }
  JamBaseHeader h;
  h.Signature = kJamSignature;
  h.CreatedTime = static_cast<uint32_t>(DosTimeToUnix(CurrentPackedTime()));
  h.PasswordCrc = kJamNoCrc;
  h.BaseNumber = 1;
  std::array<uint8_t, JamBaseHeader::kSize> bytes{};
  EncodeJamBaseHeader(h, bytes);
  bool taken = false;
  const Status status =
      MakeFileUnlessThere(FilePath(kJamHeaderExt), bytes.data(), bytes.size(), &taken);
  return call.Result(status == kStatusOk && taken ? kJamFilesExist : status);
}

bool JamArea::LockArea() {
  const Call call(*this);
  assert(s_.LockCount >= 0);
  if (s_.LockCount > 0) {
    ++s_.LockCount;
    return true;
  }
  s_.LockStatus = !s_.HeaderFile.IsOpen() ? kFileNotOpen : s_.WriteRefusal;
  // Refused for writing when it was opened: why the system refused it is the reason.
  if (s_.LockStatus == s_.WriteRefusal) NoteSystemFailure(s_.WriteRefusalReason);
  if (s_.LockStatus == kStatusOk) s_.LockStatus = LockRegion(s_.HeaderFile, 0, 1);
  if (call.Result(s_.LockStatus) != kStatusOk) return false;
  // The counters are those of the last writer, not of our opening.
  s_.LockStatus = ReadBaseHeader();
  if (call.Result(s_.LockStatus) != kStatusOk) {
    const FailureKept kept;
    UnlockRegion(s_.HeaderFile, 0, 1);
    return false;
  }
  s_.LockCount = 1;
  return true;
}

// The changes write the base header themselves while they hold the lock, so that a
// failure there can be undone; releasing it only gives up the region.
bool JamArea::UnlockArea() {
  const Call call(*this);
  assert(s_.LockCount >= 0);
  if (s_.LockCount == 0) return false;
  if (--s_.LockCount > 0) return true;
  const Status status = UnlockRegion(s_.HeaderFile, 0, 1);
  if (status == kStatusOk) return true;
  // The lock must not outlive the change: closing the file gives it up for sure.
  s_.LockStatus = call.Result(status);
  const FailureKept kept;
  CloseFile(s_.HeaderFile);
  TakeIoResult();
  SetOpenMode(s_.WriteRefusal == kStatusOk ? kOpenReadWriteDenyNone : kOpenReadDenyNone);
  OpenShared(s_.HeaderFile, 1);
  return false;
}

int64_t JamArea::IndexFileSize() {
  if (!s_.IndexFile.IsOpen()) return 0;
  const int32_t size = FileSizeOf(s_.IndexFile);
  TakeIoResult();
  return std::max(size, 0);
}

int64_t JamArea::HighestOf(int64_t index_size) const {
  if (!s_.IndexFile.IsOpen()) return 0;
  const int64_t records = index_size / static_cast<int64_t>(JamIndexRecord::kSize);
  return std::min<int64_t>(int64_t{s_.BaseHeader.BaseNumber} + records - 1, kJamHighestNumber);
}

int32_t JamArea::HighestNumber() {
  s_.KnownHighest = HighestOf(IndexFileSize());
  return static_cast<int32_t>(s_.KnownHighest);
}

int32_t JamArea::MessageCount() {
  return static_cast<int32_t>(
      std::min<uint32_t>(s_.BaseHeader.ActiveCount, std::numeric_limits<int32_t>::max()));
}

uint16_t JamArea::SubAreaNumber() { return 0; }
void JamArea::PutMailKind(uint16_t kind) { s_.MailKind = static_cast<uint8_t>(kind); }

// Tossers export echo and net mail written here that is not sent: such a message not
// to export is marked sent, one to export is not.
void JamArea::PutExportMark(bool on) { s_.ExportMark = on ? 1 : 0; }

namespace {

// Finds the user's record: the last match within the first block that has one.
// -1 when there is none; the status of a failed read in *status.
int64_t FindLastReadRecord(FileVar& file, int32_t user, JamLastReadRecord* found, Status* status) {
  std::array<uint8_t, kLastReadBlock * JamLastReadRecord::kSize> block{};
  int64_t first = 0;
  *status = kStatusOk;
  if (!SeekFile(file, 0)) {
    *status = FailureOr(TakeIoResult(), kDiskReadError);
    return -1;
  }
  for (;;) {
    uint16_t got = 0;
    if (!ReadBlock(file, block.data(), block.size(), &got)) {
      *status = FailureOr(LastIoStatus(), kDiskReadError);
      return -1;
    }
    const std::size_t records = got / JamLastReadRecord::kSize;  // whole records only
    int64_t match = -1;
    for (std::size_t i = 0; i < records; ++i) {
      JamLastReadRecord r;
      DecodeJamLastReadRecord(std::span(block).subspan(i * JamLastReadRecord::kSize), r);
      if (r.UserId == static_cast<uint32_t>(user)) {
        match = first + static_cast<int64_t>(i);
        *found = r;
      }
    }
    if (match >= 0) return match;
    if (got < block.size()) return -1;
    first += kLastReadBlock;
  }
}

}  // namespace

int32_t JamArea::FetchLastRead(int32_t user) {
  const Call call(*this);
  FileVar file;
  AssignFile(file, FilePath(kJamLastReadExt));
  SetOpenMode(kOpenReadDenyNone);
  if (s_.LocationTooLong || !OpenShared(file, JamLastReadRecord::kSize)) {
    SetLastStatus(s_.LocationTooLong ? kDosPathNotFound : LastIoStatus());
    return 0;
  }
  JamLastReadRecord record;
  Status status = kStatusOk;
  const int64_t at = FindLastReadRecord(file, user, &record, &status);
  if (!CloseFile(file) && status == kStatusOk) status = FailureOr(TakeIoResult(), kDiskReadError);
  TakeIoResult();
  SetLastStatus(status);
  if (at < 0) return 0;
  return static_cast<int32_t>(record.HighRead);
}

// A new last-read file is spelled as the header file is (MAIL.JHR: MAIL.JLR), not as
// the location was typed.
std::string JamArea::NewLastReadPath() {
  if (!s_.HeaderFile.IsOpen()) return FilePath(kJamLastReadExt);
  std::string path = s_.HeaderFile.Handle().HostPath();
  if (path.size() < kJamHeaderExt.size()) return FilePath(kJamLastReadExt);
  char& middle = path[path.size() - 2];  // the h of .jhr, in its case
  middle = middle == 'H' ? 'L' : 'l';
  return path;
}

namespace {

// Opens the last-read file, made first when there is none (whole before it has its
// name, and never in the place of one another program made meanwhile).
Status OpenOrMakeLastRead(FileVar& file, const std::string& path, const std::string& new_path) {
  if (!FileExists(path)) {
    if (const Status made = MakeFileUnlessThere(new_path); made != kStatusOk) return made;
  }
  AssignFile(file, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  return OpenShared(file, JamLastReadRecord::kSize) ? kStatusOk
                                                    : FailureOr(LastIoStatus(), kDiskReadError);
}

}  // namespace

// Under the area's lock, so that two users' new records never land on one place, and
// a missing file is made once.
void JamArea::StoreLastRead(int32_t user, int32_t number) {
  const Call call(*this);
  if (s_.LocationTooLong) {
    SetLastStatus(kDosPathNotFound);
    return;
  }
  if (!LockArea()) {
    SetLastStatus(s_.LockStatus == kDosLockViolation ? kDosAccessDenied : s_.LockStatus);
    return;
  }
  ScopedListingCache listings;
  FileVar file;
  Status status = OpenOrMakeLastRead(file, FilePath(kJamLastReadExt), NewLastReadPath());
  if (status != kStatusOk) {
    FinishUnlock(status);
    return;
  }
  JamLastReadRecord record;
  int64_t at = FindLastReadRecord(file, user, &record, &status);
  if (status == kStatusOk) {
    if (at < 0) {
      // A new record goes after the last whole one.
      const int32_t size = FileSizeOf(file);
      if (size < 0) status = FailureOr(TakeIoResult(), kDiskReadError);
      at = std::max(size, 0) / static_cast<int32_t>(JamLastReadRecord::kSize);
      record.NameCrc = static_cast<uint32_t>(user);
      record.UserId = static_cast<uint32_t>(user);
    }
    record.LastRead = static_cast<uint32_t>(number);
    record.HighRead = static_cast<uint32_t>(number);
    std::array<uint8_t, JamLastReadRecord::kSize> bytes{};
    EncodeJamLastReadRecord(record, bytes);
    if (status == kStatusOk) {
      status = WriteAt(file, at * static_cast<int64_t>(JamLastReadRecord::kSize), bytes.data(),
                       bytes.size());
    }
  }
  if (!CloseFile(file) && status == kStatusOk) status = FailureOr(TakeIoResult(), kDiskReadError);
  TakeIoResult();
  FinishUnlock(status);
}

}  // namespace hnote
