// The abstract message area: one JAM base, Squish base, *.MSG directory, Hudson
// board or Ezycom area is one object driven through these 90 operations. The order
// of the virtual operations is part of the interface; formats append their private
// operations after the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_clock.h"
#include "platform/dos_error.h"
#include "support/fido_address.h"

namespace hnote {

// What PutMailKind takes: the kind of mail of the messages to be saved.
inline constexpr uint16_t kMailLocal = 0;
inline constexpr uint16_t kMailEcho = 1;
inline constexpr uint16_t kMailNet = 2;

class MessageArea {
 public:
  MessageArea() = default;
  MessageArea(const MessageArea&) = delete;
  MessageArea& operator=(const MessageArea&) = delete;

  // 0: releases the format's private records and buffers.
  virtual ~MessageArea() = default;
  virtual void AssignLocation(std::string_view location) = 0;
  virtual Status OpenArea() = 0;
  virtual Status CloseArea() = 0;
  virtual Status CreateArea(uint16_t first, uint16_t second) = 0;
  virtual bool AreaExists() = 0;
  virtual bool LockArea();
  virtual bool UnlockArea();
  virtual void PutDestAddress(const FidoAddress& address) = 0;
  virtual void PutOrigAddress(const FidoAddress& address) = 0;
  // 10
  virtual void PutSender(std::string_view name) = 0;
  virtual void PutRecipient(std::string_view name) = 0;
  virtual void PutTopic(std::string_view subject) = 0;
  virtual void PutCharge(uint16_t cost);
  virtual void PutParentRef(int32_t number) = 0;
  virtual void PutFirstChildRef(int32_t number) = 0;
  virtual void PutDateText(std::string_view date) = 0;
  virtual void PutTimeText(std::string_view time) = 0;
  virtual void MarkLocal(bool on) = 0;
  virtual void MarkReceived(bool on) = 0;
  // 20
  virtual void MarkPrivate(bool on) = 0;
  virtual void MarkCrash(bool on) = 0;
  virtual void MarkKillSent(bool on) = 0;
  virtual void MarkSent(bool on) = 0;
  virtual void MarkFileAttach(bool on) = 0;
  virtual void MarkReceiptRequest(bool on) = 0;
  virtual void MarkAuditRequest(bool on) = 0;
  virtual void MarkIsReceipt(bool on) = 0;
  virtual void MarkFileRequest(bool on) = 0;
  virtual void AppendText(std::string_view text);
  // 30
  virtual void AppendChar(char c) = 0;
  virtual void AppendLine(std::string_view text);
  virtual void AppendKludge(std::string_view text);
  virtual Status SaveMessage() = 0;
  virtual char NextTextChar() = 0;
  virtual bool TextEnded() = 0;
  virtual std::string NextTextLine(uint16_t max_length);
  virtual std::string NextPlainLine(uint16_t max_length);
  virtual bool LineWasWrapped() = 0;
  virtual std::string FetchSender() = 0;
  // 40
  virtual std::string FetchRecipient() = 0;
  virtual std::string FetchTopic() = 0;
  virtual uint16_t FetchCharge();
  virtual std::string FetchDateText() = 0;
  virtual std::string FetchTimeText() = 0;
  virtual int32_t FetchParentRef() = 0;
  virtual int32_t FetchFirstChildRef() = 0;
  virtual int32_t FetchNextSiblingRef();
  virtual void PutNextSiblingRef(int32_t number);
  virtual int32_t MessageNumber() = 0;
  // 50
  virtual void FetchOrigAddress(FidoAddress& address) = 0;
  virtual void FetchDestAddress(FidoAddress& address) = 0;
  virtual bool HasLocal() = 0;
  virtual bool HasCrash() = 0;
  virtual bool HasKillSent() = 0;
  virtual bool HasSent() = 0;
  virtual bool HasFileAttach() = 0;
  virtual bool HasReceiptRequest() = 0;
  virtual bool HasAuditRequest() = 0;
  virtual bool HasIsReceipt() = 0;
  // 60
  virtual bool HasFileRequest() = 0;
  virtual bool HasReceived() = 0;
  virtual bool HasPrivate() = 0;
  virtual bool HasDeleted() = 0;
  virtual bool HasExportMark() = 0;
  virtual int32_t CurrentPosition() = 0;
  virtual void SetPosition(int32_t position) = 0;
  virtual void LoadHeader() = 0;
  virtual void RewindText() = 0;
  virtual void BeginMessage() = 0;
  // 70
  virtual void SeekFrom(int32_t number) = 0;
  virtual void SeekForward() = 0;
  virtual void SeekBackward() = 0;
  virtual bool SeekSucceeded() = 0;
  virtual void FindAddressedFirst(std::string_view name, std::string_view alias) = 0;
  virtual void FindAddressedNext() = 0;
  virtual bool FindAddressedSucceeded() = 0;
  virtual int32_t HighestNumber() = 0;
  virtual void PutMailKind(uint16_t kind) = 0;
  virtual uint16_t SubAreaNumber() = 0;
  // 80
  virtual void RewriteHeader() = 0;
  virtual void DeleteMessage() = 0;
  virtual void PutExportMark(bool on);
  virtual int32_t MessageCount() = 0;
  virtual int32_t FetchLastRead(int32_t user) = 0;
  virtual void StoreLastRead(int32_t user, int32_t number) = 0;
  virtual int32_t DisplayNumber();
  virtual int32_t TextPosition() = 0;
  virtual void SetTextPosition(int32_t position) = 0;
  virtual int32_t HighestActiveNumber();

  // Not one of the 90: how the last operation that reaches the area's files went, 0 when
  // it succeeded, else the format's status. Each of them sets it, those without a result
  // of their own too: OpenArea, CloseArea, CreateArea, LockArea, UnlockArea, SaveMessage
  // (a failure after the message was stored as well, see AfterSaveStatus), LoadHeader,
  // RewriteHeader, DeleteMessage, FetchLastRead, StoreLastRead, and the text reads that
  // go to the file (JAM's finds as well). The operations that only build or answer from
  // memory leave it alone.
  Status LastStatus() const { return last_status_; }
  // The system's account of the failed call behind LastStatus (call, path, errno), kept
  // by the area itself; empty when nothing failed or the status is the format's own
  // finding (a damaged record, a full area).
  const SystemFailure& LastFailure() const { return last_failure_; }

  // Not one of the 90: whether the last LoadHeader could read the current message's
  // header (0), else the format's status. A header that could not be read must
  // never pass for an empty message.
  Status HeaderStatus() const { return header_status_; }

  // Not one of the 90: whether the text of the message loaded last could be read
  // whole so far (0), else the format's status (a text that lies outside its file, a
  // read that failed). LoadHeader clears it; the text reads keep the first failure, so
  // that a damaged text never passes for a short one.
  Status TextStatus() const { return text_status_; }
  // The system's account of the failed call behind TextStatus; empty as for LastFailure.
  const SystemFailure& TextFailure() const { return text_failure_; }

  // Not one of the 90: when the loaded message arrived on this system, as the header
  // stores it; none when the format keeps no such date or the header's is empty.
  virtual std::optional<DateTime> FetchArrivedTime() { return std::nullopt; }

  // Not one of the 90: a failure that came after the last SaveMessage had stored its
  // message (releasing the lock, applying a message limit, listing it for export), else 0.
  // The save itself succeeded, so a caller reports this apart and never saves again:
  // a retry would store the message twice. SaveMessage clears it on entry.
  Status AfterSaveStatus() const { return after_save_status_; }
  // What the after-save failure was, in a few words ("releasing the area's lock").
  const std::string& AfterSaveStep() const { return after_save_step_; }

  // Not one of the 90: a caller saving many messages in a row (a copy) asks that what a
  // format commits to disk after each save be committed once, when the area closes.
  // Formats that commit nothing of their own ignore it.
  void CommitOnClose(bool on) { commit_on_close_ = on; }

 protected:
  // Opened first thing by each operation that sets LastStatus. The outermost one (an
  // operation may call others: a save takes the lock) clears the status and watches the
  // platform from then on, so that the account kept with a failure is this operation's;
  // only the outermost operation sets the status.
  class Call {
   public:
    explicit Call(MessageArea& area);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // SetLastStatus, for `return call.Result(status);`.
    Status Result(Status status) const { return area_.SetLastStatus(status); }

   private:
    MessageArea& area_;
    FailureWatch watch_;
  };
  // Sets LastStatus, and with a failure the account of the last call that failed during
  // the running operation; the account first kept for the same status stays, so that a
  // clean-up after the failure never becomes its reason (set the status as the step
  // fails, before cleaning up). Outside an operation no call of its own failed: the
  // status is the format's own finding, with no account.
  Status SetLastStatus(Status status);
  // Keeps the first failure of the loaded message's text in TextStatus, with the
  // running operation's account of it; ClearTextStatus starts a new text.
  void NoteTextStatus(Status status);
  // A read of the text that failed after the load, outside any operation (the caller
  // watched the platform around it): TextStatus when it is the first, and LastStatus.
  void NoteTextFailure(Status status, const SystemFailure& account);
  void ClearTextStatus() {
    text_status_ = kStatusOk;
    text_failure_ = SystemFailure{};
  }

  // What LineWasWrapped answers: the last NextTextLine did not end at a carriage return.
  bool wrapped_ = false;
  // Set by each format's LoadHeader.
  Status header_status_ = kStatusOk;
  // Set by the formats whose text can be found damaged; see TextStatus.
  Status text_status_ = kStatusOk;
  SystemFailure text_failure_;
  // Set by each format's SaveMessage; see AfterSaveStatus.
  Status after_save_status_ = kStatusOk;
  std::string after_save_step_;
  // See CommitOnClose.
  bool commit_on_close_ = false;
  void ClearAfterSave() {
    after_save_status_ = kStatusOk;
    after_save_step_.clear();
  }
  // A failure after the save stored its message is also the save's LastStatus.
  void NoteAfterSave(Status status, std::string step) {
    if (after_save_status_ != kStatusOk) return;  // the first failure is the one to tell
    after_save_status_ = status;
    after_save_step_ = std::move(step);
    if (last_status_ == kStatusOk) SetLastStatus(status);
    stored_with_failure_ = true;
  }

 private:
  Status last_status_ = kStatusOk;
  SystemFailure last_failure_;
  // The watch of the outermost operation running (null between operations), and how
  // many are running, it included.
  const FailureWatch* call_watch_ = nullptr;
  int call_depth_ = 0;
  // The running save stored its message and then noted a failure: its success leaves
  // that failure as the status.
  bool stored_with_failure_ = false;
};

}  // namespace hnote
