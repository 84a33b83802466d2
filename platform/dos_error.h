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

// `status` when it is a failure, else `otherwise`: a step that failed without a status
// of its own (a status already taken, a short count) never reads as success, and of two
// steps the first failure is the one told.
constexpr Status FailureOr(Status status, Status otherwise) {
  return status != kStatusOk ? status : otherwise;
}

Status StatusFromErrno(int err, ErrnoContext context);
// The same on a path where the call failed: an errno of 0 there (a call that failed
// without saying why) is never taken for success.
Status FailureFromErrno(int err, ErrnoContext context);

// What a status means, in a few words ("access denied"); "status N" for a number
// the system does not use.
std::string StatusName(Status status);

// The system's own account of a call of this layer that failed: which call, on which
// file, and the reason the system gave, so that whoever reports a failed operation can
// say why it failed. Each thread keeps its own: sessions served at the same time never
// see, or overwrite, each other's.
struct SystemFailure {
  std::string call;    // "open", "read", "rename" ...
  std::string path;    // the host path, empty when the call had none
  int error = 0;       // the errno
  std::string reason;  // in place of the errno's text, where this layer knows better

  bool empty() const { return call.empty(); }
  // "open /srv/bbs/mail/7.msg: Read-only file system", or empty for an empty account.
  std::string Text() const;
};
void NoteSystemFailure(std::string_view call, std::string_view path, int error);
void NoteSystemFailure(std::string_view call, std::string_view path, std::string_view reason);
// Notes an account taken earlier again (an empty one notes nothing).
void NoteSystemFailure(const SystemFailure& failure);
// The account of this thread's last failed call within the innermost FailureWatch open
// on it (since the thread began when none is); empty when no call failed there.
const SystemFailure& LastSystemFailure();
// LastSystemFailure().Text().
std::string SystemFailureText();
// What a user is told of a failed operation: "status 5 (access denied)", followed by
// ": " and the account of the call that failed, when there is one.
std::string FailureReport(Status status, const SystemFailure& account);
// The same with LastSystemFailure().
std::string FailureReport(Status status);

// Opened around an operation whose failure will be reported: while it is open, this
// thread's account shows only the calls that failed since it opened, so nothing from
// an earlier operation passes for this one's reason, and no one clears a record by
// hand. Watches nest; when one closes, the one around it sees what it saw.
class FailureWatch {
 public:
  FailureWatch();
  ~FailureWatch();
  FailureWatch(const FailureWatch&) = delete;
  FailureWatch& operator=(const FailureWatch&) = delete;

  // The last call that failed since the watch opened; empty when none did.
  const SystemFailure& Account() const;

 private:
  uint64_t start_;
  uint64_t outer_start_;
};

// Opened around the clean-up after a failure (cutting a file back, closing it): what
// the clean-up's calls fail is forgotten when it closes, so the account told is the
// failure's own.
class FailureKept {
 public:
  FailureKept();
  ~FailureKept();
  FailureKept(const FailureKept&) = delete;
  FailureKept& operator=(const FailureKept&) = delete;

 private:
  SystemFailure kept_;
  uint64_t count_;
};

}  // namespace hnote
