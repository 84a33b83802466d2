/*
 * Runs logs through the scanner as real files in a temporary directory and compares the reported
 * events with the expected ones. Small builders put the texts at the columns the scanner reads, so
 * a table case is a list of lines, a window and the events that must come out. Large random logs
 * have no hand-written answer, so a plain line-by-line scan supplies it. Date arithmetic and
 * window bounds are also tested directly; in the log tests an event's time shows only through the
 * window that admits or rejects it.
 */
#include "notifier/log_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "notifier/reference_lines.h"
#include "platform/dos_file.h"
#include "support/file_access.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

// The texts of a ScanState, copied out because the scanner fills one state again and again.
struct Event {
  std::string date;
  std::string time;
  std::string caller;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print events in failure
// messages.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.date << " | " << e.time << " | " << e.caller << "}";
}

// Ten dashes and two blanks put the date at column 13, where the scanner takes 13 characters, the
// length of "Sun 06 Oct 96".
std::string Header(const std::string& date) {
  return "----------  " + date + ", RemoteAccess 2.62";
}
// The time fills columns 3 to 10 and the name starts at column 13, the places TakeCaller reads.
std::string Caller(const std::string& time, const std::string& name) {
  return "+ " + time + "  " + name + " on-line at 28800 bps";
}
// The fixed time matters only if the text makes this the line that ends a call.
std::string Note(const std::string& text) { return ": 23:40:00  " + text; }
// At 23:45:00 a caller who logged on later, say at 23:50:00, counts as lost on the following day.
const std::string kLost = "! 23:45:00  Lost carrier";

// The last line gets a line end too; a case that needs an open last line appends it to the result.
std::string Log(const std::vector<std::string>& lines) {
  std::string log;
  for (const std::string& line : lines) log += line + "\r\n";
  return log;
}

// Takes the log the whole way through a file, so opening and block reading are tested along with
// the scan. The open is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<Event> Scan(const std::string& content, const RunWindow& window) {
  ::hnote::testing::TempDir dir;
  dir.WriteFile("RA.LOG", content);
  DosFile file;
  EXPECT_EQ(DosOpen(dir / "RA.LOG", kOpenReadDenyNone, &file), kStatusOk);
  ActivityLog log = OpenActivityLog(file);
  std::vector<Event> events;
  ScanLog(log, window, [&events](const ScanState& s) {
    events.push_back({s.LogDateText.str(), s.LogTimeText.str(), s.CallerName.str()});
  });
  return events;
}

const RunWindow kFirstRun{};  // no stamp: every event

// The bound is inclusive: an event at the very second of the stamp is held.
RunWindow Since(const DateTime& from) { return RunWindow{from, std::nullopt}; }

struct ScanCase {
  const char* name;
  std::string log;
  RunWindow window;
  std::vector<Event> events;
};

TEST(ScanLogTest, FindsTheEventsOfTheLog) {
  const std::string oct06 = "Sun 06 Oct 96";
  const Event john{oct06, "23:22:10", "John Smith"};
  // Stamps given without a time of day mean midnight. What counts is when the carrier was lost,
  // not the log-on: with a stamp of 13:00:00, the call from 12:00:00 to 14:00:00 is reported. In
  // the case of short lines, "on-line" gives "-line" from column 3 as its time, and the header "-"
  // gives an empty date, hence year 1900, month 0 and day 0, which only a stamp as low as {1900,
  // 0, 0} lets in.
  const std::vector<ScanCase> cases = {
      {"empty log", "", kFirstRun, {}},
      {"a call ended by lost carrier",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), Note("Menu"), kLost}),
       Since({1996, 10, 5}),
       {john}},
      {"the previous run was later",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), kLost}),
       Since({1996, 10, 7}),
       {}},
      // The lost carrier is at 23:45:00: a stamp at that second takes it, one after not.
      {"a stamp at the very time of the lost carrier",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), kLost}),
       Since({1996, 10, 6, 23, 45, 0}),
       {john}},
      {"a stamp after the lost carrier on the same day",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), kLost}),
       Since({1996, 10, 6, 23, 45, 2}),
       {}},
      {"a stamp in the middle of a day: the calls after it",
       Log({Header("Fri 25 Dec 26"), Caller("08:00:00", "Early Call"), "! 08:10:00  Lost carrier",
            Caller("12:00:00", "Late Logon"), "! 14:00:00  Lost carrier",
            Caller("15:00:00", "After Noon"), "! 15:30:00  Lost carrier"}),
       Since({2026, 12, 25, 13, 0, 0}),
       {{"Fri 25 Dec 26", "12:00:00", "Late Logon"}, {"Fri 25 Dec 26", "15:00:00", "After Noon"}}},
      {"this run's stamp ends the calls it reports",
       Log({Header("Fri 25 Dec 26"), Caller("08:00:00", "Early Call"), "! 08:10:00  Lost carrier",
            Caller("12:00:00", "Next Run"), "! 12:00:00  Lost carrier"}),
       RunWindow{std::nullopt, DateTime{2026, 12, 25, 12, 0, 0}},
       {{"Fri 25 Dec 26", "08:00:00", "Early Call"}}},
      {"today's header, years from 2000 on",
       Log({Header("Fri 25 Dec 26"), Caller("09:00:00", "Ann Today"), "! 09:05:00  Lost carrier"}),
       Since({2026, 12, 24, 23, 0, 0}),
       {{"Fri 25 Dec 26", "09:00:00", "Ann Today"}}},
      {"a call past midnight belongs to the next day",
       Log({Header("Thu 24 Dec 26"), Caller("23:50:00", "Night Owl"), "! 00:20:00  Lost carrier"}),
       Since({2026, 12, 25, 0, 0, 0}),
       {{"Thu 24 Dec 26", "23:50:00", "Night Owl"}}},
      {"lines before the first header are never examined",
       Log({Caller("01:00:00", "Early Bird"), kLost, Header(oct06)}),
       kFirstRun,
       {}},
      {"a header with no caller after it", Log({Header(oct06), Note("Idle")}), kFirstRun, {}},
      {"a call ended normally by the next header",
       Log({Header(oct06), Caller("10:00:00", "Ann Ok"), Note("Logoff"), Header("Mon 07 Oct 96"),
            Caller("11:00:00", "Bob Lost"), kLost}),
       kFirstRun,
       {{"Mon 07 Oct 96", "11:00:00", "Bob Lost"}}},
      {"a section without callers dates the callers that follow",
       Log({Header("Sat 05 Oct 96"), Note("Maintenance"), Header(oct06),
            Caller("23:22:10", "John Smith"), kLost}),
       kFirstRun,
       {john}},
      {"only the first caller line of a call counts",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), Caller("23:30:00", "Chat Partner"),
            kLost}),
       kFirstRun,
       {john}},
      {"every lost carrier of a section",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), kLost,
            Caller("23:50:00", "Second Caller"), Caller("23:51:00", "Chat Partner"), kLost,
            Header("Mon 07 Oct 96"), Caller("00:10:00", "Next Day"), kLost}),
       kFirstRun,
       {john, {oct06, "23:50:00", "Second Caller"}, {"Mon 07 Oct 96", "00:10:00", "Next Day"}}},
      {"a lost carrier after an event without a caller line is none",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), kLost, kLost}),
       kFirstRun,
       {john}},
      {"a login abort lets the next caller of the section count",
       Log({Header(oct06), Caller("23:00:00", "Mystery Guest"), Note("Did not enter a full name"),
            Caller("23:22:10", "John Smith"), kLost}),
       kFirstRun,
       {john}},
      {"a name not in the user file aborts too",
       Log({Header(oct06), Caller("23:00:00", "Nobody Known"), Note("Name not in user file"), kLost,
            Caller("23:22:10", "John Smith"), kLost}),
       kFirstRun,
       {john}},
      {"a login abort on the lost carrier line still aborts",
       Log({Header(oct06), Caller("23:00:00", "Nobody Known"),
            Note("Name not in user file, Lost carrier")}),
       kFirstRun,
       {}},
      {"lost carrier on the last line without a line end",
       Log({Header(oct06), Caller("23:22:10", "John Smith")}) + kLost,
       kFirstRun,
       {john}},
      {"lost carrier in lower case is not an event",
       Log({Header(oct06), Caller("23:22:10", "John Smith"), Note("lost carrier"),
            Note("LOST CARRIER")}),
       kFirstRun,
       {}},
      {"the log ends inside a call",
       Log({Header(oct06), Caller("23:22:10", "John Smith")}),
       kFirstRun,
       {}},
      {"on-line starting before column 14 leaves the name empty",
       Log({Header(oct06), "+ 23:22:10  on-line", kLost}),
       kFirstRun,
       {{oct06, "23:22:10", ""}}},
      {"a one-letter name",
       Log({Header(oct06), "+ 23:22:10  X on-line", kLost}),
       kFirstRun,
       {{oct06, "23:22:10", "X"}}},
      {"on-line without the blank before it",
       Log({Header(oct06), "+ 23:22:10  Someone-on-line", kLost}),
       kFirstRun,
       {{oct06, "23:22:10", ""}}},
      {"a header that says on-line is a caller line",
       Log({Header(oct06), "- 23:22:10  Dash on-line", kLost}),
       kFirstRun,
       {{oct06, "23:22:10", "Dash"}}},
      {"short header and caller lines give what they have",
       Log({"-", "on-line", kLost}),
       Since({1900, 0, 0}),
       {{"", "-line", ""}}},
      {"a year that is no number is before every stamp",
       Log({Header("Thu 02 Jan ??"), Caller("12:00:00", "Al"), kLost}),
       Since({1980, 1, 1}),
       {}},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(Scan(c.log, c.window), c.events) << c.name;
  }
}

TEST(ScanLogTest, ComparesWholeDatesAcrossMonths) {
  const RunWindow last_run = Since({1996, 10, 25});
  const auto log = [](const std::string& date) {
    return Log({Header(date), Caller("10:00:00", "Jo"), kLost});
  };
  // Day 2 is less than day 25, so comparing days before months would lose this event.
  EXPECT_EQ(Scan(log("Sat 02 Nov 96"), last_run).size(), 1u);
  EXPECT_EQ(Scan(log("Thu 24 Oct 96"), last_run).size(), 0u);
  EXPECT_EQ(Scan(log("Fri 25 Oct 96"), last_run).size(), 1u);
  // Here both day and month are smaller than the stamp's, and the year alone decides.
  EXPECT_EQ(Scan(log("Wed 01 Jan 97"), last_run).size(), 1u);
}

TEST(ScanLogTest, AnUnknownMonthKeepsThePreviousEventsMonth) {
  // The first event sets October; the header with a garbled month is then taken as
  // October too. Before any event the month is 0, earlier than every real month.
  const std::string log = Log({Header("Mon 07 ??? 96"), Caller("09:00:00", "Too Early"), kLost,
                               Header("Sun 06 Oct 96"), Caller("10:00:00", "Old News"), kLost,
                               Header("Tue 08 ??? 96"), Caller("11:00:00", "Carried Over"), kLost});
  // "Too Early" is dated month 0 of 1996, which is before 1 January, so it drops out.
  EXPECT_EQ(Scan(log, Since({1996, 1, 1})),
            (std::vector<Event>{{"Sun 06 Oct 96", "10:00:00", "Old News"},
                                {"Tue 08 ??? 96", "11:00:00", "Carried Over"}}));
  // "Old News" now lies before the stamp, yet its October still dates the next event: the month is
  // taken over before the window is asked.
  EXPECT_EQ(Scan(log, Since({1996, 10, 8})),
            (std::vector<Event>{{"Tue 08 ??? 96", "11:00:00", "Carried Over"}}));
}

// The scan read line by line, as the state table of the scanner says, over the plain
// split of the log.
std::vector<Event> ReferenceScan(const std::string& content, const RunWindow& window) {
  const auto has = [](const std::string& line, const char* phrase) {
    return line.find(phrase) != std::string::npos;
  };
  const auto is_header = [](const std::string& line) { return !line.empty() && line[0] == '-'; };
  // The size test comes first because substr throws when it starts beyond the end of the string.
  const auto columns = [](const std::string& line, std::size_t first, std::size_t count) {
    return line.size() < first ? std::string() : line.substr(first - 1, count);
  };
  enum { kSeekHeader, kSeekCaller, kInCall } step = kSeekHeader;
  std::vector<Event> events;
  std::string date;
  Event caller;
  // Declared outside the loop so that it carries over from event to event, as EventMonth does in
  // the scanner's state.
  uint16_t month = 0;
  for (const std::string& line : ::hnote::testing::ReferenceLines(content)) {
    switch (step) {
      case kSeekHeader:
        if (is_header(line)) {
          date = columns(line, 13, 13);
          step = kSeekCaller;
        }
        break;
      case kSeekCaller:
        // Tested before the header, since a line that starts with "-" and says "on-line" is a
        // caller line.
        if (has(line, "on-line")) {
          const std::size_t on_line = line.find(" on-line");
          caller.time = columns(line, 3, 8);
          caller.caller =
              on_line == std::string::npos || on_line < 13 ? "" : line.substr(12, on_line - 12);
          step = kInCall;
        } else if (is_header(line)) {
          date = columns(line, 13, 13);
        }
        break;
      // A further "on-line" line has no branch here, so the first caller of the call stays.
      case kInCall:
        // An abort phrase wins over "Lost carrier" on the same line, so it has to be tested first.
        if (has(line, "Did not enter a full name") || has(line, "Name not in user file")) {
          step = kSeekCaller;
        } else if (has(line, "Lost carrier")) {
          // The date and window rules are the scanner's own, so this reference checks only how
          // lines are found and ordered. EventTimeOf runs for rejected events as well, which keeps
          // the month in step with the scanner.
          if (window.Holds(EventTimeOf(date, caller.time, columns(line, 3, 8), month))) {
            events.push_back({date, caller.time, caller.caller});
          }
          // The date stays, because more callers may follow under the same header.
          step = kSeekCaller;
        } else if (is_header(line)) {
          date = columns(line, 13, 13);
          // This line is itself the next header, so the search goes on for a caller, not for
          // another header.
          step = kSeekCaller;
        }
        break;
    }
  }
  return events;
}

// Logs of several blocks, made of the lines the scan looks for and their near misses,
// with every kind of line end and lines long enough to be cut.
TEST(ScanLogTest, LargeLogsGiveTheEventsOfALineByLineScan) {
  const std::vector<std::string> days = {"Sun 06 Oct 96", "Mon 07 Oct 96", "Tue 08 ??? 96",
                                         "Fri 01 Nov 96", "Sat 02 nov 96", "Thu 02 Jan 03"};
  const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  // Fixed seeds make a failing log come back on the next run.
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    const auto pick = [&random](const std::vector<std::string>& from) {
      return from[random() % from.size()];
    };
    std::string content;
    // More than three blocks, so that lines also fall across block borders.
    while (content.size() < 3 * ActivityLog::kBlockSize + 1000) {
      std::string line;
      switch (random() % 12) {
        case 0:
          line = Header(pick(days));
          break;
        case 1:
          // Still a header, but the date starts at column 2, so columns 13 onwards hold just "96".
          // That gives day 0 of 1900, which only the window without a lower bound holds.
          line = "-" + pick(days);
          break;
        case 2:
        case 3:
          line = Caller("12:34:56", "Caller " + std::to_string(random() % 1000));
          break;
        case 4:
          line = kLost;
          break;
        case 5:
          line = Note(random() % 2 ? "Did not enter a full name" : "Name not in user file");
          break;
        case 6:
          line = Note(random() % 2 ? "lost carrier" : "Lost carrie");
          break;
        case 7:
          line = std::string(200 + random() % 100, 'x') + pick({"Lost carrier", " on-line"});
          break;
        case 8:
          // With no "n" at all, " on-line" is found at offset 12, below the 13 a name needs, and
          // the caller's name is empty.
          line = "+ 01:02:03  " + std::string(random() % 300, 'n') + " on-line";
          break;
        default:
          line = Note("Read message board " + std::to_string(random() % 50));
          break;
      }
      content += line + pick(ends);
    }
    // The windows cover no bound, a lower bound alone, and both: from noon on 6 October up to, but
    // not including, 1 November.
    for (const RunWindow& window : {kFirstRun, Since({1996, 10, 7}),
                                    RunWindow{DateTime{1996, 10, 6, 12}, DateTime{1996, 11, 1}}}) {
      const std::vector<Event> expected = ReferenceScan(content, window);
      // Two empty lists would compare equal and prove nothing.
      EXPECT_GT(expected.size(), 10u) << "the log should hold events";
      EXPECT_EQ(Scan(content, window), expected) << "seed " << seed;
    }
  }
}

TEST(EventTimeOfTest, DateOfTheHeaderAndTimeOfTheLostCarrier) {
  struct Case {
    std::string text, logon, lost;
    // What an earlier event would have left; it shows through when the month text is not
    // recognised.
    uint16_t month_before;
    DateTime expected;
    uint16_t month_after = 0;  // when not the expected month: the header's month stays
  };
  // In the case of 31 Dec 97 the loss at 00:10:00 is earlier than the log-on at 23:50:00, so the
  // event moves to 1 January 1998 while the month handed on stays 12. In 2028, a leap year, 28
  // February moves to the 29th; in 2026 it moves to 1 March. The time "23:61:00" is rejected as a
  // whole, so the log-on time stands in and the day does not move.
  const std::vector<Case> cases = {
      {"Sun 06 Oct 96", "23:22:10", "23:45:07", 0, {1996, 10, 6, 23, 45, 7}},
      {"Fri 25 Dec 26", "10:00:00", "10:05:00", 0, {2026, 12, 25, 10, 5, 0}},
      // Two-digit years: 80 to 99 and 00 to 79, the range of DOS dates.
      {"Tue 01 Jan 80", "10:00:00", "10:05:00", 0, {1980, 1, 1, 10, 5, 0}},
      {"Fri 31 Dec 99", "10:00:00", "10:05:00", 0, {1999, 12, 31, 10, 5, 0}},
      {"Sat 01 Jan 00", "10:00:00", "10:05:00", 0, {2000, 1, 1, 10, 5, 0}},
      {"Sat 31 Dec 79", "10:00:00", "10:05:00", 0, {2079, 12, 31, 10, 5, 0}},
      // A lost carrier earlier than the log-on: the call ran past midnight.
      {"Wed 31 Dec 97", "23:50:00", "00:10:00", 0, {1998, 1, 1, 0, 10, 0}, 12},
      {"Sat 28 Feb 26", "23:50:00", "00:10:00", 0, {2026, 3, 1, 0, 10, 0}, 2},
      {"Mon 28 Feb 28", "23:50:00", "00:10:00", 0, {2028, 2, 29, 0, 10, 0}},
      {"Sun 00 Oct 96", "23:50:00", "00:10:00", 0, {1996, 10, 0, 0, 10, 0}},  // no day to add to
      // A lost-carrier time that is no time: the log-on time, else midnight.
      {"Sun 06 Oct 96", "23:22:10", "23:61:00", 0, {1996, 10, 6, 23, 22, 10}},
      {"Sun 06 Oct 96", "", "", 0, {1996, 10, 6, 0, 0, 0}},
      {"Sun  6 Dec 96", "01:00:00", "01:00:00", 0, {1996, 12, 6, 1, 0, 0}},  // a blank is skipped
      {"Sun 6x Jan 9y", "01:00:00", "01:00:00", 3, {1900, 1, 0, 1, 0, 0}},   // not numbers
      {"Sun 06 oct 96", "01:00:00", "01:00:00", 4, {1996, 4, 6, 1, 0, 0}},   // months exactly
      {"", "01:00:00", "01:00:00", 7, {1900, 7, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh variable for each case, since EventTimeOf writes to it.
    uint16_t month = c.month_before;
    EXPECT_EQ(EventTimeOf(c.text, c.logon, c.lost, month), c.expected) << c.text << " " << c.lost;
    // A month_after of 0 means that the month handed on equals the event's own.
    EXPECT_EQ(month, c.month_after != 0 ? c.month_after : c.expected.Month) << c.text;
  }
}

TEST(RunWindowTest, FromTheStampUpToThisRun) {
  const DateTime stamp{2026, 12, 25, 10, 0, 0}, run{2026, 12, 25, 12, 0, 0};
  // Half-open: one run's upper stamp is the next run's lower one, so an event at that second
  // belongs to the later run alone.
  const RunWindow window{stamp, run};
  EXPECT_FALSE(window.Holds({2026, 12, 25, 9, 59, 59}));
  EXPECT_TRUE(window.Holds(stamp));
  EXPECT_TRUE(window.Holds({2026, 12, 25, 11, 59, 59}));
  EXPECT_FALSE(window.Holds(run));
  // Without bounds even the date of an unreadable header is held.
  EXPECT_TRUE(RunWindow{}.Holds({1900, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace hnote
