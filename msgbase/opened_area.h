// What every program needs around the interface to reach an area: opened for
// reading (it must exist: looking never creates one, as the formats that make a
// missing area on opening would) or for writing (as hnote posts, letting the format
// create what it creates), closed when it goes out of scope, and a failure told in
// words a user can act on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "msgbase/format_table.h"
#include "msgbase/message_area.h"

namespace hnote {

class OpenedArea {
 public:
  static OpenedArea ForReading(std::string_view id);
  static OpenedArea ForWriting(std::string_view id);
  // An area the caller made and opened itself.
  OpenedArea(std::unique_ptr<MessageArea> area, std::string_view id);
  ~OpenedArea();
  OpenedArea(OpenedArea&&) = default;
  OpenedArea& operator=(OpenedArea&&) = delete;

  bool IsOpen() const { return area_ != nullptr; }
  // Why it is not open, e.g. "cannot open area F/srv/bbs/mail: status 500: find
  // /srv/bbs/mail/Nul: No such file or directory"; empty when it is open.
  const std::string& Failure() const { return failure_; }

  MessageArea& operator*() const { return *area_; }
  MessageArea* operator->() const { return area_.get(); }
  const std::string& id() const { return id_; }
  // The format of the id's letter; null for a letter no format has.
  const AreaFormat* format() const { return format_; }
  // Closes now: false, with Failure() set, when CloseArea reported an error.
  bool Close();

 private:
  OpenedArea(std::string_view id, bool must_exist);

  std::unique_ptr<MessageArea> area_;
  std::string id_;
  const AreaFormat* format_ = nullptr;
  std::string failure_;
};

// The location part of an id, as MakeArea hands it to the format.
std::string_view LocationOf(std::string_view id);

// "cannot <what>: status 5 (access denied): open /srv/bbs/mail/7.msg: Read-only
// file system": an operation that failed, its status in words (the format's own
// name for it, where the format has one) and the system's account of the failed call
// (by default this thread's last one, see LastSystemFailure).
std::string FailureText(std::string_view what, Status status, const AreaFormat* format,
                        const SystemFailure& account);
std::string FailureText(std::string_view what, Status status, const AreaFormat* format = nullptr);
// What to say of an id whose letter no format has.
std::string UnknownLetterText(std::string_view id);
// The part after "cannot <what>: ".
std::string StatusReport(Status status, const AreaFormat* format, const SystemFailure& account);
std::string StatusReport(Status status, const AreaFormat* format = nullptr);

}  // namespace hnote
