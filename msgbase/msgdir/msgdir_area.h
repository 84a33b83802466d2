// The *.MSG message base: one directory, one file per message ("n.msg", n from 1
// to 31999), each a 190-byte header and the text. The message being built lives
// in a temporary file that takes its number when it is saved; reading goes
// through the same buffered file, so header fields are changed in place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "msgbase/message_area.h"
#include "msgbase/msgdir/block_file.h"
#include "msgbase/msgdir/msg_header.h"
#include "msgbase/status_names.h"
#include "support/bounded_text.h"
#include "support/fido_address.h"

namespace hnote {

// LoadStatus values: the outcome of the last BeginMessage or LoadHeader.
inline constexpr Status kMsgDirMissing = 200;        // the message file is gone
inline constexpr Status kMsgDirCannotOpen = 1000;    // it exists but cannot be opened
inline constexpr Status kMsgDirNoTempName = 1001;    // no temporary name could be made
inline constexpr Status kMsgDirCannotCreate = 1002;  // the temporary file cannot be opened
// SaveMessage when 31999, the highest number the directory scan counts, is in use:
// a message saved past it would be there for no reader.
inline constexpr Status kMsgDirNoNumberLeft = 1003;
// OpenArea of a directory that does not exist.
inline constexpr Status kMsgDirNoArea = 500;
// StoreLastRead for a user below 0 or past kLastReadUserMax.
inline constexpr Status kMsgDirNoUserSlot = 1004;

inline constexpr FormatStatusName kMsgDirStatusNames[] = {
    {kMsgDirMissing, "the message file is gone"},
    {kMsgDirCannotOpen, "the message file cannot be opened"},
    {kMsgDirNoTempName, "no temporary name could be made"},
    {kMsgDirCannotCreate, "the new message's file cannot be made"},
    {kMsgDirNoNumberLeft, "31999, the last message number, is taken"},
    {kMsgDirNoArea, "no such directory"},
    {kMsgDirNoUserSlot, "the last-read file has no slot for that user"},
};

// A message is the file of its number and this extension; the last-read file has a fixed
// name. Both are created in lower case; existing ones are found in any case.
inline constexpr std::string_view kMsgDirMessageExt = ".msg";
inline constexpr std::string_view kMsgDirLastReadName = "lastread";

inline constexpr int32_t kMsgDirHighestNumber = 31999;   // what the directory scan counts
inline constexpr std::size_t kMsgDirBitmapBytes = 4001;  // bits for 0 to 32007
inline constexpr std::size_t kMsgDirLocationMax = 110;
// The bytes of a text: its file's offsets are 32 bits.
inline constexpr int64_t kMsgDirTextMax = INT32_MAX - MsgHeader::kSize;
inline constexpr uint16_t kMsgDirBufferSize = 4000;
// The numbers a save tries when the one it chose is taken by another writer.
inline constexpr int kMsgDirNumberAttempts = 1000;

struct MsgDirAreaState {
  BlockFile MessageFile{kMsgDirBufferSize};  // at most one file open: built or read
  int32_t TextPos = 190;                     // next text byte to write or read
  // The name of the message being built where the file system cannot build it in an
  // unnamed file; empty while it has no name at all.
  BoundedText<130> TempName;
  bool Building = false;     // MessageFile holds the temporary file of a new message
  bool MessageOpen = false;  // MessageFile holds the current message
  Status LoadStatus = 0;
  BoundedText<128> AreaPath;  // with its trailing separator; empty is the current directory
  FidoAddress DestAddress;
  FidoAddress OrigAddress;
  int32_t TextStart = 190;
  int32_t NulOffset = 0;  // the NUL that ends the loaded text
  int32_t TextLimit = 0;  // reading of the loaded text stops here
  uint16_t DefaultZone = 1;
  BoundedText<8> DateText;
  BoundedText<5> TimeText;
  bool EndOfText = false;
  int32_t CurrentNumber = 0;
  BoundedText<35> FindName;
  BoundedText<35> FindAlias;
  uint8_t MailKind = 0;
  // What PutExportMark said of the message being built: 1 to export, 0 not, -1 nothing.
  int8_t ExportMark = -1;
  std::array<uint8_t, kMsgDirBitmapBytes> UsedNumbers{};  // bit n%8 of byte n/8
  // The location was longer than AreaPath keeps; cut, it would name another directory.
  bool LocationTooLong = false;
  // The area directory as the system names it, with a '/' after it, found when the area
  // is opened: message files are reached without looking up every component again.
  // Empty until then, when AreaPath is used.
  std::string HostDirectory;
  // The names of the message files that are not spelled "n.msg" (written by other
  // programs as "N.MSG", or as "007.msg"), as the directory scan found them.
  std::unordered_map<int32_t, std::string> Spellings;
  // The bitmap holds what a scan of the directory found (the last scan did not fail).
  bool Scanned = false;
  // The number LoadHeader last loaded (0: none since); HasDeleted answers for it from
  // that load rather than asking the system again.
  int32_t LoadedNumber = 0;
  // The first change to the loaded message that could not be made (reopening it for
  // writing was refused, or writing it out failed), 0 when none; cleared by LoadHeader.
  Status UpdateStatus = 0;
  // The system's account of the first failed write of the message being built or
  // changed: the write happens as the text or a mark is given, and SaveMessage or
  // RewriteHeader, which report it, tell it as theirs.
  SystemFailure ChangeFailure;
};

class MsgDirArea : public MessageArea {
 public:
  // The state record and the 4000-byte buffer; std::bad_alloc leaves nothing behind.
  MsgDirArea();
  ~MsgDirArea() override;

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
  std::string NextTextLine(uint16_t max_length) override;
  bool LineWasWrapped() override;
  std::string FetchSender() override;
  std::string FetchRecipient() override;
  std::string FetchTopic() override;
  uint16_t FetchCharge() override;
  std::string FetchDateText() override;
  std::string FetchTimeText() override;
  std::optional<DateTime> FetchArrivedTime() override;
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
  void PutExportMark(bool on) override;
  uint16_t SubAreaNumber() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  int32_t MessageCount() override;
  int32_t FetchLastRead(int32_t user) override;
  void StoreLastRead(int32_t user, int32_t number) override;
  int32_t TextPosition() override;
  void SetTextPosition(int32_t position) override;

  // 90 to 98: this format's own operations, called only from within it.
  virtual void PutDefaultZone(uint16_t zone);
  virtual void SkipLineLead();
  virtual void ParseIntlLine(std::string_view line);
  virtual void ParsePointLines(std::string_view line);
  virtual void ParseControlLine(std::string_view line);
  virtual bool ParseHeaderDate();
  virtual uint16_t HeaderWord(uint16_t offset);
  virtual uint8_t HeaderByte(uint16_t offset);
  virtual std::string HeaderText(uint16_t offset, uint16_t max_length);

  const MsgDirAreaState& State() const { return s_; }
  // Whether the changes made to the loaded message since it was loaded all reached it
  // (Mark, Put and RewriteHeader have no result of their own).
  Status UpdateStatus() const { return s_.UpdateStatus; }

 private:
  std::string Directory() const;
  std::string MessagePath(int32_t number) const;
  std::string NewMessagePath(int32_t number) const;
  std::string AreaFile(std::string_view name) const;
  bool IsNumberUsed(int32_t number) const;
  void MarkNumber(int32_t number, bool used);
  Status RescanNumbers();
  void DiscardNewMessage();
  void CloseCurrentMessage();
  Status NameNewMessage(int32_t* number);
  void FindTextEnd();

  uint8_t ReadByteAt(int32_t offset);
  void WriteBytesAt(int32_t offset, const void* bytes, uint16_t count);
  void WriteByteAt(int32_t offset, uint8_t byte);
  void WriteWordAt(int32_t offset, uint16_t value);
  void WriteStampAt(int32_t offset, uint32_t packed);
  void WriteTextAt(int32_t offset, std::string_view text);
  void EnsureLineStart();
  void AppendAddressLines(const std::string& point_line, uint16_t other_zone);
  void SetAttribute(uint16_t bit, bool on);
  bool HasAttribute(uint16_t bit);

  MsgDirAreaState s_;
};

}  // namespace hnote
