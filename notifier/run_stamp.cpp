#include "notifier/run_stamp.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "notifier/stop_run.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/file_access.h"

namespace hnote {

namespace {
constexpr std::string_view kRunStampName = "HNOTE.DAT";
constexpr DosOpenMode kOpenReadWriteCompatible = 0x02;
}  // namespace

std::optional<DateTime> ReadRunStamp() {
  DosFile stamp;
  if (DosOpen(kRunStampName, kOpenReadDenyNone, &stamp) != kStatusOk) return std::nullopt;
  uint32_t packed = 0;
  const bool read = DosGetFileTime(stamp, &packed) == kStatusOk;
  // Only read: nothing was written that a failed close could lose.
  DosClose(stamp);
  if (!read) return std::nullopt;
  return UnpackDosDateTime(packed);
}

void SetRunStamp(const DateTime& when) {
  // Where the file is, for the user who has to mend it.
  const std::string named = "the run stamp " + ExpandPath(kRunStampName);
  DosFile stamp;
  ClearSystemFailure();
  const Status opened = DosOpen(kRunStampName, kOpenReadWriteCompatible, &stamp);
  if (opened == kDosFileNotFound) {
    ClearSystemFailure();
    GuardWithReason(DosCreate(kRunStampName, &stamp), "create " + named);
  } else {
    GuardWithReason(opened, "open " + named);
  }
  ClearSystemFailure();
  // A failure leaves the file to its destructor, which closes it.
  GuardWithReason(DosSetFileTime(stamp, PackDosDateTime(when)), "set the time of " + named);
  ClearSystemFailure();
  GuardWithReason(DosClose(stamp), "close " + named);
}

}  // namespace hnote
