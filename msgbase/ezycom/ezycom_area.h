// The Ezycom message base: each area keeps its headers ("msghNNN.bbs", 186 bytes a
// message) and texts ("msgtNNN.bbs") in a directory of 100 areas below the base
// directory, which also holds the tables shared by every area (MsgFast, MsgExprt,
// MsgCount); the last-read numbers of every user are in LastComb.Bbs. Writers take
// turns through the deny-write open of the area's text file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/message_area.h"
#include "msgbase/status_names.h"
#include "support/bounded_text.h"
#include "support/file_access.h"

namespace hnote {

// LastError and header statuses of the format's own.
inline constexpr Status kEzycomTextOutside = 400;  // a text lies outside its file
inline constexpr Status kEzycomNoMessage = 401;    // no message at that number
// SaveMessage into an area that holds kEzycomHighestNumber messages already.
inline constexpr Status kEzycomAreaFull = 402;
// SaveMessage of a text that does not fit the 16001 bytes a text is written with.
inline constexpr Status kEzycomTextTooLong = 403;
// StoreLastRead for a user whose record LastComb.Bbs does not hold (the BBS makes them).
inline constexpr Status kEzycomNoUserRecord = 404;
// StoreLastRead for a user or a number outside 0 to 65535.
inline constexpr Status kEzycomLastReadOutOfRange = 405;

inline constexpr FormatStatusName kEzycomStatusNames[] = {
    {kEzycomTextOutside, "a text lies outside the text file"},
    {kEzycomNoMessage, "no message at that number"},
    {kEzycomAreaFull, "the area holds 65535 messages"},
    {kEzycomTextTooLong, "the text is longer than the 16001 bytes a message holds"},
    {kEzycomNoUserRecord,
     "the user has no record in LastComb.Bbs (HNOTE_EZYCOM_SYSTEM_DIR names its directory)"},
    {kEzycomLastReadOutOfRange, "users and last-read numbers go from 0 to 65535"},
};

// The tables of the base directory and the last-read file of the system directory, as
// this base creates them; existing files are found in any case. An area's own two files
// are "msgh" and "msgt" with its number (EzycomFileNumber) and kEzycomAreaFileExt.
inline constexpr std::string_view kEzycomFastName = "msgfast.bbs";
inline constexpr std::string_view kEzycomExportName = "msgexprt.bbs";
inline constexpr std::string_view kEzycomCountName = "msgcount.bbs";
inline constexpr std::string_view kEzycomLastReadName = "lastcomb.bbs";
inline constexpr std::string_view kEzycomHeaderPrefix = "msgh";
inline constexpr std::string_view kEzycomTextPrefix = "msgt";
inline constexpr std::string_view kEzycomAreaFileExt = ".bbs";

// The module settings, read when an area is opened.
inline constexpr std::string_view kEzycomSystemDirVariable = "HNOTE_EZYCOM_SYSTEM_DIR";
inline constexpr std::string_view kEzycomLastReadSizeVariable = "HNOTE_EZYCOM_LASTREAD_SIZE";

// A writer that finds another one saving into the area waits for it: up to this many
// rounds of deny-write opens, with this pause after each (paused through Host()).
inline constexpr int kEzycomWriterRounds = 300;
inline constexpr unsigned kEzycomWriterPauseMs = 50;

// The longest location text: four digits, then the 110 characters of the base directory.
inline constexpr std::size_t kEzycomLocationMax = 114;

struct EzycomAreaState {
  FileVar HeaderFile;
  FileVar TextReadFile;
  FileVar TextWriteFile;
  EzycomHeader Header;
  int32_t TextCount = 0;  // building: bytes in TextBuffer; reading: the read position
  BoundedText<128> BaseDir;
  BoundedText<128> AreaDir;
  uint16_t AreaNumber = 0;
  Status LastError = 0;
  std::array<uint8_t, kEzycomTextCapacity> TextBuffer{};
  bool TextAtEnd = false;
  int32_t Position = 0;  // the current message; 0 is before the first
  BoundedText<35> SearchName1;
  BoundedText<35> SearchName2;
  uint8_t MailKind = 0;
  bool SeekOk = false;
  BoundedText<8> DateText;
  BoundedText<5> TimeText;
  bool EndedWithCr = false;

  // Not 0 when the location names no area this base can hold (status 3): an area
  // outside 1 to 999, or a location too long to keep whole.
  Status LocationStatus = 0;
  // The bytes of the loaded text that reading may use: its length bounded by the file.
  int32_t TextLimit = 0;
  // While reading, TextBuffer holds the part of the text from TextWindowStart on, of
  // TextWindowLength bytes; a longer text is read a window at a time.
  int32_t TextReadOffset = 0;
  int32_t TextWindowStart = 0;
  int32_t TextWindowLength = 0;
  // While building: characters were given past what TextBuffer holds.
  bool TextTooLong = false;
  // Not 0 when the header file could only be opened for reading: the status of the
  // refused open, and the system's account of it, given again for every write.
  Status WriteRefusal = 0;
  SystemFailure WriteRefusalReason;
  // The record the last seek landed on, as it read it (SeekRecordNumber 0: none), so
  // that the LoadHeader after it need not read it again.
  int32_t SeekRecordNumber = 0;
  std::array<uint8_t, EzycomHeader::kSize> SeekRecord{};
  // The message whose header was last loaded or saved (0: none): RewriteHeader writes
  // there and nowhere else.
  int32_t LoadedNumber = 0;
  // From the module settings at OpenArea.
  std::string SystemDir;
  uint16_t LastReadRecordSize = kEzycomLastReadRecordDefault;
};

class EzycomArea : public MessageArea {
 public:
  EzycomArea();
  ~EzycomArea() override;

  void AssignLocation(std::string_view location) override;
  Status OpenArea() override;
  Status CloseArea() override;
  Status CreateArea(uint16_t first, uint16_t second) override;
  bool AreaExists() override;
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
  int32_t HighestActiveNumber() override;

  const EzycomAreaState& State() const { return *s_; }
  Status LastError() const { return s_->LastError; }

  // The files of the area and of its base, as this area names them (found in any case).
  std::string HeaderPath() const;
  std::string TextPath() const;
  std::string BaseFile(std::string_view name) const;
  std::string LastReadPath() const;
  // Takes the module settings from the environment (OpenArea does it).
  void ReadSettings();
  // The area's lock for pack and repair: the deny-write open of the text file that
  // every writer of the area takes for its save, waited for as a writer waits.
  Status LockForMaintenance();
  void UnlockForMaintenance();

 private:
  Status CreateFiles();
  int32_t RecordsInHeaderFile();
  int32_t MessageRecords();
  int ReadRecords(int32_t first, int32_t count, uint8_t* bytes);
  int32_t NextMessageRecord(int32_t index, int step, bool pass_deleted);
  Status RefuseWrite();
  bool FillTextWindow(int32_t at);
  int32_t TextStart(int32_t records, int32_t text_size);
  Status WriteCount(int32_t count);
  bool LastReadOffset(int32_t user, int32_t* offset) const;
  Status OpenTextForWriting();
  Status ReopenReplacedHeaderFile();
  Status AppendFastRecord();
  Status MarkExportTable();
  void SetBit(uint8_t& field, uint8_t mask, bool on);

  std::unique_ptr<EzycomAreaState> s_;
};

}  // namespace hnote
