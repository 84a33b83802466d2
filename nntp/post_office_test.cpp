/*
 * Posts articles through an AreaPostOffice into real message areas under a temporary directory,
 * then opens those areas again to see what was stored. In the fixture tests, Office makes the
 * areas an area list needs, Post answers with a code, a text and a number, and ReadBack or CountOf
 * looks at the result on disk. Two side files, the echo-toss list and the JAM list, show what the
 * tosser was told. Settings in config_ must be changed before Office is called, since the post
 * office is built from them there. The tests outside the fixture check the posting rights, the
 * mapping of message ids and the parsing of addresses without any area.
 */
#include "nntp/post_office.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/message_access.h"
#include "msgbase/opened_area.h"
#include "nntp/article_fixtures.h"
#include "nntp/newsroom_areas.h"
#include "support/text.h"
#include "testing/forked_child.h"
#include "testing/run_program.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"
#include "tool/commands.h"
#include "tool/message_text.h"
#include "tool/tool_failure.h"

namespace hnote::nntp {
namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;

// "Привет, мир" in the three sets the tests meet, written out byte for byte.
constexpr char kHelloUtf8[] =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80";
constexpr char kHelloCp866[] = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0";
constexpr char kHelloKoi8Base64[] = "8NLJ18XULCDNydIK";  // with a line end
constexpr char kHelloQuotedPrintable[] = "=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82, =D0=BC=D0=B8=D1=80";

// Joins the head lines, the blank line and the body. more_head must end each of its lines with \n,
// because the blank line that closes the head comes straight after it; when it is empty, the blank
// line follows the subject.
std::string Article(const std::string& group, const std::string& more_head = "",
                    const std::string& body = "Hello\n") {
  return Crlf("From: Ann Example <ann@example.org>\nNewsgroups: " + group +
              "\nSubject: Greetings\n" + more_head + "\n" + body);
}

// A message as the engine reads it back.
struct Stored {
  std::string from, to, subject, text;
  std::vector<std::string> lines;  // of the text, split at its returns
  // The three marks start as false, so a message that sets none of them compares as plain,
  // unsent-for-export mail.
  bool export_mark = false, is_private = false, local = false;
  FidoAddress orig, dest;
};

// Opens the area anew on each call, so it sees what a post left on disk and not some state of the
// post office. An area that does not open and a number that does not load both give nullopt, which
// the callers must check before they read a field.
std::optional<Stored> ReadBack(const std::string& id, int64_t number) {
  OpenedArea area = OpenedArea::ForReading(id);
  if (!area.IsOpen() || !LoadMessage(*area, static_cast<int32_t>(number))) return std::nullopt;
  Stored s;
  s.from = area->FetchSender();
  s.to = area->FetchRecipient();
  s.subject = area->FetchTopic();
  // A text that cannot be read becomes an empty one, so the failure shows up as lines the test
  // misses.
  s.text = tool::ReadRawText(*area).value_or("");
  tool::ForEachTextLine(s.text, [&](std::string_view line) {
    // Each line is copied out of the view into a string of its own, so lines does not depend on
    // where the characters of text lie once s is returned.
    s.lines.emplace_back(line);
    return true;
  });
  s.export_mark = area->HasExportMark();
  s.is_private = area->HasPrivate();
  s.local = area->HasLocal();
  area->FetchOrigAddress(s.orig);
  area->FetchDestAddress(s.dest);
  return s;
}

// The area made empty, as `msgbase create` or a tosser makes it.
void CreateArea(const std::string& id) {
  // A failure of the tool is caught here and recorded against the running test, which goes on; an
  // uncaught one would end the test body with an exception.
  tool::Output out;
  try {
    tool::RunCreate({.id = id}, out);
  } catch (const tool::ToolFailure& failure) {
    ADD_FAILURE() << failure.message;
  }
}

// Gives -1 for an area that does not open and 0 for an empty one. Office needs the difference to
// know which areas are still to be made.
int32_t CountOf(const std::string& id) {
  OpenedArea area = OpenedArea::ForReading(id);
  return area.IsOpen() ? area->MessageCount() : -1;
}

// The id comes from a function because the temporary directory is known only when the test runs;
// lambdas without captures convert to the plain pointer.
struct FormatCase {
  const char* name;
  std::string (*id)(const TempDir& dir);
};
// The first letter of an id picks the format, and the Hudson and Ezycom ids carry digits before
// the path. The / binds tighter than the +, so the path is joined first and the prefix put in
// front of the whole.
const FormatCase kFormats[] = {
    {"JAM", [](const TempDir& d) { return "J" + d / "jam/ru.test"; }},
    {"Squish", [](const TempDir& d) { return "S" + d / "squish/ru.test"; }},
    {"MSG", [](const TempDir& d) { return "F" + d / "msg"; }},
    {"Hudson", [](const TempDir& d) { return "H001" + d / "hudson"; }},
    {"Ezycom", [](const TempDir& d) { return "E0001" + d / "ezycom"; }},
};

// Gives an area that accepts a post from anybody, with or without a login. Tests of the rights or
// of a missing address change the returned area before they hand it to Office.
areas::Area MakeArea(std::string name, std::string id, areas::AreaKind kind,
                     std::string charset = "CP866") {
  areas::Area area;
  area.name = std::move(name);
  area.id = std::move(id);
  area.kind = kind;
  area.charset = std::move(charset);
  area.address = "2:5020/1.4";
  area.origin = "Test BBS";
  area.post = {"*"};
  return area;
}

class PostOfficeTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with a directory of its own and
  // no areas in it.
  PostOfficeTest() {
    for (const char* sub : {"jam", "squish", "msg", "hudson", "ezycom", "net", "local"}) {
      dir_.MakeDirectory(sub);
    }
    // Only the paths are set here; the files are not made. That lets a test take the absence of
    // echotoss.log as proof that no tag was written.
    config_.echotoss_file = dir_ / "echotoss.log";
    config_.jam_echomail_file = dir_ / "echomail.jam";
  }

  // The areas are made as they would be there already.
  AreaPostOffice Office(std::vector<areas::Area> list) {
    // The loop must come before the list is moved into the AreaList below, which leaves nothing to
    // walk through.
    for (const areas::Area& area : list) {
      // An area that opens is left as it is, so two entries may share one base: with ru.test and
      // readonly on the same JAM id, the first is created and the second finds a count of 0.
      if (CountOf(area.id) < 0) CreateArea(area.id);
    }
    areas::AreaList areas;
    areas.areas = std::move(list);
    // The log function keeps a pointer to the fixture. The office is a local of the test body and
    // so is gone before the fixture is.
    return AreaPostOffice(std::move(areas), config_, [this](int, const std::string& text) {
      // Posts from several threads may log at once, and push_back on a shared vector needs them
      // one at a time.
      const std::lock_guard<std::mutex> hold(log_mutex_);
      log_.push_back(text);
    });
  }

  TempDir dir_;
  ServerConfig config_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(PostOfficeTest, EchoMailIntoEveryFormatReadsBackWithItsControlLines) {
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    // Each format has a base of its own, while the two tosser files are shared by all turns of the
    // loop and add up until the checks at the end.
    const std::string id = format.id(dir_);
    // The area is spelled Ru.Test and the article says ru.test: the group is found whatever the
    // letter case, and the outcome and the tosser's tag carry the area's own spelling.
    AreaPostOffice office = Office({MakeArea("Ru.Test", id, areas::AreaKind::kEcho)});
    const PostOutcome outcome =
        office.Post({}, Article("ru.test",
                                "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                                "Content-Transfer-Encoding: quoted-printable\n"
                                "References: <0badcafe@2.5020.7>\n",
                                std::string(kHelloQuotedPrintable) + "\n"));
    ASSERT_EQ(outcome.code, 240) << outcome.text;
    EXPECT_EQ(outcome.text, "article received ok");
    EXPECT_EQ(outcome.group, "Ru.Test");
    const std::optional<Stored> s = ReadBack(id, outcome.number);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->from, "Ann Example");
    // The article has no To header, so the message is addressed to All.
    EXPECT_EQ(s->to, "All");
    EXPECT_EQ(s->subject, "Greetings");
    EXPECT_TRUE(s->export_mark);
    EXPECT_TRUE(s->local);
    EXPECT_FALSE(s->is_private);
    // Every format keeps the net and node; some keep zone and point only in control
    // lines of net mail, and the origin line tells them here.
    EXPECT_EQ(s->orig.Net, 5020);
    EXPECT_EQ(s->orig.Node, 1);
    // The control lines, the text in the area's set, the tear and origin lines.
    ASSERT_GE(s->lines.size(), 8u) << s->text;
    EXPECT_THAT(s->lines, Contains(AllOf(StartsWith("\x01MSGID: 2:5020/1.4 "))));
    EXPECT_THAT(s->lines, Contains("\x01REPLY: 2:5020/7 0badcafe"));
    EXPECT_THAT(s->lines, Contains("\x01PID: Hangnote msgbase"));
    EXPECT_THAT(s->lines, Contains(StartsWith("\x01TZUTC: ")));
    // The literal is in two pieces because a hex escape takes every hex digit that follows it.
    // Written as one, the C of CHRS would become part of the escape.
    EXPECT_THAT(s->lines, Contains("\x01"
                                   "CHRS: CP866 2"));
    // The article came as quoted-printable UTF-8, so this line is there only if the transfer
    // encoding was undone first and the characters converted after.
    EXPECT_THAT(s->lines, Contains(std::string(kHelloCp866)));
    const auto tear = std::find(s->lines.begin(), s->lines.end(), "--- Hangnote");
    ASSERT_NE(tear, s->lines.end());
    // Without this check tear[1] would read past the end when the tear line is the last one. The
    // origin line has to follow it directly.
    ASSERT_NE(tear + 1, s->lines.end());
    EXPECT_EQ(tear[1], " * Origin: Test BBS (2:5020/1.4)");
    // And as a user reads it.
    const testing::ProgramRun read = testing::RunProgram(
        MSGBASE_BINARY, {"read", id, std::to_string(outcome.number), "--kludges"},
        {.env = {"LC_ALL=C.UTF-8"}});
    // The program runs in a UTF-8 locale, so its output is compared with the UTF-8 bytes although
    // the base holds CP866.
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_THAT(read.out, AllOf(HasSubstr("Greetings"), HasSubstr(kHelloUtf8),
                                HasSubstr("PID: Hangnote msgbase"), HasSubstr("--- Hangnote")));
  }
  // One tag a post, and the JAM base once.
  EXPECT_EQ(dir_.ReadFile("echotoss.log"), "Ru.Test\nRu.Test\nRu.Test\nRu.Test\nRu.Test\n");
  // The JAM list names the base by its path, without the J of the area id, and the posts into the
  // other four formats add nothing to it.
  EXPECT_EQ(dir_.ReadFile("echomail.jam"), dir_ / "jam/ru.test" + "\n");
}

// Covers a second pair of encoding and character set, base64 over KOI8-R. The CHRS line must name
// the set the text is stored in and not the one the article declared.
TEST_F(PostOfficeTest, AKoi8TextIsStoredInTheAreasCp866) {
  const std::string id = "S" + dir_ / "squish/ru.test";
  AreaPostOffice office = Office({MakeArea("ru.test", id, areas::AreaKind::kEcho)});
  const PostOutcome outcome =
      office.Post({}, Article("ru.test",
                              "MIME-Version: 1.0\nContent-Type: text/plain; charset=koi8-r\n"
                              "Content-Transfer-Encoding: base64\n",
                              std::string(kHelloKoi8Base64) + "\n"));
  ASSERT_EQ(outcome.code, 240) << outcome.text;
  const std::optional<Stored> s = ReadBack(id, outcome.number);
  ASSERT_TRUE(s);
  EXPECT_THAT(s->lines, Contains(std::string(kHelloCp866)));
  EXPECT_THAT(s->lines, Contains("\x01"
                                 "CHRS: CP866 2"));
}

TEST_F(PostOfficeTest, MsgidSerialsDifferAndTheTimeZoneLineIsWellFormed) {
  const std::string id = "J" + dir_ / "jam/ru.test";
  AreaPostOffice office = Office({MakeArea("ru.test", id, areas::AreaKind::kEcho)});
  std::vector<std::string> msgids;
  // The three posts follow each other at once, so serials taken from a clock of whole seconds
  // alone would repeat.
  for (int i = 0; i < 3; ++i) {
    const PostOutcome outcome = office.Post({}, Article("ru.test"));
    ASSERT_EQ(outcome.code, 240) << outcome.text;
    const std::optional<Stored> stored = ReadBack(id, outcome.number);
    ASSERT_TRUE(stored);
    for (const std::string& line : stored->lines) {
      if (line.starts_with("\x01MSGID: ")) msgids.push_back(line);
      if (line.starts_with("\x01TZUTC: ")) {
        // The prefix is eight characters long: the control character, the five letters, the colon
        // and the blank.
        const std::string zone = line.substr(8);
        // A zone is four digits, with a minus in front when it is negative, such as 0300 or -0500.
        // A plus sign fails the check below.
        EXPECT_TRUE(zone.size() == 4 || (zone.size() == 5 && zone[0] == '-')) << zone;
        EXPECT_EQ(zone.find_first_not_of("-0123456789"), std::string::npos) << zone;
      }
    }
  }
  // Three posts must give exactly three lines, so a message with two MSGID lines fails here, as
  // does one with none.
  ASSERT_EQ(msgids.size(), 3u);
  for (const std::string& msgid : msgids) {
    // The serial is what follows the last blank: 2:5020/1.4 1a2b3c4d gives 1a2b3c4d, eight
    // lower-case hex digits.
    const std::string serial = msgid.substr(msgid.rfind(' ') + 1);
    EXPECT_EQ(serial.size(), 8u);
    EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(msgids[0], msgids[1]);
  EXPECT_NE(msgids[1], msgids[2]);
}

TEST_F(PostOfficeTest, NetMailGoesToTheAddressOfItsToHeader) {
  // The destination can stand alone in the angle brackets, after a user name and an @, or in the
  // form of a host name, where p2.f7.n5030.z2 is read backwards as 2:5030/7.2.
  const struct {
    const char* to;
    const char* dest;
  } cases[] = {
      {"Sam Sysop <2:5030/7>", "2:5030/7"},
      {"Sam Sysop <Sam_Sysop@2:5030/7.2>", "2:5030/7.2"},
      {"Sam Sysop <Sam_Sysop@p2.f7.n5030.z2.fidonet.org>", "2:5030/7.2"},
  };
  const std::string id = "F" + dir_ / "net";
  AreaPostOffice office = Office({MakeArea("netmail", id, areas::AreaKind::kNet)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const PostOutcome outcome =
        office.Post({}, Article("netmail", std::string("To: ") + c.to + "\n"));
    ASSERT_EQ(outcome.code, 240) << outcome.text;
    const std::optional<Stored> s = ReadBack(id, outcome.number);
    ASSERT_TRUE(s);
    // The recipient is the display name of the To header, not the Sam_Sysop in front of the @.
    EXPECT_EQ(s->to, "Sam Sysop");
    EXPECT_EQ(FormatAddress(s->dest), c.dest);
    EXPECT_EQ(FormatAddress(s->orig), "2:5020/1.4");
    EXPECT_TRUE(s->is_private);
    EXPECT_TRUE(s->export_mark);
    // The lines of zones and points as the format makes them, at the start; no tear or
    // origin line.
    ASSERT_GE(s->lines.size(), 4u);
    // Only the first three lines are searched, since the address lines must stand at the start of
    // the text. The size check above keeps begin() + 3 within the vector.
    const std::vector<std::string> first(s->lines.begin(), s->lines.begin() + 3);
    // INTL names the destination first and then the origin, both without points. The origin's
    // point 4 travels in FMPT, so this line is the same for all three cases.
    EXPECT_THAT(first, Contains("\x01INTL 2:5030/7 2:5020/1"));
    EXPECT_THAT(first, Contains("\x01"
                                "FMPT 4"));
    EXPECT_THAT(s->lines, Contains(StartsWith("\x01MSGID: 2:5020/1.4 ")));
    EXPECT_THAT(s->lines, Not(Contains("--- Hangnote")));
    EXPECT_THAT(s->lines, Contains("Hello"));
  }
  // Net mail is no echo mail: the tosser's echo lists stay as they were.
  EXPECT_FALSE(dir_.Exists("echotoss.log"));
}

TEST_F(PostOfficeTest, NetMailIntoEveryFormatKeepsItsAddresses) {
  // The same ids serve as in the echo mail test, but each area is now of the net mail kind.
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string id = format.id(dir_);
    AreaPostOffice office = Office({MakeArea("netmail", id, areas::AreaKind::kNet)});
    const PostOutcome outcome =
        office.Post({}, Article("netmail", "To: Sam Sysop <Sam_Sysop@2:5030/7.2>\n"));
    ASSERT_EQ(outcome.code, 240) << outcome.text;
    const std::optional<Stored> s = ReadBack(id, outcome.number);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->to, "Sam Sysop");
    // The points, where the header has no room for them, in the control lines.
    EXPECT_EQ(FormatNodeAddress(s->dest), "2:5030/7");
    EXPECT_EQ(FormatNodeAddress(s->orig), "2:5020/1");
    // Both lines have to be there, TOPT with the destination's point and FMPT with the origin's;
    // one alone would lose the other point.
    const bool points_in_lines =
        std::find(s->lines.begin(), s->lines.end(), "\x01TOPT 2") != s->lines.end() &&
        std::find(s->lines.begin(), s->lines.end(),
                  "\x01"
                  "FMPT 4") != s->lines.end();
    // A format passes if its header gives back both points, or if the control lines hold both. One
    // point from each place is not enough.
    EXPECT_TRUE((s->dest.Point == 2 && s->orig.Point == 4) || points_in_lines) << s->text;
    EXPECT_TRUE(s->is_private);
    EXPECT_TRUE(s->export_mark);
    EXPECT_THAT(s->lines, Contains(StartsWith("\x01MSGID: 2:5020/1.4 ")));
  }
}

TEST_F(PostOfficeTest, LocalMailIsTheTextAlone) {
  const std::string id = "S" + dir_ / "local/local";
  // The area's own set is UTF-8 here, so the text has to come through with its bytes unchanged.
  AreaPostOffice office = Office({MakeArea("local", id, areas::AreaKind::kLocal, "UTF-8")});
  const PostOutcome outcome = office.Post(
      {},
      Article("local", "To: Sysop <sysop@example.org>\nContent-Type: text/plain; charset=utf-8\n",
              std::string(kHelloUtf8) + "\n"));
  ASSERT_EQ(outcome.code, 240) << outcome.text;
  const std::optional<Stored> s = ReadBack(id, outcome.number);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->to, "Sysop");
  EXPECT_FALSE(s->export_mark);
  // ElementsAre wants exactly these two lines in this order, so a MSGID, PID, TZUTC, tear or
  // origin line in local mail would fail the test.
  EXPECT_THAT(s->lines, ElementsAre("\x01"
                                    "CHRS: UTF-8 4",
                                    kHelloUtf8));
  EXPECT_FALSE(dir_.Exists("echotoss.log"));
}

// Each case breaks one rule and names a piece of the reason it must be given. All cases go through
// one office, and the areas are counted after the last of them, so a message stored by any case
// would still be found.
TEST_F(PostOfficeTest, RefusesWhatTheAreaCannotHoldAndStoresNothing) {
  const std::string hudson = "H001" + dir_ / "hudson";
  const std::string jam = "J" + dir_ / "jam/ru.test";
  areas::Area members = MakeArea("members", "J" + dir_ / "jam/members", areas::AreaKind::kEcho);
  members.post = {"@users"};
  areas::Area ann_only = MakeArea("ann.only", "J" + dir_ / "jam/ann", areas::AreaKind::kEcho);
  ann_only.post = {"Ann"};
  // A reader who may not read this area gets the same answer as for a group that does not exist,
  // so the refusal does not show that the area is there.
  areas::Area hidden = MakeArea("hidden", "J" + dir_ / "jam/hidden", areas::AreaKind::kEcho);
  hidden.read = {"sysop"};
  areas::Area nowhere = MakeArea("nowhere", "J" + dir_ / "jam/nowhere", areas::AreaKind::kEcho);
  nowhere.address = "";
  // Shares its base with ru.test, which takes posts. The refusal therefore comes from the empty
  // list of posters and not from the base.
  areas::Area no_post = MakeArea("readonly", jam, areas::AreaKind::kEcho);
  no_post.post = {};
  AreaPostOffice office =
      Office({MakeArea("ru.test", jam, areas::AreaKind::kEcho),
              MakeArea("hudson", hudson, areas::AreaKind::kEcho), members, ann_only, hidden,
              nowhere, no_post, MakeArea("netmail", "F" + dir_ / "net", areas::AreaKind::kNet)});
  // Eighty characters are eight more than the 72 a Hudson subject has room for, and the refusal
  // has to state both numbers.
  const std::string long_subject(80, 'x');
  const struct {
    const char* name;
    Reader reader;
    std::string article;
    // A part of the text is enough, as some refusals go on with details, such as a size, that the
    // case does not spell out.
    const char* why;
  } cases[] = {
      {"two groups", {}, Article("ru.test, hudson"), "crossposting is not possible"},
      {"unknown group", {}, Article("ru.nothing"), "no such newsgroup: ru.nothing"},
      {"unreadable group", {"ann"}, Article("hidden"), "no such newsgroup: hidden"},
      {"needs a login", {}, Article("members"), "needs a login"},
      {"another user's", {"bob"}, Article("ann.only"), "you may not post to ann.only"},
      {"nobody posts", {"ann"}, Article("readonly"), "you may not post to readonly"},
      {"subject too long for Hudson",
       {},
       Crlf("From: a@b.c\nNewsgroups: hudson\nSubject: " + long_subject + "\n\ntext\n"),
       "the subject (80 characters) is longer than the 72 that Hudson keeps"},
      {"text too long for Hudson",
       {},
       Article("hudson", "", std::string(70000, 'y') + "\n"),
       "the text ("},
      {"not in CP866",
       {},
       Article("ru.test", "Content-Type: text/plain; charset=utf-8\n", "price 5 \xE2\x82\xAC\n"),
       "line 1 of the text holds \"\xE2\x82\xAC\" (U+20AC), which the area's character set "
       "CP866 lacks"},
      {"name not in CP866",
       {},
       Crlf("From: =?UTF-8?B?4oKs?= <a@b.c>\nNewsgroups: ru.test\n\ntext\n"),
       "the sender's name holds"},
      {"a control line in the text",
       {},
       Article("ru.test", "", "\x01MSGID: forged\n"),
       "line 1 of the text holds the control character U+0001"},
      {"net mail without an address",
       {},
       Article("netmail", "To: Sam <sam@example.org>\n"),
       "net mail needs a To header"},
      {"net mail without To", {}, Article("netmail"), "net mail needs a To header"},
      {"no address to post from",
       {},
       Article("nowhere"),
       "has no address in the areas file to post from"},
      {"no text part",
       {},
       Article("ru.test", "Content-Type: text/html\n", "<p>x</p>\n"),
       "no text/plain part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PostOutcome outcome = office.Post(c.reader, c.article);
    // In NNTP 441 means that posting failed and 240 that the article was received.
    EXPECT_EQ(outcome.code, 441);
    EXPECT_THAT(outcome.text, HasSubstr(c.why));
    // The text is sent as one reply line, so a return or line feed in it would end the reply early
    // and leave the rest to be read as something else.
    EXPECT_EQ(outcome.text.find_first_of("\r\n"), std::string::npos);
  }
  // Nothing was stored anywhere, and the tosser was told of nothing.
  for (const std::string& id : {jam, hudson, "J" + dir_ / "jam/members", "F" + dir_ / "net"}) {
    // Zero is an empty area and -1 one that does not open; in both cases no message is held.
    EXPECT_LE(CountOf(id), 0) << id;
  }
  EXPECT_FALSE(dir_.Exists("echotoss.log"));
  EXPECT_FALSE(dir_.Exists("echomail.jam"));

  // Who may post, may: a user of the list in another letter case, anyone logged in.
  EXPECT_EQ(office.Post({"ANN"}, Article("ann.only")).code, 240);
  // @users stands for whoever has logged in, so the same area that refused a reader without a
  // login takes this post.
  EXPECT_EQ(office.Post({"bob"}, Article("members")).code, 240);
}

TEST_F(PostOfficeTest, AReferencesFieldPutsNoLineOfItsOwnIntoTheText) {
  const std::string id = "J" + dir_ / "jam/ru.test";
  AreaPostOffice office = Office({MakeArea("ru.test", id, areas::AreaKind::kEcho)});
  // A bare return in the field would end the REPLY line and open a control line of the
  // poster's making.
  const PostOutcome outcome = office.Post(
      {}, Article("ru.test", "References: <0badcafe@2.5020.7.x\r\x01SEEN-BY: 1/1 y>\n"));
  // The post itself is accepted. Only the reference is dropped, as it does not map to a MSGID.
  ASSERT_EQ(outcome.code, 240) << outcome.text;
  const std::optional<Stored> s = ReadBack(id, outcome.number);
  ASSERT_TRUE(s);
  // The text is split at returns, so a line smuggled in through the field would turn up here as an
  // element of its own.
  for (const std::string& line : s->lines) {
    EXPECT_FALSE(line.starts_with("\x01SEEN-BY")) << s->text;
    EXPECT_FALSE(line.starts_with("\x01REPLY")) << line;
  }
}

// A refusal repeats what the poster wrote (group names), on one reply line that a
// newsreader reads into a buffer of its own: it stays within a reply line's 512 bytes.
TEST_F(PostOfficeTest, ARefusalIsOneShortReplyLineWhatEverThePosterWrote) {
  AreaPostOffice office =
      Office({MakeArea("ru.test", "J" + dir_ / "jam/ru.test", areas::AreaKind::kEcho)});
  // Builds ru.group0,ru.group1 and so on up to ru.group1999, with a comma before each name but the
  // first.
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += (i ? "," : "") + std::string("ru.group") + std::to_string(i);
  // The long list is refused as crossposting and the single name of 100000 letters as unknown, so
  // both refusals that repeat group names are cut.
  for (const std::string& groups : {many, std::string(100000, 'g')}) {
    const PostOutcome outcome = office.Post({}, Article(groups));
    EXPECT_EQ(outcome.code, 441);
    // With the three digits of the code, a blank and the line end, 400 characters make a line of
    // 406 bytes, which fits in 512.
    EXPECT_LE(outcome.text.size(), 400u);
    EXPECT_THAT(outcome.text, AnyOf(HasSubstr("crossposting"), HasSubstr("no such newsgroup")));
    // The dots mark the cut and count towards the limit of 400.
    EXPECT_TRUE(outcome.text.ends_with("...")) << outcome.text;
  }
  // The log has a bound of its own, since its lines may carry more than the reply. The posts are
  // over, so log_ is read without the mutex.
  for (const std::string& line : log_) EXPECT_LE(line.size(), 500u);
}

TEST(Rights, AnyoneUsersAndNames) {
  const Reader nobody{}, ann{"ann"};
  EXPECT_TRUE(ListAdmits({"*"}, nobody));
  // An empty list admits nobody, not even a reader who is logged in.
  EXPECT_FALSE(ListAdmits({}, ann));
  EXPECT_FALSE(ListAdmits({"@users"}, nobody));
  EXPECT_TRUE(ListAdmits({"@users"}, ann));
  // Names are compared without regard to letter case, and one match anywhere in the list is
  // enough.
  EXPECT_TRUE(ListAdmits({"bob", "ANN"}, ann));
  EXPECT_FALSE(ListAdmits({"bob"}, ann));
  EXPECT_FALSE(ListAdmits({""}, nobody));
}

TEST(MessageIds, MapBackToTheMsgidTheyWereMadeFrom) {
  // The part before the @ is the serial; the numbers after it are zone, net, node and an optional
  // point, and a word after these is the domain. Two numbers are too few for an address, and the
  // angle brackets must be there.
  const struct {
    const char* message_id;
    // nullopt stands for an id that was not made from a MSGID; for such an id no REPLY line can be
    // written.
    std::optional<std::string> msgid;
  } cases[] = {
      {"<1a2b3c4d@2.5020.1.4>", "2:5020/1.4 1a2b3c4d"},
      {"<0badcafe@2.5020.7>", "2:5020/7 0badcafe"},
      {"<abcd1234@2.5020.7.1.fidonet>", "2:5020/7.1@fidonet abcd1234"},
      // An id the article form made for a message without MSGID, and others.
      {"<17.ru.test@hangnote.invalid>", std::nullopt},
      {"<abc@example.org>", std::nullopt},
      {"<1a2b@2.5020>", std::nullopt},
      {"1a2b3c4d@2.5020.1.4", std::nullopt},
      // No id made from a MSGID holds a blank or a control character.
      {"<1a2b@2.5020.1.a b>", std::nullopt},
      {"<1a2b@2.5020.1.x\r\x01PATH: 1/1>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MsgidOfMessageId(c.message_id), c.msgid) << c.message_id;
}

TEST(FtnAddresses, AsToHeadersGiveThem) {
  // An address needs a zone, a net and a node in either form, so 5020/1 and f1.n5020.fidonet.org
  // fail for want of a zone. A domain after the address is accepted, but is not part of the
  // result.
  const struct {
    const char* text;
    const char* address;  // null: none
  } cases[] = {
      {"2:5020/1.4", "2:5020/1.4"},
      {"2:5020/1", "2:5020/1"},
      {"2:5020/1.4@fidonet", "2:5020/1.4"},
      {"p4.f1.n5020.z2.fidonet.org", "2:5020/1.4"},
      {"f1.n5020.z2.fidonet.org", "2:5020/1"},
      {"5020/1", nullptr},
      {"2:5020", nullptr},
      {"2:70000/1", nullptr},
      {"sam@example.org", nullptr},
      {"f1.n5020.fidonet.org", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<FidoAddress> address = FtnAddressOf(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(address) << c.text;
    } else {
      // Stops the test before the line below takes the value out of an empty optional.
      ASSERT_TRUE(address) << c.text;
      EXPECT_EQ(FormatAddress(*address), c.address);
    }
  }
}

TEST_F(PostOfficeTest, PostsFromThreadsAndAnotherProcessAllArriveOnce) {
  const std::string id = "J" + dir_ / "jam/ru.test";
  // Three threads with eight posts each make 24, and the second process adds eight messages of its
  // own.
  constexpr int kThreads = 3, kEach = 8;
  // The area is created here, before the second process starts, so neither side has to make it
  // while the other writes.
  AreaPostOffice office = Office({MakeArea("ru.test", id, areas::AreaKind::kEcho)});
  // A second process writes into the same area, as a tosser would, meanwhile; the
  // threads convert their texts at the same time.
  testing::ForkedChild writer([&id]() {
    // The area is opened for each message and closed at the end of each turn, so the threads'
    // posts can fall between two of the tosser's. kEach is a constant expression and needs no
    // capture.
    for (int i = 0; i < kEach; ++i) {
      OpenedArea area = OpenedArea::ForWriting(id);
      // The exit code carries the result, since a failed expectation in the child would not reach
      // the parent's test: 1 means the area did not open, 2 that a save failed.
      if (!area.IsOpen()) return 1;
      area->BeginMessage();
      area->PutSender("Tosser");
      area->PutRecipient("All");
      area->PutTopic("tossed " + std::to_string(i));
      area->AppendLine("from elsewhere");
      if (area->SaveMessage() != kStatusOk) return 2;
    }
    return 0;
  });
  // The outer vector has its full size before the first thread starts and each thread appends only
  // to its own element, so no lock is needed.
  std::vector<std::vector<int64_t>> numbers(kThreads);
  // The threads start after the second process does. A fork copies only the calling thread, and a
  // lock held by another one would stay locked in the child.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop changes it while the threads run; everything else
    // outlives them and is taken by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const PostOutcome outcome =
            office.Post({}, Article("ru.test", "Content-Type: text/plain; charset=utf-8\n",
                                    std::string(kHelloUtf8) + "\n"));
        // A refused post is kept as -1, so that it is noticed after the join and not lost.
        numbers[t].push_back(outcome.code == 240 ? outcome.number : -1);
      }
    });
  }
  // The numbers may be read only once the threads that write them have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(writer.Wait().exit_code, 0);
  std::set<int64_t> distinct;
  for (const auto& list : numbers) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.count(-1), 0u);
  // The set drops repeats, so 24 different numbers mean that no two posts were given the same one.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  // (3 + 1) * 8 = 32 messages: no write of one process overwrote one of the other.
  EXPECT_EQ(CountOf(id), (kThreads + 1) * kEach);
  for (const int64_t number : distinct) {
    const std::optional<Stored> s = ReadBack(id, number);
    ASSERT_TRUE(s) << number;
    // The sender shows that the number given to the poster leads to a post and not to one of the
    // tosser's messages.
    EXPECT_EQ(s->from, "Ann Example");
    EXPECT_THAT(s->lines, Contains(std::string(kHelloCp866)));
  }
  // Every post told the tosser in a line of its own.
  const std::vector<std::string> tags = SplitLines(dir_.ReadFile("echotoss.log"));
  // There are 24 tags and not 32, because the second process writes into the area directly and not
  // through the post office.
  EXPECT_EQ(tags, std::vector<std::string>(kThreads * kEach, "ru.test"));
}

TEST_F(PostOfficeTest, AFailureAfterTheSaveIsToldAndThePostStands) {
  const std::string id = "J" + dir_ / "jam/ru.test";
  // The directory does not exist, so opening the list fails after the message is already in the
  // base. The path has to be set before Office builds the post office.
  config_.echotoss_file = dir_ / "no/such/dir/echotoss.log";
  AreaPostOffice office = Office({MakeArea("ru.test", id, areas::AreaKind::kEcho)});
  const PostOutcome outcome = office.Post({"ann"}, Article("ru.test"));
  // The code stays 240 because the message is stored. After a refusal the poster would send it
  // again and the area would hold it twice.
  EXPECT_EQ(outcome.code, 240);
  EXPECT_THAT(outcome.text, AllOf(StartsWith("article received ok; but telling the tosser failed: "
                                             "open "),
                                  HasSubstr("No such file or directory")));
  EXPECT_EQ(CountOf(id), 1);
  EXPECT_THAT(log_, Contains(HasSubstr("was stored in ru.test, but telling the tosser failed")));
  // The ordinary line about the post is logged next to the failure, with the user's name and the
  // number 1 in the area.
  EXPECT_THAT(log_, Contains("post by ann stored as ru.test 1"));
}

TEST_F(PostOfficeTest, ASaveThatFailsIsRefusedWithTheSystemsReason) {
  const std::string id = "J" + dir_ / "jam/ru.test";
  AreaPostOffice office = Office({MakeArea("ru.test", id, areas::AreaKind::kEcho)});
  PostOutcome outcome;
  {
    // The faults hold only inside this block. The areas were created before it, and the reading
    // and the second post after it work normally.
    testing::SyscallFaults faults;
    // Every write from the first one on fails with ENOSPC, so trying again within the save does
    // not help it.
    faults.FailNth(testing::Call::kWrite, 1, ENOSPC, testing::kAlways);
    outcome = office.Post({}, Article("ru.test"));
  }
  EXPECT_EQ(outcome.code, 441);
  EXPECT_THAT(outcome.text, AllOf(HasSubstr("cannot save the article in area " + id),
                                  HasSubstr("No space left on device")));
  // The failed save leaves a base that still opens and counts no message.
  EXPECT_EQ(CountOf(id), 0);
  EXPECT_FALSE(dir_.Exists("echotoss.log"));
  // The area takes the next post.
  outcome = office.Post({}, Article("ru.test"));
  // The same office is used again, which shows that the failure left no lock or half-open state
  // that blocks the next post.
  EXPECT_EQ(outcome.code, 240) << outcome.text;
  EXPECT_EQ(CountOf(id), 1);
}

// Debian's crashmail, where it is installed, takes the echo-toss list as its SCANLIST
// and exports the posts of a *.MSG area: the tag, the export mark and the echo mail's
// lines are as a tosser expects them. (Its JAM reader fails on any message whose
// subfields take 128 bytes or more, its own tossed ones too, so it cannot judge a JAM
// post, which has more.)
TEST_F(PostOfficeTest, CrashmailExportsThePostsItsScanListNames) {
  // Skips the test, and does not fail it, where the program is missing or may not be run.
  if (access("/usr/bin/crashmail", X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
  for (const char* sub : {"in", "out", "tmp", "echo"}) dir_.MakeDirectory(sub);
  const std::string& d = dir_.path();
  dir_.WriteFile("cm.prefs", "SYSOP \"Sam Sysop\"\nLOGFILE \"" + d + "/cm.log\"\nLOGLEVEL 6\n" +
                                 "DUPEFILE \"" + d + "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n" +
                                 "INBOUND \"" + d + "/in\"\nOUTBOUND \"" + d + "/out\"\n" +
                                 "TEMPDIR \"" + d + "/tmp\"\nCREATEPKTDIR \"" + d + "/tmp\"\n" +
                                 "PACKETDIR \"" + d + "/out\"\nSTATSFILE \"" + d + "/stats\"\n" +
                                 "AKA 2:250/102.0\nDOMAIN \"FidoNet\"\nNODE 2:250/1.0 \"\" \"\"\n" +
                                 "NETMAIL \"NETMAIL\" 2:250/102.0 MSG \"" + d + "/net\"\n" +
                                 "AREA \"TEST.ECHO\" 2:250/102.0 MSG \"" + d + "/echo\"\n" +
                                 "EXPORT 2:250/1.0\n");
  // The name has to equal the tag in the AREA line of the settings above, as the echo-toss list
  // passes it on to crashmail.
  areas::Area area = MakeArea("TEST.ECHO", "F" + dir_ / "echo", areas::AreaKind::kEcho);
  // Matches the AKA in the settings, where the point 0 is written out; the MSGID and origin lines
  // show it as 2:250/102.
  area.address = "2:250/102";
  area.origin = "Hangnote test point";
  AreaPostOffice office = Office({area});
  // In a *.MSG echo area the tossers keep their high-water mark in 1.msg and export
  // from 2.msg on.
  for (int i = 0; i < 2; ++i) {
    const PostOutcome outcome = office.Post(
        {}, Crlf(std::string("From: Ann Example <ann@example.org>\nNewsgroups: test.echo\n") +
                 "Subject: Through crashmail\nContent-Type: text/plain; charset=utf-8\n\n" +
                 kHelloUtf8 + "\n"));
    ASSERT_EQ(outcome.code, 240) << outcome.text;
  }
  // The tags are in the area's upper case although the articles name test.echo.
  EXPECT_EQ(dir_.ReadFile("echotoss.log"), "TEST.ECHO\nTEST.ECHO\n");
  const testing::ProgramRun scan = testing::RunProgram(
      "/usr/bin/crashmail", {"SETTINGS", dir_ / "cm.prefs", "SCANLIST", dir_ / "echotoss.log"},
      {.cwd = dir_.path()});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  EXPECT_THAT(scan.out,
              HasSubstr("Exporting message #2 from \"Ann Example\" to \"All\" in TEST.ECHO"));
  std::string packets;
  for (const std::string& name : dir_.List("out")) {
    // The names of the packets are not known beforehand, so all of them are joined and searched as
    // one string.
    if (name.ends_with(".pkt")) packets += dir_.ReadFile("out/" + name);
  }
  // In a packet the lines of a message end in a bare return, so a string with \r at its end
  // matches up to the end of the line. MSGID is given without one because its serial differs from
  // run to run.
  for (const std::string& line :
       {std::string("AREA:TEST.ECHO\r"), std::string("\x01MSGID: 2:250/102 "),
        std::string("\x01PID: Hangnote msgbase\r"),
        std::string("\x01"
                    "CHRS: CP866 2\r"),
        std::string(kHelloCp866) + "\r", std::string("--- Hangnote\r"),
        std::string(" * Origin: Hangnote test point (2:250/102)\r")}) {
    EXPECT_THAT(packets, HasSubstr(line));
  }
  // Exported: marked sent now.
  OpenedArea opened = OpenedArea::ForReading(area.id);
  ASSERT_TRUE(opened.IsOpen());
  // Message 2 is the one that the scan reported as exported above.
  ASSERT_TRUE(LoadMessage(*opened, 2));
  EXPECT_TRUE(opened->HasSent());
}

}  // namespace
}  // namespace hnote::nntp
