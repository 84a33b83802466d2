/*
 * Maps errno values to DOS status numbers and keeps, for each thread, an account of the last
 * system call that failed. NoteSystemFailure stores the account and raises a counter; a
 * FailureWatch remembers the counter's value when it opens, and an account is shown only if the
 * counter has moved since. FailureKept puts both account and counter back after clean-up. Watches
 * and kept accounts must close in reverse order, on the thread that opened them.
 */
#include "platform/dos_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace hnote {

namespace {

// The failure an errno without a DOS number of its own stands for.
Status FailureOfContext(ErrnoContext context) {
  switch (context) {
    case ErrnoContext::kRead:
      return kDiskReadError;
    case ErrnoContext::kWrite:
      return kDiskWriteError;
    default:
      // DOS refuses what it cannot do with access denied.
      return kDosAccessDenied;
  }
}

}  // namespace

// An errno of 0 gives success here, so a caller that already knows its call failed uses
// FailureFromErrno instead.
Status StatusFromErrno(int err, ErrnoContext context) {
  switch (err) {
    case 0:
      return kStatusOk;
    case ENOENT:
      // The same errno tells a missing directory on the way (3) from a missing file at the end
      // (2).
      return context == ErrnoContext::kPathDirectory ? kDosPathNotFound : kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosNotEnoughMemory;
    case EXDEV:
      return kDosNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE:
      return kDiskWriteError;
    case EROFS:
      return kDiskWriteProtected;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
      // What DOS answers for a function it does not provide (no sharing support).
      return kDosInvalidFunction;
    case EIO:
      // Close and commit report failed write-backs.
      return context == ErrnoContext::kWrite || context == ErrnoContext::kOther ? kDiskWriteError
                                                                                : kDiskReadError;
    default:
      return FailureOfContext(context);
  }
}

// With an errno of 0 the context alone decides: 100 for a read, 101 for a write, 5 for anything
// else.
Status FailureFromErrno(int err, ErrnoContext context) {
  return err != 0 ? StatusFromErrno(err, context) : FailureOfContext(context);
}

namespace {

// The few words for a status the system uses; null for any other number.
const char* KnownStatusName(Status status) {
  switch (status) {
    case kStatusOk:
      return "success";
    case kDosInvalidFunction:
      return "invalid function";
    case kDosFileNotFound:
      return "file not found";
    case kDosPathNotFound:
      return "path not found";
    case kDosTooManyOpenFiles:
      return "too many open files";
    case kDosAccessDenied:
      return "access denied";
    case kDosInvalidHandle:
      return "invalid handle";
    case kDosNotEnoughMemory:
      return "not enough memory";
    case kDosInvalidAccess:
      return "invalid access code";
    case kDosNotSameDevice:
      return "not the same device";
    case kDosNoMoreFiles:
      return "no more files";
    case kDosLockViolation:
      return "lock violation";
    case kDiskReadError:
      return "disk read error";
    case kDiskWriteError:
      return "disk write error";
    case kFileNotOpen:
      return "file not open";
    case kDiskWriteProtected:
      return "disk is write-protected";
    default:
      return nullptr;
  }
}

}  // namespace

std::string StatusName(Status status) {
  const char* name = KnownStatusName(status);
  return name != nullptr ? name : "status " + std::to_string(status);
}

namespace {

// This thread's last failure, how many it has noted, and how many it had noted when the
// innermost open FailureWatch opened: the account shows only what failed after that.
struct ThreadFailures {
  SystemFailure last;
  uint64_t count = 0;
  uint64_t watch_start = 0;
};

// Built on a thread's first use and reached without a lock, as no other thread has the same one.
ThreadFailures& Failures() {
  thread_local ThreadFailures failures;
  return failures;
}

// One constant empty account, so that the functions returning a reference have something to refer
// to when nothing failed.
const SystemFailure& NoAccount() {
  static const SystemFailure none;
  return none;
}

// With a start of 3, a count of 3 means nothing failed since, and 4 means the last account is
// news. The reference is to the live record, which the next noted failure overwrites; copy it to
// keep it.
const SystemFailure& AccountSince(uint64_t start) {
  const ThreadFailures& failures = Failures();
  return failures.count > start ? failures.last : NoAccount();
}

}  // namespace

std::string SystemFailure::Text() const {
  if (call.empty()) return std::string();
  std::string text = call;
  if (!path.empty()) text += " " + path;
  text += ": ";
  // A reason given in words wins over the errno's text, and an account with neither still says
  // that the call failed.
  text += !reason.empty() ? reason : error != 0 ? std::strerror(error) : "failed without a reason";
  return text;
}

void NoteSystemFailure(std::string_view call, std::string_view path, int error) {
  ThreadFailures& failures = Failures();
  failures.last.call.assign(call);
  failures.last.path.assign(path);
  failures.last.error = error;
  // A reason left from an earlier failure would otherwise be told in place of this errno's text.
  failures.last.reason.clear();
  ++failures.count;
}

void NoteSystemFailure(std::string_view call, std::string_view path, std::string_view reason) {
  NoteSystemFailure(call, path, 0);
  // Set after the call above, which clears the reason and has already counted the failure.
  Failures().last.reason.assign(reason);
}

void NoteSystemFailure(const SystemFailure& failure) {
  // Counting an empty account would replace the real last failure with nothing.
  if (failure.empty()) return;
  ThreadFailures& failures = Failures();
  failures.last = failure;
  // Counted as a new failure, so an account taken in an earlier watch shows in the one open now.
  ++failures.count;
}

const SystemFailure& LastSystemFailure() { return AccountSince(Failures().watch_start); }

std::string SystemFailureText() { return LastSystemFailure().Text(); }

std::string FailureReport(Status status, const SystemFailure& account) {
  std::string report = "status " + std::to_string(status);
  // Uses the null result rather than StatusName, which would turn an unknown 200 into "status 200
  // (status 200)".
  if (const char* name = KnownStatusName(status)) report += std::string(" (") + name + ")";
  const std::string reason = account.Text();
  if (!reason.empty()) report += ": " + reason;
  return report;
}

std::string FailureReport(Status status) { return FailureReport(status, LastSystemFailure()); }

// Both members are read before the body moves the thread's start, so outer_start_ still holds the
// enclosing watch's.
FailureWatch::FailureWatch() : start_(Failures().count), outer_start_(Failures().watch_start) {
  Failures().watch_start = start_;
}

// Only the start goes back, not the count. If the outer watch opened at 2, the inner at 5 and a
// failure made it 6, the outer one still sees that failure.
FailureWatch::~FailureWatch() { Failures().watch_start = outer_start_; }

// Measured from this watch's own start, so it covers the whole span even while an inner watch is
// open.
const SystemFailure& FailureWatch::Account() const { return AccountSince(start_); }

FailureKept::FailureKept() : kept_(Failures().last), count_(Failures().count) {}

FailureKept::~FailureKept() {
  ThreadFailures& failures = Failures();
  failures.last = std::move(kept_);
  // The count must go back with the account. If a watch opened at 4 and only the clean-up failed,
  // leaving 5 would show the older account as this operation's reason.
  failures.count = count_;
}

}  // namespace hnote
