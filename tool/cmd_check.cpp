// check: every file of an area read, and each inconsistency reported.
#include <string>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/format_table.h"
#include "platform/console.h"
#include "tool/area_access.h"
#include "tool/commands.h"
#include "tool/message_view.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

int RunCheck(const CheckArgs& args, Output& out) {
  MakeAreaObject(args.id);  // the id's checks, and a letter some format has
  const AreaFormat& format = *FindAreaFormat(args.id[0]);
  if (format.check == nullptr) Fail("the " + std::string(format.name) + " format has no checks");

  std::vector<CheckFinding> findings;
  const FailureWatch watch;  // the reason the check tells is its own
  const Status status = format.check(LocationOf(args.id), findings);
  if (status != kStatusOk) Fail(FailureText("check area " + args.id, status, &format));

  if (args.json) {
    nlohmann::json result = AreaJson(args.id);
    nlohmann::json list = nlohmann::json::array();
    for (const CheckFinding& f : findings)
      list.push_back({{"file", f.file}, {"problem", f.problem}});
    result["whole"] = findings.empty();
    result["findings"] = std::move(list);
    out.Json(result);
  } else if (findings.empty()) {
    out.Line("Area " + args.id + ": no inconsistencies found.");
  } else {
    // File names come from the directory and problems may quote what the files hold
    // (a name with a line break in it): shown, one line each, never obeyed by the
    // terminal.
    const Charset charset = AreaCharset("");
    for (const CheckFinding& f : findings) {
      const std::string problem = out.Shown(f.problem, charset);
      out.Line(f.file.empty() ? problem : CaretEscaped(f.file, false) + ": " + problem);
    }
  }
  return findings.empty() ? 0 : kExitFailed;
}

}  // namespace hnote::tool
