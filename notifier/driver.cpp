#include "notifier/driver.h"

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/opened_area.h"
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

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitLogUnreadable = 1;
constexpr int kExitNoticeNotPosted = 2;

// How long a run may wait for the clock to leave the two seconds of its stamp (see
// CallsToReport).
constexpr unsigned kSettlePauseMs = 100;
constexpr int kSettlePauses = 25;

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
  screen.Colour(kLightCyan);
  screen.Line("");
  screen.Line("           Exit codes: 0 done, 1 this screen or RA.LOG not read,");
  screen.Line("           2 a notice not posted (the next run posts it),");
  screen.Line("           any other: the error number of a failed file or console operation");
  screen.Colour(kLightGrey);
}

// Only the two DOS seconds that the run stamp keeps.
DateTime StampTimeOf(const DateTime& when) { return UnpackDosDateTime(PackDosDateTime(when)); }

// Whether the stamp can be set to this time (to its two seconds): a date before 1980 or
// with a day beyond 31 would be cut to its bits into some other time.
bool StampCanHold(const DateTime& when) {
  DateTime even = when;
  even.Second = static_cast<uint16_t>(even.Second - even.Second % 2);
  return StampTimeOf(when) == even;
}

// Reads the log from its start: the calls that the window holds, and whether one that
// it does not hold ended in the two seconds of the window's end (its stamp) or later,
// up to `now`.
std::vector<ScanState> CallsOfTheLog(DosFile& log_file, const RunWindow& window,
                                     const DateTime& now, bool* just_ended) {
  Guard(DosSeek(log_file, 0, SeekOrigin::kStart), "reading RA.LOG");
  std::vector<ScanState> events;
  *just_ended = false;
  ActivityLog log = OpenActivityLog(log_file);
  ScanLog(log, RunWindow{window.from, std::nullopt}, [&](const ScanState& event) {
    if (window.Holds(event.EventTime)) {
      events.push_back(event);
    } else if (!Earlier(now, event.EventTime)) {
      *just_ended = true;
    }
  });
  return events;
}

// The calls this run reports, up to its stamp (its two seconds), which the next run
// starts from. A call that ended in those two seconds would wait for the next run; a BBS
// that runs hnote right after each call wants it reported now, so then wait for the
// clock to leave them (two seconds at most) and read the log again.
std::vector<ScanState> CallsToReport(DosFile& log_file, RunWindow& window) {
  DateTime now = Host().LocalNow();
  window.until = StampTimeOf(now);
  bool just_ended = false;
  std::vector<ScanState> events = CallsOfTheLog(log_file, window, now, &just_ended);
  if (!just_ended) return events;
  const uint32_t step = PackDosDateTime(now);
  for (int pause = 0; pause < kSettlePauses && PackDosDateTime(now) == step; ++pause) {
    Host().DelayMs(kSettlePauseMs);
    now = Host().LocalNow();
  }
  if (PackDosDateTime(now) == step) return events;
  window.until = StampTimeOf(now);
  return CallsOfTheLog(log_file, window, now, &just_ended);
}

bool WantsHelp(const std::vector<std::string>& arguments) {
  // No area id starts with "-", so the usual help options can mean help.
  return !arguments.empty() && (arguments[0] == "-h" || arguments[0] == "--help");
}

bool WantsUsage(const std::vector<std::string>& arguments) {
  return arguments.empty() || arguments[0] == "/?";
}

int Run(const std::vector<std::string>& arguments, Screen& screen, Screen& errors) {
  if (WantsHelp(arguments)) {
    ShowUsage(screen);
    return kExitDone;
  }
  if (WantsUsage(arguments)) {
    ShowUsage(screen);
    return kExitUsage;
  }
  if (arguments[0] == "--version") {
    screen.Line("hnote (Hangnote) " HNOTE_VERSION);
    return kExitDone;
  }

  screen.Colour(kYellow);
  screen.Clear();
  screen.Line("Hangnote v1.0");
  screen.Colour(kLightGrey);

  // A run that cannot read the log leaves the stamp as it is: what the log holds is
  // reported once it can be read.
  const std::optional<DateTime> previous = ReadRunStamp();

  const std::optional<std::string> ra = Host().Variable("RA");
  const std::string log_path = LogPathFor(ra);
  DosFile log_file;
  const FailureWatch watch;  // the reason told is this open's
  // A path too long for a text would be cut into the name of some other file.
  const Status opened = log_path.size() > kMaxText
                            ? kDosPathNotFound
                            : DosOpen(log_path, kOpenReadDenyNone, &log_file);
  if (opened != kStatusOk) {
    screen.Line(" Error Reading " + CutText(log_path));
    screen.Line(" Exiting with Errorlevel 1");
    std::string text = FailureText("read the activity log " + log_path, opened);
    if (!ra || ra->empty()) text += " (RA, the directory of the BBS and its RA.LOG, is not set)";
    errors.Line("hnote: " + text);
    return kExitLogUnreadable;
  }

  RunWindow window{previous, std::nullopt};
  const std::vector<ScanState> events = CallsToReport(log_file, window);
  Guard(DosClose(log_file), "closing RA.LOG");

  // resume[i]: where the next run must start when the calls before i are posted: the
  // earliest call still to post, or this run's time when none is left. A call that no
  // stamp can hold (only a first run reports it) is left out: set as the stamp, its time
  // would be some other one.
  std::vector<DateTime> resume(events.size() + 1, *window.until);
  for (std::size_t i = events.size(); i-- > 0;) {
    const DateTime& time = events[i].EventTime;
    resume[i] = StampCanHold(time) && Earlier(time, resume[i + 1]) ? time : resume[i + 1];
  }
  // Set before the first notice, so that a stamp that cannot be set posts nothing the
  // next run would post again, and moved on after each one, so that a run stopped
  // halfway posts again at most the notice it was at.
  SetRunStamp(resume[0]);
  NoticePoster poster(arguments[0], screen, errors);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Until the notice is stored the stamp stays at this call, which a failure leaves
    // for the next run, with the calls after it; once stored, it moves past the call.
    const auto stored = [&resume, i] {
      if (PackDosDateTime(resume[i + 1]) != PackDosDateTime(resume[i])) SetRunStamp(resume[i + 1]);
    };
    if (!poster.PostEvent(events[i], stored)) return kExitNoticeNotPosted;
  }
  return kExitDone;
}

// Error numbers fit an exit code; anything else must still not read as success.
int ExitCodeFor(Status status) { return status > 0 && status < 256 ? status : 255; }

}  // namespace

int RunNotifier(const std::vector<std::string>& arguments, Console& out, Console& errors) {
  // A console write to a closed pipe must come back as an error number.
  std::signal(SIGPIPE, SIG_IGN);
  Screen screen(out);
  Screen error_screen(errors);
  try {
    return Run(arguments, screen, error_screen);
  } catch (const StopRun& stop) {
    errors.WriteLine("hnote: " + stop.message());
    return ExitCodeFor(stop.status());
  }
}

}  // namespace hnote
