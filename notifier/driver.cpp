#include "notifier/driver.h"

#include <csignal>
#include <string>
#include <string_view>

#include "notifier/activity_log.h"
#include "notifier/log_path.h"
#include "notifier/log_scanner.h"
#include "notifier/notice.h"
#include "notifier/run_stamp.h"
#include "notifier/screen.h"
#include "notifier/stop_run.h"
#include "platform/dos_file.h"
#include "support/bounded_text.h"
#include "support/file_access.h"

namespace hnote {

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitLogUnreadable = 1;

void ShowUsage(Screen& screen) {
  screen.Colour(kLightGrey);
  screen.Clear();
  screen.Line("");
  screen.Colour(kLightGreen);
  screen.Line("     Hangnote Version 1.0");
  screen.Colour(kLightGrey);
  screen.Line("");
  screen.Colour(kYellow);
  screen.Line("           Proper syntax is:");
  screen.Colour(kLightCyan);
  screen.Line("");
  screen.Line("           HNOTE [MsgAreaId]");
  screen.Line("");
  screen.Line("           Squish MsgAreaId Example = SC:\\Max\\Msg\\Muffin");
  screen.Line("           Hudson MsgAreaId Example = H042C:\\RA\\MsgBase");
  screen.Line("           *.Msg  MsgAreaId Example = FC:\\Mail");
  screen.Line("           Jam    MsgAreaId Example = JC:\\Jam\\General");
  screen.Line("");
  screen.Colour(kWhite);
  screen.Line("           IE: HNOTE JC:\\JAM\\LOCAL");
  screen.Colour(kLightGrey);
}

bool WantsUsage(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return true;
  const std::string& first = arguments[0];
  // No area id starts with "-", so the usual help options can mean help.
  return first == "/?" || first == "-h" || first == "--help";
}

int Run(const std::vector<std::string>& arguments, Screen& screen) {
  if (WantsUsage(arguments)) {
    ShowUsage(screen);
    return kExitUsage;
  }
  if (arguments[0] == "--version") {
    screen.Line("hnote (Hangnote) " HNOTE_VERSION);
    return 0;
  }

  screen.Colour(kYellow);
  screen.Clear();
  screen.Line("Hangnote v1.0");
  screen.Colour(kLightGrey);

  const DateTime last_run = RenewRunStamp();

  const std::string log_path = LogPathFor(Host().Variable("RA"));
  DosFile log_file;
  // A path too long for a text would be cut into the name of some other file.
  if (log_path.size() > kMaxText || DosOpen(log_path, kOpenReadDenyNone, &log_file) != kStatusOk) {
    screen.Line(" Error Reading " + CutText(log_path));
    screen.Line(" Exiting with Errorlevel 1");
    return kExitLogUnreadable;
  }

  NoticePoster poster(arguments[0], screen);
  ActivityLog log = OpenActivityLog(log_file);
  ScanLog(log, last_run, [&poster](const ScanState& event) { poster.PostEvent(event); });

  Guard(DosClose(log_file), "closing RA.LOG");
  return 0;
}

// Error numbers fit an exit code; anything else must still not read as success.
int ExitCodeFor(Status status) { return status > 0 && status < 256 ? status : 255; }

}  // namespace

int RunNotifier(const std::vector<std::string>& arguments, Console& out, Console& errors) {
  // A console write to a closed pipe must come back as an error number.
  std::signal(SIGPIPE, SIG_IGN);
  Screen screen(out);
  try {
    return Run(arguments, screen);
  } catch (const StopRun& stop) {
    errors.WriteLine("hnote: " + stop.what_failed() + " failed with error " +
                     std::to_string(stop.status()));
    return ExitCodeFor(stop.status());
  }
}

}  // namespace hnote
