// Posting a notice to a caller whose carrier was lost: the message body comes from
// the template "Hnote.Msg" in the current directory, the header says it is a private,
// local message from the template's sender line, and each saved notice is logged in
// HNOTE.LOG and shown on the console.
#pragma once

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
  // area_argument: the first command-line argument, the MsgAreaId.
  NoticePoster(std::string_view area_argument, Screen& screen);

  // One qualifying event: BuildNotice, then PostNotice for each template found.
  void PostEvent(const ScanState& event);

  void BuildNotice(const ScanState& event);
  // Posts with the template named by TemplateFile.
  void PostNotice(std::string_view caller_name);

  const Notice& notice() const { return notice_; }

 private:
  void LogNotice(std::string_view caller_name);

  std::string area_argument_;
  Screen& screen_;
  Notice notice_;
};

}  // namespace hnote
