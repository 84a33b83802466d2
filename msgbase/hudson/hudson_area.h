// The Hudson message base: up to 200 boards in one directory, sharing five files
// (counters, number index, recipient index, headers, 256-byte text blocks), one
// last-read file and two export lists. One HudsonArea is one board. The files are
// shared with the BBS, its tosser and its editor, so every update is made under the
// lock on bytes 406 and 407 of the counters file, and a save that fails leaves the
// files as they were.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/hudson/hudson_records.h"
#include "msgbase/message_area.h"
#include "msgbase/status_names.h"
#include "support/bounded_text.h"
#include "support/fido_address.h"
#include "support/file_access.h"

namespace hnote {

// The format's own statuses.
inline constexpr Status kHudsonTextFileFull = 99;  // the text file holds more than 65280 blocks
// Files missing, a counters file of the wrong size, or record counts that could not
// be cut back to their common count.
inline constexpr Status kHudsonDamaged = 5000;
// A save would store the number 65535 (the deleted marker) or count past 65535.
inline constexpr Status kHudsonCountersFull = 5001;
inline constexpr Status kHudsonBadBoard = 5002;  // the board is not 1 to 200
// The export lists hold 16-bit record indexes; this message's record lies beyond them.
inline constexpr Status kHudsonExportOutOfRange = 5003;
// The text is longer than the 64 blocks (16320 characters) a message of this base holds.
inline constexpr Status kHudsonTextTooLong = 5004;
// A last-read user past the 65,536 users a last-read file is kept for.
inline constexpr Status kHudsonUserOutOfRange = 5005;
// A rewrite or a delete with no message loaded at the current position.
inline constexpr Status kHudsonNotLoaded = 5006;
// The status of a location whose directory does not fit the 50 characters the base keeps.
inline constexpr Status kHudsonLocationTooLong = kDosPathNotFound;

// LastError values of the reading operations.
inline constexpr Status kHudsonWindowUnread = 1000;
inline constexpr Status kHudsonTextShort = 1111;
inline constexpr Status kHudsonTextUnplaced = 2222;

inline constexpr FormatStatusName kHudsonStatusNames[] = {
    {kHudsonTextFileFull, "the text file is full (65280 blocks)"},
    {kHudsonDamaged,
     "the base's files are missing, of the wrong size, or of unequal record counts"},
    {kHudsonCountersFull, "the next number would be 65535 or a count would pass 65535"},
    {kHudsonBadBoard, "the board is not 1 to 200"},
    {kHudsonExportOutOfRange, "the message lies beyond what the export lists can hold"},
    {kHudsonTextTooLong, "the text is longer than 64 blocks (16320 characters)"},
    {kHudsonUserOutOfRange, "the user number is above 65535"},
    {kHudsonNotLoaded, "no message is loaded at the current position"},
    {kHudsonWindowUnread, "the index cannot be read"},
    {kHudsonTextShort, "fewer text blocks than the header counts"},
    {kHudsonTextUnplaced, "the text cannot be positioned"},
};

inline constexpr std::size_t kHudsonDirectoryMax = 50;
inline constexpr int32_t kHudsonIndexWindow = 250;
inline constexpr int32_t kHudsonFindWindow = 100;

// The board and directory a location names ("042C:\RA\MsgBase": board 42 in C:\RA\MsgBase\).
struct HudsonLocation {
  uint16_t Board = 0;
  std::string Directory;  // with its trailing separator; empty: the current directory
  bool TooLong = false;   // the directory did not fit and was not kept
  bool BoardValid() const { return Board >= 1 && Board <= kHudsonBoards; }
};
HudsonLocation ParseHudsonLocation(std::string_view location);

// The module settings, read from the environment when an area is opened.
struct HudsonSettings {
  std::string LastReadDir;      // HNOTE_HUDSON_LASTREAD_DIR; empty: the area's directory
  std::string ExportListDir;    // HNOTE_HUDSON_EXPORT_DIR; empty: the area's directory
  bool CommitAfterSave = true;  // HNOTE_HUDSON_COMMIT, on unless 0
};
HudsonSettings ReadHudsonSettings();

// File names as this base creates them; existing files are found in any case.
inline constexpr std::string_view kHudsonInfoName = "msginfo.bbs";
inline constexpr std::string_view kHudsonIndexName = "msgidx.bbs";
inline constexpr std::string_view kHudsonToIndexName = "msgtoidx.bbs";
inline constexpr std::string_view kHudsonHeaderName = "msghdr.bbs";
inline constexpr std::string_view kHudsonTextName = "msgtxt.bbs";
inline constexpr std::string_view kHudsonLastReadName = "lastread.bbs";
inline constexpr std::string_view kHudsonEchoListName = "echomail.bbs";
inline constexpr std::string_view kHudsonNetListName = "netmail.bbs";

struct HudsonAreaState {
  BoundedText<kHudsonDirectoryMax + 1> Directory;
  FileVar InfoFile;
  FileVar TextFile;
  FileVar HeaderFile;
  FileVar ToIndexFile;
  FileVar IndexFile;
  bool IsOpen = false;
  bool IsLocked = false;
  bool CommitPending = false;  // saves made with CommitOnClose, committed when closing
  Status LastError = 0;
  HudsonHeader Header;
  HudsonInfoRecord Counters;
  // Record indexes are 32-bit: a base past 65,535 records never wraps.
  int32_t Position = 0;
  int32_t WindowCount = 0;
  int32_t WindowIndex = 0;
  int32_t WindowBase = 0;
  bool SeekFailed = false;
  int32_t LastNumber = 0;
  uint16_t BlockNo = 1;
  uint16_t BlockPos = 1;
  bool TextAtEnd = false;
  uint16_t OrigPoint = 0;
  uint16_t DestPoint = 0;
  bool ExportMark = false;
  bool EndedWithCr = true;
  // The text being built did not fit its 64 blocks: the save refuses it.
  bool TextOverflow = false;
  uint16_t BoardNumber = 0;
  uint8_t MailKind = 0;

  // The location could not be kept (too long); nothing is opened or created there.
  bool LocationTooLong = false;
  HudsonSettings Settings;
  // Position names a message found by a seek, a find, SetPosition or a save; a seek
  // that found nothing clears it, so nothing is rewritten or deleted at its position.
  bool PositionValid = false;
  // The record whose header was last read whole (by LoadHeader or written by a
  // save), -1 when none: RewriteHeader writes only there.
  int32_t LoadedPosition = -1;
  // The loaded text: every block the header names, as far as the text file holds
  // them; the blocks usable and the characters used in each, cut at a NUL.
  int TextBlocks = 0;
  std::vector<uint8_t> BlockUsed;
};

struct HudsonFindState {
  int32_t Count = 0;
  int32_t Base = 0;
  int32_t Index = 0;
  bool Found = false;
  BoundedText<35> Name1;
  BoundedText<35> Name2;
  std::array<std::string, kHudsonFindWindow> Names;
};

class HudsonArea : public MessageArea {
 public:
  HudsonArea();
  ~HudsonArea() override;

  void AssignLocation(std::string_view location) override;
  Status OpenArea() override;
  Status CloseArea() override;
  Status CreateArea(uint16_t first, uint16_t second) override;
  bool AreaExists() override;
  bool LockArea() override;
  bool UnlockArea() override;
  void PutDestAddress(const FidoAddress& address) override;
  void PutOrigAddress(const FidoAddress& address) override;
  void PutSender(std::string_view name) override;
  void PutRecipient(std::string_view name) override;
  void PutTopic(std::string_view subject) override;
  void PutCharge(uint16_t cost) override;
  void PutParentRef(int32_t number) override;
  void PutFirstChildRef(int32_t number) override;
  void PutDateText(std::string_view date) override;
  void PutTimeText(std::string_view time) override;
  void MarkLocal(bool on) override;
  void MarkReceived(bool on) override;
  void MarkPrivate(bool on) override;
  void MarkCrash(bool on) override;
  void MarkKillSent(bool on) override;
  void MarkSent(bool on) override;
  void MarkFileAttach(bool on) override;
  void MarkReceiptRequest(bool on) override;
  void MarkAuditRequest(bool on) override;
  void MarkIsReceipt(bool on) override;
  void MarkFileRequest(bool on) override;
  void AppendChar(char c) override;
  Status SaveMessage() override;
  char NextTextChar() override;
  bool TextEnded() override;
  std::string NextTextLine(uint16_t max_length) override;
  bool LineWasWrapped() override;
  std::string FetchSender() override;
  std::string FetchRecipient() override;
  std::string FetchTopic() override;
  uint16_t FetchCharge() override;
  std::string FetchDateText() override;
  std::string FetchTimeText() override;
  int32_t FetchParentRef() override;
  int32_t FetchFirstChildRef() override;
  int32_t MessageNumber() override;
  void FetchOrigAddress(FidoAddress& address) override;
  void FetchDestAddress(FidoAddress& address) override;
  bool HasLocal() override;
  bool HasCrash() override;
  bool HasKillSent() override;
  bool HasSent() override;
  bool HasFileAttach() override;
  bool HasReceiptRequest() override;
  bool HasAuditRequest() override;
  bool HasIsReceipt() override;
  bool HasFileRequest() override;
  bool HasReceived() override;
  bool HasPrivate() override;
  bool HasDeleted() override;
  bool HasExportMark() override;
  int32_t CurrentPosition() override;
  void SetPosition(int32_t position) override;
  void LoadHeader() override;
  void RewindText() override;
  void BeginMessage() override;
  void SeekFrom(int32_t number) override;
  void SeekForward() override;
  void SeekBackward() override;
  bool SeekSucceeded() override;
  void FindAddressedFirst(std::string_view name, std::string_view alias) override;
  void FindAddressedNext() override;
  bool FindAddressedSucceeded() override;
  int32_t HighestNumber() override;
  void PutMailKind(uint16_t kind) override;
  uint16_t SubAreaNumber() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  void PutExportMark(bool on) override;
  int32_t MessageCount() override;
  int32_t FetchLastRead(int32_t user) override;
  void StoreLastRead(int32_t user, int32_t number) override;
  int32_t TextPosition() override;
  void SetTextPosition(int32_t position) override;
  // Answers the number the seek found, not that of the header loaded last.
  int32_t HighestActiveNumber() override;

  // 90 to 98: this format's own operations.
  virtual Status PositionAtEnds();
  virtual Status PositionAtRecord(int32_t record);
  virtual int CheckFiles();  // 0 consistent, 1 no base, 2 damaged
  virtual Status AppendToExportList(std::string_view name, int32_t record);
  virtual int32_t IndexRecordCount();
  virtual uint16_t ActiveMessageTotal();
  virtual int32_t LowestNumber();
  virtual void FetchLastReadRecord(int32_t user, std::span<uint8_t, kHudsonLastReadSize> record);
  virtual void HighestPerBoard(std::array<uint16_t, kHudsonBoards>& highest);

  const HudsonAreaState& State() const { return s_; }

 private:
  std::string AreaFile(std::string_view name) const;
  std::string LastReadPath() const;
  bool RefuseLocation(Status* status) const;
  // All five files are there and the counters file is one record long.
  bool FilesPresent();
  void CloseAll();
  // Commits the five files to disk.
  void CommitFiles();
  void FinishStoppedPack();
  bool WriteCounters();
  bool ReadCounters();
  // Under the lock: mends what a writer killed in the middle of a save left.
  void MendUnderLock();
  // Under the lock: lists the last message for export where its writer was killed
  // before it listed it.
  void MendExportList();
  bool ExportListHolds(std::string_view name, int32_t record);
  bool ReadWholeIndex(int32_t records, std::vector<uint8_t>* index);
  // Releases the region lock (and IsLocked); true when the system released it.
  bool ReleaseLock();
  // Cuts the four files back to the sizes they had before a failed save; the account
  // of the failure that made it stays the one a caller is told.
  void CutBack(const std::array<int32_t, 4>& sizes);
  void ReadIndexWindow(int32_t count);
  bool NormalizeTextCursor(uint16_t& block, uint16_t& pos) const;
  char CharAt(uint16_t block, uint16_t pos) const;
  void SetAttribute(uint8_t mask, bool on);
  void SetNetAttribute(uint8_t mask, bool on);
  void AppendPointLine(std::string_view kludge, uint16_t point);
  Status ReadHeaderAt(int32_t record, HudsonHeader* header);
  // Writes a header and its two index records in place, in the order given; *begun
  // tells that the first of them reached the file.
  enum class RecordOrder { kHeaderFirst, kIndexFirst };
  Status WriteRecordsAt(int32_t record, const HudsonHeader& header, std::string_view index_name,
                        uint16_t index_number, RecordOrder order, bool* begun);
  Status AppendMessage(int32_t* record, bool* complete, std::array<int32_t, 4>* sizes);

  HudsonAreaState s_;
  // The text being built (64 blocks) and the text last read (as long as its header says).
  std::array<uint8_t, kHudsonMaxBlocks * kHudsonBlockSize> text_{};
  std::vector<uint8_t> read_text_;
  std::array<HudsonIndexRecord, kHudsonIndexWindow> window_{};
  HudsonFindState find_;
};

}  // namespace hnote
