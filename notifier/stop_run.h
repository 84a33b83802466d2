// The notifier's guarded operations: an I/O error on the console, on HNOTE.DAT,
// HNOTE.LOG or RA.LOG ends the run at once with the error number as exit code. The
// failure travels as a StopRun up to RunNotifier, the one place that catches it.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_error.h"

namespace hnote {

class StopRun : public std::exception {
 public:
  StopRun(Status status, std::string message) : status_(status), message_(std::move(message)) {}
  Status status() const { return status_; }
  // The line the user is told, such as "writing HNOTE.LOG failed with error 101".
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Status status_;
  std::string message_;
};

// Ends the run when status is not 0. what_failed: what was being done, such as
// "writing HNOTE.LOG".
inline void Guard(Status status, std::string_view what_failed) {
  if (status != kStatusOk) {
    throw StopRun(status,
                  std::string(what_failed) + " failed with error " + std::to_string(status));
  }
}

// The same, telling the system's reason as well: for operations run inside a
// FailureWatch of their own, so that the reason is theirs.
// what: "set the run stamp HNOTE.DAT" gives "cannot set the run stamp HNOTE.DAT:
// status 5 (access denied): open /srv/bbs/HNOTE.DAT: Permission denied".
inline void GuardWithReason(Status status, std::string_view what) {
  if (status != kStatusOk) {
    throw StopRun(status, "cannot " + std::string(what) + ": " + FailureReport(status));
  }
}

}  // namespace hnote
