/*
 * Runs NoticePoster from a template in a temporary directory to a recording message area, and
 * checks what comes out: the area's calls, the two consoles, HNOTE.LOG, the result and the
 * on_stored count. The fixture supplies a fake host, whose current directory is the temporary one,
 * and an area factory that answers the letter T. Post makes a new poster for its event; tests
 * about state kept between postings hold one poster for several. Calls pile up in one vector for
 * the whole test, so a test that checks postings apart clears it in between.
 */
#include "notifier/notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "notifier/stop_run.h"
#include "testing/captured_console.h"
#include "testing/fake_area.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using ::hnote::testing::CapturedConsole;
using ::hnote::testing::FakeArea;
using ::hnote::testing::FakeAreaScript;
using ::hnote::testing::FakeHost;
using ::hnote::testing::TempDir;
using Calls = std::vector<std::string>;

ScanState Event(std::string caller, std::string date = "Sun 06 Oct 96",
                std::string time = "23:22:10") {
  ScanState event;
  event.CallerName = caller;
  event.LogDateText = date;
  event.LogTimeText = time;
  return event;
}

// One run's posting set-up: a BBS directory as the current directory, a fixed clock,
// and the letter T opening a recording area.
class PostingTest : public ::testing::Test {
 protected:
  PostingTest() {
    host_.now = {1996, 10, 7, 8, 9, 10};
    host_.current_directory = dir_.path();
  }

  // A new poster each time means no sender name is carried over from an earlier Post. posted_
  // holds the last result, while stored_ adds up over the whole test.
  void Post(const ScanState& event, std::string_view area_id = "tc:\\mail") {
    NoticePoster poster(area_id, screen_, errors_);
    posted_ = poster.PostEvent(event, [this] { ++stored_; });
  }

  // Posts several events with one poster, as one run does.
  void PostAll(const std::vector<ScanState>& events) {
    NoticePoster poster("tc:\\mail", screen_, errors_);
    for (const ScanState& e : events) EXPECT_TRUE(poster.PostEvent(e));
  }

  std::vector<std::string> Senders() const {
    std::vector<std::string> senders;
    for (const std::string& c : calls_) {
      if (c.rfind("PutSender(", 0) == 0) senders.push_back(c);
    }
    return senders;
  }

  // The order of the members counts: each is built after those it refers to and destroyed before
  // them, so host_ stands before scoped_host_, the consoles before their screens, and calls_ and
  // script_ before the factory that hands them to areas.
  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_host_{host_};
  CapturedConsole out_, err_;
  Screen screen_{out_.console()};
  Screen errors_{err_.console()};
  bool posted_ = false;
  int stored_ = 0;  // calls of on_stored
  Calls calls_;
  int areas_made_ = 0;
  FakeAreaScript script_;
  ScopedAreaFactory factory_{[this](char letter) -> std::unique_ptr<MessageArea> {
    // The default area id begins with a small t, yet the letter arrives here upper-cased.
    if (letter != 'T') return nullptr;
    ++areas_made_;
    return std::make_unique<FakeArea>(&calls_, script_);
  }};
};

// The template mixes several kinds of line: %F sets the sender and adds no text, two CRs in a row
// give an empty line, a lone % and an unknown %X are ordinary text, and a line beginning with byte
// 1 goes in as a kludge.
TEST_F(PostingTest, BuildsTheMessageInTheExactOrder) {
  dir_.WriteFile("Hnote.Msg",
                 "%FSYSOP jones\rDear caller,\r\r%\r%X stays\r\x01"
                 "CHRS: IBMPC 2\rBye\r");
  // The date and the time are two clock readings: across midnight they differ.
  host_.clock_readings = {{1996, 10, 7, 23, 59, 58}, {1996, 10, 8, 0, 0, 0}};
  Post(Event("JOHN SMITH"));
  // The area is opened as the user spelled it; the console shows it upper-cased.
  EXPECT_EQ(calls_, (Calls{
                        "AssignLocation(c:\\mail)",
                        "OpenArea",
                        "BeginMessage",
                        "AppendLine(Dear caller,)",
                        "AppendLine()",
                        "AppendLine(%)",
                        "AppendLine(%X stays)",
                        "AppendKludge(\x01"
                        "CHRS: IBMPC 2)",
                        "AppendLine(Bye)",
                        "PutSender(Sysop Jones)",
                        "PutRecipient(John Smith)",
                        "PutTopic(\"Carrier Lost on Sun 06 Oct 96 at 23:22:10\")",
                        "MarkPrivate(true)",
                        "PutDateText(10-07-96)",
                        "PutTimeText(00:00:00)",
                        "MarkLocal(true)",
                        "PutExportMark(false)",
                        "PutOrigAddress(0:0/0.0)",
                        "PutDestAddress(0:0/0.0)",
                        "SaveMessage",
                        "CloseArea",
                        "Destroy",
                    }));
  EXPECT_EQ(dir_.ReadFile("HNOTE.LOG"), " Message Written to JOHN SMITH  Subject - Lost Carrier\n");
  EXPECT_EQ(out_.Text(),
            ::hnote::testing::ConsoleBytes(
                "Hangnote \xFB\nSending Message to JOHN SMITH  Subject - Lost Carrier\n"));
  EXPECT_TRUE(posted_);
  EXPECT_EQ(stored_, 1);
  EXPECT_EQ(err_.Text(), "");
}

TEST_F(PostingTest, NamesBeyondAsciiAreCapitalisedAsNames) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  // Code page 437 (\x81 is u with diaeresis) and UTF-8.
  for (const std::string& name :
       {std::string("j\x81rgen m\x81ller"), std::string("j\xC3\xBCrgen m\xC3\xBCller")}) {
    calls_.clear();
    Post(Event(name));
    // The bytes between the j and the first r are the letter under test: one byte in the code page
    // name, two in the UTF-8 one. They must come out unchanged.
    const std::string u = name.substr(1, name.find('r') - 1);
    EXPECT_NE(
        std::find(calls_.begin(), calls_.end(), "PutRecipient(J" + u + "rgen M" + u + "ller)"),
        calls_.end())
        << name;
  }
}

// A caller's name is what a remote caller typed: on the console its control bytes
// are caret pairs, so it cannot send escape sequences to the sysop's terminal; the
// log and the message keep the bytes as they are.
TEST_F(PostingTest, ControlBytesOfACallerNameNeverReachTheConsole) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  Post(Event("EVE\x1b[2JX"));
  EXPECT_EQ(out_.Text(),
            ::hnote::testing::ConsoleBytes(
                "Hangnote \xFB\nSending Message to EVE^[[2JX  Subject - Lost Carrier\n"));
  EXPECT_EQ(dir_.ReadFile("HNOTE.LOG"),
            " Message Written to EVE\x1b[2JX  Subject - Lost Carrier\n");
  // Capitals start afresh after a character that is not a letter: EVE becomes Eve, and in 2JX the
  // J follows a digit and stays large while the X is lowered.
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), "PutRecipient(Eve\x1b[2Jx)"), calls_.end());
}

TEST_F(PostingTest, SenderLinesAndTheSenderKeptAcrossPostings) {
  struct Step {
    std::string template_text;
    std::string expected_sender;
  };
  const std::vector<Step> steps = {
      {"Hello\r", "PutSender()"},  // none yet in this run
      {"%fjohn SMITH\rHello\r", "PutSender(John Smith)"},
      {"Hello\r", "PutSender(John Smith)"},         // kept from the last sender line
      {"%F The Sysop\r", "PutSender( The Sysop)"},  // the blank after F is part of it
      {"%F\r", "PutSender()"},                      // a sender line with no name empties it
  };
  // It must outlive the loop: a poster made for each step would start without a sender, and the
  // third step would find an empty name.
  NoticePoster poster("tc:\\mail", screen_, errors_);
  for (const Step& step : steps) {
    dir_.WriteFile("Hnote.Msg", step.template_text);
    calls_.clear();
    poster.PostEvent(Event("Ann"));
    // Comparing the whole list also proves that a posting sets the sender exactly once.
    EXPECT_EQ(Senders(), std::vector<std::string>{step.expected_sender}) << step.template_text;
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "AppendLine(Hello)"),
              step.template_text.find("Hello") == std::string::npos ? 0 : 1);
  }
}

TEST_F(PostingTest, LongCallerNameIsCutOnlyInTheMessage) {
  const std::string name = "ABCDEFGHIJ klmnopqrst UVWXYZABCD efghijklmn OPQRSTUVWX yzabc";
  // The case rests on these 60 characters: RecipientName holds 50, so the message name ends inside
  // the fifth word, at Opqrst, while log and console show all 60.
  ASSERT_EQ(name.size(), 60u);
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  Post(Event(name));
  EXPECT_NE(std::find(calls_.begin(), calls_.end(),
                      "PutRecipient(Abcdefghij Klmnopqrst Uvwxyzabcd Efghijklmn Opqrst)"),
            calls_.end());
  EXPECT_EQ(dir_.ReadFile("HNOTE.LOG"),
            " Message Written to " + name + "  Subject - Lost Carrier\n");
  EXPECT_NE(out_.Text().find("Sending Message to " + name + "  Subject"), std::string::npos);
}

TEST_F(PostingTest, EmptyTemplateSavesAnEmptyMessage) {
  dir_.WriteFile("Hnote.Msg", "");
  Post(Event("Ann"));
  // Guards the two indexes below. PutSender straight after BeginMessage shows that no line was
  // appended.
  ASSERT_GE(calls_.size(), 4u);
  EXPECT_EQ(calls_[2], "BeginMessage");
  EXPECT_EQ(calls_[3], "PutSender()");
  EXPECT_TRUE(dir_.Exists("HNOTE.LOG"));
}

// Without a template every notice would be lost without a word.
TEST_F(PostingTest, NoTemplateIsAFailureThatKeepsTheNotice) {
  dir_.WriteFile("Other.Msg", "Hi\r");
  Post(Event("Ann"));
  EXPECT_FALSE(posted_);
  // No area is made, because the template is looked for first; a missing template leaves the
  // message base untouched.
  EXPECT_EQ(areas_made_, 0);
  // With nothing found there is no path to show, so the console names the bare pattern; a template
  // found but not opened is shown with its full path.
  EXPECT_EQ(out_.Text(), "Unable to open msg text file: Hnote.Msg\n");
  EXPECT_EQ(err_.Text(), "hnote: cannot read the notice template " + dir_.path() +
                             "/Hnote.Msg: status 2 (file not found): find " + dir_.path() +
                             "/Hnote.Msg: No such file or directory\n");
  EXPECT_FALSE(dir_.Exists("HNOTE.LOG"));
}

TEST_F(PostingTest, TemplateFoundWhateverTheCaseOfItsName) {
  dir_.WriteFile("HNOTE.MSG", "Hi\r");
  Post(Event("Ann"));
  EXPECT_EQ(areas_made_, 1);
}

TEST_F(PostingTest, UnopenableTemplateIsReportedAndTheAreaLeftAlone) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  ::hnote::testing::SyscallFaults faults;
  // The file is there to be found and the failure comes at its opening, where EACCES turns into
  // status 5.
  faults.FailPath(::hnote::testing::Call::kOpen, "Hnote.Msg", EACCES, 1000);
  Post(Event("Ann"));
  EXPECT_FALSE(posted_);
  EXPECT_EQ(areas_made_, 0);
  EXPECT_EQ(out_.Text(), "Unable to open msg text file: " + dir_.path() + "/Hnote.Msg\n");
  EXPECT_EQ(err_.Text(), "hnote: cannot read the notice template " + dir_.path() +
                             "/Hnote.Msg: status 5 (access denied): open " + dir_.path() +
                             "/Hnote.Msg: Permission denied\n");
}

TEST_F(PostingTest, UnknownAreaLetterIsReportedForEachEvent) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  // The same poster meets the bad letter twice, and the second event must fail as loudly as the
  // first. The console upper-cases the area id; the error line keeps it as typed.
  NoticePoster poster("xc:\\mail", screen_, errors_);
  EXPECT_FALSE(poster.PostEvent(Event("Ann")));
  EXPECT_FALSE(poster.PostEvent(Event("Bob")));
  EXPECT_EQ(out_.Text(),
            "Unable to open msg base: XC:\\MAIL\nUnable to open msg base: XC:\\MAIL\n");
  const std::string why =
      "hnote: cannot open area xc:\\mail: no message base format has the letter X\n";
  EXPECT_EQ(err_.Text(), why + why);
  EXPECT_FALSE(dir_.Exists("HNOTE.LOG"));
}

TEST_F(PostingTest, AreaThatWillNotOpenIsReported) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  script_.open_status = kDosPathNotFound;
  Post(Event("Ann"));
  // An area that did not open gets neither BeginMessage nor CloseArea; it is just destroyed.
  EXPECT_EQ(calls_, (Calls{"AssignLocation(c:\\mail)", "OpenArea", "Destroy"}));
  EXPECT_FALSE(posted_);
  EXPECT_EQ(out_.Text(), "Unable to open msg base: TC:\\MAIL\n");
  EXPECT_EQ(err_.Text(), "hnote: cannot open area tc:\\mail: status 3 (path not found)\n");
}

TEST_F(PostingTest, FailedSaveIsReportedAndNotLogged) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  script_.save_status = kDosAccessDenied;
  Post(Event("Ann"));
  EXPECT_FALSE(posted_);
  // on_stored must not run here: it would let the caller move the run stamp past a notice that was
  // not stored.
  EXPECT_EQ(stored_, 0);
  EXPECT_EQ(out_.Text(), "Error saving message\n");
  EXPECT_EQ(err_.Text(),
            "hnote: cannot save the notice to Ann in area tc:\\mail: status 5 (access denied)\n");
  EXPECT_FALSE(dir_.Exists("HNOTE.LOG"));
  // The sizes are unsigned, so with fewer than three calls the indexes below would wrap round. The
  // area is closed even after a failed save.
  ASSERT_GE(calls_.size(), 3u);
  EXPECT_EQ(calls_[calls_.size() - 3], "SaveMessage");
  EXPECT_EQ(calls_[calls_.size() - 2], "CloseArea");
}

// Stored is posted: a failure after that is told, but the notice is logged and never
// posted again.
TEST_F(PostingTest, FailureAfterTheSaveIsAWarning) {
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  script_.after_save_status = kDosLockViolation;
  Post(Event("Ann"));
  EXPECT_TRUE(posted_);
  EXPECT_EQ(stored_, 1);
  EXPECT_EQ(dir_.ReadFile("HNOTE.LOG"), " Message Written to Ann  Subject - Lost Carrier\n");
  EXPECT_EQ(err_.Text(),
            "hnote: warning: the notice to Ann in area tc:\\mail was stored, but releasing the "
            "area's lock failed: status 33 (lock violation)\n");
}

TEST_F(PostingTest, NoticeLogIsAppendedToAndNeverReplaced) {
  dir_.WriteFile("hnote.log", " Message Written to Old Entry  Subject - Lost Carrier\n");
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  PostAll({Event("Ann"), Event("Bob")});
  // The existing lower-case name is matched, so no second HNOTE.LOG appears beside it. The capital
  // H sorts before the small one.
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"Hnote.Msg", "hnote.log"}));
  EXPECT_EQ(dir_.ReadFile("hnote.log"),
            " Message Written to Old Entry  Subject - Lost Carrier\n"
            " Message Written to Ann  Subject - Lost Carrier\n"
            " Message Written to Bob  Subject - Lost Carrier\n");
}

TEST_F(PostingTest, NoticeLogThatCannotBeOpenedEndsTheRunWithoutTouchingIt) {
  dir_.WriteFile("HNOTE.LOG", "keep me\n");
  dir_.WriteFile("Hnote.Msg", "Hi\r");
  ::hnote::testing::SyscallFaults faults;
  faults.FailPath(::hnote::testing::Call::kOpen, "HNOTE.LOG", ENFILE, 2);
  try {
    Post(Event("Ann"));
    // Reached when nothing was thrown; without it a run that skipped the log in silence would
    // pass.
    FAIL() << "the run went on";
  } catch (const StopRun& stop) {
    EXPECT_EQ(stop.status(), kDosTooManyOpenFiles);
  }
  EXPECT_EQ(dir_.ReadFile("HNOTE.LOG"), "keep me\n");
}

}  // namespace
}  // namespace hnote
