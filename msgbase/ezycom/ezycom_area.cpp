// The area as a whole: its location, the module settings, opening and creating its
// files and the shared tables, the counts, and the last-read words of LastComb.Bbs.
#include "msgbase/ezycom/ezycom_area.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "msgbase/ezycom/ezycom_pack.h"
#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// New files are spelled in lower case, as the Linux programs sharing a base open them;
// existing ones are found whatever case they have.

// A record size from the setting: decimal digits of 0 to 65535 and nothing else;
// anything else leaves the default.
uint16_t RecordSizeSetting(const std::optional<std::string>& text) {
  if (!text.has_value()) return kEzycomLastReadRecordDefault;
  const std::string value = TrimBoth(*text, ' ');
  if (value.empty() || value.size() > 5) return kEzycomLastReadRecordDefault;
  int32_t size = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return kEzycomLastReadRecordDefault;
    size = size * 10 + (c - '0');
  }
  return size <= 0xFFFF ? static_cast<uint16_t>(size) : kEzycomLastReadRecordDefault;
}

// Makes a missing file with `zeros` zero bytes in it. The file is built without a name
// and linked under its name whole, so a file that another program made meanwhile is
// never replaced, and a reader never sees a table half written.
Status CreateMissingFile(const std::string& directory, std::string_view name, int32_t zeros) {
  const std::string path = directory + std::string(name);
  if (FileExists(path)) return kStatusOk;
  const std::string bytes(static_cast<std::size_t>(std::max(zeros, 0)), '\0');
  const Status status =
      MakeFileUnlessThere(path, bytes.data(), static_cast<uint32_t>(bytes.size()));
  TakeIoResult();
  return status;
}

}  // namespace

// The state and its 16001-byte buffer; std::bad_alloc leaves nothing behind.
EzycomArea::EzycomArea() : s_(std::make_unique<EzycomAreaState>()) {}

EzycomArea::~EzycomArea() = default;

void EzycomArea::AssignLocation(std::string_view location) {
  EzycomAreaState& s = *s_;
  s.BaseDir = "";
  s.AreaDir = "";
  s.AreaNumber = 0;
  const int32_t number = TextToNumber(location.substr(0, 4));
  // Cut, a longer location would name another directory; an area outside 1 to 999 has
  // no file number of its own and no slot in the shared tables.
  if (location.size() > kEzycomLocationMax || number < kEzycomFirstArea ||
      number > kEzycomLastArea) {
    s.LocationStatus = kDosPathNotFound;
    return;
  }
  s.LocationStatus = kStatusOk;
  s.AreaNumber = static_cast<uint16_t>(number);
  std::string base(location.size() > 4 ? location.substr(4) : std::string_view());
  AddBackslash(base);
  s.BaseDir = base;
  s.AreaDir = WithBackslash(base + EzycomAreaDirName(s.AreaNumber));
}

std::string EzycomArea::HeaderPath() const {
  return s_->AreaDir.str() + std::string(kEzycomHeaderPrefix) + EzycomFileNumber(s_->AreaNumber) +
         std::string(kEzycomAreaFileExt);
}

std::string EzycomArea::TextPath() const {
  return s_->AreaDir.str() + std::string(kEzycomTextPrefix) + EzycomFileNumber(s_->AreaNumber) +
         std::string(kEzycomAreaFileExt);
}

std::string EzycomArea::BaseFile(std::string_view name) const {
  return s_->BaseDir.str() + std::string(name);
}

std::string EzycomArea::LastReadPath() const {
  return WithBackslash(s_->SystemDir) + std::string(kEzycomLastReadName);
}

void EzycomArea::ReadSettings() {
  s_->SystemDir = Host().Variable(kEzycomSystemDirVariable).value_or("");
  s_->LastReadRecordSize = RecordSizeSetting(Host().Variable(kEzycomLastReadSizeVariable));
}

Status EzycomArea::OpenArea() {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  s.LastError = kStatusOk;
  s.WriteRefusal = kStatusOk;
  s.WriteRefusalReason = SystemFailure{};
  if (s.LocationStatus != kStatusOk) return call.Result(s.LocationStatus);
  ReadSettings();

  ScopedListingCache listings;
  // A missing area is made, but only inside an area directory that is there.
  // A pack killed after its commit is finished before anything is read.
  if (EzycomPackCommitted(*this)) {
    const Status locked = LockForMaintenance();
    // A text file missing is one a pack took away to name the new one in its place.
    if (locked == kStatusOk || locked == kDosFileNotFound) FinishEzycomPack(*this);
    UnlockForMaintenance();
  }
  if (!FileExists(HeaderPath()) && FileExists(s.AreaDir.str() + "Nul")) CreateFiles();
  AssignFile(s.HeaderFile, HeaderPath());
  AssignFile(s.TextReadFile, TextPath());
  AssignFile(s.TextWriteFile, TextPath());
  SetOpenMode(kOpenReadWriteDenyNone);
  OpenShared(s.HeaderFile, EzycomHeader::kSize);
  s.LastError = LastIoStatus();
  // A base the user may only read (another user's files, a read-only mount) is still
  // read; every write to it is then refused with the status of this open.
  if (s.LastError == kDosAccessDenied || s.LastError == kDiskWriteProtected) {
    s.WriteRefusal = s.LastError;
    s.WriteRefusalReason = LastSystemFailure();
    SetOpenMode(kOpenReadDenyNone);
    OpenShared(s.HeaderFile, EzycomHeader::kSize);
    s.LastError = LastIoStatus();
  }
  if (s.LastError == kStatusOk) {
    SetOpenMode(kOpenReadDenyNone);
    OpenShared(s.TextReadFile, 1);
    s.LastError = LastIoStatus();
  }
  if (s.LastError != kStatusOk) {
    CloseFile(s.TextReadFile);
    CloseFile(s.HeaderFile);
    TakeIoResult();
  }
  return call.Result(s.LastError);
}

Status EzycomArea::LockForMaintenance() {
  AssignFile(s_->TextWriteFile, TextPath());
  return OpenTextForWriting();
}

void EzycomArea::UnlockForMaintenance() {
  CloseFile(s_->TextWriteFile);
  TakeIoResult();
}

// The status of a write to a base that could only be opened for reading, with the
// system's account of that open, so that the caller can tell why.
Status EzycomArea::RefuseWrite() {
  NoteSystemFailure(s_->WriteRefusalReason);
  return s_->LastError = s_->WriteRefusal;
}

// Every file is closed whatever fails; the first failure is told.
Status EzycomArea::CloseArea() {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  Status status = kStatusOk;
  for (FileVar* file : {&s.HeaderFile, &s.TextReadFile, &s.TextWriteFile}) {
    if (!file->IsOpen()) continue;
    const bool closed = CloseFile(*file);
    const Status result = TakeIoResult();
    if (!closed && status == kStatusOk) status = result;
  }
  return call.Result(status);
}

// Each missing file is made and no existing one is touched: an area whose header file
// went missing keeps its texts.
Status EzycomArea::CreateFiles() {
  EzycomAreaState& s = *s_;
  const std::string header = HeaderPath();
  const std::string text = TextPath();
  const std::string area_dir = s.AreaDir.str();
  s.LastError = CreateMissingFile(area_dir, header.substr(area_dir.size()), 0);
  if (s.LastError == kStatusOk) {
    s.LastError = CreateMissingFile(area_dir, text.substr(area_dir.size()), 0);
  }
  CreateMissingFile(s.BaseDir.str(), kEzycomFastName, 0);
  CreateMissingFile(s.BaseDir.str(), kEzycomExportName, kEzycomExportTableSize);
  CreateMissingFile(s.BaseDir.str(), kEzycomCountName, kEzycomCountTableSize);
  return s.LastError;
}

// A new area gets its directory when it is created on purpose, inside a base directory
// that is there; opening never makes a directory.
Status EzycomArea::CreateArea(uint16_t, uint16_t) {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  if (s.LocationStatus != kStatusOk) return call.Result(s.LocationStatus);
  ScopedListingCache listings;
  if (!EnsureDirectory(s.AreaDir.str())) {
    s.LastError = kDosPathNotFound;
    return call.Result(s.LastError);
  }
  return call.Result(CreateFiles());
}

bool EzycomArea::AreaExists() {
  return s_->LocationStatus == kStatusOk && FileExists(HeaderPath());
}

int32_t EzycomArea::RecordsInHeaderFile() {
  if (!s_->HeaderFile.IsOpen()) return 0;
  const int32_t size = FileSizeOf(s_->HeaderFile);
  TakeIoResult();
  return size > 0 ? size / static_cast<int32_t>(EzycomHeader::kSize) : 0;
}

// The records that can hold messages: no record past the highest number a message can
// have (the MsgFast record keeps 16 bits of it) is one.
int32_t EzycomArea::MessageRecords() {
  return std::min(RecordsInHeaderFile(), kEzycomHighestNumber);
}

// The highest number of a record that holds a message; empty records at the end of the
// file are none.
int32_t EzycomArea::HighestNumber() {
  if (s_->HeaderFile.IsOpen()) return NextMessageRecord(MessageRecords() - 1, -1, false) + 1;
  if (s_->LocationStatus != kStatusOk) return 0;
  const int32_t size = FileSizeByName(HeaderPath());
  return size > 0 ? std::min(size / static_cast<int32_t>(EzycomHeader::kSize), kEzycomHighestNumber)
                  : 0;
}

// Deleted messages are counted, empty records are not.
int32_t EzycomArea::MessageCount() {
  int32_t count = 0;
  for (int32_t i = NextMessageRecord(0, 1, false); i >= 0; i = NextMessageRecord(i + 1, 1, false)) {
    ++count;
  }
  return count;
}

void EzycomArea::PutMailKind(uint16_t kind) { s_->MailKind = static_cast<uint8_t>(kind); }

uint16_t EzycomArea::SubAreaNumber() { return s_->AreaNumber; }

// The word of this area in user u's record. A word that would lie past the end of one
// user's record belongs to the next user, and an offset past 2 GB to no one: neither
// is read or written.
bool EzycomArea::LastReadOffset(int32_t user, int32_t* offset) const {
  const EzycomAreaState& s = *s_;
  if (s.LocationStatus != kStatusOk || user < 0 || user > kEzycomHighestUser) return false;
  const int32_t word = EzycomLastReadWordOffset(s.AreaNumber);
  if (s.LastReadRecordSize != 0 && word + 2 > s.LastReadRecordSize) return false;
  const int64_t at = int64_t{user} * s.LastReadRecordSize + word;
  if (at + 2 > std::numeric_limits<int32_t>::max()) return false;
  *offset = static_cast<int32_t>(at);
  return true;
}

// The word holds the number plus one, so a user who never read here (0) reads 65535.
int32_t EzycomArea::FetchLastRead(int32_t user) {
  const Call call(*this);
  int32_t offset = 0;
  uint8_t bytes[2] = {0, 0};
  if (LastReadOffset(user, &offset)) {
    ScopedListingCache listings;
    FileVar file;
    AssignFile(file, LastReadPath());
    SetOpenMode(kOpenReadDenyNone);
    if (!OpenShared(file, 1)) {
      call.Result(LastIoStatus());
    } else if (!SeekFile(file, offset)) {
      call.Result(FailureOr(TakeIoResult(), kDiskReadError));
    } else {
      uint16_t got = 0;
      if (!ReadBlock(file, bytes, 2, &got)) call.Result(LastIoStatus());
      if (got < 2) bytes[0] = bytes[1] = 0;
    }
    CloseFile(file);
    TakeIoResult();
  }
  return static_cast<uint16_t>(LoadLe16(bytes) - 1);
}

// LastComb.Bbs belongs to the BBS, which makes it with a record for each of its users:
// only the word of this area is written, and only inside a record that is there. The
// file is never made and never grows.
void EzycomArea::StoreLastRead(int32_t user, int32_t number) {
  const Call call(*this);
  EzycomAreaState& s = *s_;
  Status status = kStatusOk;
  const std::string path = LastReadPath();
  int32_t offset = 0;
  if (s.LocationStatus != kStatusOk) {
    status = s.LocationStatus;
    call.Result(status);
    return;
  }
  if (user < 0 || user > kEzycomHighestUser || number < 0 || number > 0xFFFF) {
    status = kEzycomLastReadOutOfRange;
    NoteSystemFailure("store last-read in", path,
                      "user " + NumberToText(user) + " and number " + NumberToText(number) +
                          ": both must lie in 0 to 65535");
    call.Result(status);
    return;
  }
  if (!LastReadOffset(user, &offset)) {
    status = kEzycomNoUserRecord;
    const int32_t word = EzycomLastReadWordOffset(s.AreaNumber);
    NoteSystemFailure("store last-read in", path,
                      s.LastReadRecordSize != 0 && word + 2 > s.LastReadRecordSize
                          ? "a user's record of " + NumberToText(s.LastReadRecordSize) +
                                " bytes (HNOTE_EZYCOM_LASTREAD_SIZE) has no word for area " +
                                NumberToText(s.AreaNumber)
                          : "user " + NumberToText(user) + "'s record would lie past 2 GB");
    call.Result(status);
    return;
  }
  ScopedListingCache listings;
  FileVar file;
  AssignFile(file, path);
  SetOpenMode(kOpenReadWriteDenyNone);
  if (!OpenShared(file, 1)) {
    status = LastIoStatus();
    if (status == kDosFileNotFound || status == kDosPathNotFound) {
      status = kEzycomNoUserRecord;
      NoteSystemFailure("store last-read in", path,
                        "no such file; the BBS makes it with a record for each user "
                        "(HNOTE_EZYCOM_SYSTEM_DIR names its directory)");
    }
    TakeIoResult();
    call.Result(status);
    return;
  }
  // The whole record must be there, not only the word: a record cut short is no
  // user's record.
  const int64_t record_end =
      s.LastReadRecordSize != 0 ? (int64_t{user} + 1) * s.LastReadRecordSize : offset + 2;
  const int32_t size = FileSizeOf(file);
  if (size >= 0 && size < record_end) {
    status = kEzycomNoUserRecord;
    NoteSystemFailure("store last-read in", path,
                      "user " + NumberToText(user) + " has no record in it (it holds " +
                          NumberToText(size) +
                          " bytes); the BBS makes each user's record "
                          "(HNOTE_EZYCOM_SYSTEM_DIR names its directory)");
  } else if (size < 0 || !SeekFile(file, offset)) {
    status = TakeIoResult();
    if (status == kStatusOk) status = kDiskReadError;
  } else {
    uint8_t bytes[2];
    StoreLe16(bytes, static_cast<uint16_t>(number + 1));
    WriteBlock(file, bytes, 2);
    status = LastIoStatus();
  }
  CloseFile(file);
  TakeIoResult();
  call.Result(status);
}

}  // namespace hnote
