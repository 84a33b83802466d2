// The JAM message base: one area is four files sharing a path prefix, the header file
// (.jhr: base header, then each message's header and subfields), the text file
// (.jdt), the index (.jdx: one record per message number) and the last-read file
// (.jlr). Every change happens under a lock on byte 0 of .jhr, as the other JAM
// programs on Linux take it, with the base header re-read under the lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/jam/jam_records.h"
#include "msgbase/message_area.h"
#include "msgbase/status_names.h"
#include "support/bounded_text.h"
#include "support/fido_address.h"
#include "support/file_access.h"

namespace hnote {

// Statuses of this format (the others are the platform's error numbers).
inline constexpr Status kJamNotJamBase = 1000;      // .jhr does not start with "JAM\0"
inline constexpr Status kJamBadHeader = 1001;       // the index points at no message header
inline constexpr Status kJamTextDamaged = 1002;     // the text lies outside .jdt
inline constexpr Status kJamAreaFull = 1003;        // a number, counter or offset would overflow
inline constexpr Status kJamTextTooLong = 1004;     // more text than a header can describe
inline constexpr Status kJamNotLoaded = 1005;       // no message header is loaded to change
inline constexpr Status kJamNoMessage = 1006;       // LoadHeader without a current message
inline constexpr Status kJamMessageDeleted = 1007;  // deleted since it was loaded
inline constexpr Status kJamMessageMoved = 1008;    // its index record points elsewhere now
inline constexpr Status kJamFilesExist = 1009;      // CreateArea where a file of the area is

inline constexpr FormatStatusName kJamStatusNames[] = {
    {kJamNotJamBase, "the header file is not a JAM base"},
    {kJamBadHeader, "the index points at no message header"},
    {kJamTextDamaged, "the text lies outside the text file"},
    {kJamAreaFull, "a number, counter or offset would overflow"},
    {kJamTextTooLong, "more text than a header can describe"},
    {kJamNotLoaded, "no message is loaded"},
    {kJamNoMessage, "no current message"},
    {kJamMessageDeleted, "the message was deleted since it was loaded"},
    {kJamMessageMoved, "the index no longer points at the loaded message"},
    {kJamFilesExist, "a file of the area exists already"},
};

// The highest message number that can be reached: the one above it stands for "past
// the end" in every seek.
inline constexpr int32_t kJamHighestNumber = 0x7FFFFFFE;

inline constexpr std::size_t kJamLocationMax = 124;
inline constexpr std::size_t kJamNameMax = 65;
inline constexpr std::size_t kJamSubjectMax = 100;
inline constexpr std::size_t kJamKludgeMax = 2001;     // the control-line prefix read back
inline constexpr std::size_t kJamKludgeDataMax = 240;  // data of one control line read back
inline constexpr uint16_t kJamIndexCacheRecords = 500;
inline constexpr uint16_t kJamTextBufferSize = 4001;
// Text positions and offsets are signed 32-bit: a text ends below 2 GB.
inline constexpr uint32_t kJamOffsetLimit = 0x7FFFFFFF;
// The bytes of a text a header can describe, its closing return and line feed left room.
inline constexpr std::size_t kJamTextMax = kJamOffsetLimit - 2;
// What the control lines of a message being built may take of the subfield area: the
// rest stays free for the names, the subject and the addresses that SaveMessage adds.
inline constexpr uint32_t kJamKludgeRoom =
    kJamSubfieldArea - 2 * (8 + kJamNameMax) - (8 + kJamSubjectMax) - 2 * (8 + 23);

// The four files of an area: its location followed by these. New files are spelled in
// lower case, as the other Linux programs open them; existing ones are found in any case.
inline constexpr std::string_view kJamHeaderExt = ".jhr";
inline constexpr std::string_view kJamTextExt = ".jdt";
inline constexpr std::string_view kJamIndexExt = ".jdx";
inline constexpr std::string_view kJamLastReadExt = ".jlr";

struct JamAreaState {
  FileVar HeaderFile;
  FileVar TextFile;
  FileVar IndexFile;
  BoundedText<128> PathPrefix;
  bool LocationTooLong = false;  // cut, it would name another area
  // Why the files could be opened for reading only (0: they are open for writing), and
  // the system's account of that refusal, which every change then fails with.
  Status WriteRefusal = 0;
  SystemFailure WriteRefusalReason;
  JamBaseHeader BaseHeader;
  FidoAddress DestAddress;
  FidoAddress OrigAddress;
  BoundedText<kJamNameMax> Sender;
  BoundedText<kJamNameMax> Recipient;
  BoundedText<kJamSubjectMax> Topic;
  BoundedText<8> DateText;
  BoundedText<5> TimeText;
  int32_t CurrentNumber = 0;
  // Whether the last seek or find stopped on a message: one that ran out stays ended
  // even when other programs append to the area afterwards.
  bool Landed = false;
  BoundedText<kJamNameMax> FindName;
  BoundedText<kJamNameMax> FindAlias;
  // The checksums of the names as passed and as a recipient field keeps them.
  std::array<uint32_t, 4> FindCrcs{kJamNoCrc, kJamNoCrc, kJamNoCrc, kJamNoCrc};
  // Reading: the next byte of the loaded text, negative over the control-line prefix.
  int32_t TextPos = 0;
  int32_t TextStart = 0;  // the loaded text within .jdt, cut to the file
  int32_t TextLast = -1;
  int32_t BufferBase = -10;  // .jdt bytes BufferBase .. BufferBase + BufferCount - 1
  uint16_t BufferCount = 0;
  uint8_t MailKind = 0;
  // What PutExportMark said of the message being built: 1 to export, 0 not, -1 nothing.
  int8_t ExportMark = -1;
  int32_t LockCount = 0;
  Status LockStatus = 0;  // why the last LockArea or UnlockArea failed
  int32_t IndexCacheFirst = -10;
  uint16_t IndexCacheCount = 0;
  std::string KludgeBuffer;  // the control lines of the loaded message, each ended by CR
  // The header block: the message being built, or the one loaded last.
  JamMessageHeader Header;
  std::array<uint8_t, kJamSubfieldArea> Subfields{};
  // Building: the subfields from AppendKludge, and the text, held whole in memory.
  uint32_t KludgeLength = 0;
  std::string Text;
  bool TextTooLong = false;
  // The last character appended was a carriage return (line feeds leave it as it was).
  bool EndedWithCr = true;
  // The message whose header is in the header block: its number and its offset in
  // .jhr (-1: none), so that a rewrite or delete goes to it and nowhere else.
  int32_t LoadedNumber = 0;
  int32_t LoadedOffset = -1;
  // That header as it was read (or saved): what the Mark and Put operations changed
  // since is what a rewrite applies to the header as it is then.
  JamMessageHeader LoadedHeader;
  // The file sizes last seen; looked at again only when a record lies beyond them.
  int64_t HeaderFileSize = 0;
  int64_t TextFileSize = 0;
  int64_t KnownHighest = -1;  // the highest number at the last look at .jdx
  std::array<JamIndexRecord, kJamIndexCacheRecords + 1> IndexCache{};
  std::array<uint8_t, kJamTextBufferSize> TextBuffer{};
};

class JamArea : public MessageArea {
 public:
  JamArea();
  ~JamArea() override;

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
  void AppendKludge(std::string_view text) override;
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
  int32_t FetchNextSiblingRef() override;
  void PutNextSiblingRef(int32_t number) override;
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

  const JamAreaState& State() const { return s_; }

 private:
  std::string FilePath(std::string_view extension) const;
  Status OpenFiles();
  void ForgetReadCache();
  Status IndexRecordOf(int32_t number, JamIndexRecord* record);
  bool IsMessageAt(int32_t number, int32_t highest);
  bool InRange(int32_t number);
  void SeekForwardFrom(int64_t first);
  int64_t HighestOf(int64_t index_size) const;
  int64_t IndexFileSize();
  bool HeaderInFile(int32_t offset);
  void ClipText();
  void BuildControlLines(std::span<const uint8_t> subfields, uint32_t declared);
  void SetAttribute(uint32_t bit, bool on);
  bool HasAttribute(uint32_t bit) const;
  Status WriteAt(FileVar& file, int64_t offset, const void* bytes, std::size_t count);
  Status ReadAt(FileVar& file, int64_t offset, void* bytes, uint16_t count, uint16_t* got);
  Status WriteBaseHeader();
  // One message more (+1) or fewer (-1, never below 0) in the counters, written; on a
  // failure the counters as they were go back.
  Status WriteCountedChange(int active_delta);
  Status ReadBaseHeader();
  Status ReadLoadedNow(JamMessageHeader* now);
  JamMessageHeader WithCallersChanges(const JamMessageHeader& now) const;
  Status FinishUnlock(Status status);
  Status CutOverrunningText(int64_t index_size, int64_t text_size);
  std::string NewLastReadPath();

  JamAreaState s_;
};

}  // namespace hnote
