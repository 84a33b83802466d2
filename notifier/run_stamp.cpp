#include "notifier/run_stamp.h"

#include <cstdint>
#include <string_view>

#include "notifier/stop_run.h"
#include "platform/dos_file.h"

namespace hnote {

namespace {
constexpr std::string_view kRunStampName = "HNOTE.DAT";
constexpr DosOpenMode kOpenReadWriteCompatible = 0x02;
}  // namespace

DateTime RenewRunStamp() {
  DosFile stamp;
  uint32_t previous = 0;
  DateTime working;
  if (DosOpen(kRunStampName, kOpenReadWriteCompatible, &stamp) != kStatusOk) {
    working = DateTime{1980, 1, 1, 0, 0, 0};
    Guard(DosCreate(kRunStampName, &stamp), "creating HNOTE.DAT");
  } else {
    // A stamp that cannot be read counts as none.
    if (DosGetFileTime(stamp, &previous) != kStatusOk) previous = 0;
    working = Host().LocalNow();
  }
  // A stamp that cannot be set only means the next run reports more again.
  DosSetFileTime(stamp, PackDosDateTime(working));
  const DateTime last_run = UnpackDosDateTime(previous);
  Guard(DosClose(stamp), "closing HNOTE.DAT");
  return last_run;
}

}  // namespace hnote
