// The nightly maintenance on JAM and *.MSG areas through the built program: purge by
// count and by age, link on a thread of five run twice, export read back by Python's
// mailbox module, the ranges and filters, and what the formats without a packer say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "msgbase/jam/jam_fixtures.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {
namespace {

using nlohmann::json;

// The checks below match output literally, so the runs ask for the C locale and for no colour.
const std::vector<std::string> kPlainEnvironment = {"LC_ALL=C", "NO_COLOR=1"};

// The default argument is replaced as a whole: a call that passes its own input, say to give stdin
// text, has to name kPlainEnvironment again, as Post does.
ProgramRun RunMsgbase(const std::vector<std::string>& args,
                      const ProgramInput& input = {.env = kPlainEnvironment}) {
  return RunProgram(MSGBASE_BINARY, args, input);
}

// One area of each format, made by `msgbase create`.
struct Format {
  // Also picks the expectations in the link test and, through the generator at
  // INSTANTIATE_TEST_SUITE_P, becomes the test's suffix.
  const char* name;
  // Builds the area's id from the test's directory. It may create a directory on the way, so SetUp
  // calls it once and keeps the result.
  std::string (*id)(const TempDir& dir);
  // Empty means the temporary directory itself; Files() then reads names without a prefix.
  const char* directory;  // of the area's files, within the test's
};
// The letter in front of the path tells the program the format. The Hudson and Ezycom rows first
// make the directory that their id points into; the other rows only put a path together.
const Format kFormats[] = {
    {"JAM", [](const TempDir& dir) { return "J" + (dir / "general"); }, ""},
    {"*.MSG", [](const TempDir& dir) { return "F" + (dir / "mail") + "/"; }, "mail"},
    {"Squish", [](const TempDir& dir) { return "S" + (dir / "echo"); }, ""},
    {"Hudson",
     [](const TempDir& dir) {
       dir.MakeDirectory("hudson");
       return "H001" + (dir / "hudson");
     },
     "hudson"},
    {"Ezycom",
     [](const TempDir& dir) {
       dir.MakeDirectory("ezycom");
       return "E0001" + (dir / "ezycom");
     },
     "ezycom/area1"},
};

// Each TEST_P runs once per row of kFormats, with a temporary directory and a newly created area
// of its own, so message numbers start at 1 in each test.
class Maintenance : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    // The id comes before the create command, because making it may also make the directory the
    // area goes into.
    id_ = GetParam().id(dir_);
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an area that
    // was not created.
    ASSERT_EQ(RunMsgbase({"create", id_}).exit_code, 0);
  }
  // Posts a message; its number.
  int Post(const std::string& subject, const std::string& body,
           std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"post", id_,   "--from",    "Ann",
                                     "--to", "Bob", "--subject", subject};
    // Extra options follow the fixed ones, so a test can add --date and the like without repeating
    // names and subject.
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun run = RunMsgbase(args, {.stdin_text = body, .env = kPlainEnvironment});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The output of post starts with the new number; atoi reads those digits and ignores what
    // follows, and gives 0 when there are none.
    return std::atoi(run.out.c_str());
  }
  // Lists the area as JSON and keeps just the numbers, in the order listed. The extra arguments
  // are a range or filters, so the same helper checks both the whole area and a selection.
  std::vector<int> Numbers(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"list", id_, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = RunMsgbase(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<int> numbers;
    const json listing = json::parse(run.out);
    for (const json& m : listing["messages"]) numbers.push_back(m["number"]);
    return numbers;
  }
  // Goes through the program again for each call, so it sees what is stored on disk after the
  // command before it.
  json Read(int number) {
    const ProgramRun run = RunMsgbase({"read", id_, std::to_string(number), "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return json::parse(run.out)["message"];
  }
  // Takes a snapshot of the area's files, name to content; two snapshots compare equal only if no
  // file was added, removed or altered by a byte.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    const std::string directory = GetParam().directory;
    for (const std::string& name : dir_.List(directory)) {
      // List gives bare names, so the directory goes in front again, as in "ezycom/area1/" plus
      // the name.
      files[name] = dir_.ReadFile(directory.empty() ? name : directory + "/" + name);
    }
    return files;
  }
  TempDir dir_;
  std::string id_;
};

TEST_P(Maintenance, PurgeByCountKeepsTheHighestNumbers) {
  // Numbers 1 to 5; keeping 2 of them means 5 - 2 = 3 deletions, and 4 and 5 stay.
  for (int i = 1; i <= 5; ++i) Post("Note " + std::to_string(i), "text\n");
  const ProgramRun dry = RunMsgbase({"purge", id_, "--keep", "2", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("would delete 3 of 5 messages"), std::string::npos) << dry.out;
  // The dry run has reported the count, yet all five must still be there.
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5}));

  const ProgramRun purge = RunMsgbase({"purge", id_, "--keep", "2"});
  EXPECT_EQ(purge.exit_code, 0) << purge.err;
  EXPECT_NE(purge.out.find("deleted 3 of 5 messages"), std::string::npos) << purge.out;
  // The survivors keep their numbers: a purge does not turn 4 and 5 into 1 and 2.
  EXPECT_EQ(Numbers(), (std::vector<int>{4, 5}));
  EXPECT_EQ(Read(5)["subject"], "Note 5");
  EXPECT_EQ(RunMsgbase({"check", id_}).exit_code, 0);
}

// All three messages are posted within the same moment, so only the date given with --date can
// tell the old ones from the new one.
TEST_P(Maintenance, PurgeByAgeGoesByTheWrittenDate) {
  Post("Old", "text\n", {"--date", "2020-01-10T10:00"});
  Post("Older", "text\n", {"--date", "2019-06-01T08:30"});
  // Without --date, so that it stays within the 30 days whenever the test is run.
  Post("Today", "text\n");
  const ProgramRun purge = RunMsgbase({"purge", id_, "--older-than", "30"});
  EXPECT_EQ(purge.exit_code, 0) << purge.err;
  EXPECT_NE(purge.out.find("deleted 2 of 3 messages"), std::string::npos) << purge.out;
  EXPECT_EQ(Numbers(), (std::vector<int>{3}));
  EXPECT_EQ(RunMsgbase({"check", id_}).exit_code, 0);
  // Nothing older is left: a second purge deletes nothing.
  const ProgramRun again = RunMsgbase({"purge", id_, "--older-than", "30"});
  EXPECT_NE(again.out.find("deleted 0 of 1 messages"), std::string::npos) << again.out;
}

// 1 starts the thread; 2 and 4 reply to it by REPLY, 3 to 2; 5 has no REPLY and goes
// to 1 by its subject.
TEST_P(Maintenance, LinkBuildsAThreadOfFiveAndRunTwiceChangesNothing) {
  // The control lines travel in the body given to post. Each starts with the byte 01, and the id
  // after MSGID is what a later REPLY has to repeat.
  Post("Thread", "\x01MSGID: 2:250/102 00000001\nfirst\n");
  Post("Re: Thread", "\x01MSGID: 2:250/102 00000002\n\x01REPLY: 2:250/102 00000001\nsecond\n");
  Post("Re: Thread", "\x01MSGID: 2:250/102 00000003\n\x01REPLY: 2:250/102 00000002\nthird\n");
  Post("Re: Thread", "\x01MSGID: 2:250/102 00000004\n\x01REPLY: 2:250/102 00000001\nfourth\n");
  // The subject differs from the first one in its prefix and in case, so the match by subject must
  // disregard both.
  Post("RE: thread", "fifth\n");
  const ProgramRun link = RunMsgbase({"link", id_});
  EXPECT_EQ(link.exit_code, 0) << link.err;
  // Messages 2 to 5 each gain a parent and 1 has none, hence 4 replies in 5 messages.
  EXPECT_NE(link.out.find("4 replies linked in 5 messages"), std::string::npos) << link.out;
  // parent, first reply, next reply; *.MSG keeps no next reply.
  const bool siblings = std::string(GetParam().name) == "JAM";
  // In JAM the replies to 1 form a chain: its first child is 2, the next sibling of 2 is 4, and
  // that of 4 is 5. Message 3 hangs below 2 alone. The other rows expect 0 as next sibling
  // throughout.
  const std::map<int, std::array<int, 3>> expected = {{1, {0, 2, 0}},
                                                      {2, {1, 3, siblings ? 4 : 0}},
                                                      {3, {2, 0, 0}},
                                                      {4, {1, 0, siblings ? 5 : 0}},
                                                      {5, {1, 0, 0}}};
  for (const auto& [number, refs] : expected) {
    const json m = Read(number);
    EXPECT_EQ(m["parent"], refs[0]) << number;
    EXPECT_EQ(m["first_child"], refs[1]) << number;
    EXPECT_EQ(m["next_sibling"], refs[2]) << number;
  }
  // Taken after the first link, so the comparison below covers what the second run alone writes.
  const auto files = Files();
  const ProgramRun again = RunMsgbase({"link", id_});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("0 messages changed"), std::string::npos) << again.out;
  EXPECT_EQ(Files(), files);
}

TEST_P(Maintenance, RangesAndFiltersSelectTheMessages) {
  Post("One", "a\n", {"--date", "2026-11-01T10:00"});
  Post("Two", "b\n", {"--date", "2026-12-01T10:00"});
  Post("Three", "c\n", {"--date", "2026-12-02T10:00"});
  // Post always writes from Ann to Bob, so the message with other names is posted directly.
  ASSERT_EQ(RunMsgbase({"post", id_, "--from", "Cy", "--to", "Dee", "--subject", "Four"},
                       {.stdin_text = "d\n", .env = kPlainEnvironment})
                .exit_code,
            0);
  EXPECT_EQ(Numbers({"2-3"}), (std::vector<int>{2, 3}));
  // Typed in capitals while the message has "Dee": names match without regard to case.
  EXPECT_EQ(Numbers({"--to", "DEE"}), (std::vector<int>{4}));
  // Message 1 is too early and 4 has another sender. Message 2, written at 10:00 on the day named,
  // counts, because --since starts at midnight of that day.
  EXPECT_EQ(Numbers({"--from", "ann", "--since", "2026-12-01"}), (std::vector<int>{2, 3}));
  // A number alone is where the listing starts, as it always was.
  EXPECT_EQ(Numbers({"--from", "3"}), (std::vector<int>{3, 4}));

  // A range gives an array under "messages", whereas the single number in Read gives one object
  // under "message".
  const ProgramRun read = RunMsgbase({"read", id_, "2-3", "--json"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const json messages = json::parse(read.out)["messages"];
  ASSERT_EQ(messages.size(), 2u);
  // Index 1 is message 3, and its text comes back without the line break it was posted with.
  EXPECT_EQ(messages[1]["text"], "c");

  ASSERT_EQ(RunMsgbase({"mark", id_, "1-2", "--received"}).exit_code, 0);
  EXPECT_EQ(Read(1)["attributes"]["received"], true);
  EXPECT_EQ(Read(2)["attributes"]["received"], true);
  EXPECT_EQ(Read(3)["attributes"]["received"], false);
  // An open range runs to the end of the area, so 2, 3 and 4 go and only 1 is left.
  ASSERT_EQ(RunMsgbase({"delete", id_, "2-"}).exit_code, 0);
  EXPECT_EQ(Numbers(), (std::vector<int>{1}));
  // A range that selects nothing is an error with exit code 1, and its text names both ends.
  const ProgramRun none = RunMsgbase({"delete", id_, "5-9"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("has no message from 5 to 9"), std::string::npos) << none.err;
}

TEST_P(Maintenance, ExportAsJsonLinesIsReadJsonPerMessage) {
  Post("One", "first line\nsecond line\n");
  Post("Two", "other\n");
  // Leaves a deleted message in front, which the export must pass over; the next post still gets
  // number 3.
  ASSERT_EQ(RunMsgbase({"delete", id_, "1"}).exit_code, 0);
  Post("Three", "third\n");
  const ProgramRun run = RunMsgbase({"export", id_, "--format", "jsonl"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> lines;
  // Splits the output at its line breaks and parses each piece alone, so an object spread over
  // several lines would fail here.
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    lines.push_back(json::parse(run.out.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    const int number = line["message"]["number"];
    const ProgramRun read = RunMsgbase({"read", id_, std::to_string(number), "--json"});
    // Compared as parsed JSON, so spacing and the order of keys do not matter.
    EXPECT_EQ(line, json::parse(read.out)) << number;
  }
  // The export goes to a file as well.
  ASSERT_EQ(RunMsgbase({"export", id_, "3", "--output", dir_ / "x.mbox"}).exit_code, 0);
  EXPECT_NE(dir_.ReadFile("x.mbox").find("\nSubject: Three\n"), std::string::npos);
}

// GoogleTest allows only letters, digits and underscores in the suffix, so "*.MSG" is renamed; the
// other names are used as they are.
INSTANTIATE_TEST_SUITE_P(Formats, Maintenance, ::testing::ValuesIn(kFormats),
                         [](const auto& param_info) {
                           const std::string name = param_info.param.name;
                           return name == "*.MSG" ? std::string("MsgDir") : name;
                         });

// Looks for the very path that CheckReadBack runs; the tests that need it are skipped where it is
// absent.
bool HavePython() {
  struct stat st {};
  return stat("/usr/bin/python3", &st) == 0;
}

// Reads an mbox with Python's mailbox module and prints, per message, what a mail
// reader sees: the decoded subject and sender, Message-ID, References and the body.
constexpr const char* kReader = R"(import json, mailbox, sys
from email.header import decode_header, make_header
out = []
for m in mailbox.mbox(sys.argv[1]):
    out.append({
        "subject": str(make_header(decode_header(m["Subject"]))),
        "from": str(make_header(decode_header(m["From"]))),
        "message_id": m["Message-ID"], "references": m["References"],
        "chrs": m["X-FTN-CHRS"],
        "body": m.get_payload(decode=True).decode(m.get_content_charset())})
print(json.dumps(out))
)";

// CP866 bytes as a Russian point writes them: "Привет" and the subject "Тема".
const std::string kPrivet = "\x8F\xE0\xA8\xA2\xA5\xE2";
// Written as hex escapes, since the source file itself is UTF-8; CheckReadBack expects the same
// word typed in UTF-8.
const std::string kTema = "\x92\xA5\xAC\xA0";

// Shared by the JAM and *.MSG tests, so both must store the same two messages: a first one with an
// id, and a reply that names it. The ASSERTs leave only this function, which is why it is the last
// call in each test.
void CheckReadBack(const TempDir& dir, const std::string& id) {
  const ProgramRun run = RunMsgbase({"export", id, "--output", dir / "out.mbox"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  dir.WriteFile("reader.py", kReader);
  const ProgramRun py = RunProgram("/usr/bin/python3", {dir / "reader.py", dir / "out.mbox"});
  ASSERT_EQ(py.exit_code, 0) << py.err << dir.ReadFile("out.mbox");
  // Python's json.dumps escapes non-ASCII characters by default, so the result does not depend on
  // the encoding of its stdout; parsing turns the escapes into UTF-8.
  const json messages = json::parse(py.out);
  ASSERT_EQ(messages.size(), 2u) << dir.ReadFile("out.mbox");
  EXPECT_EQ(messages[0]["subject"], "Тема");
  // The address 2:250/102 becomes a host name from node to zone: f102, n250, z2. Only this tail is
  // checked.
  EXPECT_NE(messages[0]["from"].get<std::string>().find("@f102.n250.z2.fidonet.org>"),
            std::string::npos)
      << messages[0]["from"];
  // Made from "2:250/102 00000001": the serial goes before the @, the address after it with dots.
  // The reply's References must be the same text for a mail reader to thread the two.
  EXPECT_EQ(messages[0]["message_id"], "<00000001@2.250.102>");
  EXPECT_EQ(messages[0]["chrs"], "CP866 2");
  // The stored lines end in a carriage return; the export must turn each into a line feed as well
  // as name the character set rightly.
  EXPECT_EQ(messages[0]["body"], "Привет, мир\nвторая строка\n");
  EXPECT_EQ(messages[1]["subject"], "Re: Тема");
  EXPECT_EQ(messages[1]["references"], "<00000001@2.250.102>");
  EXPECT_EQ(messages[1]["body"], "Ответ\n");
}

TEST(ExportMbox, ACp866JamMessageReadsBackInPython) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string orig = "2:250/102";
  // Here a control line is a subfield of its own and has no leading 01 byte, unlike in the *.MSG
  // test, where it is part of the text.
  auto control = [](std::string_view line) { return JamSubfieldBytes(2000, line); };
  // The area is written by the fixture and not by post, so the CP866 bytes reach the disk exactly
  // as given.
  WriteJamArea(
      dir, "general",
      {{"Bob", kPrivet + ", \xAC\xA8\xE0\r\xA2\xE2\xAE\xE0\xA0\xEF \xE1\xE2\xE0\xAE\xAA\xA0\r", 0,
        JamSubfieldBytes(0, orig) + JamSubfieldBytes(2, "Ann") + JamSubfieldBytes(6, kTema) +
            JamSubfieldBytes(4, "2:250/102 00000001") + control("CHRS: CP866 2")},
       {"Ann", "\x8E\xE2\xA2\xA5\xE2\r", 0,
        JamSubfieldBytes(0, orig) + JamSubfieldBytes(2, "Bob") +
            JamSubfieldBytes(6, "Re: " + kTema) + JamSubfieldBytes(5, "2:250/102 00000001") +
            control("CHRS: CP866 2")}});
  CheckReadBack(dir, "J" + (dir / "general"));
}

TEST(ExportMbox, ACp866MsgFileReadsBackInPython) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  HeaderFields first{.from = "Ann", .to = "Bob", .subject = kTema};
  // The node and net are set in the header, while the zone, expected as z2, is named by the INTL
  // line in the text.
  first.orig_node = 102;
  first.orig_net = 250;
  // The literal is split after \x01 before CHRS because C is a hex digit and would otherwise be
  // taken into the escape.
  WriteMessageFile(dir, "1.msg", first,
                   "\x01INTL 2:250/1 2:250/102\r\x01MSGID: 2:250/102 00000001\r\x01"
                   "CHRS: CP866 2\r" +
                       kPrivet +
                       ", \xAC\xA8\xE0\r\xA2\xE2\xAE\xE0\xA0\xEF \xE1\xE2\xE0\xAE\xAA\xA0\r");
  HeaderFields second{.from = "Bob", .to = "Ann", .subject = "Re: " + kTema};
  WriteMessageFile(dir, "2.msg", second,
                   "\x01REPLY: 2:250/102 00000001\r\x01"
                   "CHRS: CP866 2\r\x8E\xE2\xA2\xA5\xE2\r");
  CheckReadBack(dir, "F" + dir.path() + "/");
}

// The From of a body line is quoted, so a reader does not take it for a new message;
// Python's mailbox keeps the quote.
TEST(ExportMbox, ABodyLineStartingWithFromIsQuoted) {
  TempDir dir;
  const std::string id = "F" + dir.path() + "/";
  WriteMessageFile(dir, "1.msg", {.from = "Ann", .to = "Bob", .subject = "S"},
                   "From the desk of Ann\r>From quoted\rplain\r");
  const ProgramRun run = RunMsgbase({"export", id});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The blank line in front shows that the text starts right after the headers. A line already
  // quoted gets one more mark, so it stays distinct from a plain From line.
  EXPECT_NE(run.out.find("\n\n>From the desk of Ann\n>>From quoted\nplain\n"), std::string::npos)
      << run.out;
}

TEST(PackRepair, MsgDirHasNothingToReclaimAndRefusesWhatItCannotMend) {
  TempDir dir;
  const std::string id = "F" + dir.path() + "/";
  WriteMessageFile(dir, "1.msg", {.from = "Ann", .to = "Bob", .subject = "S"}, "text\r");
  const ProgramRun pack = RunMsgbase({"pack", id});
  EXPECT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_NE(pack.out.find("nothing to reclaim: a deleted *.MSG message is its file removed"),
            std::string::npos)
      << pack.out;
  // Plain pack succeeds with nothing to do, but a request that cannot be carried out must fail and
  // say that nothing was changed.
  const ProgramRun renumber = RunMsgbase({"pack", id, "--renumber"});
  EXPECT_EQ(renumber.exit_code, 1);
  EXPECT_NE(renumber.err.find("renumbering a *.MSG area is not built yet; nothing was changed"),
            std::string::npos)
      << renumber.err;
  const ProgramRun repair = RunMsgbase({"repair", id});
  EXPECT_EQ(repair.exit_code, 0);
  EXPECT_EQ(repair.out, "Area " + id + ": nothing to repair.\n");
  // A writer's temporary file may be the only copy of a message.
  dir.WriteFile("0a1b2c3d", "half a message");
  const ProgramRun refused = RunMsgbase({"repair", id});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("cannot mend without a loss: 0a1b2c3d: a temporary file"),
            std::string::npos)
      << refused.out;
  // The refusal must also leave the file as it was, not just report it.
  EXPECT_EQ(dir.ReadFile("0a1b2c3d"), "half a message");
}

}  // namespace
}  // namespace hnote::testing
