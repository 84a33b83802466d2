// The DOS and run-time error numbers that every status word of the system uses,
// and the one mapping from Linux errno values to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hnote {

using Status = uint16_t;

inline constexpr Status kStatusOk = 0;
inline constexpr Status kDosInvalidFunction = 1;  // also: no sharing support, taken as success
inline constexpr Status kDosFileNotFound = 2;
inline constexpr Status kDosPathNotFound = 3;
inline constexpr Status kDosTooManyOpenFiles = 4;
inline constexpr Status kDosAccessDenied = 5;
inline constexpr Status kDosInvalidHandle = 6;
inline constexpr Status kDosNotEnoughMemory = 8;
inline constexpr Status kDosInvalidAccess = 12;  // an open mode with an unknown access code
inline constexpr Status kDosNotSameDevice = 17;  // a rename across file systems
inline constexpr Status kDosNoMoreFiles = 18;
inline constexpr Status kDosLockViolation = 33;
inline constexpr Status kDiskReadError = 100;
inline constexpr Status kDiskWriteError = 101;
inline constexpr Status kFileNotOpen = 103;
inline constexpr Status kDiskWriteProtected = 150;

// What the failing call was doing: the same errno means different things on a read,
// a write, or the lookup of a path.
enum class ErrnoContext {
  kPathLast,       // opening, creating, finding or erasing the last component of a path
  kPathDirectory,  // a directory component of a path
  kRead,
  kWrite,
  kOther,
};

Status StatusFromErrno(int err, ErrnoContext context);
// The same on a path where the call failed: an errno of 0 there (a call that failed
// without saying why) is never taken for success.
Status FailureFromErrno(int err, ErrnoContext context);

// What a status means, in a few words ("access denied"); "status N" for a number
// the system does not use.
std::string StatusName(Status status);

// The system's own account of the last call of this layer that failed: which call,
// on which file, and the reason the system gave. Kept until the next failure, so a
// caller that reports a failed operation can say why it failed.
struct SystemFailure {
  std::string call;    // "open", "read", "rename" ...
  std::string path;    // the host path, empty when the call had none
  int error = 0;       // the errno
  std::string reason;  // in place of the errno's text, where this layer knows better
};
void NoteSystemFailure(std::string_view call, std::string_view path, int error);
void NoteSystemFailure(std::string_view call, std::string_view path, std::string_view reason);
const SystemFailure& LastSystemFailure();
// Puts back an account taken earlier, so that a clean-up after a failure does not hide
// why the operation failed; an empty one changes nothing.
void RestoreSystemFailure(const SystemFailure& failure);
void ClearSystemFailure();
// "open /srv/bbs/mail/7.msg: Read-only file system", or empty when nothing failed.
std::string SystemFailureText();
// What a user is told of a failed operation: "status 5 (access denied)", followed by
// ": " and the system's account when a call failed since the last ClearSystemFailure.
std::string FailureReport(Status status);

}  // namespace hnote
