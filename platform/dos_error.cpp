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

Status StatusFromErrno(int err, ErrnoContext context) {
  switch (err) {
    case 0:
      return kStatusOk;
    case ENOENT:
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

// Per thread, as the statuses it explains are.
SystemFailure& FailureRecord() {
  static thread_local SystemFailure record;
  return record;
}

}  // namespace

void NoteSystemFailure(std::string_view call, std::string_view path, int error) {
  SystemFailure& record = FailureRecord();
  record.call.assign(call);
  record.path.assign(path);
  record.error = error;
  record.reason.clear();
}

void NoteSystemFailure(std::string_view call, std::string_view path, std::string_view reason) {
  NoteSystemFailure(call, path, 0);
  FailureRecord().reason.assign(reason);
}

const SystemFailure& LastSystemFailure() { return FailureRecord(); }

void RestoreSystemFailure(const SystemFailure& failure) {
  if (!failure.call.empty()) FailureRecord() = failure;
}

void ClearSystemFailure() { FailureRecord() = SystemFailure{}; }

std::string SystemFailureText() {
  const SystemFailure& record = FailureRecord();
  if (record.call.empty()) return std::string();
  std::string text = record.call;
  if (!record.path.empty()) text += " " + record.path;
  text += ": ";
  text += !record.reason.empty() ? record.reason
          : record.error != 0    ? std::strerror(record.error)
                                 : "failed without a reason";
  return text;
}

std::string FailureReport(Status status) {
  std::string report = "status " + std::to_string(status);
  if (const char* name = KnownStatusName(status)) report += std::string(" (") + name + ")";
  const std::string reason = SystemFailureText();
  if (!reason.empty()) report += ": " + reason;
  return report;
}

}  // namespace hnote
