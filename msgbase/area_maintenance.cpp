#include "msgbase/area_maintenance.h"

namespace hnote {

Status NoPacker(std::string_view, const PackOptions&, PackReport& report) {
  report.failure = "the format has no packer yet";
  return kMaintenanceUnsupported;
}

Status NoRepairer(std::string_view, bool, RepairReport& report) {
  report.refusals.push_back("the format has no repairer yet");
  return kMaintenanceUnsupported;
}

}  // namespace hnote
