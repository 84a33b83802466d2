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
  StopRun(Status status, std::string what_failed)
      : status_(status), what_failed_(std::move(what_failed)) {}
  Status status() const { return status_; }
  // What was being done, such as "writing HNOTE.LOG".
  const std::string& what_failed() const { return what_failed_; }
  const char* what() const noexcept override { return what_failed_.c_str(); }

 private:
  Status status_;
  std::string what_failed_;
};

// Ends the run when status is not 0.
inline void Guard(Status status, std::string_view what_failed) {
  if (status != kStatusOk) throw StopRun(status, std::string(what_failed));
}

}  // namespace hnote
