// What a format's own statuses mean, so that a failure is told in words. The numbers
// mean different things in different formats (1001 is one thing to *.MSG and another
// to Squish), so each format has its table and the format table points to it; the
// statuses of the system itself are named by StatusName (platform/dos_error.h).
#pragma once

#include "platform/dos_error.h"

namespace hnote {

struct FormatStatusName {
  Status status;
  const char* name;
};

}  // namespace hnote
