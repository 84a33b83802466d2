// Building a message in memory and saving it into the shared files: text blocks,
// header, recipient index and number index appended under the lock, in that order
// (what points to a record comes after it), the counters written back before the
// lock is released, and then the export lists. A save that fails before the message
// is complete cuts every file back to its size before the save.
#include <algorithm>
#include <cassert>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/word_wrap.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

constexpr char kCr = '\r';

// The files a save appends to, in the order their sizes are noted.
enum SavedFile { kIndex, kToIndex, kHeader, kText };

int32_t WholeRecords(int32_t size, std::size_t record_size) {
  return size < 0 ? -1 : size / static_cast<int32_t>(record_size);
}

}  // namespace

void HudsonArea::BeginMessage() {
  s_.BlockNo = 1;
  s_.BlockPos = 0;
  s_.Header = HudsonHeader();
  s_.ExportMark = false;
  s_.Header.TimeText = "00:00";
  s_.Header.DateText = "00-00-00";
  s_.Header.ToName = "* Blank *";
  s_.Header.FromName = "* Blank *";
  s_.Header.Subject = "* Blank *";
  s_.EndedWithCr = true;
  s_.TextOverflow = false;
  // What is being built is no loaded message: nothing is rewritten from it.
  s_.LoadedPosition = -1;
  s_.TextBlocks = 0;
  s_.TextAtEnd = true;
}

void HudsonArea::PutSender(std::string_view name) { s_.Header.FromName = name; }

void HudsonArea::PutRecipient(std::string_view name) { s_.Header.ToName = name; }

void HudsonArea::PutTopic(std::string_view subject) { s_.Header.Subject = subject; }

void HudsonArea::PutCharge(uint16_t cost) { s_.Header.Cost = cost; }

void HudsonArea::PutParentRef(int32_t number) {
  s_.Header.ParentRef = static_cast<uint16_t>(number);
}

void HudsonArea::PutFirstChildRef(int32_t number) {
  s_.Header.FirstChildRef = static_cast<uint16_t>(number);
}

void HudsonArea::PutDateText(std::string_view date) {
  std::string text = PadLeft(date, '0', HudsonHeader::kDateCapacity);
  text.resize(HudsonHeader::kDateCapacity, '0');
  text[2] = '-';
  text[5] = '-';
  s_.Header.DateText = text;
}

void HudsonArea::PutTimeText(std::string_view time) {
  std::string text = PadLeft(time, '0', HudsonHeader::kTimeCapacity);
  text.resize(HudsonHeader::kTimeCapacity, '0');
  text[2] = ':';
  s_.Header.TimeText = text;
}

void HudsonArea::AppendPointLine(std::string_view kludge, uint16_t point) {
  if (point != 0 && s_.MailKind == kMailNet) {
    std::string line = "\x01";
    line += kludge;
    line += NumberToText(point);
    AppendLine(line);
  }
}

void HudsonArea::PutDestAddress(const FidoAddress& address) {
  s_.Header.DestZone = static_cast<uint8_t>(address.Zone);
  s_.Header.DestNet = address.Net;
  s_.Header.DestNode = address.Node;
  s_.DestPoint = address.Point;
  AppendPointLine("TOPT ", s_.DestPoint);
}

void HudsonArea::PutOrigAddress(const FidoAddress& address) {
  s_.Header.OrigZone = static_cast<uint8_t>(address.Zone);
  s_.Header.OrigNet = address.Net;
  s_.Header.OrigNode = address.Node;
  s_.OrigPoint = address.Point;
  AppendPointLine("FMPT ", s_.OrigPoint);
}

void HudsonArea::SetAttribute(uint8_t mask, bool on) {
  s_.Header.Attributes =
      static_cast<uint8_t>(on ? s_.Header.Attributes | mask : s_.Header.Attributes & ~mask);
}

void HudsonArea::SetNetAttribute(uint8_t mask, bool on) {
  s_.Header.NetAttributes =
      static_cast<uint8_t>(on ? s_.Header.NetAttributes | mask : s_.Header.NetAttributes & ~mask);
}

void HudsonArea::MarkLocal(bool on) { SetAttribute(kHudsonAttrLocal, on); }
void HudsonArea::MarkReceived(bool on) { SetAttribute(kHudsonAttrReceived, on); }
void HudsonArea::MarkPrivate(bool on) { SetAttribute(kHudsonAttrPrivate, on); }
void HudsonArea::MarkCrash(bool on) { SetNetAttribute(kHudsonNetCrash, on); }
void HudsonArea::MarkKillSent(bool on) { SetNetAttribute(kHudsonNetKillSent, on); }
void HudsonArea::MarkSent(bool on) { SetNetAttribute(kHudsonNetSent, on); }
void HudsonArea::MarkFileAttach(bool on) { SetNetAttribute(kHudsonNetFileAttach, on); }
void HudsonArea::MarkReceiptRequest(bool on) { SetNetAttribute(kHudsonNetReceiptRequest, on); }
void HudsonArea::MarkAuditRequest(bool on) { SetNetAttribute(kHudsonNetAuditRequest, on); }
void HudsonArea::MarkIsReceipt(bool on) { SetNetAttribute(kHudsonNetIsReceipt, on); }
void HudsonArea::MarkFileRequest(bool on) { SetNetAttribute(kHudsonNetFileRequest, on); }

void HudsonArea::PutExportMark(bool on) { s_.ExportMark = on; }

// As the loaded header holds it: the export bits of its kind of mail.
bool HudsonArea::HasExportMark() {
  return s_.Header.Attributes & (kHudsonAttrEchoExport | kHudsonAttrNetExport);
}

// A text past the 64 blocks is not cut: the save refuses it.
void HudsonArea::AppendChar(char c) {
  if (s_.BlockNo >= kHudsonMaxBlocks && s_.BlockPos >= kHudsonBlockChars) {
    // Only the closing return of a full text is left off, as texts of all 64 blocks are.
    if (c != kCr) s_.TextOverflow = true;
    return;
  }
  if (s_.BlockPos >= kHudsonBlockChars) {
    text_[(s_.BlockNo - 1) * kHudsonBlockSize] = static_cast<uint8_t>(kHudsonBlockChars);
    ++s_.BlockNo;
    s_.BlockPos = 0;
  }
  if (c == kCr) {
    s_.EndedWithCr = true;
  } else if (c != '\n' && c != kSoftReturn) {
    s_.EndedWithCr = false;
  }
  ++s_.BlockPos;
  assert(s_.BlockNo >= 1 && s_.BlockNo <= kHudsonMaxBlocks && s_.BlockPos <= kHudsonBlockChars);
  text_[(s_.BlockNo - 1) * kHudsonBlockSize + s_.BlockPos] = static_cast<uint8_t>(c);
}

// At the end of the last whole record of each file: a record cut short by a crash
// is written over, never taken for the start of the next one.
Status HudsonArea::PositionAtEnds() {
  const std::pair<FileVar*, std::size_t> files[] = {{&s_.IndexFile, HudsonIndexRecord::kSize},
                                                    {&s_.ToIndexFile, HudsonToIndexRecord::kSize},
                                                    {&s_.TextFile, kHudsonBlockSize},
                                                    {&s_.HeaderFile, HudsonHeader::kSize}};
  for (const auto& [file, record_size] : files) {
    const int32_t records = WholeRecords(FileSizeOf(*file), record_size);
    if (records < 0 || !SeekFile(*file, records * static_cast<int32_t>(record_size))) {
      const Status status = TakeIoResult();
      return FailureOr(status, kDiskReadError);
    }
  }
  TakeIoResult();
  return kStatusOk;
}

void HudsonArea::CutBack(const std::array<int32_t, 4>& sizes) {
  const FailureKept kept;  // what is told is the step that failed, not the taking back
  FileVar* const files[] = {&s_.IndexFile, &s_.ToIndexFile, &s_.HeaderFile, &s_.TextFile};
  for (int i = 0; i < 4; ++i) {
    // A file the save never reached is left alone: cutting it could only fail.
    if (sizes[i] >= 0 && FileSizeOf(*files[i]) != sizes[i]) CutBackFile(*files[i], sizes[i]);
  }
  TakeIoResult();
}

// Under the lock: checks that the message can be stored, then writes its text and
// its records. *complete tells that all four are written; *sizes holds the files'
// sizes from before, for cutting back.
Status HudsonArea::AppendMessage(int32_t* record, bool* complete, std::array<int32_t, 4>* sizes) {
  *complete = false;
  FileVar* const files[] = {&s_.IndexFile, &s_.ToIndexFile, &s_.HeaderFile, &s_.TextFile};
  for (int i = 0; i < 4; ++i) {
    (*sizes)[i] = FileSizeOf(*files[i]);
    if ((*sizes)[i] < 0) {
      const Status status = TakeIoResult();
      return FailureOr(status, kDiskReadError);
    }
  }
  const int32_t headers = WholeRecords((*sizes)[kHeader], HudsonHeader::kSize);
  // Still unequal after the mending of the lock (a cut that failed): this message's
  // index records would belong to another header.
  if (WholeRecords((*sizes)[kIndex], HudsonIndexRecord::kSize) != headers ||
      WholeRecords((*sizes)[kToIndex], HudsonToIndexRecord::kSize) != headers) {
    return kHudsonDamaged;
  }
  // Checked again here: another writer may have filled the file since.
  const int32_t blocks = WholeRecords((*sizes)[kText], kHudsonBlockSize);
  if (blocks > kHudsonTextBlockLimit) return kHudsonTextFileFull;
  // Numbers and text come from what the files hold, not only from the counters: a
  // HighNumber that is damaged (or stale after a killed writer) must not give out a
  // number in use, and a text of the last message that runs past the end of the
  // file (its writer killed before the text) must not take in this one's blocks.
  int32_t first_block = blocks;
  uint16_t last_number = 0;
  if (headers > 0) {
    HudsonHeader last;
    const Status status = ReadHeaderAt(headers - 1, &last);
    if (status != kStatusOk) return status;
    last_number = last.Number == kHudsonDeletedNumber ? 0 : last.Number;
    first_block = std::max<int32_t>(first_block, int32_t{last.FirstBlock} + last.BlockCount);
  }
  if (first_block > kHudsonTextBlockLimit) return kHudsonTextFileFull;
  HudsonInfoRecord& c = s_.Counters;
  const uint8_t board = s_.Header.Board;
  const uint16_t number = std::max(c.HighNumber, last_number);
  if (number >= kHudsonDeletedNumber - 1 || c.ActiveTotal == 0xFFFF ||
      c.BoardActive[board - 1] == 0xFFFF) {
    return kHudsonCountersFull;
  }
  if (s_.ExportMark && (s_.MailKind == kMailEcho || s_.MailKind == kMailNet) && headers > 0xFFFF) {
    return kHudsonExportOutOfRange;
  }
  Status status = PositionAtEnds();
  if (status != kStatusOk) return status;
  if (first_block != blocks &&
      !SeekFile(s_.TextFile, first_block * static_cast<int32_t>(kHudsonBlockSize))) {
    status = TakeIoResult();
    return FailureOr(status, kDiskWriteError);
  }

  s_.Header.FirstBlock = static_cast<uint16_t>(first_block);
  c.HighNumber = static_cast<uint16_t>(number + 1);
  s_.Header.Number = c.HighNumber;
  ++c.ActiveTotal;
  ++c.BoardActive[board - 1];
  *record = headers;

  std::array<uint8_t, HudsonHeader::kSize> header{};
  EncodeHudsonHeader(s_.Header, header);
  std::array<uint8_t, HudsonToIndexRecord::kSize> to_index{};
  EncodeHudsonToIndexRecord({s_.Header.ToName}, to_index);
  std::array<uint8_t, HudsonIndexRecord::kSize> index{};
  EncodeHudsonIndexRecord({s_.Header.Number, board}, index);
  // A writer killed before the index record leaves no message: the blocks are
  // passed over and the extra records cut back by the next writer.
  const bool written = WriteBlock(s_.TextFile, text_.data(),
                                  static_cast<uint16_t>(s_.Header.BlockCount * kHudsonBlockSize)) &&
                       WriteBlock(s_.HeaderFile, header.data(), header.size()) &&
                       WriteBlock(s_.ToIndexFile, to_index.data(), to_index.size()) &&
                       WriteBlock(s_.IndexFile, index.data(), index.size());
  if (!written) {
    status = LastIoStatus();
    return FailureOr(status, kDiskWriteError);
  }
  *complete = true;
  return kStatusOk;
}

Status HudsonArea::SaveMessage() {
  const Call call(*this);
  ClearAfterSave();
  if (!s_.IsOpen) return call.Result(kFileNotOpen);
  // Cut, the text would lose its end without a word: nothing is written.
  if (s_.TextOverflow) return call.Result(kHudsonTextTooLong);
  const int32_t text_size = FileSizeOf(s_.TextFile);
  TakeIoResult();
  if (text_size / static_cast<int32_t>(kHudsonBlockSize) > kHudsonTextBlockLimit) {
    return call.Result(kHudsonTextFileFull);
  }
  // The closing return of a text that fills all 64 blocks has no room and is left off.
  if (!s_.EndedWithCr) AppendChar(kCr);
  HudsonHeader& h = s_.Header;
  h.BlockCount = s_.BlockNo;
  uint8_t* last = text_.data() + (s_.BlockNo - 1) * kHudsonBlockSize;
  last[0] = static_cast<uint8_t>(s_.BlockPos);
  // Whatever the buffer held before (another message's text) never reaches the file.
  std::fill(last + 1 + s_.BlockPos, last + kHudsonBlockSize, uint8_t{0});
  switch (s_.MailKind) {
    case kMailLocal:
      h.Attributes &= static_cast<uint8_t>(
          ~(kHudsonAttrNetExport | kHudsonAttrNetmail | kHudsonAttrEchoExport));
      break;
    case kMailEcho:
      h.Attributes &= static_cast<uint8_t>(~(kHudsonAttrNetExport | kHudsonAttrNetmail));
      if (s_.ExportMark) h.Attributes |= kHudsonAttrEchoExport;
      break;
    case kMailNet:
      h.Attributes &= static_cast<uint8_t>(~kHudsonAttrEchoExport);
      h.Attributes |= kHudsonAttrNetmail;
      if (s_.ExportMark) h.Attributes |= kHudsonAttrNetExport;
      break;
    default:
      break;
  }
  h.Board = static_cast<uint8_t>(s_.BoardNumber);

  const bool held = s_.IsLocked;
  if (!held && !LockArea()) return call.Result(kDosAccessDenied);
  const HudsonInfoRecord before = s_.Counters;
  int32_t record = -1;
  bool complete = false;
  std::array<int32_t, 4> sizes{-1, -1, -1, -1};
  Status status = AppendMessage(&record, &complete, &sizes);
  call.Result(status);  // before the taking back, whose calls may fail as well
  if (!complete) {
    CutBack(sizes);
    s_.Counters = before;
  }
  // Counters that cannot be written would hand the number out again, so then the
  // message goes (and it is listed for export nowhere yet).
  if (complete && !held && !WriteCounters()) {
    const Status failed = LastIoStatus();
    call.Result(FailureOr(failed, kDiskWriteError));
    const FailureKept kept;
    CutBack(sizes);
    s_.Counters = before;
    WriteCounters();
    complete = false;
    status = FailureOr(failed, kDiskWriteError);
  }
  // Listed for export only once it is counted: a list entry never names a message
  // that a failed save took back. Still under the lock, so that the next writer's
  // mending (which lists a last message marked for export and listed nowhere, as a
  // writer killed before its entry leaves it) never lists it a second time. A list
  // that cannot be written leaves the message stored (a retry would store it twice)
  // and is told apart.
  if (complete && s_.ExportMark && s_.MailKind == kMailEcho) {
    const Status listed = AppendToExportList(kHudsonEchoListName, record);
    if (listed != kStatusOk) NoteAfterSave(listed, "listing it in echomail.bbs for export");
  } else if (complete && s_.ExportMark && s_.MailKind == kMailNet) {
    const Status listed = AppendToExportList(kHudsonNetListName, record);
    if (listed != kStatusOk) NoteAfterSave(listed, "listing it in netmail.bbs for export");
  }
  if (!held && !ReleaseLock() && complete) {
    NoteAfterSave(kDosAccessDenied, "releasing the area's lock");
  }
  if (!complete) return call.Result(status);
  s_.Position = record;
  s_.PositionValid = true;
  s_.LoadedPosition = record;
  if (s_.Settings.CommitAfterSave && commit_on_close_) {
    s_.CommitPending = true;
  } else if (s_.Settings.CommitAfterSave) {
    CommitFiles();
  }
  return call.Result(kStatusOk);
}

void HudsonArea::CommitFiles() {
  for (FileVar* file :
       {&s_.InfoFile, &s_.TextFile, &s_.HeaderFile, &s_.ToIndexFile, &s_.IndexFile}) {
    CommitFile(*file);
  }
  s_.CommitPending = false;
}

Status HudsonArea::AppendToExportList(std::string_view name, int32_t record) {
  if (record < 0 || record > 0xFFFF) return kHudsonExportOutOfRange;
  const std::string path =
      (s_.Settings.ExportListDir.empty() ? s_.Directory.str() : s_.Settings.ExportListDir) +
      std::string(name);
  FileVar file;
  if (!AssignFile(file, path)) return LastIoStatus();
  SetOpenMode(kOpenReadWriteDenyNone);
  Status status = kStatusOk;
  if (FileExists(path)) {
    if (!OpenShared(file, 2)) status = LastIoStatus();
  } else if (!CreateFile(file, 2)) {
    status = TakeIoResult();
  }
  if (status == kStatusOk) {
    // After the last whole entry: half a word left by a crash is written over.
    const int32_t size = FileSizeOf(file);
    uint8_t entry[2] = {0, 0};
    StoreLe16(entry, static_cast<uint16_t>(record));
    if (size < 0 || !SeekFile(file, size / 2 * 2)) {
      status = TakeIoResult();
      if (status == kStatusOk) status = kDiskWriteError;
    } else if (!WriteBlock(file, entry, 2)) {
      status = LastIoStatus();
    }
  }
  if (file.IsOpen() && !CloseFile(file) && status == kStatusOk) status = TakeIoResult();
  TakeIoResult();
  return status;
}

}  // namespace hnote
