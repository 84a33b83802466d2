/*
 * Keeps a message area as a log, a body and two cursors, one over the scripted text and one over
 * the scripted message numbers. Seeks move the number cursor and leave it to SeekSucceeded to tell
 * whether a message is there. Nothing here changes the script, so saving and deleting leave the
 * numbers and the count as they were.
 */
#include "testing/fake_area.h"

#include <algorithm>
#include <utility>

namespace hnote::testing {

namespace {

// The point is written even when it is 0, so expected entries need it: zone 2, net 280, node 464,
// point 0 gives 2:280/464.0.
std::string AddressText(const FidoAddress& a) {
  return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
         std::to_string(a.Point);
}

}  // namespace

FakeArea::FakeArea(std::vector<std::string>* calls, FakeAreaScript script)
    : calls_(calls), script_(std::move(script)) {}

// The destructor writes to the log too, so the vector must outlive this object.
FakeArea::~FakeArea() { Record("Destroy"); }

void FakeArea::Record(std::string_view name) {
  if (calls_ != nullptr) calls_->emplace_back(name);
}

void FakeArea::Record(std::string_view name, std::string_view argument) {
  if (calls_ != nullptr) calls_->push_back(std::string(name) + "(" + std::string(argument) + ")");
}

void FakeArea::RecordFlag(std::string_view name, bool on) { Record(name, on ? "true" : "false"); }

void FakeArea::AssignLocation(std::string_view location) { Record("AssignLocation", location); }
Status FakeArea::OpenArea() {
  Record("OpenArea");
  return script_.open_status;
}
Status FakeArea::CloseArea() {
  Record("CloseArea");
  return script_.close_status;
}
Status FakeArea::CreateArea(uint16_t, uint16_t) {
  Record("CreateArea");
  return kStatusOk;
}
bool FakeArea::AreaExists() { return true; }
void FakeArea::PutDestAddress(const FidoAddress& a) { Record("PutDestAddress", AddressText(a)); }
void FakeArea::PutOrigAddress(const FidoAddress& a) { Record("PutOrigAddress", AddressText(a)); }
void FakeArea::PutSender(std::string_view name) { Record("PutSender", name); }
void FakeArea::PutRecipient(std::string_view name) { Record("PutRecipient", name); }
void FakeArea::PutTopic(std::string_view subject) { Record("PutTopic", subject); }
void FakeArea::PutParentRef(int32_t n) { Record("PutParentRef", std::to_string(n)); }
void FakeArea::PutFirstChildRef(int32_t n) { Record("PutFirstChildRef", std::to_string(n)); }
void FakeArea::PutDateText(std::string_view date) { Record("PutDateText", date); }
void FakeArea::PutTimeText(std::string_view time) { Record("PutTimeText", time); }
void FakeArea::MarkLocal(bool on) { RecordFlag("MarkLocal", on); }
void FakeArea::MarkReceived(bool on) { RecordFlag("MarkReceived", on); }
void FakeArea::MarkPrivate(bool on) { RecordFlag("MarkPrivate", on); }
void FakeArea::MarkCrash(bool on) { RecordFlag("MarkCrash", on); }
void FakeArea::MarkKillSent(bool on) { RecordFlag("MarkKillSent", on); }
void FakeArea::MarkSent(bool on) { RecordFlag("MarkSent", on); }
void FakeArea::MarkFileAttach(bool on) { RecordFlag("MarkFileAttach", on); }
void FakeArea::MarkReceiptRequest(bool on) { RecordFlag("MarkReceiptRequest", on); }
void FakeArea::MarkAuditRequest(bool on) { RecordFlag("MarkAuditRequest", on); }
void FakeArea::MarkIsReceipt(bool on) { RecordFlag("MarkIsReceipt", on); }
void FakeArea::MarkFileRequest(bool on) { RecordFlag("MarkFileRequest", on); }
void FakeArea::AppendText(std::string_view text) {
  Record("AppendText", text);
  body_ += text;
}
// Adds to the body without a log entry, unlike the other Append calls.
void FakeArea::AppendChar(char c) { body_ += c; }
void FakeArea::AppendLine(std::string_view text) {
  Record("AppendLine", text);
  body_ += text;
  body_ += '\r';
}
void FakeArea::AppendKludge(std::string_view text) {
  Record("AppendKludge", text);
  body_ += text;
  body_ += '\r';
}
Status FakeArea::SaveMessage() {
  Record("SaveMessage");
  ClearAfterSave();
  // A failure after storing needs a stored message: when save_status is itself a failure,
  // after_save_status is ignored. When only the latter is set, the call still returns kStatusOk.
  if (script_.save_status == kStatusOk && script_.after_save_status != kStatusOk) {
    NoteAfterSave(script_.after_save_status, "releasing the area's lock");
  }
  return script_.save_status;
}
// The end shows only on the read after the last character: with text ab, two reads give a and b
// with TextEnded still false, and the third gives 0 and sets it. A negative position, which
// SetTextPosition accepts, also reads as the end.
char FakeArea::NextTextChar() {
  if (text_pos_ >= 0 && static_cast<std::size_t>(text_pos_) < script_.text.size()) {
    return script_.text[text_pos_++];
  }
  text_ended_ = true;
  return 0;
}
bool FakeArea::TextEnded() { return text_ended_; }
bool FakeArea::LineWasWrapped() { return wrapped_; }
// Values given to the Put calls are logged and not kept, so these stay empty whatever was put.
std::string FakeArea::FetchSender() { return {}; }
std::string FakeArea::FetchRecipient() { return {}; }
std::string FakeArea::FetchTopic() { return {}; }
std::string FakeArea::FetchDateText() { return {}; }
std::string FakeArea::FetchTimeText() { return {}; }
int32_t FakeArea::FetchParentRef() { return 0; }
int32_t FakeArea::FetchFirstChildRef() { return 0; }
int32_t FakeArea::MessageNumber() { return current_; }
void FakeArea::FetchOrigAddress(FidoAddress& address) { address = {}; }
void FakeArea::FetchDestAddress(FidoAddress& address) { address = {}; }
bool FakeArea::HasLocal() { return false; }
bool FakeArea::HasCrash() { return false; }
bool FakeArea::HasKillSent() { return false; }
bool FakeArea::HasSent() { return false; }
bool FakeArea::HasFileAttach() { return false; }
bool FakeArea::HasReceiptRequest() { return false; }
bool FakeArea::HasAuditRequest() { return false; }
bool FakeArea::HasIsReceipt() { return false; }
bool FakeArea::HasFileRequest() { return false; }
bool FakeArea::HasReceived() { return false; }
bool FakeArea::HasPrivate() { return false; }
bool FakeArea::HasDeleted() { return false; }
bool FakeArea::HasExportMark() { return false; }
int32_t FakeArea::CurrentPosition() { return current_; }
void FakeArea::SetPosition(int32_t position) { current_ = position; }
void FakeArea::LoadHeader() {}
void FakeArea::RewindText() {
  text_pos_ = 0;
  text_ended_ = false;
  wrapped_ = false;
}
void FakeArea::BeginMessage() {
  Record("BeginMessage");
  // The body is emptied here and not in SaveMessage, so Body() still gives a saved message's text
  // until the next one begins.
  body_.clear();
}
// Like the indexed formats, a seek that runs off the end leaves the cursor beyond the
// last message, from where SeekBackward finds it.
void FakeArea::SeekFrom(int32_t number) {
  Record("SeekFrom", std::to_string(number));
  const auto& n = script_.numbers;
  auto it = std::lower_bound(n.begin(), n.end(), number);
  // With numbers 2, 5 and 9, seeking from 3 lands on 5, and from 20 the cursor stays at 20, past
  // the last.
  current_ = it != n.end() ? *it : std::max(number, n.empty() ? 0 : n.back() + 1);
}
void FakeArea::SeekForward() {
  Record("SeekForward");
  const auto& n = script_.numbers;
  // upper_bound skips the current number itself: with 2, 5 and 9, 5 goes to 9, 9 to 10 and 10 to
  // 11. The cursor keeps rising past the end, and SeekBackward returns to 9 from there.
  auto it = std::upper_bound(n.begin(), n.end(), current_);
  current_ = it != n.end() ? *it : std::max(current_ + 1, n.empty() ? 0 : n.back() + 1);
}
void FakeArea::SeekBackward() {
  Record("SeekBackward");
  const auto& n = script_.numbers;
  auto it = std::lower_bound(n.begin(), n.end(), current_);
  // With nothing smaller the cursor becomes 0; an empty list ends here too, as its begin is also
  // its end.
  current_ = it == n.begin() ? 0 : *std::prev(it);
}
bool FakeArea::SeekSucceeded() {
  return std::binary_search(script_.numbers.begin(), script_.numbers.end(), current_);
}
void FakeArea::FindAddressedFirst(std::string_view, std::string_view) { current_ = 0; }
void FakeArea::FindAddressedNext() { current_ = 0; }
bool FakeArea::FindAddressedSucceeded() { return false; }
// Scripted apart from the numbers, so a test can name a highest number above the last existing
// message.
int32_t FakeArea::HighestNumber() { return script_.highest_number; }
void FakeArea::PutMailKind(uint16_t kind) { Record("PutMailKind", std::to_string(kind)); }
uint16_t FakeArea::SubAreaNumber() { return 0; }
void FakeArea::RewriteHeader() { Record("RewriteHeader"); }
void FakeArea::DeleteMessage() { Record("DeleteMessage"); }
void FakeArea::PutExportMark(bool on) { RecordFlag("PutExportMark", on); }
int32_t FakeArea::MessageCount() { return static_cast<int32_t>(script_.numbers.size()); }
int32_t FakeArea::FetchLastRead(int32_t) { return 0; }
void FakeArea::StoreLastRead(int32_t, int32_t) {}
int32_t FakeArea::TextPosition() { return text_pos_; }
void FakeArea::SetTextPosition(int32_t position) {
  text_pos_ = position;
  // Moving back onto a character clears the end: with text ab read to its end, position 1 does so,
  // while position 2 leaves the flag as it was.
  if (position >= 0 && static_cast<std::size_t>(position) < script_.text.size()) {
    text_ended_ = false;
  }
}

}  // namespace hnote::testing
