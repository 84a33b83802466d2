#include "msgbase/area_maintenance.h"

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/file_access.h"

namespace hnote {

std::string ExistingHostPath(std::string_view dos_path) {
  const HostPath found = ResolvePath(dos_path, PathUse::kExisting);
  return found.status == kStatusOk ? found.path : std::string();
}

std::string PackNewPath(std::string_view path) {
  return std::string(path) + std::string(kPackNewSuffix);
}

Status MoveInPackedFile(std::string_view dos_path) {
  const std::string new_host = ExistingHostPath(PackNewPath(dos_path));
  if (new_host.empty()) return kStatusOk;
  // Made as the old file's name and the suffix: the old name, in its own case.
  const std::string target = new_host.substr(0, new_host.size() - kPackNewSuffix.size());
  Status status = kStatusOk;
  if (FileExists(target)) status = DosDelete(target);
  if (status == kStatusOk) status = DosRename(new_host, target);
  if (status != kStatusOk && !FileExists(new_host) && FileExists(target)) status = kStatusOk;
  return status;
}

// The tool names the format in what it says.
Status NoPacker(std::string_view, const PackOptions&, PackReport&) {
  return kMaintenanceUnsupported;
}

Status NoRepairer(std::string_view, bool, RepairReport&) { return kMaintenanceUnsupported; }

}  // namespace hnote
