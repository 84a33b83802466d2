// The Squish message base: one area in three files sharing a path prefix. ".sqd"
// holds the base header and a chain of frames, one per message, plus a chain of
// free frames that later messages reuse; ".sqi" holds one index record per message
// in chain order; ".sql" one last-read number per user. Updates are made under a
// lock on byte 0 of ".sqd", as the other Squish programs on Linux take it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/message_area.h"
#include "msgbase/squish/squish_records.h"
#include "msgbase/status_names.h"
#include "support/bounded_text.h"
#include "support/file_access.h"

namespace hnote {

// Statuses of this format besides the DOS and run-time numbers.
inline constexpr Status kSquishLockFailed = 5;
inline constexpr Status kSquishAreaOpen = 176;         // CreateArea on an open area
inline constexpr Status kSquishIndexSeek = 300;        // ".sqi" cannot be positioned
inline constexpr Status kSquishNoIndex = 999;          // no index table in memory
inline constexpr Status kSquishBadBaseSize = 1001;     // base header size outside 256..356
inline constexpr Status kSquishBadFrameHeader = 1002;  // frame header size below 28
inline constexpr Status kSquishIndexShort = 1003;      // fewer index records than messages
inline constexpr Status kSquishBadFrame = 1004;        // wrong id, type or lengths
inline constexpr Status kSquishBadChain = 1005;        // a link loops or leaves the file
inline constexpr Status kSquishFull = 1006;            // a counter or offset would overflow
inline constexpr Status kSquishMessageGone = 1007;     // the loaded message left the area
inline constexpr Status kSquishNoIndexFile = 1008;     // ".sqi" cannot be opened
inline constexpr Status kSquishBadEndFrame = 1009;     // EndFrame inside the base header
inline constexpr Status kSquishTextTooLong = 1010;     // more text than a frame can hold
inline constexpr Status kSquishBadUser = 1011;         // a last-read user number past 65,535
inline constexpr Status kSquishAreaExists = 80;        // DOS: the file exists

// Status 5 of this format is the system's own (access denied).
inline constexpr FormatStatusName kSquishStatusNames[] = {
    {kSquishAreaExists, "the area exists"},
    {kSquishAreaOpen, "the area is open"},
    {kSquishIndexSeek, "the index cannot be positioned"},
    {kSquishNoIndex, "no index table"},
    {kSquishBadBaseSize, "the base header size is outside 256 to 356"},
    {kSquishBadFrameHeader, "the frame header size is below 28"},
    {kSquishIndexShort, "the index holds fewer records than messages"},
    {kSquishBadFrame, "a damaged frame"},
    {kSquishBadChain, "a frame chain loops or leaves the file"},
    {kSquishFull, "a counter or offset would overflow"},
    {kSquishMessageGone, "the loaded message has left the area"},
    {kSquishNoIndexFile, "the index file cannot be opened"},
    {kSquishBadEndFrame, "the end of the frames lies inside the base header"},
    {kSquishTextTooLong, "the text is longer than a frame can hold"},
    {kSquishBadUser, "the user number is above 65,535"},
};

inline constexpr std::size_t kSquishPrefixMax = 80;
// A frame's lengths are 32-bit, and its offsets must stay within 31 bits.
inline constexpr uint32_t kSquishTextMax = 0x7FFFFFFF - 256 - 28 - 238;
inline constexpr int32_t kSquishLastReadUserMax = 65535;
inline constexpr std::size_t kSquishFreeListMax = 500;

// The three files of an area: its location followed by these. New files are spelled
// in lower case, as the other Linux programs open them; existing ones are found in any case.
inline constexpr std::string_view kSquishDataExt = ".sqd";
inline constexpr std::string_view kSquishIndexExt = ".sqi";
inline constexpr std::string_view kSquishLastReadExt = ".sql";

struct SquishFreeEntry {
  uint32_t Offset = 0;  // 0: an empty entry
  uint32_t FrameLength = 0;
};

struct SquishAreaState {
  BoundedText<kSquishPrefixMax> PathPrefix;
  // The location did not fit PathPrefix (or named an unmapped drive): cut, it would
  // name other files, so the area refuses to work.
  bool LocationTooLong = false;
  // While building: the text so far. While reading: the control information as
  // control lines, then the text up to its NUL.
  std::string TextBuffer;
  FileVar DataFile;
  FileVar IndexFile;
  bool DataOpen = false;
  bool IndexOpen = false;
  // The data file could be opened for reading only: the area reads, but never locks;
  // its changes fail for the reason the system gave for refusing it for writing.
  bool ReadOnly = false;
  SystemFailure ReadOnlyReason;
  // The bytes of the base header as read, so that a longer header keeps its tail.
  std::array<uint8_t, kSquishBaseSizeMax> BaseHeaderBytes{};
  SquishBaseHeader BaseHeader;
  // Sizes read from this area's own files, never shared with other areas.
  uint16_t BaseSize = kSquishBaseSizeDefault;
  uint16_t FrameHeaderSize = kSquishFrameHeaderSizeDefault;
  std::vector<SquishIndexRecord> Index;
  bool IndexLoaded = false;
  bool Locked = false;
  bool FreeListLoaded = false;
  std::vector<SquishFreeEntry> FreeList;
  SquishFrameHeader FrameHeader;
  SquishMessageHeader MessageHeader;
  uint32_t TextPos = 0;  // building: characters held; reading: next character (from 0)
  bool TextEnded = false;
  int32_t Position = 0;  // index record from 1; 0 before the first
  BoundedText<8> DateText;
  BoundedText<8> TimeText;
  uint32_t CurrentFrame = 0;
  uint32_t CurrentUid = 0;
  bool HeaderLoaded = false;  // the last LoadHeader read a whole, sound frame
  BoundedText<35> FindName;
  BoundedText<35> FindAlias;
  uint32_t FindNameHash = 0;
  uint32_t FindAliasHash = 0;
};

class SquishArea : public MessageArea {
 public:
  SquishArea();
  ~SquishArea() override;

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
  uint16_t SubAreaNumber() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  void PutExportMark(bool on) override;
  int32_t MessageCount() override;
  int32_t FetchLastRead(int32_t user) override;
  void StoreLastRead(int32_t user, int32_t number) override;
  int32_t DisplayNumber() override;
  int32_t TextPosition() override;
  void SetTextPosition(int32_t position) override;

  // 90 to 118: this format's own operations, called only from within it.
  virtual Status OpenDataFile();
  virtual Status OpenIndexFile();
  virtual Status CloseDataFile();
  virtual Status CloseIndexFile();
  virtual Status ReadBaseHeader();
  virtual Status WriteBaseHeader();
  virtual uint32_t FirstFrameOffset();
  virtual uint32_t HighWaterMark();
  virtual Status ReadCurrentFrameHeader(uint32_t offset);
  virtual Status ReadFrameHeader(SquishFrameHeader& header, uint32_t offset);
  virtual Status WriteCurrentFrameHeader(uint32_t offset);
  virtual Status WriteFrameHeader(const SquishFrameHeader& header, uint32_t offset);
  virtual Status UnlinkFrame(const SquishFrameHeader& header);
  virtual Status LinkAfterFrame(SquishFrameHeader& header, uint32_t a, uint32_t b);
  virtual Status FindFreeFrame(uint32_t& size, uint32_t& offset);
  virtual uint32_t NextFrameOffset();
  virtual Status ReadMessageHeader(uint32_t offset);
  virtual Status WriteMessageHeader(uint32_t offset);
  virtual Status WriteText(uint32_t offset);
  virtual uint32_t SquishHash(std::string_view text);
  virtual Status ReadText(uint32_t offset);
  virtual void ResetTextPos();
  virtual Status LoadIndex();
  virtual Status WriteIndex();
  virtual int64_t PositionFrameOffset();
  virtual uint32_t PositionNameHash();
  virtual void MarkAttribute(bool set, uint32_t bits);
  virtual Status LoadFreeList();
  virtual uint32_t HighestIndexedUid();

  const SquishAreaState& State() const { return s_; }

 private:
  std::string DataPath() const;
  std::string IndexPath() const;
  std::string LastReadPath() const;
  Status Record(Status status);
  Status RefuseChange(Status status);
  Status ReadAt(FileVar& file, uint32_t offset, void* buffer, uint32_t count);
  Status WriteAt(FileVar& file, uint32_t offset, const void* buffer, uint32_t count);
  Status CheckFrameOffset(uint32_t offset) const;
  Status ReadMessageFrame(uint32_t offset, SquishFrameHeader& header);
  Status ReadFreeFrame(uint32_t offset, SquishFrameHeader& header);
  // Takes the lock and reads the base header and the index afresh.
  Status TakeLock();
  // Moves in the files of a pack that was committed but not finished.
  void FinishPackLeftBehind();
  Status ReleaseLock();
  void ReleaseAfterFailure();
  Status LockUnlessHeld(bool* took_lock);
  // Reads the base header and the index without the lock, for readers.
  void Refresh(bool always);
  // One change of the area under the lock. Each write goes in the order that leaves
  // the files readable at every step: data first, then what points to it, the base
  // header last. Frame headers and data bytes written over are kept, so that a change
  // that fails part way puts them back with the counters and the index.
  void BeginChange();
  Status CommitChange();
  void RollBackChange();
  Status KeepOldBytes(uint32_t offset, uint32_t count);
  // The index: loaded whole only where a change or a reader needs it.
  Status EnsureIndex();
  Status MeasureIndex();
  Status ReadIndexRecord(uint32_t position, SquishIndexRecord& record);
  Status WriteIndexFrom(uint32_t from);
  Status CutIndexTo(uint32_t records);
  // Under the lock: finds what a writer killed part way through a save or a delete
  // left, and completes or undoes it.
  Status MendInterruptedChange();
  Status RebuildFromChain();
  Status AppendToFreeChain(uint32_t p, SquishFrameHeader& h);
  Status UnlinkFrameAt(const SquishFrameHeader& header, uint32_t p);
  Status TakeFreeFrame(uint32_t p);
  uint32_t BoundFreeLength(uint32_t offset, uint32_t length);
  Status DeleteByUid(uint32_t uid);
  Status ApplyMessageLimit();
  Status AppendNewMessage();
  void BuildReadText(std::string_view control, std::string_view text);
  // Reads the loaded message's text on its first use.
  void EnsureText();
  // Reads the header and index again after another process changed them.
  Status ReloadForReader();
  // The index record at Position, or none; the message a save just stored is known
  // without reading the whole index.
  const SquishIndexRecord* AtPosition();

  SquishAreaState s_;
  // The change in progress: frame headers and data bytes as they were before it wrote
  // them, the counters as they were, and where the index was changed from.
  bool changing_ = false;
  // A clean-up after a failed change is running (RollBackChange, ReleaseAfterFailure):
  // what it fails is not the status of the change it cleans up after.
  bool cleaning_up_ = false;
  bool dirty_ = false;       // the base header in memory is newer than the file
  bool text_loaded_ = true;  // TextBuffer holds what the reader or builder needs
  bool text_too_long_ = false;
  bool index_current_ = false;  // s_.Index mirrors the file as of the last header read
  uint32_t index_records_ = 0;  // records in ".sqi", as last measured or written
  std::vector<std::pair<uint32_t, std::array<uint8_t, SquishFrameHeader::kSize>>> undo_;
  std::vector<std::pair<uint32_t, std::string>> undo_bytes_;
  SquishBaseHeader saved_header_;
  std::vector<SquishIndexRecord> saved_index_;
  bool saved_index_current_ = false;
  uint32_t saved_records_ = 0;
  uint32_t index_from_ = 0;  // the first index record the change wrote
  bool index_written_ = false;
  // The record a save just appended at tail_position_, while the index is not loaded.
  bool tail_known_ = false;
  int32_t tail_position_ = 0;
  SquishIndexRecord tail_;
};

}  // namespace hnote
