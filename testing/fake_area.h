// A message area in memory for tests: it records the calls made on it as text
// ("PutSender(John Smith)"), reads a scripted text, seeks over a scripted set of
// message numbers and answers with scripted statuses. It keeps every default body
// of MessageArea except PutExportMark and AppendKludge, which it records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/message_area.h"

namespace hnote::testing {

struct FakeAreaScript {
  Status open_status = kStatusOk;
  Status close_status = kStatusOk;
  Status save_status = kStatusOk;
  // A failure after the message was stored (AfterSaveStatus), told as releasing the lock.
  Status after_save_status = kStatusOk;
  // The current message's text; reading past its end gives 0 and ends it.
  std::string text;
  // Existing message numbers, ascending, and what HighestNumber answers.
  std::vector<int32_t> numbers;
  int32_t highest_number = 0;

  static FakeAreaScript WithText(std::string text) {
    FakeAreaScript script;
    script.text = std::move(text);
    return script;
  }
  static FakeAreaScript WithNumbers(std::vector<int32_t> numbers, int32_t highest_number) {
    FakeAreaScript script;
    script.numbers = std::move(numbers);
    script.highest_number = highest_number;
    return script;
  }
};

class FakeArea : public MessageArea {
 public:
  // Calls are appended to *calls when it is not null; "Destroy" is the last entry.
  explicit FakeArea(std::vector<std::string>* calls, FakeAreaScript script = {});
  ~FakeArea() override;

  // The body as built by the Append operations.
  const std::string& Body() const { return body_; }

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
  void AppendText(std::string_view text) override;
  void AppendChar(char c) override;
  void AppendLine(std::string_view text) override;
  void AppendKludge(std::string_view text) override;
  Status SaveMessage() override;
  char NextTextChar() override;
  bool TextEnded() override;
  bool LineWasWrapped() override;
  std::string FetchSender() override;
  std::string FetchRecipient() override;
  std::string FetchTopic() override;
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

 private:
  void Record(std::string_view name);
  // Always with the parentheses, so that an empty argument still shows.
  void Record(std::string_view name, std::string_view argument);
  void RecordFlag(std::string_view name, bool on);

  std::vector<std::string>* calls_;
  FakeAreaScript script_;
  std::string body_;
  int32_t text_pos_ = 0;
  bool text_ended_ = false;
  int32_t current_ = 0;  // 0: no current message
};

}  // namespace hnote::testing
