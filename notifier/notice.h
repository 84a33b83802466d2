// Posting a notice to a caller whose carrier was lost: the message body comes from
// the template "Hnote.Msg" in the current directory, the header says it is a private,
// local message from the template's sender line, and each saved notice is logged in
// HNOTE.LOG and shown on the console.
#pragma once

#include <functional>
#include <string_view>

#include "notifier/log_scanner.h"
#include "notifier/screen.h"
#include "support/bounded_text.h"
#include "support/fido_address.h"

namespace hnote {

struct Notice {
  BoundedText<128> AreaId;
  // Set only by a sender line of a template; kept from one posting to the next.
  BoundedText<50> SenderName;
  BoundedText<50> RecipientName;
  BoundedText<100> NoticeSubject;
  FidoAddress NoticeOrig;
  FidoAddress NoticeDest;
  BoundedText<255> TemplatePattern{"Hnote.Msg"};
  BoundedText<255> TemplateFile;
  bool PrivateFlag = true;
  bool ExportFlag = false;
};

class NoticePoster {
 public:
  // area_argument: the first command-line argument, the MsgAreaId. errors: standard
  // error, told why a notice was not posted, and of a failure after a notice was stored.
  NoticePoster(std::string_view area_argument, Screen& screen, Screen& errors);

  // One qualifying event: BuildNotice, then PostNotice for each template found. False
  // when the notice was not posted (no template, a template that cannot be read, an
  // area that cannot be opened, a failed save): the console has its line and `errors`
  // the reason, and the caller keeps the event for the next run. on_stored is called as
  // soon as the notice is stored, before it is logged, so that the caller can move the
  // run stamp past a notice that must never be posted again.
  bool PostEvent(const ScanState& event, const std::function<void()>& on_stored = {});

  void BuildNotice(const ScanState& event);
  // Posts with the template named by TemplateFile; as PostEvent.
  bool PostNotice(std::string_view caller_name, const std::function<void()>& on_stored = {});

  const Notice& notice() const { return notice_; }

 private:
  void LogNotice(std::string_view caller_name);
  void TellError(const std::string& text);

  std::string area_argument_;
  Screen& screen_;
  Screen& errors_;
  Notice notice_;
};

}  // namespace hnote
