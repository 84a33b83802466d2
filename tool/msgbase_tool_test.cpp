// The msgbase program run as a user runs it, on *.MSG areas in temporary directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "msgbase/area_id.h"
#include "msgbase/format_table.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "testing/forked_child.h"
#include "testing/read_only_mount.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Environment for runs whose input or expected output is UTF-8. Runs without it are the ones these
// tests treat as C locale runs, where bytes are passed through as they come or escaped.
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

// Gives back the exit code and both streams without judging them, so tests of failures and
// warnings start here. Tests that expect a quiet success go through Ok instead.
ProgramRun RunTool(const std::vector<std::string>& args, const ProgramInput& input = {}) {
  return RunProgram(MSGBASE_BINARY, args, input);
}

// A message without a recipient, which post refuses to make.
void PostWithoutRecipient(const std::string& id) {
  // The tool refuses an empty recipient, so the message is made through the area object, and
  // PutRecipient is simply not called. The function returns void because ASSERT macros need that.
  // A failed ASSERT leaves this helper, not the test that called it.
  std::unique_ptr<MessageArea> area;
  ASSERT_TRUE(OpenAreaById(area, id));
  // The fields and the text belong between BeginMessage and SaveMessage; the area object is closed
  // before the test runs the program on the same area.
  area->BeginMessage();
  area->PutSender("A");
  area->PutTopic("six");
  area->AppendLine("text");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  CloseAreaObject(area);
}

// One area of each format, and what its messages keep of names and subjects.
struct FormatCase {
  // This is the name the program itself prints, as in "longer than the 35 that Hudson keeps", so
  // expected messages are built from it and it must match letter for letter.
  const char* name;
  // A function instead of a finished string, because the table is made once while each test has
  // its own temporary directory. Lambdas without captures convert to this pointer type.
  std::string (*id)(const TempDir& dir, const std::string& area);
  // The longest sender or recipient and the longest subject the format stores, in characters.
  // Expected errors and the expected cut texts are both computed from these, so a sender of 65
  // characters copied to *.MSG must come out as its first 35.
  std::size_t name_limit, subject_limit;
};

// Order and spelling both matter to the tests below: entry 1 is taken as JAM by its index, and the
// second letter of each name is used to tell directories apart. In the ids, "/" binds tighter than
// "+", so the path is built first and the format letter, with its digits where the format has
// them, goes in front. JAM and Squish ids end in a base file name inside the directory.
const FormatCase kFormatCases[] = {
    {"*.MSG", [](const TempDir& d, const std::string& a) { return "F" + d / a; }, 35, 71},
    {"JAM", [](const TempDir& d, const std::string& a) { return "J" + d / a + "/area"; }, 65, 100},
    {"Hudson", [](const TempDir& d, const std::string& a) { return "H001" + d / a; }, 35, 72},
    {"Squish", [](const TempDir& d, const std::string& a) { return "S" + d / a + "/area"; }, 35,
     71},
    {"Ezycom", [](const TempDir& d, const std::string& a) { return "E0001" + d / a; }, 35, 72},
};

// Googletest builds a new fixture object for each test, so every test starts with its own
// directory and an empty area, and message numbers start again at 1. The helpers run the real
// program and differ in how much they check: Ok insists on success and silence, Json also parses,
// Post also reads the number.
class MsgbaseTool : public ::testing::Test {
 protected:
  // An empty directory is already a valid *.MSG area, so the tests on the default area can post
  // without running create first.
  MsgbaseTool() { dir_.MakeDirectory("area"); }

  // Only builds the id and touches no file. That is why it also serves for areas that must not
  // exist, such as Area("missing").
  std::string Area(std::string_view name = "area") const {
    std::string id = "F";  // appended, not "F" + ...: g++ 12 -O2 warns falsely on that
    return id.append(dir_ / name);
  }

  // Runs msgbase and expects it to succeed.
  std::string Ok(const std::vector<std::string>& args, const ProgramInput& input = {}) {
    // EXPECT and not ASSERT, since the function returns a value: a failure is recorded and the
    // test goes on with whatever was printed. Standard error must be empty as well, so a run that
    // succeeds with a warning fails here and has to use RunTool.
    const ProgramRun run = RunTool(args, input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  // If the command failed and printed nothing, the parser throws and the test ends there, after Ok
  // has recorded the exit code and the error text.
  json Json(const std::vector<std::string>& args) { return json::parse(Ok(args)); }

  // Posts a message with a fixed date and time and gives its number.
  int Post(const std::string& area, std::vector<std::string> options, const std::string& body) {
    // The fixed date and time make listings and headers comparable as whole strings. A test that
    // needs another date, or none, must call Ok with its own arguments.
    std::vector<std::string> args = {"post", area, "--date", "03-07-95", "--time", "14:05"};
    args.insert(args.end(), options.begin(), options.end());
    // The program prints the new number and a newline; stoi stops at the newline, so "2\n" gives
    // 2. With no number in the output it throws, which ends the test.
    return std::stoi(Ok(args, {.stdin_text = body}));
  }

  // The short form for the default area. The two overloads are told apart by the number of
  // arguments: this one takes one or two, the other three.
  int Post(std::vector<std::string> options, const std::string& body = "Hello\n") {
    return Post(Area(), std::move(options), body);
  }

  // Creates an empty area of the format under the directory name, and gives its id.
  std::string NewArea(const FormatCase& format, const std::string& name) {
    // Each name must be new within the test, because create refuses an area that already exists.
    // For the same reason the directory of a *.MSG area is left for create to make, while the
    // other formats get their directory beforehand, as create does not make missing parents.
    const std::string id = format.id(dir_, name);
    // A message directory is the area; the others are files in a directory.
    if (id[0] != 'F') dir_.MakeDirectory(name);
    Ok({"create", id});
    return id;
  }

  // Asks for the control lines too, so "lines" and "text" hold everything stored, and gives just
  // the message object. The message must exist: otherwise there is no JSON to parse.
  json ReadJson(const std::string& area, int number) {
    return Json({"read", area, std::to_string(number), "--kludges", "--json"})["message"];
  }

  // The text of a message file as stored: from the end of the header to its NUL.
  std::string StoredText(int number) {
    // Reads the file itself, past the program, so a test can check the exact bytes that post wrote
    // and not what read makes of them.
    const std::string file = dir_.ReadFile("area/" + std::to_string(number) + ".msg");
    // The header is 190 bytes, so the search for the NUL starts there and passes over the NULs
    // within the header. With no NUL the count is huge and substr takes the rest of the file; a
    // file shorter than 190 bytes makes substr throw.
    return file.substr(190, file.find('\0', 190) - 190);
  }

  TempDir dir_;
};

// Splits at newlines, and a final newline adds no empty line: "a\nb\n" gives 2 lines, "a\n\nb"
// gives 3 with an empty one between. A carriage return stays part of its line. Tests therefore
// count the heading plus one line for each message.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further newline, end is npos and the length passed to substr is larger than what
    // is left, so it takes the rest. The break below then stops the loop before end + 1 could wrap
    // round to 0.
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(MsgbaseTool, PostThenListShowsEveryMessageFromTheFirstAsked) {
  // Post gives the number the program printed, so this also checks that numbering starts at 1 and
  // goes up by one.
  EXPECT_EQ(Post({"--from", "Sysop", "--to", "John Doe", "--subject", "Lost carrier", "--private"}),
            1);
  EXPECT_EQ(Post({"--from", "Jane", "--to", "All", "--subject", "Hi"}), 2);

  const std::vector<std::string> lines = Lines(Ok({"list", Area()}));
  // The heading and two messages. ASSERT, because the lines are indexed next and a shorter list
  // would be read past its end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], StartsWith("   Num  Date      Time   Flags   From"));
  EXPECT_EQ(
      lines[1],
      "     1  03-07-95  14:05  PSL     Sysop                 John Doe              Lost carrier");
  // Not for export: sent, as the tossers of a message directory read it.
  EXPECT_EQ(lines[2],
            "     2  03-07-95  14:05  SL      Jane                  All                   Hi");

  const std::vector<std::string> from_two = Lines(Ok({"list", Area(), "--from", "2"}));
  ASSERT_EQ(from_two.size(), 2u);
  EXPECT_THAT(from_two[1], StartsWith("     2 "));
  // Past the last message nothing is printed, not even the heading, and the exit code is still 0.
  // Starting at 2 above gives the heading and one line.
  EXPECT_EQ(Ok({"list", Area(), "--from", "3"}), "");
}

TEST_F(MsgbaseTool, PostTakesTheBodyFromStandardInput) {
  const std::string long_line(300, 'x');
  // One body covers four cases: a line ended by CR LF, a control line that begins with ^A, a line
  // of 300 characters, and a last line without a newline, which is stored with a return like the
  // others.
  Post({"--from", "A", "--to", "B", "--subject", "S"},
       "first\r\n\x01MSGID: 2:250/102 1a2b3c4d\n" + long_line + "\nlast");
  // CR LF becomes the return that ends a line; the long line is kept whole.
  EXPECT_EQ(StoredText(1), "first\r\x01MSGID: 2:250/102 1a2b3c4d\r" + long_line + "\rlast\r");
}

TEST_F(MsgbaseTool, PostDatesTheMessageNowUnlessTold) {
  Post({"--from", "A", "--to", "B", "--subject", "S"});  // with the fixed date, for contrast
  // Goes round Post, which would add the fixed date. No body is given either, so this also shows
  // that a message without text can be posted.
  const std::string number = Ok({"post", Area(), "--from", "A", "--to", "B", "--subject", "S"});
  EXPECT_EQ(number, "2\n");
  const json message = ReadJson(Area(), 2);
  // The current date cannot be known in advance, so only its form is checked; MatchesRegex must
  // match the whole string. Comparing it with the fixed date below proves that 03-07-95 was not a
  // default.
  EXPECT_THAT(message["date"].get<std::string>(),
              ::testing::MatchesRegex("[0-9][0-9]-[0-9][0-9]-[0-9][0-9]"));
  EXPECT_NE(message["date"], "03-07-95");
  EXPECT_THAT(message["time"].get<std::string>(), ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]"));
}

TEST_F(MsgbaseTool, PostReportsAFailedSaveWithItsStatus) {
  // The area has no number left: 31999 is the highest a message can have.
  dir_.WriteFile("area/31999.msg", std::string(190, '\0') + "text");
  const ProgramRun run = RunTool({"post", Area(), "--from", "A", "--to", "B", "--subject", "S"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "msgbase: cannot save the message in area " + Area() +
                         ": status 1003 (31999, the last message number, is taken)\n");
  EXPECT_EQ(run.out, "");
  // A failed save must leave the area as it was: no new message and no temporary file beside the
  // one that was there.
  EXPECT_EQ(dir_.List("area"), std::vector<std::string>{"31999.msg"});
}

TEST_F(MsgbaseTool, PostTakesAnIsoDate) {
  // The date with a T carries its own time, so --time is left out here; giving both is a usage
  // error. The second post has the date alone and takes its time from --time.
  Ok({"post", Area(), "--from", "A", "--to", "B", "--subject", "S", "--date", "2026-12-25T10:00"},
     {.stdin_text = "x\n"});
  Ok({"post", Area(), "--from", "A", "--to", "B", "--subject", "S", "--date", "1999-01-02",
      "--time", "23:59"},
     {.stdin_text = "x\n"});
  const json first = ReadJson(Area(), 1);
  EXPECT_EQ(first["date"], "12-25-26");
  EXPECT_EQ(first["time"], "10:00");
  // The format's own date text has two digits for the year, so 12-25-26 alone does not tell the
  // century. "written" must give all four digits, for 2026 as for 1999.
  EXPECT_EQ(first["written"], "2026-12-25T10:00");
  EXPECT_EQ(ReadJson(Area(), 2)["written"], "1999-01-02T23:59");
}

TEST_F(MsgbaseTool, ReadShowsTheHeaderAndTheWrappedText) {
  Post({"--from", "Sysop", "--to", "John Doe", "--subject", "Notice", "--kind", "net", "--orig",
        "2:250/102", "--dest", "1:105/42.3", "--private"},
       "alpha beta gamma delta\n\x01PATH: 250/102 250/103 250/104 250/105 250/106\nend\n");

  const std::string shown = Ok({"read", Area(), "1", "--width", "12"});
  // At width 12 a line breaks after a space, and the space stays at its end: "alpha beta " is 11
  // columns and "gamma" would make 16. The header lines are not wrapped, though some are longer
  // than 12. The PATH line is left out, because control lines show only on request.
  EXPECT_EQ(shown,
            "Message:     1\n"
            "From:        Sysop  (2:250/102)\n"
            "To:          John Doe  (1:105/42.3)\n"
            "Subject:     Notice\n"
            "Date:        03-07-95 14:05\n"
            "Attributes:  private sent local\n"
            "Export:      no\n"
            "Cost:        0\n"
            "Reply to:    none\n"
            "First reply: none\n"
            "Next reply:  none\n"
            "\n"
            "alpha beta \n"
            "gamma delta\n"
            "end\n");

  // With control lines, each shows with its ^A as a caret pair, wrapped like text.
  const std::vector<std::string> with =
      Lines(Ok({"read", Area(), "1", "--width", "30", "--kludges"}));
  // Skips the 11 header lines from "Message:" to "Next reply:" and the blank line after them. A
  // line added to the header display changes this 12.
  const std::vector<std::string> text(with.begin() + 12, with.end());
  // The address lines open the text, where the common readers look for them.
  EXPECT_THAT(text, ::testing::ElementsAre("^ATOPT 3", "^AINTL 1:105/42 2:250/102",
                                           "alpha beta gamma delta", "^APATH: 250/102 250/103 ",
                                           "250/104 250/105 250/106", "end"));
}

TEST_F(MsgbaseTool, ReadOfAMessageThatIsNotThereFails) {
  Post({"--from", "A", "--to", "B", "--subject", "S"});
  const ProgramRun run = RunTool({"read", Area(), "2"});
  EXPECT_EQ(run.exit_code, 1);
  // Asking for a number past the end is a failure that names the area and the number; the program
  // does not fall back on the nearest message.
  EXPECT_EQ(run.err, "msgbase: area " + Area() + " has no message 2\n");
}

TEST_F(MsgbaseTool, FindListsTheUnreceivedMessagesToANameOrAlias) {
  Post({"--from", "A", "--to", "John Doe", "--subject", "one"});
  Post({"--from", "A", "--to", "Jane", "--subject", "two"});
  Post({"--from", "A", "--to", "JOHN DOE", "--subject", "three"});
  Post({"--from", "A", "--to", "john doe", "--subject", "four"});
  Post({"--from", "A", "--to", "Sysop", "--subject", "five"});
  // This becomes message 6. Together the six hold the name in three spellings, two other names and
  // an empty recipient, and message 3 is then marked received.
  PostWithoutRecipient(Area());
  Ok({"mark", Area(), "3", "--received"});

  // Reduces a find to the numbers it listed, in the order listed, so each expectation shows at a
  // glance which messages matched.
  const auto numbers = [&](const std::vector<std::string>& args) {
    std::vector<int> found;
    // The parsed listing gets a name so that it outlives the loop. Looping over
    // Json(args)["messages"] directly would walk a part of a temporary that is already destroyed.
    const json listing = Json(args);
    for (const json& m : listing["messages"]) found.push_back(m["number"]);
    return found;
  };
  // Received messages are passed over; an empty recipient does not match.
  EXPECT_THAT(numbers({"find", Area(), "john doe", "--json"}), ::testing::ElementsAre(1, 4));
  // Several names are alternatives: a message to either is listed, in message order and not
  // grouped by name.
  EXPECT_THAT(numbers({"find", Area(), "John Doe", "sysop", "--json"}),
              ::testing::ElementsAre(1, 4, 5));
  // Finding nothing is no failure: the program exits with 0 and still prints a listing, with an
  // empty array.
  EXPECT_THAT(numbers({"find", Area(), "Nobody", "--json"}), ::testing::ElementsAre());

  const std::vector<std::string> lines = Lines(Ok({"find", Area(), "JANE"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("Jane                  two"));
}

TEST_F(MsgbaseTool, MarkSetsAndClearsAttributes) {
  Post({"--from", "A", "--to", "B", "--subject", "S", "--private"});
  // The message starts out private, sent and local. One call sets attributes and clears two
  // others, so both directions are checked together.
  Ok({"mark", Area(), "1", "--received", "--crash", "--kill-sent", "--file-attach", "--sent",
      "--file-request", "--receipt-request", "--audit-request", "--is-receipt", "--no-private",
      "--no-local"});
  json attributes = ReadJson(Area(), 1)["attributes"];
  // The whole object is compared and not single keys, so an attribute that changed without being
  // asked for fails the test too.
  EXPECT_EQ(attributes, json::parse(R"({"private": false, "crash": true, "received": true,
      "sent": true, "file_attach": true, "kill_sent": true, "local": false, "file_request": true,
      "receipt_request": true, "audit_request": true, "is_receipt": true, "deleted": false})"));
  // Nine letters for the nine attributes that are set. P and L, which the message had after
  // posting, must be gone.
  EXPECT_THAT(Lines(Ok({"list", Area()}))[1], HasSubstr("  CRSAKFQUI  "));

  // A second call changes just the attributes it names. Received was set by the first call and
  // must still be set afterwards.
  Ok({"mark", Area(), "1", "--no-crash", "--local"});
  attributes = ReadJson(Area(), 1)["attributes"];
  EXPECT_EQ(attributes["crash"], false);
  EXPECT_EQ(attributes["local"], true);
  EXPECT_EQ(attributes["received"], true);
}

TEST_F(MsgbaseTool, DeleteRemovesTheMessage) {
  Post({"--from", "A", "--to", "B", "--subject", "one"});
  Post({"--from", "A", "--to", "B", "--subject", "two"});
  Ok({"delete", Area(), "1"});
  const json info = Json({"info", Area(), "--json"});
  EXPECT_EQ(info["message_count"], 1);
  const std::vector<std::string> lines = Lines(Ok({"list", Area()}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("two"));
  // Deleting removes the file itself, and message 2 keeps its number: the area then has one
  // message but no 1.msg.
  EXPECT_FALSE(dir_.Exists("area/1.msg"));

  // Deleting the same number again must fail and not pass for done, since the message is no longer
  // there.
  const ProgramRun again = RunTool({"delete", Area(), "1"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "msgbase: area " + Area() + " has no message 1\n");
}

// Deleted messages are no messages to list, find or count, in every format; where the
// format still reaches them (Ezycom), --deleted shows them. Deleting one again fails.
TEST_F(MsgbaseTool, DeletedMessagesAreLeftOutUnlessAskedFor) {
  for (const FormatCase& format : kFormatCases) {
    // The second character of each format name, such as "A" for JAM and "q" for Squish, is
    // different for all five, so no two formats share a directory.
    const std::string id = NewArea(format, std::string("deleted-") + format.name[1]);
    Post(id, {"--from", "A", "--to", "Sam", "--subject", "one"}, "x\n");
    Post(id, {"--from", "A", "--to", "Sam", "--subject", "two"}, "x\n");
    Ok({"delete", id, "1"});
    const bool kept = std::string(format.name) == "Ezycom";

    EXPECT_EQ(Json({"info", id, "--json"})["message_count"], 1) << format.name;
    const json all = Json({"info", id, "--deleted", "--json"});
    // With --deleted an Ezycom area counts both messages and reports 1 as deleted. The other four
    // give 1 and 0, since they can no longer reach the message.
    EXPECT_EQ(all["message_count"], kept ? 2 : 1) << format.name;
    EXPECT_EQ(all["deleted_count"], kept ? 1 : 0) << format.name;
    // list and find go through the same checks, each first as given and then with --deleted. The
    // name "sam" also differs in case from the stored "Sam".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", id, "--json"},
          std::vector<std::string>{"find", id, "sam", "--json"}}) {
      const json listed = Json(args)["messages"];
      // ASSERT, because the first element is read on the next line, and indexing a constant JSON
      // array past its end is undefined.
      ASSERT_EQ(listed.size(), 1u) << format.name << " " << args[0];
      EXPECT_EQ(listed[0]["subject"], "two") << format.name;
      std::vector<std::string> with = args;
      with.push_back("--deleted");
      const json shown = Json(with)["messages"];
      ASSERT_EQ(shown.size(), kept ? 2u : 1u) << format.name << " " << args[0];
      if (kept) {
        // The deleted message was number 1, so it comes first when it is shown, and its attribute
        // is what tells it from the other.
        EXPECT_TRUE(shown[0]["attributes"]["deleted"]) << format.name;
      }
    }

    const ProgramRun again = RunTool({"delete", id, "1"});
    EXPECT_EQ(again.exit_code, 1) << format.name;
    // Where the format still reaches the message, the error says that it is deleted already;
    // elsewhere the number is simply not there. Both exit with 1.
    EXPECT_EQ(again.err, kept ? "msgbase: message 1 of area " + id + " is deleted already\n"
                              : "msgbase: area " + id + " has no message 1\n")
        << format.name;
  }
}

// Another program deleting messages while a listing goes on: a message that went is
// passed over, never a failure.
TEST_F(MsgbaseTool, AListingPassesOverMessagesDeletedMeanwhile) {
  // With a pause of at least 200 microseconds after each file, 1500 deletions take at least 0.3
  // seconds, long enough for listings to run while they go on. A much smaller number could let the
  // deleter finish before the first listing starts.
  constexpr int kMessages = 1500;
  for (int n = 1; n <= kMessages; ++n) {
    // Written straight to disk: 1500 runs of the program just to set up the area would make the
    // test slow.
    WriteMessageFile(dir_, "area/" + std::to_string(n) + ".msg",
                     {.from = "A", .to = "B", .subject = "s" + std::to_string(n)}, "text");
  }
  const std::string area = dir_ / "area";
  // The deletions run in a child process, so they are truly concurrent with the listings. The
  // child reports failures through its report, since a Googletest assertion in a forked child
  // would not be recorded in the parent.
  ForkedChild deleter([&](ChildReport& report) {
    for (int n = 1; n <= kMessages; ++n) {
      report.Check(unlink((area + "/" + std::to_string(n) + ".msg").c_str()) == 0, "unlink");
      usleep(200);
    }
  });
  int listings = 0;
  // Files go in ascending order, so while 1450.msg exists at least the 51 files from 1450 to 1500
  // are still there. Each listing thus starts on an area with messages left to delete, and none is
  // started near the very end.
  while (dir_.Exists("area/" + std::to_string(kMessages - 50) + ".msg")) {
    const ProgramRun list = RunTool({"list", Area()});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    ++listings;
  }
  // An empty report means that every unlink worked, so the files vanished as intended and the
  // listings really had something to pass over.
  EXPECT_EQ(deleter.Wait().report, "");
  // If the child had got ahead of the first check, the loop would not have run and nothing would
  // have been tested.
  EXPECT_GT(listings, 0);
}

TEST_F(MsgbaseTool, LastReadStoresAndFetchesPerUser) {
  // Two operands fetch and three store. A user without a stored value reads as 0, even before
  // there is a file, and storing prints nothing.
  EXPECT_EQ(Ok({"lastread", Area(), "5"}), "0\n");
  EXPECT_EQ(Ok({"lastread", Area(), "5", "300"}), "");
  EXPECT_EQ(Ok({"lastread", Area(), "5"}), "300\n");
  EXPECT_EQ(Ok({"lastread", Area(), "4"}), "0\n");
  // Each user has a slot of 2 bytes at his own number: storing for user 5 makes slots 0 to 5, and
  // 6 times 2 is 12 bytes. The slots skipped on the way, such as that of user 4, read as 0.
  EXPECT_EQ(dir_.ReadFile("area/lastread").size(), 12u);

  // This format keeps 16 bits: a larger value is refused before anything is written.
  const ProgramRun run = RunTool({"lastread", Area(), "5", "70000"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("keeps last-read numbers from 0 to 65535, not 70000"));
  // The earlier value must survive the refusal; 70000 cut to 16 bits would have been stored as
  // 4464.
  EXPECT_EQ(Ok({"lastread", Area(), "5"}), "300\n");

  // A user past 65535 is refused before anything is written, as is the last-read file.
  const std::string before = dir_.ReadFile("area/lastread");
  // The first number past the limit and one far beyond it. Since a slot lies at twice the user
  // number, accepting the larger one would stretch the file to about 2 million bytes.
  for (const char* user : {"65536", "1000000"}) {
    const ProgramRun huge = RunTool({"lastread", Area(), user, "7"});
    EXPECT_EQ(huge.exit_code, 2) << user;
    EXPECT_THAT(huge.err,
                HasSubstr("last-read user slots are 0 to 65535, not " + std::string(user)));
    // Fetching for such a user is refused as well; it does not answer 0 as it does for a user who
    // is merely without a value.
    EXPECT_EQ(RunTool({"lastread", Area(), user}).exit_code, 2);
  }
  EXPECT_EQ(dir_.ReadFile("area/lastread"), before);
}

TEST_F(MsgbaseTool, InfoGivesTheFormatAndCountsInTextAndJson) {
  Post({"--from", "A", "--to", "B", "--subject", "one"});
  Post({"--from", "A", "--to", "B", "--subject", "two"});
  Post({"--from", "A", "--to", "B", "--subject", "three"});
  Ok({"delete", Area(), "3"});
  // Message 3 was the last, so deleting it lowers the highest number to 2 along with the count.
  EXPECT_EQ(Ok({"info", Area()}), "Area:           " + Area() +
                                      "\n"
                                      "Format:         *.MSG\n"
                                      "Location:       " +
                                      (dir_ / "area") +
                                      "\n"
                                      "Messages:       2\n"
                                      "Highest number: 2\n"
                                      "Highest active: 2\n");
  // Compares the whole object, so it also holds that no key for deleted messages appears unless
  // --deleted asks for it.
  EXPECT_EQ(Json({"info", Area(), "--json"}), json({{"id", Area()},
                                                    {"format", "*.MSG"},
                                                    {"location", dir_ / "area"},
                                                    {"message_count", 2},
                                                    {"highest_number", 2},
                                                    {"highest_active_number", 2}}));
}

TEST_F(MsgbaseTool, ListJsonCarriesWhatReadShows) {
  Post({"--from", "Sysop", "--to", "John", "--subject", "S", "--kind", "net", "--orig",
        "2:250/102.7", "--dest", "2:250/0"},
       "text\n");
  // list and read must describe a message with the same keys and values; read merely adds its
  // text. The comparison further down takes the text out and expects the rest to be equal.
  const json listed = Json({"list", Area(), "--json"});
  ASSERT_EQ(listed["messages"].size(), 1u);
  json read = ReadJson(Area(), 1);
  // The control character is written as a literal of its own because F is a hexadecimal digit:
  // "\x01FMPT" would be read as one longer escape. The origin has point 7, which gives FMPT 7; the
  // destination has no point, so there is no TOPT line.
  EXPECT_EQ(read["lines"], json({"\x01"
                                 "FMPT 7",
                                 "\x01"
                                 "INTL 2:250/0 2:250/102",
                                 "text"}));
  EXPECT_EQ(read["text"],
            "\x01"
            "FMPT 7\n\x01"
            "INTL 2:250/0 2:250/102\ntext");
  // The dates in ISO 8601 beside the format's own texts; the kind and character set.
  EXPECT_EQ(read["written"], "1995-03-07T14:05");
  // Arrived: the moment of the post, which *.MSG keeps.
  ASSERT_TRUE(read["arrived"].is_string()) << read["arrived"];
  EXPECT_THAT(read["arrived"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(read["kind"], "net");
  EXPECT_EQ(read["charset"], "CP437");
  // A listing carries neither the lines nor the text. They are removed only after they have been
  // checked, so that everything left can be compared in one step.
  read.erase("lines");
  read.erase("text");
  EXPECT_EQ(listed["messages"][0], read);
  EXPECT_EQ(read["orig"], "2:250/102.7");
  EXPECT_EQ(read["dest"], "2:250/0");
  EXPECT_EQ(read["from"], "Sysop");
  // Only control lines carry addresses: a line of text that begins with the same word is
  // text, and local mail stays local.
  Post({"--from", "Sysop", "--to", "All", "--subject", "News"}, "Intl news\nTopt\n");
  // The body begins lines with "Intl" and "Topt" but without ^A. Taking them for control lines
  // would turn local mail into net mail.
  EXPECT_EQ(ReadJson(Area(), 2)["kind"], "local");
  EXPECT_EQ(read["date"], "03-07-95");
  EXPECT_EQ(listed["format"], "*.MSG");
}

TEST_F(MsgbaseTool, PostConvertsFromTheLocaleAndRefusesWhatTheAreaSetLacks) {
  // Kept apart from the input because several runs below use it: refused, repeated with --cut, and
  // once more with a body that is not valid UTF-8.
  const std::vector<std::string> post = {"post",   Area(),     "--from",    "J\xC3\xBCrgen",
                                         "--to",   "B",        "--subject", "5 \xE2\x82\xAC",
                                         "--date", "03-07-95", "--time",    "14:05"};
  const ProgramInput input = {.stdin_text =
                                  "Gr\xC3\xBC\xC3\x9F"
                                  "e \xE2\x88\x9A\n",
                              .env = kUtf8};
  // The euro sign is not in code page 437: refused, nothing stored.
  const ProgramRun refused = RunTool(post, input);
  // The subject alone is reported: the sender and the body also go beyond ASCII, but CP437 has
  // those characters. The refusal counts as a usage error, hence 2 and not 1.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "msgbase: the subject holds \"\xE2\x82\xAC\" (U+20AC), which CP437 lacks; "
            "--cut stores \"?\" in its place\n");
  // Everything is converted and checked before anything is written, so a refused message leaves no
  // file and uses up no number.
  EXPECT_EQ(dir_.List("area"), std::vector<std::string>{});

  std::vector<std::string> cut = post;
  cut.push_back("--cut");
  const ProgramRun stored = RunTool(cut, input);
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  // With --cut the same finding becomes a warning and the message is stored, so standard error is
  // not empty although the exit code is 0.
  EXPECT_EQ(stored.err,
            "msgbase: warning: the subject holds \"\xE2\x82\xAC\" (U+20AC), which "
            "CP437 lacks; stored \"?\" in its place\n");
  // The text is stored in the area's set, one byte for each character, and a CHRS line naming the
  // set is put in front because the text goes beyond ASCII.
  EXPECT_EQ(StoredText(1),
            "\x01"
            "CHRS: CP437 2\rGr\x81\xE1"
            "e \xFB\r");
  const std::string file = dir_.ReadFile("area/1.msg");
  // The sender starts at byte 0 of the header and the subject at byte 72, each ended by a NUL. The
  // lengths 7 and 4 are given because a string built from the literal alone would stop before that
  // NUL.
  EXPECT_EQ(file.substr(0, 7), std::string("J\x81rgen\0", 7));
  EXPECT_EQ(file.substr(72, 4), std::string("5 ?\0", 4));

  // Bytes that are no UTF-8 are no text of this locale.
  const ProgramRun invalid = RunTool(post, {.stdin_text = "a\xFF\n", .env = kUtf8});
  EXPECT_EQ(invalid.exit_code, 2);
  EXPECT_THAT(invalid.err, HasSubstr("line 1 of the text holds bytes that are no characters of "
                                     "the locale; --cut stores \"?\" in its place"));

  // Text of ASCII alone gets no CHRS line; under the C locale the bytes are taken as
  // the area's set, as they come.
  Post({"--from", "A", "--to", "B", "--subject", "S"}, "plain\n");
  // The number is 2, since none of the refused posts took one.
  EXPECT_EQ(StoredText(2), "plain\r");
  // --charset names the set the bytes are in. They are stored unchanged, and the CHRS line records
  // the name so that a later reader can convert them.
  Post({"--from", "A", "--to", "B", "--subject", "S", "--charset", "CP866"}, "\x8D\n");
  EXPECT_EQ(StoredText(3),
            "\x01"
            "CHRS: CP866 2\r\x8D\r");
}

// Message files as a Russian and a German point write them: CP866 and CP850 bytes
// (from the code pages' own charts), named by a CHRS and a CODEPAGE line.
class CharsetTexts : public MsgbaseTool {
 protected:
  // The base class constructor has already made the area directory. The files are written directly
  // and not posted, so a fault in post cannot hide one in reading.
  CharsetTexts() {
    WriteMessageFile(dir_, "area/1.msg",
                     {.from = kIvanCp866, .to = "All", .subject = "\x8F\xE0\xA8\xA2\xA5\xE2"},
                     "\x01"
                     "CHRS: CP866 2\r\x8D\xA5\xE2 \xA8 \x8D\xA5\xE2\r");
    // Names its set by the number alone on a CODEPAGE line, where message 1 has the full name on a
    // CHRS line. Both must lead to the right table, for the header fields as well as for the text.
    WriteMessageFile(dir_, "area/2.msg",
                     {.from = "Sysop", .to = "J\x81rgen M\x81ller", .subject = "\x9D"},
                     "\x01"
                     "CODEPAGE: 850\r\x80"
                     "a va, J\x81rgen?\r");
  }

  // The same name twice: as stored, 11 bytes with one for each character, and as shown, where each
  // letter takes two bytes. Tests put in one form and expect the other.
  static constexpr const char* kIvanCp866 = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";
  static constexpr const char* kIvanUtf8 =
      "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
  // "Нет и Нет": 0x8D is a letter in CP866, never a soft return.
  static constexpr const char* kNetUtf8 =
      "\xD0\x9D\xD0\xB5\xD1\x82 \xD0\xB8 \xD0\x9D\xD0\xB5\xD1\x82";
};

TEST_F(CharsetTexts, AreReadByTheirChrsLineInUtf8AndAsStoredInTheCLocale) {
  const std::string russian = Ok({"read", Area(), "1"}, {.env = kUtf8});
  EXPECT_THAT(russian, HasSubstr(std::string("From:        ") + kIvanUtf8 + "  (1:0/0)\n"));
  EXPECT_THAT(russian,
              HasSubstr("Subject:     \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"));
  // The blank line after the header is followed at once by the text, so the CHRS line has been
  // used for the conversion but not shown.
  EXPECT_THAT(russian, ::testing::EndsWith(std::string("\n\n") + kNetUtf8 + "\n"));
  const std::string german = Ok({"read", Area(), "2"}, {.env = kUtf8});
  EXPECT_THAT(german, HasSubstr("To:          J\xC3\xBCrgen M\xC3\xBCller  (1:0/0)\n"));
  EXPECT_THAT(german, HasSubstr("Subject:     \xC3\x98\n"));  // not the yen sign of CP437
  EXPECT_THAT(german, ::testing::EndsWith("\n\n\xC3\x87"
                                          "a va, J\xC3\xBCrgen?\n"));

  // The C locale: the bytes as stored, those a terminal takes for controls escaped.
  const std::string raw = Ok({"read", Area(), "1"});
  // Byte 0x8D is 0x80 plus 0x0D, so it shows as M-^M. Bytes from 0xA0 up are no control characters
  // and pass through as they are.
  EXPECT_THAT(raw, ::testing::EndsWith("\n\nM-^M\xA5\xE2 \xA8 M-^M\xA5\xE2\n"));
  // JSON is UTF-8 in every locale, with the set that was used.
  const json message = ReadJson(Area(), 1);
  EXPECT_EQ(message["from"], kIvanUtf8);
  EXPECT_EQ(message["charset"], "CP866");
  EXPECT_EQ(message["text"], std::string("\x01"
                                         "CHRS: CP866 2\n") +
                                 kNetUtf8);
  EXPECT_EQ(ReadJson(Area(), 2)["charset"], "CP850");

  // A message without a CHRS line is in the area's set: --charset, else HNOTE_CHARSET.
  WriteMessageFile(dir_, "area/3.msg", {.from = kIvanCp866, .to = "All", .subject = "S"}, "");
  const std::string guessed = Ok({"list", Area(), "--charset", "cp866"}, {.env = kUtf8});
  EXPECT_THAT(guessed, HasSubstr(kIvanUtf8));
  // The name in the environment stands for the same set as cp866, so the two listings must be
  // equal in every byte. The lower-case spelling above shows that case does not matter in
  // --charset.
  EXPECT_EQ(Ok({"list", Area()}, {.env = {"LC_ALL=C.UTF-8", "HNOTE_CHARSET=+7_FIDO"}}), guessed);
  // An unknown set is refused before anything is listed; falling back on the default would show
  // wrong letters without a word.
  const ProgramRun unknown = RunTool({"list", Area(), "--charset", "KLINGON"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_THAT(unknown.err, HasSubstr("--charset names the character set \"KLINGON\""));
}

TEST_F(CharsetTexts, PostedBackAreStoredAsTheyWere) {
  dir_.MakeDirectory("back");
  const std::vector<std::string> post = {"post", Area("back"), "--from", kIvanUtf8,   "--to",
                                         "All",  "--subject",  "S",      "--charset", "CP866"};
  const ProgramRun utf8 = RunTool(post, {.stdin_text = std::string(kNetUtf8) + "\n", .env = kUtf8});
  EXPECT_EQ(utf8.exit_code, 0) << utf8.err;
  // Under the C locale the input is the area's set already.
  std::vector<std::string> raw_post = post;
  // Element 3 is the value after --from. The other arguments are plain ASCII and are the same in
  // either encoding.
  raw_post[3] = kIvanCp866;
  const ProgramRun raw = RunTool(raw_post, {.stdin_text = "\x8D\xA5\xE2 \xA8 \x8D\xA5\xE2\n"});
  EXPECT_EQ(raw.exit_code, 0) << raw.err;
  // The UTF-8 run and the raw run must store the same bytes. The sender and the text are compared,
  // not the whole file, since the header also holds the date and time of each post.
  for (const char* name : {"back/1.msg", "back/2.msg"}) {
    const std::string file = dir_.ReadFile(name);
    // The name is 11 bytes in CP866, so 12 takes in the NUL that ends it and shows that nothing
    // follows the name.
    EXPECT_EQ(file.substr(0, 12), std::string(kIvanCp866) + '\0') << name;
    EXPECT_EQ(file.substr(190),
              "\x01"
              "CHRS: CP866 2\r\x8D\xA5\xE2 \xA8 \x8D\xA5\xE2\r" +
                  std::string(1, '\0'))
        << name;
  }
  EXPECT_THAT(Ok({"read", Area("back"), "2"}, {.env = kUtf8}),
              ::testing::EndsWith(kNetUtf8 + std::string("\n")));
  // A letter CP866 lacks is refused.
  const ProgramRun lacking = RunTool(post, {.stdin_text = "\xC3\xBC\n", .env = kUtf8});
  EXPECT_EQ(lacking.exit_code, 2);
  EXPECT_THAT(lacking.err,
              HasSubstr("line 1 of the text holds \"\xC3\xBC\" (U+00FC), which CP866 lacks"));
}

TEST_F(CharsetTexts, EveryFormatKeepsTheSetOfAPostedMessage) {
  // Hudson and Ezycom bases are directories that must be there before an area is made.
  dir_.MakeDirectory("hudson");
  dir_.MakeDirectory("ezycom");
  // JAM and Squish ids name base files directly in the temporary directory, which is there
  // already. The *.MSG area is a new directory that create makes.
  for (const std::string& id : {"J" + dir_ / "jam", "S" + dir_ / "squish", "H001" + dir_ / "hudson",
                                "E0001" + dir_ / "ezycom", Area("msg")}) {
    Ok({"create", id});
    // No --kind is given: the SEEN-BY line in the text is what makes this echo mail, and the check
    // below expects "echo" from every format.
    Ok({"post", id, "--from", kIvanUtf8, "--to", "All", "--subject", "S", "--charset", "CP866",
        "--date", "03-07-95", "--time", "14:05"},
       {.stdin_text = std::string(kNetUtf8) + "\nSEEN-BY: 5020/1\n", .env = kUtf8});
    const json message = ReadJson(id, 1);
    EXPECT_EQ(message["from"], kIvanUtf8) << id;
    EXPECT_EQ(message["charset"], "CP866") << id;
    EXPECT_EQ(message["kind"], "echo") << id;
    // Stored line ends come back as newlines between the lines with none after the last, so the
    // text ends at SEEN-BY although the input had a final newline.
    EXPECT_EQ(message["text"], std::string("\x01"
                                           "CHRS: CP866 2\n") +
                                   kNetUtf8 + "\nSEEN-BY: 5020/1")
        << id;
    EXPECT_THAT(Ok({"list", id}, {.env = kUtf8}), HasSubstr(kIvanUtf8)) << id;
  }
}

TEST_F(CharsetTexts, FindMatchesNamesWithoutRegardToCaseInEveryAlphabet) {
  // Takes the input as well as the arguments, because the environment decides how the names on the
  // command line are read.
  const auto numbers = [&](const std::vector<std::string>& args, const ProgramInput& input) {
    std::vector<int> found;
    const json listing = json::parse(Ok(args, input));
    for (const json& m : listing["messages"]) found.push_back(m["number"]);
    return found;
  };
  // The name is given in UTF-8 and in capitals, while the message holds it in CP850 and mostly in
  // small letters. Both sides must be brought to one character set before the case is ignored;
  // comparing bytes would fail at the letters outside ASCII.
  EXPECT_THAT(numbers({"find", Area(), "J\xC3\x9CRGEN M\xC3\x9CLLER", "--json"}, {.env = kUtf8}),
              ::testing::ElementsAre(2));
  EXPECT_THAT(
      numbers({"find", Area(), "nobody", "\xD0\x90\xD0\xBB\xD0\xBB", "--json"}, {.env = kUtf8}),
      ::testing::ElementsAre());
  // Under the C locale a name is typed in the area's set: 0x9A is "Ü" in CP850.
  EXPECT_THAT(numbers({"find", Area(), "J\x9Argen m\x9Aller", "--charset", "CP850", "--json"}, {}),
              ::testing::ElementsAre(2));
  // After this the same name finds nothing: a received message is passed over however well the
  // recipient matches.
  Ok({"mark", Area(), "2", "--received"});
  EXPECT_THAT(numbers({"find", Area(), "j\xC3\xBCrgen m\xC3\xBCller", "--json"}, {.env = kUtf8}),
              ::testing::ElementsAre());
}

TEST_F(MsgbaseTool, ControlCharactersOfAMessageNeverReachTheTerminal) {
  Post({"--from", "A", "--to", "B", "--subject", "\x1b[2Jgone"}, "\x1b]0;title\x07\n");
  // ESC becomes the pair "^[" and BEL becomes "^G", so a message can neither clear the screen nor
  // set a window title. The checks cover the list, the header and the text.
  EXPECT_THAT(Lines(Ok({"list", Area()}))[1], HasSubstr("^[[2Jgone"));
  const std::string shown = Ok({"read", Area(), "1"});
  EXPECT_THAT(shown, HasSubstr("Subject:     ^[[2Jgone\n"));
  EXPECT_THAT(shown, HasSubstr("\n^[]0;title^G\n"));
  // The checks above look at places where the escape is expected; this one makes sure that no raw
  // ESC is left anywhere else in the output.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

// Sets references the tool cannot post, through the area itself.
void SetReferences(const std::string& id, int32_t number, int32_t parent, int32_t child) {
  // Works on the area directly and closes it before the program is run again. Like the other
  // helper with ASSERT macros it returns void, so a failure inside does not stop the calling test.
  std::unique_ptr<MessageArea> area;
  ASSERT_TRUE(OpenAreaById(area, id));
  area->SeekFrom(number);
  area->LoadHeader();
  // Checked before any field is set: if the seek ended on another message, RewriteHeader would
  // change that one instead.
  ASSERT_EQ(area->MessageNumber(), number);
  area->PutParentRef(parent);
  area->PutFirstChildRef(child);
  // The new references are only set on the loaded header until this call stores them.
  area->RewriteHeader();
  CloseAreaObject(area);
}

TEST_F(MsgbaseTool, CopyKeepsEveryFieldAndRenumbersReferences) {
  Post({"--from", "Sysop", "--to", "John Doe", "--subject", "Question", "--kind", "net", "--orig",
        "2:250/102.5", "--dest", "1:105/42.3", "--private"},
       "Hello John,\n\x01MSGID: 2:250/102.5 1a2b3c4d\nbye\n");
  Post({"--from", "John Doe", "--to", "Sysop", "--subject", "Re: Question"},
       "\x01REPLY: 2:250/102.5 1a2b3c4d\nThanks.\n");
  Post({"--from", "X", "--to", "Y", "--subject", "gone"});
  Post({"--from", "Z", "--to", "W", "--subject", "last"}, "no final return");
  Ok({"mark", Area(), "2", "--crash", "--kill-sent", "--received", "--no-local"});
  Ok({"delete", Area(), "3"});
  // Message 1 has message 2 as its first reply, and message 2 points back at 1 and ahead to 4.
  // Message 3 is deleted, so old and new numbers do not differ by the same amount throughout.
  SetReferences(Area(), 1, 0, 2);
  // When message 2 is copied, message 4 has no new number yet. Its reference can be right only if
  // it is settled after the later message has been stored.
  SetReferences(Area(), 2, 1, 4);  // a reference to a message copied after it

  // The destination already holds messages, so every copy gets another number.
  dir_.MakeDirectory("copy");
  // Two messages in the way make the copies start at 3. In an empty destination, 1 and 2 would
  // keep their numbers and a missing renumbering would go unseen.
  Post(Area("copy"), {"--from", "Q", "--to", "R", "--subject", "old"}, "old\n");
  Post(Area("copy"), {"--from", "Q", "--to", "R", "--subject", "old"}, "old\n");

  EXPECT_EQ(Ok({"copy", Area(), Area("copy")}),
            "Copied 3 messages from " + Area() + " to " + Area("copy") + ".\n");

  // Source number and copy number. The deleted message 3 is skipped without leaving a gap, so 4
  // becomes 5 and not 6.
  const int kCopies[][2] = {{1, 3}, {2, 4}, {4, 5}};
  for (const auto& [source, copy] : kCopies) {
    json original = ReadJson(Area(), source);
    json copied = ReadJson(Area("copy"), copy);
    // Checked on its own because the number is removed from both objects next, together with the
    // other fields that rightly differ.
    EXPECT_EQ(copied["number"], copy);
    // A copy arrives when it is copied.
    for (json* m : {&original, &copied}) {
      // Numbers, references and the arrival time must change in a copy. All other keys have to be
      // equal, so a field added to the JSON later is compared without a change here.
      for (const char* key : {"number", "display_number", "parent", "first_child", "arrived"}) {
        m->erase(key);
      }
    }
    EXPECT_EQ(copied, original) << "message " << source;
  }
  // The references follow the copies: first reply 2 became 4, parent 1 became 3, and the forward
  // reference to 4 became 5.
  EXPECT_EQ(ReadJson(Area("copy"), 3)["first_child"], 4);
  EXPECT_EQ(ReadJson(Area("copy"), 4)["parent"], 3);
  EXPECT_EQ(ReadJson(Area("copy"), 4)["first_child"], 5);
  // The address lines came with the text and were not written a second time.
  EXPECT_EQ(ReadJson(Area("copy"), 3)["lines"],
            json({"\x01"
                  "FMPT 5",
                  "\x01TOPT 3", "\x01INTL 1:105/42 2:250/102", "Hello John,",
                  "\x01MSGID: 2:250/102.5 1a2b3c4d", "bye"}));
}

// Copies between every pair of formats keep each message's kind of mail, its addresses
// (the zones of net mail among them) and its export mark, and leave deleted ones out.
TEST_F(MsgbaseTool, CopiesBetweenEveryPairOfFormatsKeepKindsAndExportMarks) {
  // A null kind marks the message that is deleted before the copy, and a null dest one whose
  // addresses are not checked. The subject must stay the second option, since the check reads it
  // from options[1].
  struct Message {
    std::vector<std::string> options;
    std::string body;
    const char* kind;
    bool export_mark;
    const char* dest;
  };
  const Message kMessages[] = {
      {{"--subject", "net", "--kind", "net", "--orig", "2:250/102", "--dest", "1:105/42",
        "--export"},
       "net\n",
       "net",
       true,
       "1:105/42"},
      {{"--subject", "echo", "--kind", "echo", "--export"}, "echo\n", "echo", true, nullptr},
      {{"--subject", "deleted"}, "gone\n", nullptr, false, nullptr},
      {{"--subject", "local"}, "local\n", "local", false, nullptr},
      {{"--subject", "tossed", "--kind", "echo"},
       "tossed\nSEEN-BY: 250/102\n",
       "echo",
       false,
       nullptr},
  };
  // Numbers the directories from src0 and dst0 to src24 and dst24: five formats by five, each also
  // copied to its own kind, and every pair starts with empty areas.
  int pair = 0;
  for (const FormatCase& from : kFormatCases) {
    for (const FormatCase& to : kFormatCases) {
      const std::string what = std::string(from.name) + " to " + to.name;
      const std::string src = NewArea(from, "src" + std::to_string(pair));
      const std::string dst = NewArea(to, "dst" + std::to_string(pair++));
      for (const Message& m : kMessages) {
        std::vector<std::string> options = {"--from", "Sysop", "--to", "All"};
        options.insert(options.end(), m.options.begin(), m.options.end());
        const int number = Post(src, options, m.body);
        // Deleted by the number that Post gave, right after it was stored. Two more messages
        // follow, so the copy has to step over a deleted one in the middle.
        if (m.kind == nullptr) Ok({"delete", src, std::to_string(number)});
      }
      // Four of the five must be left before the copy starts; otherwise a wrong count in the
      // destination could not be blamed on the copy.
      ASSERT_EQ(Json({"info", src, "--json"})["message_count"], 4) << what;

      const ProgramRun copy = RunTool({"copy", src, dst});
      ASSERT_EQ(copy.exit_code, 0) << what << copy.err;
      EXPECT_EQ(copy.err, "") << what;
      // Asks for deleted messages too: a format that can keep them must not have received the
      // deleted one, not even marked as deleted.
      const json listing = Json({"list", dst, "--deleted", "--json"})["messages"];
      ASSERT_EQ(listing.size(), 4u) << what << listing;
      // Moves on only for messages that were not deleted, so it stays in step with the listing:
      // "local" is the fourth message posted and the third listed.
      std::size_t at = 0;
      for (const Message& m : kMessages) {
        if (m.kind == nullptr) continue;
        const json& copied = listing[at++];
        const std::string subject = m.options[1];
        EXPECT_EQ(copied["subject"], subject) << what;
        EXPECT_EQ(copied["kind"], m.kind) << what << " " << subject;
        // Net and echo were posted with --export and must keep the mark. The tossed echo message
        // has none and must not gain one by being copied.
        EXPECT_EQ(copied["export_mark"], m.export_mark) << what << " " << subject;
        EXPECT_FALSE(copied["attributes"]["deleted"]) << what << " " << subject;
        if (m.dest != nullptr) {
          EXPECT_EQ(copied["orig"], "2:250/102") << what;
          EXPECT_EQ(copied["dest"], m.dest) << what;
        }
      }
    }
  }
}

// A sender and subject longer than the destination keeps: the message is reported and
// left out, or with --cut copied cut, each cut told.
TEST_F(MsgbaseTool, CopiesOfOverLongFieldsAreRefusedOrCutWithAWord) {
  // JAM has the widest limits of the five. A sender of 65 and a subject of 100 characters just fit
  // there and are too long for each of the others.
  const std::string jam = NewArea(kFormatCases[1], "long");
  const std::string sender(65, 'f'), subject(100, 's');
  Post(jam, {"--from", sender, "--to", "All", "--subject", subject}, "text\n");
  Post(jam, {"--from", "Short", "--to", "All", "--subject", "short"}, "text\n");
  int n = 0;
  for (const FormatCase& to : kFormatCases) {
    // Nothing would be too long when copying from JAM to JAM, so there is neither a refusal nor a
    // cut to check.
    if (std::string(to.name) == "JAM") continue;
    const std::string refused = NewArea(to, "refused" + std::to_string(n));
    const std::string cut = NewArea(to, "cut" + std::to_string(n++));

    const ProgramRun copy = RunTool({"copy", jam, refused});
    // One message left out is enough for exit code 1, though the copy went on and the short
    // message arrived.
    EXPECT_EQ(copy.exit_code, 1) << to.name;
    const std::string names = std::to_string(to.name_limit) + " that " + to.name + " keeps";
    const std::string subjects = std::to_string(to.subject_limit) + " that " + to.name + " keeps";
    // Everything that is too long in a message is told on one line, joined by a semicolon, and not
    // just the first field found. With --cut, each field has a warning line of its own.
    EXPECT_EQ(copy.err,
              "msgbase: message 1 not copied: the sender (65 characters) is longer "
              "than the " +
                  names + "; the subject (100 characters) is longer than the " + subjects + "\n")
        << to.name;
    EXPECT_EQ(copy.out, "Copied 1 message from " + jam + " to " + refused + ", 1 failed.\n");
    EXPECT_EQ(Json({"list", refused, "--json"})["messages"][0]["subject"], "short") << to.name;

    const ProgramRun cutting = RunTool({"copy", jam, cut, "--cut"});
    EXPECT_EQ(cutting.exit_code, 0) << to.name << cutting.err;
    EXPECT_EQ(cutting.err,
              "msgbase: warning: message 1: the sender (65 characters) is longer "
              "than the " +
                  names + "; stored the first " + std::to_string(to.name_limit) +
                  "\nmsgbase: warning: message 1: the subject (100 characters) is "
                  "longer than the " +
                  subjects + "; stored the first " + std::to_string(to.subject_limit) + "\n")
        << to.name;
    const json first = ReadJson(cut, 1);
    // A cut keeps the beginning of the field, up to the limit itself, so nothing is given away for
    // an ending NUL or a mark.
    EXPECT_EQ(first["from"], sender.substr(0, to.name_limit)) << to.name;
    EXPECT_EQ(first["subject"], subject.substr(0, to.subject_limit)) << to.name;
  }
}

// A post of what the format cannot keep whole is refused with exit 2, naming the
// field, the limit and the format, and stored cut with --cut and a warning.
TEST_F(MsgbaseTool, PostRefusesWhatTheFormatCannotKeepUnlessToldToCut) {
  dir_.MakeDirectory("hudson");
  const std::string hudson = "H001" + dir_ / "hudson";
  Ok({"create", hudson});
  // The recipient is 40 characters against the 35 that Hudson keeps; everything else fits, so the
  // refusal must name this field alone.
  const std::vector<std::string> args = {
      "post", hudson, "--from", "Sysop", "--to", std::string(40, 'r'), "--subject", "S"};
  const ProgramRun refused = RunTool(args, {.stdin_text = "text\n"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "msgbase: the recipient (40 characters) is longer than the 35 that Hudson keeps; "
            "--cut stores the first 35\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(Json({"info", hudson, "--json"})["message_count"], 0);

  // 64 blocks of 255 characters: 16320 bytes, returns counted.
  std::string long_text;
  // 200 lines of 99 letters and a newline make 20000 bytes. The letter changes from line to line,
  // so the end of the stored text shows exactly where it was cut.
  for (int i = 0; i < 200; ++i) long_text += std::string(99, 'a' + i % 26) + "\n";
  std::vector<std::string> cut_args = args;
  cut_args.push_back("--cut");
  const ProgramRun cut = RunTool(cut_args, {.stdin_text = long_text});
  EXPECT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_EQ(cut.err,
            "msgbase: warning: the recipient (40 characters) is longer than the 35 that Hudson "
            "keeps; stored the first 35\n"
            "msgbase: warning: the text (20000 bytes) is longer than the 16320 that Hudson "
            "keeps; stored the first 16320\n");
  const json message = ReadJson(hudson, std::stoi(cut.out));
  EXPECT_EQ(message["to"], std::string(35, 'r'));
  const std::string text = message["text"];
  // 163 whole lines of 100 bytes, then 19 characters of the next and its return.
  EXPECT_EQ(text.size(), 163u * 100 + 19);
  // The cut falls in the line with index 163. 163 % 26 is 7, so its letter is "h"; any other
  // letter would mean the cut was made elsewhere.
  EXPECT_EQ(text.substr(text.size() - 19), std::string(19, 'a' + 163 % 26));
}

TEST_F(MsgbaseTool, CopyAsNetMailWritesTheAddressLinesOnlyWhereTheTextLacksThem) {
  // Has addresses but was posted without a kind, so its text holds no address lines. Message 2 is
  // net mail and already holds them.
  Post({"--from", "A", "--to", "B", "--subject", "S", "--orig", "1:250/102", "--dest", "1:105/42"},
       "body\n");
  Post({"--from", "A", "--to", "B", "--subject", "S", "--kind", "net", "--orig", "2:250/102.5",
        "--dest", "1:105/42"},
       "net body\n");
  const json kNetLines = {
      "\x01"
      "FMPT 5",
      "\x01INTL 1:105/42 2:250/102", "net body"};
  ASSERT_EQ(ReadJson(Area(), 2)["lines"], kNetLines);
  // Message 2 must come out the same both ways: copying as net adds no second set of lines, and
  // copying as local does not strip those it has.
  for (const char* kind : {"local", "net"}) {
    dir_.MakeDirectory(kind);
    Ok({"copy", Area(), Area(kind), "--kind", kind});
    EXPECT_EQ(ReadJson(Area(kind), 2)["lines"], kNetLines) << kind;
  }
  EXPECT_EQ(ReadJson(Area("local"), 1)["lines"], json({"body"}));
  // INTL is added from the addresses in the header. Neither address has a point, so no FMPT or
  // TOPT line comes with it.
  EXPECT_EQ(ReadJson(Area("net"), 1)["lines"], json({"\x01INTL 1:105/42 1:250/102", "body"}));
}

TEST_F(MsgbaseTool, CopyOfAnAreaIntoItselfEnds) {
  Post({"--from", "A", "--to", "B", "--subject", "one"});
  Post({"--from", "A", "--to", "B", "--subject", "two"});
  // Each copy is added behind the messages still to be read. A copy that ran until the area had no
  // more would also copy its own copies and not end, so just the 2 from the start may be taken.
  EXPECT_THAT(Ok({"copy", Area(), Area()}), StartsWith("Copied 2 messages"));
  EXPECT_EQ(Json({"info", Area(), "--json"})["message_count"], 4);
}

TEST_F(MsgbaseTool, CopyReportsTheMessagesThatFailed) {
  Post({"--from", "A", "--to", "B", "--subject", "one"});
  Post({"--from", "A", "--to", "B", "--subject", "two"});
  // The second copy finds no number left: 31999 is the highest a message can have.
  dir_.WriteFile("full/31998.msg", std::string(190, '\0') + "text");
  const ProgramRun run = RunTool({"copy", Area(), Area("full")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, StartsWith("msgbase: message 2 not copied: status "));
  // The summary goes to standard output even when the copy failed in part and gives both counts,
  // while the reason for each failure is on standard error.
  EXPECT_EQ(run.out, "Copied 1 message from " + Area() + " to " + Area("full") + ", 1 failed.\n");
}

TEST_F(MsgbaseTool, ProgressIsShownOnlyOnATerminal) {
  for (int i = 0; i < 100; ++i) Post({"--from", "A", "--to", "B", "--subject", "s"}, "");
  dir_.MakeDirectory("copy");
  // The run gets a terminal for its standard error alone, since that is where the progress is
  // written.
  const ProgramRun on_terminal =
      RunTool({"copy", Area(), Area("copy")},
              {.stdin_text = "", .env = {"LC_ALL=C"}, .stderr_on_terminal = true});
  EXPECT_EQ(on_terminal.exit_code, 0);
  // The return at the front goes back to the start of the line, so each count overwrites the one
  // before.
  EXPECT_THAT(on_terminal.err, HasSubstr("\rcopying 100/100"));
  // The last output goes back to the start of the line and erases it, so no count is left on the
  // screen when the program ends.
  EXPECT_THAT(on_terminal.err, ::testing::EndsWith("\r\x1b[K"));

  // The same copy without a terminal prints nothing, so a log file is not filled with counts.
  const ProgramRun to_file = RunTool({"copy", Area(), Area("copy")});
  EXPECT_EQ(to_file.exit_code, 0);
  EXPECT_EQ(to_file.err, "");
}

TEST_F(MsgbaseTool, BadUsageExitsWithTwo) {
  const std::string area = Area();
  // Mistakes in the command itself, which give 2, where a sound command that could not be carried
  // out gives 1. The rows try missing and malformed operands, values just outside a range such as
  // 24:00 or month 13, options that contradict or repeat each other, empty or blank names, and ids
  // without all their digits.
  const std::vector<std::string> kBad[] = {
      {},
      {"frobnicate"},
      {"read", area},
      {"read", area, "one"},
      {"read", area, "1", "--width", "0"},
      {"read", area, "1", "--width", "255"},
      {"list", area, "--from"},
      {"post", area, "--to", "B", "--subject", "S"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--date", "13-01-95"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--date", "3-7-95"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--time", "24:00"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--orig", "nowhere"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--kind", "mail"},
      {"mark", area, "1"},
      {"mark", area, "1", "--received", "--no-received"},
      {"mark", area, "1", "--deleted"},
      {"lastread", area, "-1"},
      {"copy", area},
      {"info", "F/" + std::string(128, 'x')},
      {"post", area, "--from", "", "--to", "B", "--subject", "S"},
      {"post", area, "--from", "A", "--to", " ", "--subject", "S"},
      {"post", area, "--from", "A", "--to", "B", "--subject", ""},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--date", "2026-13-01"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--date", "2080-01-01"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--date", "2026-12-25T25:00"},
      {"post", area, "--from", "A", "--to", "B", "--subject", "S", "--date", "2026-12-25T10:00",
       "--time", "11:00"},
      {"info", "H1" + dir_.path()},
      {"info", "E1/" + dir_.path()},
  };
  for (const std::vector<std::string>& args : kBad) {
    const ProgramRun run = RunTool(args);
    // The arguments are joined only to name the failing row, as all rows share these three checks.
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(run.exit_code, 2) << shown;
    EXPECT_THAT(run.err, StartsWith("msgbase: ")) << shown;
    // Nothing may reach standard output, so a script that reads the result does not take an error
    // for data.
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_THAT(RunTool({"read", area}).err, HasSubstr("Run 'msgbase read --help'"));
  // The location is the slash and 128 letters, 129 characters in all and one too many. The format
  // letter F in front is not counted.
  EXPECT_EQ(RunTool({"info", "F/" + std::string(128, 'x')}).err,
            "msgbase: the location of area F/" + std::string(128, 'x') +
                " is longer than 128 characters\n");
}

TEST_F(MsgbaseTool, HelpIsThereForTheToolAndEachSubcommand) {
  // Every name here must answer --help with a usage line and an example whose area is in single
  // quotes. A new subcommand is covered once it is added to this list.
  for (const char* sub : {"info", "list", "read", "find", "post", "mark", "delete", "lastread",
                          "check", "create", "copy"}) {
    const ProgramRun run = RunTool({sub, "--help"});
    EXPECT_EQ(run.exit_code, 0) << sub;
    EXPECT_THAT(run.out, HasSubstr(std::string("Usage: msgbase ") + sub)) << sub;
    EXPECT_THAT(run.out, HasSubstr(std::string("\nExample: msgbase ") + sub + " '")) << sub;
  }
  const ProgramRun run = RunTool({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, HasSubstr("Subcommands:"));
  // Every format of the table, with what its location is.
  for (const AreaFormat& format : AreaFormats()) {
    // The expected lines are built from the same table the program's formats come from, so a
    // format added there has to show up in the help as well.
    EXPECT_THAT(run.out, HasSubstr(std::string("  ") + format.letter + "  " + format.name + ": " +
                                   format.location + "\n"));
  }
  EXPECT_THAT(RunTool({"mark", "--help"}).out, HasSubstr("--no-received"));
}

// A read-only mount: every message is shown whole, and what would change the area
// fails with its reason instead of passing for done.
TEST_F(MsgbaseTool, ReadOnlyAreasAreReadWholeAndRefuseChanges) {
  // The messages and the directory for the copies are made first, because the area cannot be
  // written to once it is mounted.
  Post({"--from", "A", "--to", "B", "--subject", "one"}, "first\n");
  Post({"--from", "A", "--to", "B", "--subject", "two"}, "second\n");
  dir_.MakeDirectory("copy");
  // A mount instead of permission bits: root is not held back by those, but a read-only file
  // system refuses writes from root as well. It lasts until the end of the test, since the object
  // is a local variable.
  ReadOnlyMount read_only(dir_ / "area");
  if (!read_only.ok()) GTEST_SKIP() << "no read-only bind mount here";

  const std::vector<std::string> listed = Lines(Ok({"list", Area()}));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_THAT(listed[1], HasSubstr("  one"));
  EXPECT_THAT(listed[2], HasSubstr("  two"));
  EXPECT_THAT(Ok({"read", Area(), "2"}), HasSubstr("\nsecond\n"));
  // Copying out must still work: the source is only read, and the destination lies outside the
  // mount.
  EXPECT_THAT(Ok({"copy", Area(), Area("copy")}), StartsWith("Copied 2 messages"));
  EXPECT_EQ(ReadJson(Area("copy"), 2)["subject"], "two");
  EXPECT_EQ(ReadJson(Area("copy"), 2)["lines"], json({"second"}));

  const ProgramRun deleted = RunTool({"delete", Area(), "1"});
  EXPECT_EQ(deleted.exit_code, 1);
  EXPECT_THAT(deleted.err, HasSubstr("cannot delete message 1 of area " + Area()));
  EXPECT_THAT(deleted.err, HasSubstr("Read-only file system"));
  const ProgramRun posted = RunTool({"post", Area(), "--from", "A", "--to", "B", "--subject", "S"});
  EXPECT_EQ(posted.exit_code, 1);
  EXPECT_THAT(posted.err, HasSubstr("Read-only file system"));
  // Neither the delete nor the post changed anything, and the failed post left no temporary file
  // behind.
  EXPECT_EQ(dir_.List("area"), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// An ordinary user meets another user's files: those it may only read are shown
// whole, one it may not read at all is reported with the system's reason and never
// shown or copied as an empty message.
TEST_F(MsgbaseTool, UnreadableMessagesAreReportedNeverShownEmpty) {
  // Changing to another user takes root, and a root process would read a file of mode 0 anyway, so
  // the test means nothing without the change.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play an ordinary user";
  constexpr int kNobody = 65534;
  Post({"--from", "A", "--to", "B", "--subject", "one"});
  Post({"--from", "A", "--to", "B", "--subject", "two"});
  Post({"--from", "A", "--to", "B", "--subject", "three"});
  dir_.MakeDirectory("copy");
  // The empty name stands for the temporary directory itself. The other user must be able to pass
  // through it and to create files in "copy". chmod is not affected by the umask, so the modes
  // come out as written.
  for (const std::string& name : {std::string(), std::string("area"), std::string("copy")}) {
    chmod((dir_ / name).c_str(), 0777);
  }
  for (const char* name : {"area/1.msg", "area/3.msg"}) chmod((dir_ / name).c_str(), 0444);
  chmod((dir_ / "area/2.msg").c_str(), 0);
  const ProgramInput as_nobody = {.user_id = kNobody};
  // The same line is expected from list, read and copy, so a user meets one wording for one cause.
  // It names the message, the file and the system's reason.
  const std::string unreadable = "msgbase: cannot read message 2 of " + Area() +
                                 ": status 5 (access denied): open " + dir_ / "area/2.msg" +
                                 ": Permission denied\n";

  // The listing goes on past the message it cannot read and shows the other two, but exit code 1
  // tells that it is incomplete.
  const ProgramRun listed = RunTool({"list", Area()}, as_nobody);
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(listed.err, unreadable);
  const std::vector<std::string> lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr("  one"));
  EXPECT_THAT(lines[2], HasSubstr("  three"));

  const ProgramRun read = RunTool({"read", Area(), "2"}, as_nobody);
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_EQ(read.err, unreadable);
  // Not even the header lines are printed, as these would look like a message without names.
  EXPECT_EQ(read.out, "");

  const ProgramRun copied = RunTool({"copy", Area(), Area("copy")}, as_nobody);
  EXPECT_EQ(copied.exit_code, 1);
  EXPECT_EQ(copied.err, unreadable);
  EXPECT_EQ(copied.out,
            "Copied 2 messages from " + Area() + " to " + Area("copy") + ", 1 failed.\n");
  // The message that failed uses no number in the destination, so "three" follows "one" directly
  // as number 2.
  EXPECT_EQ(ReadJson(Area("copy"), 2)["subject"], "three");
}

// check reads the whole area: a sound one passes, each break is one line (or one JSON
// finding), and finding any exits 1.
TEST_F(MsgbaseTool, CheckReportsEachInconsistency) {
  Post({"--from", "A", "--to", "B", "--subject", "one"});
  EXPECT_EQ(Ok({"check", Area()}), "Area " + Area() + ": no inconsistencies found.\n");
  EXPECT_EQ(Json({"check", Area(), "--json"})["whole"], true);

  // 100 bytes cannot hold the 190-byte header, which is one finding. The empty file below, named
  // like a leftover temporary file, is the other.
  dir_.WriteFile("area/2.msg", std::string(100, 'x'));
  dir_.WriteFile("area/1A2B3C4D", "");
  const ProgramRun run = RunTool({"check", Area()});
  // Findings are the result of the check and go to standard output, even though the exit code is
  // 1.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("2.msg: shorter than the 190-byte header"));
  EXPECT_THAT(run.out, HasSubstr("1A2B3C4D: a temporary file"));
  // Goes through RunTool and not Json, which would count the exit code 1 as a failure of the test.
  const json checked = json::parse(RunTool({"check", Area(), "--json"}).out);
  EXPECT_EQ(checked["whole"], false);
  EXPECT_EQ(checked["findings"].size(), 2u);
  EXPECT_EQ(checked["format"], "*.MSG");

  // An area that cannot be checked at all gives 1 as well. What tells it from an area with
  // findings is the message on standard error.
  const ProgramRun missing = RunTool({"check", Area("missing")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err,
              StartsWith("msgbase: cannot check area " + Area("missing") + ": status"));
}

TEST_F(MsgbaseTool, UsageErrorsSayWhatIsWrongAndShowTheArgumentsEscaped) {
  // Messages are compared whole, hints included. "lst" and "cpy" are close enough to a name for a
  // suggestion, while "frobnicate" gets the full list, so a new subcommand changes that text. In
  // the last two rows ESC and BEL come in through the arguments and must be shown as ^[ and ^G.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"lst", Area()},
       "msgbase: unknown subcommand \"lst\": did you mean list?\nRun 'msgbase --help' "
       "for more information.\n"},
      {{"cpy"},
       "msgbase: unknown subcommand \"cpy\": did you mean copy?\nRun 'msgbase --help' for more "
       "information.\n"},
      {{"frobnicate"},
       "msgbase: unknown subcommand \"frobnicate\"; the subcommands are areas info list read "
       "find post mark delete lastread check create copy export pack purge link repair serve "
       "user\nRun "
       "'msgbase --help' for more "
       "information.\n"},
      // Read another way, "H1/tmp/x" would be board "1/t" of a base in "mp/x".
      {{"info", "H1/tmp/x"},
       "msgbase: area id H1/tmp/x does not start with the 3 digits of its board (board 001 to 200, "
       "then the directory, e.g. H042/srv/hudson)\n"},
      {{"list", "E0/tmp/x"},
       "msgbase: area id E0/tmp/x does not start with the 4 digits of its area number (area "
       "number 0001 to 0999, then the directory, e.g. E0042/srv/ezycom)\n"},
      {{"list", "H000/tmp/x"},
       "msgbase: area id H000/tmp/x names board 000, which is outside 001 to 200 (board 001 to "
       "200, then the directory, e.g. H042/srv/hudson)\n"},
      {{"read", Area(), "1\x1b[2J"},
       "msgbase: RANGE: 1^[[2J is no message number or range (N, N-M, N- or -M, e.g. 120-180)\n"
       "Run 'msgbase read --help' for more information.\n"},
      {{"info", "F" + dir_ / "\x1b]0;x\x07"},
       "msgbase: cannot open area F" + dir_ / "^[]0;x^G: no such area (find " + dir_ / "^[]0;x^G" +
           ": No such file or directory)\n"},
  };
  for (const auto& c : kCases) {
    const ProgramRun run = RunTool(c.args);
    // The rows do not share one code: most are usage errors, but the last is a well-formed id of
    // an area that is not there. So only success is ruled out.
    EXPECT_NE(run.exit_code, 0) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// The system's reason for every failed change, also where the format opened the area
// read-only after the system refused it for writing, and for a directory not made.
TEST_F(MsgbaseTool, FailedChangesGiveTheSystemsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play an ordinary user";
  constexpr int kNobody = 65534;
  dir_.MakeDirectory("locked");
  const std::string jam = "J" + dir_ / "locked/jam", squish = "S" + dir_ / "locked/squish";
  for (const std::string& id : {jam, squish}) {
    // Made and filled as root while the directory is still open to writing; the modes are taken
    // away afterwards.
    Ok({"create", id});
    Post(id, {"--from", "A", "--to", "B", "--subject", "S"}, "x\n");
  }
  for (const std::string& name : dir_.List("locked"))
    chmod((dir_ / ("locked/" + name)).c_str(), 0444);
  // The directory may be entered and listed but not changed, so new files and directories in it
  // are refused as well as writes to the files of mode 0444.
  chmod((dir_ / "locked").c_str(), 0555);
  // Lets the other user reach "locked" at all. Otherwise the system would refuse at this level and
  // the reasons would not be the ones expected here.
  chmod(dir_.path().c_str(), 0755);
  const ProgramInput as_nobody = {.stdin_text = "x\n", .user_id = kNobody};
  // The expected reason names the file whose opening was refused. For JAM that is the header file
  // in every row, for Squish the message file, except for last-read numbers, which have a file of
  // their own.
  const std::string jam_refused = ": open " + dir_ / "locked/jam.jhr" + ": Permission denied\n";
  const std::string squish_refused =
      ": open " + dir_ / "locked/squish.sqd" + ": Permission denied\n";
  // Each row is a change the user may not make: post, delete, mark, lastread and create. The text
  // must say which operation failed and why, so the lines differ in their first half and share the
  // reason.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"post", jam, "--from", "A", "--to", "B", "--subject", "S"},
       "msgbase: cannot save the message in area " + jam + ": status 5 (access denied)" +
           jam_refused},
      {{"post", squish, "--from", "A", "--to", "B", "--subject", "S"},
       "msgbase: cannot save the message in area " + squish + ": status 5 (access denied)" +
           squish_refused},
      {{"delete", squish, "1"},
       "msgbase: cannot delete message 1 of area " + squish + squish_refused},
      {{"mark", jam, "1", "--received"},
       "msgbase: area " + jam + " did not keep the received attribute of message 1" + jam_refused},
      {{"delete", jam, "1"}, "msgbase: cannot delete message 1 of area " + jam + jam_refused},
      {{"lastread", jam, "0", "5"},
       "msgbase: area " + jam + " did not store last-read 5 for user 0: status 5 (access denied)" +
           jam_refused},
      {{"lastread", squish, "0", "5"},
       "msgbase: area " + squish +
           " did not store last-read 5 for user 0: status 5 (access denied): open " +
           dir_ / "locked/squish.sql" + ": Permission denied\n"},
      {{"create", "F" + dir_ / "locked/new"},
       "msgbase: cannot create area F" + dir_ / "locked/new" + ": make the directory " +
           dir_ / "locked/new" + ": Permission denied\n"},
      {{"create", "E0001" + dir_ / "locked"},
       "msgbase: cannot create area E0001" + dir_ / "locked" +
           ": status 3 (path not found): make the directory " + dir_ / "locked/area1" +
           ": Permission denied\n"},
  };
  for (const auto& c : kCases) {
    const ProgramRun run = RunTool(c.args, as_nobody);
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(MsgbaseTool, ListFitsATerminalAndShowsHoursAndMinutesInEveryFormat) {
  const std::string squish = "S" + dir_ / "squish";
  Ok({"create", squish});
  // Squish keeps the seconds the notifier gives.
  Ok({"post", squish, "--from", "Sysop", "--to", "J\xC3\xBCrgen Alexander von M\xC3\xBCller",
      "--subject", std::string(60, 's'), "--date", "03-07-95", "--time", "14:05:33"},
     {.stdin_text = "x\n", .env = kUtf8});
  // Output that does not go to a terminal is not cut: the long recipient pushes the subject to the
  // right, and all 60 letters are there. The time shows without its seconds, although they were
  // given.
  const std::vector<std::string> full = Lines(Ok({"list", squish}, {.env = kUtf8}));
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[1],
            "     1  03-07-95  14:05  L       Sysop                 J\xC3\xBCrgen Alexander von "
            "M\xC3\xBCller  " +
                std::string(60, 's'));

  const ProgramRun narrow =
      RunTool({"list", squish}, {.env = kUtf8, .stdout_terminal_columns = 70});
  EXPECT_EQ(narrow.exit_code, 0) << narrow.err;
  // The row fills exactly 70 columns: 33 up to the names, 10 for the sender, 10 for the recipient
  // with its ellipsis, and 17 for the subject with its own. The ellipsis takes three bytes but one
  // column, so widths cannot be counted in bytes. The terminal turns each newline into a return
  // and a newline.
  EXPECT_EQ(narrow.out,
            "   Num  Date      Time   Flags   From      To        Subject\r\n"
            "     1  03-07-95  14:05  L       Sysop     J\xC3\xBCrgen \xE2\x80\xA6  "
            "ssssssssssssssss\xE2\x80\xA6\r\n");
  // In the C locale the mark for a cut is "~", and byte 0x81 shows as M-^A, which takes four
  // columns. The recipient with these fills 20 columns, which leaves 54 letters and the mark to
  // reach 132.
  const ProgramRun wide = RunTool({"list", squish}, {.stdout_terminal_columns = 132});
  EXPECT_THAT(wide.out, ::testing::EndsWith("  Sysop                 JM-^Argen Alexander~  " +
                                            std::string(54, 's') + "~\r\n"));
}

TEST_F(MsgbaseTool, AreasThatCannotBeOpenedExitWithOne) {
  const std::string missing = Area("missing");
  // The system's reason comes after the operation, so the user knows what to mend.
  const std::string reason = " (find " + dir_ / "missing" + ": No such file or directory)\n";
  // These commands are well formed and fail because of the area, hence exit code 1. The rows also
  // cover a DOS path whose drive letter has no directory set for it, a letter that belongs to no
  // format, and create on an area that is already there.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"info", missing}, "msgbase: cannot open area " + missing + ": no such area" + reason},
      {{"list", missing}, "msgbase: cannot open area " + missing + ": no such area" + reason},
      {{"copy", missing, Area()},
       "msgbase: cannot open area " + missing + ": no such area" + reason},
      {{"post", missing, "--from", "A", "--to", "B", "--subject", "S"},
       "msgbase: cannot open area " + missing + ": status 500 (no such directory): find " +
           dir_ / "missing" + ": No such file or directory\n"},
      {{"info", "FC:\\Mail"},
       "msgbase: cannot open area FC:\\Mail: no such area (find C:\\Mail\\Nul: drive C: is not "
       "mapped (set HNOTE_DRIVE_C to the directory it stands for))\n"},
      {{"info", "X" + dir_.path()},
       "msgbase: cannot open area X" + dir_.path() + ": no message base format has the letter X\n"},
      {{"create", Area()}, "msgbase: area " + Area() + " already exists\n"},
  };
  for (const auto& c : kCases) {
    const ProgramRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  // Looking did not make the area.
  EXPECT_FALSE(dir_.Exists("missing"));
}

TEST_F(MsgbaseTool, CreateMakesAnAreaToPostTo) {
  // A mistyped parent directory is named, and never made.
  const ProgramRun typo = RunTool({"create", Area("nwe/deeper")});
  EXPECT_EQ(typo.exit_code, 1);
  // Searches for a part of the message, the missing parent with its slash, since that is what the
  // user has to correct.
  EXPECT_NE(typo.err.find("find " + (dir_ / "nwe/") + ": no such directory"), std::string::npos)
      << typo.err;
  // Creating an area makes its last directory and no more, so the misspelt parent must still be
  // absent after the failure.
  EXPECT_FALSE(dir_.Exists("nwe"));
  const std::string id = Area("new");
  Ok({"create", id});
  // A new area can be opened and counted before anything is posted, and the post after this gets
  // number 1.
  EXPECT_EQ(Json({"info", id, "--json"})["message_count"], 0);
  EXPECT_EQ(Post(id, {"--from", "A", "--to", "B", "--subject", "S"}, "x\n"), 1);
}

}  // namespace
}  // namespace hnote::testing
