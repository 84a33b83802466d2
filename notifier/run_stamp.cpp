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
  {
    const FailureWatch watch;
    const Status opened = DosOpen(kRunStampName, kOpenReadDenyNone, &stamp);
    if (opened == kDosFileNotFound) return std::nullopt;
    // A stamp that is there but cannot be read must not pass for none: every call of
    // the log would be reported again.
    GuardWithReason(opened, "open the run stamp " + ExpandPath(kRunStampName));
  }
  uint32_t packed = 0;
  {
    const FailureWatch watch;
    GuardWithReason(DosGetFileTime(stamp, &packed),
                    "read the time of the run stamp " + ExpandPath(kRunStampName));
  }
  // Only read: nothing was written that a failed close could lose.
  DosClose(stamp);
  return UnpackDosDateTime(packed);
}

void SetRunStamp(const DateTime& when) {
  // Where the file is, for the user who has to mend it.
  const std::string named = "the run stamp " + ExpandPath(kRunStampName);
  DosFile stamp;
  {
    const FailureWatch watch;
    const Status opened = DosOpen(kRunStampName, kOpenReadWriteCompatible, &stamp);
    if (opened != kDosFileNotFound) GuardWithReason(opened, "open " + named);
  }
  if (!stamp.IsOpen()) {
    const FailureWatch watch;
    GuardWithReason(DosCreate(kRunStampName, &stamp), "create " + named);
  }
  {
    const FailureWatch watch;
    // A failure leaves the file to its destructor, which closes it.
    GuardWithReason(DosSetFileTime(stamp, PackDosDateTime(when)), "set the time of " + named);
  }
  const FailureWatch watch;
  GuardWithReason(DosClose(stamp), "close " + named);
}

}  // namespace hnote
