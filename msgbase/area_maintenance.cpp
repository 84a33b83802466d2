#include "msgbase/area_maintenance.h"

namespace hnote {

// The tool names the format in what it says.
Status NoPacker(std::string_view, const PackOptions&, PackReport&) {
  return kMaintenanceUnsupported;
}

Status NoRepairer(std::string_view, bool, RepairReport&) { return kMaintenanceUnsupported; }

}  // namespace hnote
