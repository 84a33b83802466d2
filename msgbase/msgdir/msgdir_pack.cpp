/*
 * Answers pack and repair requests by reporting alone, with no step here that alters a message
 * file. Pack opens the area to count its messages, and repair runs the area check and turns each
 * finding into a refusal.
 */
#include "msgbase/msgdir/msgdir_pack.h"

#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_check.h"
#include "msgbase/msgdir/msgdir_repair.h"

namespace hnote {

Status PackMsgDirArea(std::string_view location, const PackOptions& options, PackReport& report) {
  MsgDirArea area;
  area.AssignLocation(location);
  const Status status = area.OpenArea();
  if (status != kStatusOk) {
    report.failure = "cannot open the area: " + FailureReport(status);
    return status;
  }
  // Set before the renumber test, so a refused renumbering still reports the count.
  report.kept = area.MessageCount();
  area.CloseArea();
  if (options.renumber) {
    // Renaming the files would move every reply link and last-read pointer of other
    // programs too; not built yet, and nothing is changed.
    report.failure = "renumbering a *.MSG area is not built yet";
    return kMaintenanceUnsupported;
  }
  report.notes.push_back(
      "nothing to reclaim: a deleted *.MSG message is its file removed, so no space is held");
  return kStatusOk;
}

// The unnamed flag has no effect on the outcome.
Status RepairMsgDirArea(std::string_view location, bool, RepairReport& report) {
  std::vector<CheckFinding> findings;
  const Status status = CheckMsgDirArea(location, findings);
  if (status != kStatusOk) {
    report.refusals.push_back("cannot read the area: " + FailureReport(status));
    return status;
  }
  for (const CheckFinding& f : findings) {
    report.refusals.push_back(f.file + ": " + f.problem +
                              " (left alone: it may be the only copy of a message)");
  }
  // A single finding is enough to refuse the call; two give two refusal entries and the same
  // status.
  return findings.empty() ? kStatusOk : kMaintenanceRefused;
}

}  // namespace hnote
