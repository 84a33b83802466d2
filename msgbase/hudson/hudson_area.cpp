// The base as a whole: the location, the module settings, opening and creating the
// five files, the lock that serialises writers, the counts and the last-read store.
#include "msgbase/hudson/hudson_area.h"

#include <algorithm>
#include <cassert>

#include "msgbase/hudson/hudson_pack.h"
#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// Our writers lock byte 406; the other Hudson programs on Linux lock byte 407. Taking
// both excludes writers of either convention.
constexpr int32_t kLockOffset = 406;
constexpr int32_t kLockLength = 2;

std::string SettingDirectory(std::string_view name) {
  const std::optional<std::string> value = Host().Variable(name);
  return value && !value->empty() ? WithBackslash(*value) : std::string();
}

}  // namespace

HudsonLocation ParseHudsonLocation(std::string_view location) {
  HudsonLocation parsed;
  const int32_t board = TextToNumber(location.substr(0, 3));
  parsed.Board = board >= 0 && board <= 0xFFFF ? static_cast<uint16_t>(board) : 0;
  const std::string_view directory = location.size() > 3 ? location.substr(3) : "";
  // Cut to the field, the directory would name another place: refuse it instead.
  parsed.TooLong = directory.size() > kHudsonDirectoryMax;
  if (!parsed.TooLong) {
    parsed.Directory = std::string(directory);
    AddBackslash(parsed.Directory);
  }
  return parsed;
}

HudsonSettings ReadHudsonSettings() {
  HudsonSettings settings;
  settings.LastReadDir = SettingDirectory("HNOTE_HUDSON_LASTREAD_DIR");
  settings.ExportListDir = SettingDirectory("HNOTE_HUDSON_EXPORT_DIR");
  const std::optional<std::string> commit = Host().Variable("HNOTE_HUDSON_COMMIT");
  settings.CommitAfterSave = !(commit && TrimBoth(*commit, ' ') == "0");
  return settings;
}

HudsonArea::HudsonArea() = default;

HudsonArea::~HudsonArea() {
  // A lock left held must not outlive the object, and the saves made under it are
  // counted before it goes.
  if (s_.IsLocked) UnlockArea();
}

std::string HudsonArea::AreaFile(std::string_view name) const {
  return s_.Directory.str() + std::string(name);
}

std::string HudsonArea::LastReadPath() const {
  return (s_.Settings.LastReadDir.empty() ? s_.Directory.str() : s_.Settings.LastReadDir) +
         std::string(kHudsonLastReadName);
}

void HudsonArea::AssignLocation(std::string_view location) {
  const HudsonLocation parsed = ParseHudsonLocation(location);
  s_.BoardNumber = parsed.Board;
  s_.LocationTooLong = parsed.TooLong;
  s_.Directory = parsed.Directory;
  AssignFile(s_.IndexFile, AreaFile(kHudsonIndexName));
  AssignFile(s_.ToIndexFile, AreaFile(kHudsonToIndexName));
  AssignFile(s_.HeaderFile, AreaFile(kHudsonHeaderName));
  AssignFile(s_.TextFile, AreaFile(kHudsonTextName));
  AssignFile(s_.InfoFile, AreaFile(kHudsonInfoName));
}

// A location that cannot be kept, or a board outside 1 to 200 (whose counters lie
// outside the record), is refused before any file is touched.
bool HudsonArea::RefuseLocation(Status* status) const {
  if (s_.LocationTooLong) {
    *status = kHudsonLocationTooLong;
    return true;
  }
  if (s_.BoardNumber < 1 || s_.BoardNumber > kHudsonBoards) {
    *status = kHudsonBadBoard;
    return true;
  }
  return false;
}

int HudsonArea::CheckFiles() {
  if (s_.LocationTooLong) return 1;
  ScopedListingCache listings;
  int result = FileExists(AreaFile(kHudsonInfoName)) ? 0 : 1;
  for (std::string_view name :
       {kHudsonHeaderName, kHudsonTextName, kHudsonIndexName, kHudsonToIndexName}) {
    const bool exists = FileExists(AreaFile(name));
    if ((result == 0 && !exists) || (result == 1 && exists)) result = 2;
  }
  if (result == 0 &&
      FileSizeByName(AreaFile(kHudsonInfoName)) != static_cast<int32_t>(HudsonInfoRecord::kSize)) {
    result = 2;
  }
  if (result == 0) {
    auto records = [&](std::string_view name, std::size_t size) {
      return FileSizeByName(AreaFile(name)) / static_cast<int32_t>(size);
    };
    const int32_t headers = records(kHudsonHeaderName, HudsonHeader::kSize);
    if (records(kHudsonIndexName, HudsonIndexRecord::kSize) != headers ||
        records(kHudsonToIndexName, HudsonToIndexRecord::kSize) != headers) {
      result = 2;
    }
  }
  return result;
}

bool HudsonArea::FilesPresent() {
  if (s_.LocationTooLong) return false;
  ScopedListingCache listings;
  for (std::string_view name : {kHudsonInfoName, kHudsonHeaderName, kHudsonTextName,
                                kHudsonIndexName, kHudsonToIndexName}) {
    if (!FileExists(AreaFile(name))) return false;
  }
  return FileSizeByName(AreaFile(kHudsonInfoName)) == static_cast<int32_t>(HudsonInfoRecord::kSize);
}

bool HudsonArea::AreaExists() { return CheckFiles() != 1; }

Status HudsonArea::OpenArea() {
  const Call call(*this);
  if (s_.IsOpen) return call.Result(kStatusOk);
  Status status = kStatusOk;
  if (RefuseLocation(&status)) return call.Result(status);
  s_.Settings = ReadHudsonSettings();
  FinishStoppedPack();
  int files = CheckFiles();
  if (files == 1) {
    status = CreateArea(100, 100);
    if (status != kStatusOk) return call.Result(status);
    files = CheckFiles();
  }
  // Unequal record counts are what a writer killed between its appends leaves (or
  // one caught in the middle of them): the base reads all the same, and the next
  // writer cuts them back to their common count under the lock.
  if (files == 2 && FilesPresent()) files = 0;
  if (files != 0) return call.Result(kHudsonDamaged);
  for (FileVar* file :
       {&s_.IndexFile, &s_.ToIndexFile, &s_.TextFile, &s_.HeaderFile, &s_.InfoFile}) {
    SetOpenMode(kOpenReadWriteDenyNone);
    if (OpenShared(*file, 1)) continue;
    // A base the user may only read is still read; its writes then fail at the lock.
    const auto denied = LastIoStatus();
    SetOpenMode(kOpenReadDenyNone);
    if ((denied == kDosAccessDenied || denied == kDiskWriteProtected) && OpenShared(*file, 1)) {
      continue;
    }
    status = denied;
  }
  if (status == kStatusOk && !ReadCounters()) status = 1;
  if (status != kStatusOk) CloseAll();
  s_.IsOpen = status == kStatusOk;
  return call.Result(status);
}

// A pack stopped after its commit left its new files whole beside the old ones: they
// are moved in under the lock of the old counters file, which the pack held, and the
// counters file moved in last, so no writer sees a base of old and new files.
void HudsonArea::FinishStoppedPack() {
  ScopedListingCache listings;
  if (!HudsonPackCommitted(s_.Directory.str())) return;
  // Stopped between taking the old counters file away and naming the new one, the
  // pack has only that rename left, and a lock to take on no file.
  if (!FileExists(AreaFile(kHudsonInfoName))) {
    FinishHudsonPack(s_.Directory.str(), s_.Settings);
    return;
  }
  FileVar info;
  AssignFile(info, AreaFile(kHudsonInfoName));
  SetOpenMode(kOpenReadWriteDenyNone);
  if (OpenShared(info, 1) && LockRegion(info, kLockOffset, kLockLength) == kStatusOk) {
    if (HudsonPackCommitted(s_.Directory.str())) FinishHudsonPack(s_.Directory.str(), s_.Settings);
    UnlockRegion(info, kLockOffset, kLockLength);
  }
  if (info.IsOpen()) CloseFile(info);
  TakeIoResult();
}

void HudsonArea::CloseAll() {
  for (FileVar* file :
       {&s_.IndexFile, &s_.ToIndexFile, &s_.TextFile, &s_.HeaderFile, &s_.InfoFile}) {
    if (file->IsOpen()) CloseFile(*file);
  }
  TakeIoResult();
}

Status HudsonArea::CloseArea() {
  const Call call(*this);
  if (!s_.IsOpen) return call.Result(kStatusOk);
  Status status = kStatusOk;
  // The saves made under a caller's lock are counted before the lock goes.
  if (s_.IsLocked && !UnlockArea()) status = kDosAccessDenied;
  // Saves whose commit was left for the close (CommitOnClose) are committed once.
  if (s_.CommitPending) CommitFiles();
  for (FileVar* file :
       {&s_.IndexFile, &s_.ToIndexFile, &s_.TextFile, &s_.HeaderFile, &s_.InfoFile}) {
    const bool closed = CloseFile(*file);
    const Status result = TakeIoResult();
    if (!closed && status == kStatusOk) status = result;
  }
  s_.IsOpen = false;
  return call.Result(status);
}

// Each file is made under a name of its own and linked to its place only where no
// file of that name exists: a base that another program has just made, and perhaps
// posted to, is never cut back to empty. The counters come last, so a base is whole
// from the moment it can be opened.
Status HudsonArea::CreateArea(uint16_t, uint16_t) {
  const Call call(*this);
  Status status = kStatusOk;
  if (RefuseLocation(&status)) return call.Result(status);
  ScopedListingCache listings;
  // The files go into a directory that is there: a mistyped one is never made.
  if (!DirectoryThere(s_.Directory.str())) return call.Result(1);
  std::array<uint8_t, HudsonInfoRecord::kSize> info{};
  EncodeHudsonInfoRecord(HudsonInfoRecord(), info);
  for (std::string_view name : {kHudsonIndexName, kHudsonToIndexName, kHudsonHeaderName,
                                kHudsonTextName, kHudsonInfoName}) {
    const bool counters = name == kHudsonInfoName;
    status = MakeFileUnlessThere(AreaFile(name), counters ? info.data() : nullptr,
                                 counters ? static_cast<uint32_t>(info.size()) : 0);
    if (status != kStatusOk) break;
  }
  s_.Counters = HudsonInfoRecord();
  return call.Result(status);
}

bool HudsonArea::ReadCounters() {
  std::array<uint8_t, HudsonInfoRecord::kSize> bytes{};
  uint16_t got = 0;
  const bool read = SeekFile(s_.InfoFile, 0) &&
                    ReadBlock(s_.InfoFile, bytes.data(), bytes.size(), &got) && got == bytes.size();
  TakeIoResult();
  if (read) DecodeHudsonInfoRecord(bytes, s_.Counters);
  return read;
}

bool HudsonArea::LockArea() {
  const Call call(*this);
  if (s_.IsLocked) return true;
  if (!s_.IsOpen) {
    call.Result(kFileNotOpen);
    return false;
  }
  if (call.Result(LockRegion(s_.InfoFile, kLockOffset, kLockLength)) != kStatusOk) return false;
  if (!ReadCounters()) {
    call.Result(FailureOr(LastIoStatus(), kDiskReadError));
    const FailureKept kept;
    UnlockRegion(s_.InfoFile, kLockOffset, kLockLength);
    return false;
  }
  s_.IsLocked = true;
  MendUnderLock();
  MendExportList();
  return true;
}

namespace {

int32_t WholeRecordsOf(FileVar& file, std::size_t record_size) {
  const int32_t size = FileSizeOf(file);
  return size < 0 ? -1 : size / static_cast<int32_t>(record_size);
}

}  // namespace

// The number index, whole, as its bytes: what a reader sees of every message.
bool HudsonArea::ReadWholeIndex(int32_t records, std::vector<uint8_t>* index) {
  index->resize(static_cast<std::size_t>(records) * HudsonIndexRecord::kSize);
  constexpr std::size_t kChunk = 20000 * HudsonIndexRecord::kSize;  // bytes of one read
  bool read = SeekFile(s_.IndexFile, 0);
  for (std::size_t done = 0; read && done < index->size();) {
    const auto want = static_cast<uint16_t>(std::min(kChunk, index->size() - done));
    uint16_t got = 0;
    read = ReadBlock(s_.IndexFile, index->data() + done, want, &got) && got == want;
    done += want;
  }
  TakeIoResult();
  return read;
}

// A writer killed in the middle of a save or a deletion leaves its work half done,
// and the next one under the lock completes or undoes it:
// - more headers (or recipient records) than number index records: the records of
//   a save killed before its index record, which is no message yet; all three files
//   are cut back to their common count where none is more than one record over it;
// - counters that disagree with the number index (a save or a deletion killed
//   before its counters): a deletion is begun at the index record, so a message
//   whose index record or header says deleted and the other not is a deletion to
//   complete; then the counters are made those of the index. A count that agrees
//   costs one read of the index (three bytes a message).
void HudsonArea::MendUnderLock() {
  const int32_t headers = WholeRecordsOf(s_.HeaderFile, HudsonHeader::kSize);
  const int32_t to_index = WholeRecordsOf(s_.ToIndexFile, HudsonToIndexRecord::kSize);
  const int32_t indexes = WholeRecordsOf(s_.IndexFile, HudsonIndexRecord::kSize);
  TakeIoResult();
  if (headers < 0 || to_index < 0 || indexes < 0) return;
  const int32_t common = std::min({headers, to_index, indexes});
  // One interrupted append leaves at most one record over the common count in each
  // file. More is damage (an index cut short, say): cutting would throw away whole
  // messages without a word, so nothing is cut, saves are refused and `check` names it.
  if (std::max({headers, to_index, indexes}) - common > 1) return;
  const std::pair<FileVar*, std::pair<int32_t, std::size_t>> files[] = {
      {&s_.HeaderFile, {headers, HudsonHeader::kSize}},
      {&s_.ToIndexFile, {to_index, HudsonToIndexRecord::kSize}},
      {&s_.IndexFile, {indexes, HudsonIndexRecord::kSize}}};
  for (const auto& [file, count] : files) {
    if (count.first != common && SeekFile(*file, common * static_cast<int32_t>(count.second))) {
      TruncateFile(*file);
    }
  }
  TakeIoResult();

  std::vector<uint8_t> index;
  if (!ReadWholeIndex(common, &index)) return;
  const auto number_at = [&](int32_t r) { return LoadLe16(index.data() + 3 * r); };
  HudsonInfoRecord counted = s_.Counters;
  const auto count = [&] {
    counted.BoardActive.fill(0);
    uint32_t total = 0;
    for (int32_t r = 0; r < common; ++r) {
      const uint16_t number = number_at(r);
      const uint8_t board = index[3 * r + 2];
      // A record of no board (zero-filled, damaged) is no message of the base.
      if (number == kHudsonDeletedNumber || board < 1 || board > kHudsonBoards) continue;
      ++total;
      counted.HighNumber = std::max(counted.HighNumber, number);
      if (counted.BoardActive[board - 1] < 0xFFFF) ++counted.BoardActive[board - 1];
    }
    counted.ActiveTotal = static_cast<uint16_t>(std::min<uint32_t>(total, 0xFFFF));
  };
  count();
  if (counted.ActiveTotal == s_.Counters.ActiveTotal &&
      counted.BoardActive == s_.Counters.BoardActive) {
    s_.Counters.HighNumber = counted.HighNumber;
    return;
  }
  for (int32_t r = 0; r < common; ++r) {
    HudsonHeader h;
    if (ReadHeaderAt(r, &h) != kStatusOk) return;
    const bool header_deleted = h.Attributes & kHudsonAttrDeleted;
    const bool index_deleted = number_at(r) == kHudsonDeletedNumber;
    if (header_deleted == index_deleted) continue;
    h.Attributes |= kHudsonAttrDeleted;
    bool begun = false;
    if (WriteRecordsAt(r, h, "* Deleted *", kHudsonDeletedNumber, RecordOrder::kIndexFirst,
                       &begun) != kStatusOk) {
      return;
    }
    StoreLe16(index.data() + 3 * r, kHudsonDeletedNumber);
  }
  count();
  s_.Counters = counted;
}

// Whether an export list holds the record index; a list that cannot be read counts as
// holding it, so that nothing is listed twice on a guess.
bool HudsonArea::ExportListHolds(std::string_view name, int32_t record) {
  const std::string path =
      (s_.Settings.ExportListDir.empty() ? s_.Directory.str() : s_.Settings.ExportListDir) +
      std::string(name);
  ScopedListingCache listings;
  if (!FileExists(path)) return false;
  const int32_t size = FileSizeByName(path);
  if (size < 0) return true;
  std::array<uint8_t, 32768> bytes{};
  for (int32_t at = 0; at + 2 <= size;) {
    const auto want = static_cast<uint16_t>(std::min<int32_t>(bytes.size(), size / 2 * 2 - at));
    if (ReadFileBlock(path, bytes.data(), want, at) != kStatusOk) return true;
    for (uint16_t i = 0; i + 2 <= want; i += 2) {
      if (LoadLe16(bytes.data() + i) == record) return true;
    }
    at += want;
  }
  return false;
}

// A save lists its message for export after the counters, under the lock, so a writer
// killed in between leaves only the last message marked for export and listed
// nowhere: it is listed here, or it would never leave. A list that cannot be written
// is tried again by the next writer.
void HudsonArea::MendExportList() {
  const int32_t headers = WholeRecordsOf(s_.HeaderFile, HudsonHeader::kSize);
  const int32_t indexes = WholeRecordsOf(s_.IndexFile, HudsonIndexRecord::kSize);
  TakeIoResult();
  const int32_t last = std::min(headers, indexes) - 1;
  if (last < 0 || last > 0xFFFF) return;
  HudsonHeader h;
  if (ReadHeaderAt(last, &h) != kStatusOk || (h.Attributes & kHudsonAttrDeleted)) return;
  std::string_view list;
  if (h.Attributes & kHudsonAttrEchoExport) {
    list = kHudsonEchoListName;
  } else if (h.Attributes & kHudsonAttrNetExport) {
    list = kHudsonNetListName;
  } else {
    return;
  }
  if (!ExportListHolds(list, last)) AppendToExportList(list, last);
}

bool HudsonArea::WriteCounters() {
  std::array<uint8_t, HudsonInfoRecord::kSize> bytes{};
  EncodeHudsonInfoRecord(s_.Counters, bytes);
  const bool ok = SeekFile(s_.InfoFile, 0) && WriteBlock(s_.InfoFile, bytes.data(), bytes.size());
  TakeIoResult();
  return ok;
}

bool HudsonArea::ReleaseLock() {
  assert(s_.IsLocked);
  const bool ok = UnlockRegion(s_.InfoFile, kLockOffset, kLockLength) == kStatusOk;
  s_.IsLocked = false;
  return ok;
}

bool HudsonArea::UnlockArea() {
  const Call call(*this);
  if (!s_.IsLocked) return true;
  const bool written = WriteCounters();
  if (!written) call.Result(FailureOr(LastIoStatus(), kDiskWriteError));
  // Released whatever the write gave: a lock held on would stop every other writer.
  const bool released = ReleaseLock();
  if (written && !released) call.Result(kDosAccessDenied);
  return written && released;
}

int32_t HudsonArea::HighestNumber() { return s_.Counters.HighNumber; }

int32_t HudsonArea::MessageCount() {
  if (s_.LocationTooLong || s_.BoardNumber < 1 || s_.BoardNumber > kHudsonBoards) return 0;
  std::array<uint8_t, HudsonInfoRecord::kSize> bytes{};
  if (ReadFileStart(AreaFile(kHudsonInfoName), bytes.data(), bytes.size()) != kStatusOk) return 0;
  HudsonInfoRecord counters;
  DecodeHudsonInfoRecord(bytes, counters);
  return counters.BoardActive[s_.BoardNumber - 1];
}

int32_t HudsonArea::IndexRecordCount() {
  if (s_.Directory.empty() && !s_.IsOpen) return 0;
  const int32_t size = FileSizeByName(AreaFile(kHudsonIndexName));
  return size < 0 ? 0 : size / static_cast<int32_t>(HudsonIndexRecord::kSize);
}

uint16_t HudsonArea::ActiveMessageTotal() { return s_.Counters.ActiveTotal; }

int32_t HudsonArea::LowestNumber() { return s_.Counters.LowNumber; }

namespace {

constexpr auto kLastReadRecord = static_cast<int32_t>(kHudsonLastReadSize);

}  // namespace

void HudsonArea::FetchLastReadRecord(int32_t user, std::span<uint8_t, kHudsonLastReadSize> record) {
  const Call call(*this);
  std::fill(record.begin(), record.end(), uint8_t{0});
  int32_t offset = 0;
  if (s_.LocationTooLong) {
    call.Result(kHudsonLocationTooLong);
    return;
  }
  // A user the file keeps no record for has read nothing.
  if (user > kLastReadUserMax || !UserRecordOffset(user, kLastReadRecord, &offset)) return;
  ScopedListingCache listings;
  const std::string path = LastReadPath();
  if (FileSizeByName(path) < offset + kLastReadRecord) return;
  if (call.Result(ReadFileBlock(path, record.data(), record.size(), offset)) != kStatusOk) {
    std::fill(record.begin(), record.end(), uint8_t{0});
  }
}

// The record's read tells the status (it is the operation then).
int32_t HudsonArea::FetchLastRead(int32_t user) {
  if (s_.BoardNumber < 1 || s_.BoardNumber > kHudsonBoards) {
    const Call call(*this);
    call.Result(kHudsonBadBoard);
    return 0;
  }
  std::array<uint8_t, kHudsonLastReadSize> record{};
  FetchLastReadRecord(user, record);
  return LoadLe16(record.data() + 2 * (s_.BoardNumber - 1));
}

// Only the board's word of the user's record is written: another process storing
// the same user's pointer in another board at the same time keeps its value.
void HudsonArea::StoreLastRead(int32_t user, int32_t number) {
  const Call call(*this);
  int32_t offset = 0;
  if (s_.LocationTooLong) {
    call.Result(kHudsonLocationTooLong);
    return;
  }
  if (s_.BoardNumber < 1 || s_.BoardNumber > kHudsonBoards) {
    call.Result(kHudsonBadBoard);
    return;
  }
  if (user > kLastReadUserMax || !UserRecordOffset(user, kLastReadRecord, &offset)) {
    call.Result(kHudsonUserOutOfRange);
    return;
  }
  call.Result(StoreLastReadWord(LastReadPath(), offset + kLastReadRecord,
                                offset + 2 * (s_.BoardNumber - 1), static_cast<uint16_t>(number)));
}

void HudsonArea::HighestPerBoard(std::array<uint16_t, kHudsonBoards>& highest) {
  highest.fill(0);
  if (s_.LocationTooLong) return;
  FileVar file;
  if (!AssignFile(file, AreaFile(kHudsonIndexName))) return;
  SetOpenMode(kOpenReadDenyNone);
  if (!OpenShared(file, 1)) return;
  std::array<uint8_t, kHudsonIndexWindow * HudsonIndexRecord::kSize> bytes{};
  uint16_t got = 0;
  while (ReadBlock(file, bytes.data(), bytes.size(), &got) && got >= HudsonIndexRecord::kSize) {
    for (std::size_t i = 0; i + HudsonIndexRecord::kSize <= got; i += HudsonIndexRecord::kSize) {
      HudsonIndexRecord r;
      DecodeHudsonIndexRecord(std::span(bytes).subspan(i), r);
      if (r.Number != kHudsonDeletedNumber && r.Board >= 1 && r.Board <= kHudsonBoards) {
        highest[r.Board - 1] = std::max(highest[r.Board - 1], r.Number);
      }
    }
    if (got < bytes.size()) break;
  }
  CloseFile(file);
  TakeIoResult();
}

void HudsonArea::PutMailKind(uint16_t kind) { s_.MailKind = static_cast<uint8_t>(kind); }

uint16_t HudsonArea::SubAreaNumber() { return s_.Header.Board; }

}  // namespace hnote
