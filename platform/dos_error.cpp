#include "platform/dos_error.h"

#include <cerrno>

namespace hnote {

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
      break;
  }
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

}  // namespace hnote
