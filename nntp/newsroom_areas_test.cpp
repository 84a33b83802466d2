// The reading side over real areas of every format: counts and ranges with deleted
// messages, whole articles against hand-written bytes (a CP866 text served as UTF-8),
// message-id lookups, overview fields, rights, an area changed by another process
// between two calls (a *.MSG area kept open meanwhile), a missing area, and the real
// bases of other programs.
#include "nntp/newsroom_areas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/area_id.h"
#include "msgbase/message_access.h"
#include "msgbase/opened_area.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"
#include "tool/commands.h"
#include "tool/message_text.h"
#include "tool/output.h"

namespace hnote::testing {
namespace {

using nntp::AreasNewsroom;
using nntp::NewsroomCatalog;
using nntp::Reader;

// A reader without a name counts as not logged in: "*" admits it, while "@users" and lists of
// names do not.
const Reader kAnyone{};

// The read and post lists and the charset stay as areas::Area sets them. The rights tests below
// show what that means: an area made here can be read by anyone and takes posts from nobody until
// a test sets its lists.
areas::Area AreaNamed(std::string name, std::string id) {
  areas::Area area;
  area.name = std::move(name);
  area.id = std::move(id);
  area.description = "Test area";
  return area;
}

// Each call makes a catalog of its own, so the Newsroom it returns starts with no counts, ids or
// kept areas learned. Tests use this both ways: they hold one Newsroom to see how remembered state
// follows a changed area, and make another for an answer from the files alone. "hangnote" is the
// server name expected in the Path and Xref fields.
AreasNewsroom NewsroomOf(std::vector<areas::Area> list) {
  areas::AreaList areas_list{.file = "areas.toml", .areas = std::move(list)};
  return AreasNewsroom(std::make_shared<NewsroomCatalog>(std::move(areas_list), "hangnote"));
}

// Makes an empty area, as `msgbase create` does.
void Create(const std::string& id) {
  // The area is opened and closed once after its creation, so a base that cannot be opened again
  // fails here and not in a later step. A failed ASSERT in this helper leaves just the helper; the
  // caller runs on unless it checks for it.
  std::unique_ptr<MessageArea> area;
  ASSERT_TRUE(MakeArea(area, id));
  ASSERT_EQ(area->CreateArea(0, 0), kStatusOk);
  ASSERT_EQ(area->OpenArea(), kStatusOk);
  ASSERT_EQ(area->CloseArea(), kStatusOk);
}

// The default date is month-day-year: "01-15-96" is served as Mon, 15 Jan 1996. Along with the
// fixed time 09:03 in Save it makes the Date field predictable.
struct Note {
  std::string subject;
  std::vector<std::string> lines;  // control lines begin with ^A
  std::string date = "01-15-96";
};

// Saves a message through the engine as a program sharing the area would; its number.
int32_t Save(const std::string& id, const Note& note) {
  // The function returns a value, so it has to use EXPECT, as the ASSERT macros need a void
  // function. An area that does not open therefore gives 0, and callers that run in a child
  // process take a number of 0 or less as failure.
  OpenedArea area = OpenedArea::ForWriting(id);
  EXPECT_TRUE(area.IsOpen()) << area.Failure();
  if (!area.IsOpen()) return 0;
  area->BeginMessage();
  // This is 2:5020/1.4, the address the MSGID lines of the notes carry too. Not every format
  // stores its zone and point, so the From field read back can differ from it while the message-id
  // stays the same.
  area->PutOrigAddress({2, 5020, 1, 4});
  area->PutDestAddress({2, 5020, 0, 0});
  area->PutSender("Ann Example");
  area->PutRecipient("All");
  area->PutTopic(note.subject);
  area->PutDateText(note.date);
  area->PutTimeText("09:03");
  area->MarkLocal(true);
  for (const std::string& line : note.lines) tool::AppendBodyLine(*area, line);
  EXPECT_EQ(area->SaveMessage(), kStatusOk) << id;
  // The number is taken after the save and before the close, while the area still stands on the
  // new message.
  const int32_t number = area->MessageNumber();
  EXPECT_TRUE(area.Close()) << area.Failure();
  return number;
}

// The message is loaded first because DeleteMessage takes no number and acts on the message the
// area stands on.
void Delete(const std::string& id, int32_t number) {
  OpenedArea area = OpenedArea::ForWriting(id);
  ASSERT_TRUE(area.IsOpen()) << area.Failure();
  ASSERT_TRUE(LoadMessage(*area, number));
  area->DeleteMessage();
  ASSERT_TRUE(area.Close()) << area.Failure();
}

// One row of the table the EveryFormat tests run over.
struct Format {
  const char* name;
  // A function and not a string, since the id holds a path inside a directory that exists only
  // once the test has started. Lambdas without captures convert to this pointer type.
  std::string (*id)(const TempDir& dir);
  // This decides what NewSince can go by: with it the time of saving counts, without it the date
  // written in the message.
  bool keeps_arrival;  // the format stores when a message arrived
};
// JAM and Squish ids end in a base name without an extension, and the MsgDir id ends in a slash.
// Hudson and Ezycom make their directory here, before Create runs; for MsgDir the directory is
// left for Create to make.
const Format kFormats[] = {
    {"JAM", [](const TempDir& dir) { return "J" + (dir / "general"); }, true},
    {"MsgDir", [](const TempDir& dir) { return "F" + (dir / "mail") + "/"; }, true},
    {"Squish", [](const TempDir& dir) { return "S" + (dir / "echo"); }, true},
    {"Hudson",
     [](const TempDir& dir) {
       dir.MakeDirectory("hudson");
       return "H001" + (dir / "hudson");
     },
     false},
    {"Ezycom",
     [](const TempDir& dir) {
       dir.MakeDirectory("ezycom");
       return "E0001" + (dir / "ezycom");
     },
     false},
};

// The fixture is built anew for every test and format, so each test begins with an empty area in
// its own directory and numbers its messages from 1.
class EveryFormat : public ::testing::TestWithParam<Format> {
 protected:
  // A fatal failure inside Create keeps GoogleTest from running the test body, so the tests can
  // rely on an area that exists.
  void SetUp() override {
    id_ = GetParam().id(dir_);
    Create(id_);
  }
  // Each call gives a Newsroom with a new catalog over the same files, so two of them share
  // nothing but what is on disk.
  AreasNewsroom Newsroom() { return NewsroomOf({AreaNamed("ru.test", id_)}); }

  TempDir dir_;
  std::string id_;
};

std::vector<int64_t> NumbersOf(const std::vector<nntp::OverviewLine>& lines) {
  std::vector<int64_t> numbers;
  for (const nntp::OverviewLine& line : lines) numbers.push_back(line.number);
  return numbers;
}

TEST_P(EveryFormat, CountsAndRangesPassOverDeletedMessages) {
  AreasNewsroom empty = Newsroom();
  // The name is looked up in any letter case, but the answer carries the name as the areas file
  // writes it.
  const std::optional<nntp::GroupInfo> none = empty.Group(kAnyone, "RU.TEST");
  ASSERT_TRUE(none) << empty.Problem();
  EXPECT_EQ(none->name, "ru.test");
  EXPECT_EQ(none->count, 0);
  // An empty group has its low number above its high one, so a client that walks from low to high
  // walks over nothing.
  EXPECT_GT(none->low, none->high);

  // Messages 1 to 5 are saved, then 2 and 5 deleted, which leaves 1, 3 and 4. Deleting 2 makes a
  // gap inside the range; deleting 5 makes the highest number drop to 4. The expected count 3, low
  // 1 and high 4 come from this.
  for (int i = 1; i <= 5; ++i) Save(id_, {.subject = "Note " + std::to_string(i), .lines = {"x"}});
  Delete(id_, 2);
  Delete(id_, 5);
  AreasNewsroom newsroom = Newsroom();
  const std::optional<nntp::GroupInfo> info = newsroom.Group(kAnyone, "ru.test");
  ASSERT_TRUE(info) << newsroom.Problem();
  EXPECT_EQ(info->count, 3);
  EXPECT_EQ(info->low, 1);
  EXPECT_EQ(info->high, 4);
  EXPECT_EQ(info->description, "Test area");
  EXPECT_FALSE(info->may_post);
  EXPECT_GT(info->created, 0);
  // The second of slack keeps a small difference between the file times and the clock read here
  // from failing the test.
  EXPECT_LE(info->created, std::time(nullptr) + 1);

  EXPECT_EQ(newsroom.Numbers(kAnyone, "ru.test", 1, 100), (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(newsroom.Numbers(kAnyone, "ru.test", 2, 3), (std::vector<int64_t>{3}));
  // The range holds the deleted 5 and numbers that were not given out yet. The next line asks for
  // a range whose low is above its high; both give an empty list.
  EXPECT_TRUE(newsroom.Numbers(kAnyone, "ru.test", 5, 9).empty());
  EXPECT_TRUE(newsroom.Numbers(kAnyone, "ru.test", 4, 1).empty());
  // The upper bound is far above what the engine's 32-bit message numbers can hold. It has to be
  // limited and not cut to 32 bits: 1 << 40 cut that way is 0, and the range would come out empty.
  EXPECT_EQ(NumbersOf(newsroom.Overview(kAnyone, "ru.test", 0, 1LL << 40)),
            (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(NumbersOf(newsroom.Overview(kAnyone, "ru.test", 3, 3)), (std::vector<int64_t>{3}));
  const std::vector<nntp::Article> heads = newsroom.Heads(kAnyone, "ru.test", 1, 4);
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[2].number, 4);
  EXPECT_NE(heads[2].head.find("\r\nSubject: Note 4\r\n"), std::string::npos) << heads[2].head;
  // Heads leaves the body empty, so an empty body in its result says nothing about the text of the
  // message.
  EXPECT_EQ(heads[2].body, "");
  // The same heads as the articles one by one, as a Newsroom without a pass of its own
  // gives them.
  EXPECT_EQ(heads[0].head, newsroom.ArticleByNumber(kAnyone, "ru.test", 1)->head);
  // The qualified name calls the base class's Heads and not the override, which lets the two ways
  // of making heads be compared on one object. Index 2 is message 4 in both.
  EXPECT_EQ(newsroom.Newsroom::Heads(kAnyone, "ru.test", 1, 4).at(2).head, heads[2].head);

  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "ru.test", 2));
  // A deleted message and a number not yet used are both told as a missing article, not as a
  // failure of the area.
  EXPECT_NE(newsroom.Problem().find("ru.test has no article 2"), std::string::npos)
      << newsroom.Problem();
  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "ru.test", 99));
  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "ru.test", -1));
  const std::optional<nntp::Article> third = newsroom.ArticleByNumber(kAnyone, "ru.test", 3);
  ASSERT_TRUE(third) << newsroom.Problem();
  EXPECT_NE(third->head.find("\r\nSubject: Note 3\r\n"), std::string::npos) << third->head;
  EXPECT_EQ(third->body, "x\r\n");

  // Deleted meanwhile: no longer served; the count, an estimate to a newsreader, is never
  // below the number served nor above the range.
  Delete(id_, 3);
  // The same Newsroom is asked again, so what it learned before the deletion is still there.
  // Numbers and ArticleByNumber must look at the messages themselves and not at those remembered
  // figures.
  EXPECT_EQ(newsroom.Numbers(kAnyone, "ru.test", 1, 100), (std::vector<int64_t>{1, 4}));
  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "ru.test", 3));
  const std::optional<nntp::GroupInfo> after = newsroom.Group(kAnyone, "ru.test");
  ASSERT_TRUE(after) << newsroom.Problem();
  // Two messages are left, 1 and 4, so the count may lie between 2 and 4 - 1 + 1 = 4; a remembered
  // 3 is accepted. The new Newsroom at the end has nothing remembered and must give exactly 2.
  EXPECT_GE(after->count, 2);
  EXPECT_LE(after->count, after->high - after->low + 1);
  EXPECT_EQ(NewsroomOf({AreaNamed("ru.test", id_)}).Group(kAnyone, "ru.test")->count, 2);
}

// A CP866 echo mail message with its control lines, quoted text, tear and origin.
Note Cp866Note() {
  // The CHRS line is split after its ^A because C is a hex digit and would be read as part of the
  // \x escape; M and R are not, so the other two control lines need no split. Four of the seven
  // lines are text a reader sees: the greeting, the quote, the tear line and the origin.
  return {.subject = "\x92\xA5\xAC\xA0",  // "Тема"
          .lines = {"\x01MSGID: 2:5020/1.4 0badcafe", "\x01REPLY: 2:5020/7 1234abcd",
                    "\x01"
                    "CHRS: CP866 2",
                    "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0",  // "Привет, мир"
                    "> quoted", "---", " * Origin: Home (2:5020/1.4)"}};
}

TEST_P(EveryFormat, ServesTheArticleDecodedAndItsOverview) {
  const int32_t number = Save(id_, Cp866Note());
  AreasNewsroom newsroom = Newsroom();
  const std::optional<nntp::Article> article = newsroom.ArticleByNumber(kAnyone, "ru.test", number);
  ASSERT_TRUE(article) << newsroom.Problem();
  EXPECT_EQ(article->number, number);
  EXPECT_EQ(article->message_id, "<0badcafe@2.5020.1.4>");
  // The control lines are gone from the body and reappear in the head as fields, and the CP866
  // bytes have become UTF-8.
  EXPECT_EQ(article->body, "Привет, мир\r\n> quoted\r\n---\r\n * Origin: Home (2:5020/1.4)\r\n");
  const std::string& head = article->head;
  // The From field is compared up to the @ because the host part depends on how much of the
  // address the format stores. The date ends in -0000, which in mail and news dates means that the
  // writer's zone is not known.
  for (const std::string& field : std::vector<std::string>{
           "Path: hangnote!not-for-mail\r\n", "From: Ann Example <Ann_Example@",
           "Subject: =?UTF-8?B?0KLQtdC80LA=?=\r\n", "Date: Mon, 15 Jan 1996 09:03:00 -0000\r\n",
           "Message-ID: <0badcafe@2.5020.1.4>\r\n", "References: <1234abcd@2.5020.7>\r\n",
           "Xref: hangnote ru.test:" + std::to_string(number) + "\r\n", "X-FTN-CHRS: CP866 2\r\n",
           "X-FTN-Charset: CP866\r\n",
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"}) {
    EXPECT_NE(head.find(field), std::string::npos) << field << " in\n" << head;
  }
  // The first line feed must belong to the first CR LF pair, so no bare line feed comes before it.
  EXPECT_EQ(head.find('\n'), head.find("\r\n") + 1);
  // The head ends with the line end of its last field and does not hold the blank line that
  // separates it from the body. Whoever joins the two has to add that line.
  EXPECT_TRUE(head.ends_with("\r\n"));

  const std::vector<nntp::OverviewLine> overview = newsroom.Overview(kAnyone, "ru.test", 1, 9);
  ASSERT_EQ(overview.size(), 1u) << newsroom.Problem();
  const nntp::OverviewLine& line = overview[0];
  EXPECT_EQ(line.subject, "=?UTF-8?B?0KLQtdC80LA=?=");
  // Zones and points are kept as far as the format keeps them.
  EXPECT_NE(head.find("\r\nFrom: " + line.from + "\r\nNewsgroups: ru.test\r\n"), std::string::npos)
      << line.from;
  EXPECT_NE(line.from.find("f1.n5020.z"), std::string::npos) << line.from;
  EXPECT_EQ(line.date, "Mon, 15 Jan 1996 09:03:00 -0000");
  EXPECT_EQ(line.message_id, "<0badcafe@2.5020.1.4>");
  EXPECT_EQ(line.references, "<1234abcd@2.5020.7>");
  // The 2 is the blank line between head and body, which neither of them contains. The size is
  // that of the served UTF-8 text, not of the stored CP866 one.
  EXPECT_EQ(line.bytes, static_cast<int64_t>(head.size() + 2 + article->body.size()));
  EXPECT_EQ(line.lines, 4);
}

TEST_P(EveryFormat, FindsMessageIdsFromMsgidAndItsOwnStableOnes) {
  const int32_t with_msgid = Save(id_, Cp866Note());
  const int32_t plain = Save(id_, {.subject = "No id", .lines = {"text"}});
  AreasNewsroom newsroom = Newsroom();
  const std::string stable = "<" + std::to_string(plain) + ".ru.test@hangnote.invalid>";
  const std::optional<nntp::Article> article = newsroom.ArticleByNumber(kAnyone, "ru.test", plain);
  ASSERT_TRUE(article) << newsroom.Problem();
  EXPECT_EQ(article->message_id, stable);
  EXPECT_NE(article->head.find("\r\nMessage-ID: " + stable + "\r\n"), std::string::npos);

  for (const auto& [id, number] :
       {std::pair{std::string("<0badcafe@2.5020.1.4>"), with_msgid}, {stable, plain}}) {
    const std::optional<nntp::Newsroom::Location> found = newsroom.FindMessageId(kAnyone, id);
    ASSERT_TRUE(found) << id << ": " << newsroom.Problem();
    EXPECT_EQ(found->group, "ru.test");
    EXPECT_EQ(found->number, number);
  }
  // A stable form of the message that has a MSGID is not its id; nor are other numbers.
  for (const std::string& id :
       std::vector<std::string>{"<" + std::to_string(with_msgid) + ".ru.test@hangnote.invalid>",
                                "<99.ru.test@hangnote.invalid>", "<1.other@hangnote.invalid>",
                                "<nothing@2.5020.1.4>", "<>"}) {
    // Having the right form is not enough: the number must exist, the group must be one of the
    // list, and the message must have no MSGID. The "<>" case checks that an id with nothing in it
    // is just not found.
    EXPECT_FALSE(newsroom.FindMessageId(kAnyone, id)) << id;
  }
  // Deleted: the next message of the same id is found (a duplicate a tosser let in),
  // then none.
  const int32_t duplicate = Save(id_, Cp866Note());
  // The index built by the lookups above holds the first message of each id, so it knows 0badcafe
  // as message 1. Once that one is deleted the lookup has to move on to message 3, not return the
  // deleted number or report nothing.
  Delete(id_, with_msgid);
  const std::optional<nntp::Newsroom::Location> second =
      newsroom.FindMessageId(kAnyone, "<0badcafe@2.5020.1.4>");
  ASSERT_TRUE(second) << newsroom.Problem();
  EXPECT_EQ(second->number, duplicate);
  Delete(id_, duplicate);
  EXPECT_FALSE(newsroom.FindMessageId(kAnyone, "<0badcafe@2.5020.1.4>"));
}

TEST_P(EveryFormat, NewSinceGoesByArrivalElseByTheWrittenDate) {
  // This one keeps the default date, 15 January 1996, and the next is dated 10 January. Both
  // arrive now, so the two ways of dating a message give different answers.
  Save(id_, {.subject = "Old", .lines = {"a"}});
  Save(id_, {.subject = "Older", .lines = {"b"}, .date = "01-10-96"});
  AreasNewsroom newsroom = Newsroom();
  const std::time_t now = std::time(nullptr);
  const std::time_t jan_12_1996 = 821404800;  // 1996-01-12 00:00 UTC
  // From a day ago on, a format that stores arrival gives both messages. One that does not has
  // only the dates of 1996 to go by and gives none.
  const std::vector<std::string> recent = newsroom.NewSince(kAnyone, "ru.test", now - 86400);
  EXPECT_EQ(recent.size(), GetParam().keeps_arrival ? 2u : 0u) << newsroom.Problem();
  const std::vector<std::string> since_written = newsroom.NewSince(kAnyone, "ru.test", jan_12_1996);
  if (GetParam().keeps_arrival) {
    EXPECT_EQ(since_written.size(), 2u);
  } else {
    // 12 January lies between the two written dates, so only message 1, of 15 January, is new
    // since then.
    EXPECT_EQ(since_written, (std::vector<std::string>{"<1.ru.test@hangnote.invalid>"}));
  }
  // A time still to come gives nothing under either rule.
  EXPECT_TRUE(newsroom.NewSince(kAnyone, "ru.test", now + 86400).empty());
}

// Between two calls another process saves into the area: the second call sees it, and
// the index of message-ids takes it in.
TEST_P(EveryFormat, SeesWhatAnotherProcessSavedBetweenTwoCalls) {
  Save(id_, {.subject = "First", .lines = {"\x01MSGID: 2:5020/1.4 00000001", "one"}});
  AreasNewsroom newsroom = Newsroom();
  ASSERT_TRUE(newsroom.FindMessageId(kAnyone, "<00000001@2.5020.1.4>")) << newsroom.Problem();
  // This miss comes after the index was built. It must not be remembered as final, since the same
  // id is asked for again once the other process has saved it.
  EXPECT_FALSE(newsroom.FindMessageId(kAnyone, "<00000002@2.5020.1.4>"));
  // The child has a copy of this process's memory, so nothing it does reaches the catalog here;
  // the Newsroom can learn of the save only from the files. The child's failed expectations stay
  // in the child too, which is why the result comes back as an exit code.
  const int exit_code = RunForked([&] {
    return Save(id_, {.subject = "Second", .lines = {"\x01MSGID: 2:5020/1.4 00000002", "two"}}) > 0
               ? 0
               : 1;
  });
  ASSERT_EQ(exit_code, 0);
  const std::optional<nntp::GroupInfo> info = newsroom.Group(kAnyone, "ru.test");
  ASSERT_TRUE(info) << newsroom.Problem();
  EXPECT_EQ(info->count, 2);
  const std::optional<nntp::Newsroom::Location> found =
      newsroom.FindMessageId(kAnyone, "<00000002@2.5020.1.4>");
  ASSERT_TRUE(found) << newsroom.Problem();
  // The second message is the newest, so the number found by id must be the group's high one. This
  // ties the index of ids to the freshly counted range.
  EXPECT_EQ(found->number, info->high);
  EXPECT_EQ(newsroom.Overview(kAnyone, "ru.test", info->high, info->high).at(0).subject, "Second");
}

// Reading runs beside a writer: the writer's saves all succeed while the reader walks
// the area, and every walk gives whole articles in ascending order.
TEST_P(EveryFormat, ReadsWhileAnotherProcessSaves) {
  // With one message there before the writer starts, a walk that gives nothing is an error and not
  // a matter of timing.
  Save(id_, {.subject = "Note 0", .lines = {"text"}});
  AreasNewsroom newsroom = Newsroom();
  constexpr int kSaves = 40;
  // The child stops with 1 at its first failed save. That covers a save the reader would have
  // blocked.
  ForkedChild writer([&]() -> int {
    for (int i = 1; i <= kSaves; ++i) {
      if (Save(id_, {.subject = "Note " + std::to_string(i), .lines = {"text"}}) <= 0) return 1;
    }
    return 0;
  });
  // Nothing keeps the two processes in step, so how many messages a pass sees varies from run to
  // run. The loop therefore checks only what must hold at any moment: whole subjects, rising
  // numbers and a group that can be read.
  for (int pass = 0; pass < 20; ++pass) {
    const std::vector<nntp::OverviewLine> lines = newsroom.Overview(kAnyone, "ru.test", 1, 1000);
    ASSERT_FALSE(lines.empty()) << newsroom.Problem();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].subject.starts_with("Note ")) << lines[i].subject;
      if (i > 0) {
        EXPECT_GT(lines[i].number, lines[i - 1].number);
      }
    }
    ASSERT_TRUE(newsroom.Group(kAnyone, "ru.test")) << newsroom.Problem();
  }
  // The totals below are exact only after the writer has ended: the first message and 40 more make
  // 41.
  ASSERT_EQ(writer.Wait().exit_code, 0);
  EXPECT_EQ(newsroom.Overview(kAnyone, "ru.test", 1, 1000).size(), std::size_t{kSaves + 1});
  EXPECT_EQ(newsroom.Group(kAnyone, "ru.test")->count, kSaves + 1);
}

// One form serves both: the news article is the export's message, but for the fields a
// news server adds, the line ends and the mbox From line.
TEST_P(EveryFormat, TheArticleIsTheExportsMessage) {
  Save(id_, Cp866Note());
  // The lines are chosen for where the two forms could part: the first two must be quoted in an
  // mbox file, and a line with a single dot must stay one dot, since doubling it belongs to
  // sending and not to the article.
  Save(id_, {.subject = "Plain", .lines = {"From here on", ">From there", "."}});
  tool::ExportArgs args;
  args.id = id_;
  args.area_name = "ru.test";
  args.output = dir_ / "out.mbox";
  tool::Output out;
  ASSERT_EQ(tool::RunExport(args, out), 0);
  std::string expected;
  AreasNewsroom newsroom = Newsroom();
  for (const int64_t number : newsroom.Numbers(kAnyone, "ru.test", 1, 10)) {
    const std::optional<nntp::Article> article =
        newsroom.ArticleByNumber(kAnyone, "ru.test", number);
    ASSERT_TRUE(article) << newsroom.Problem();
    std::string head = article->head;
    // These three fields exist only in the news form. They are cut from a copy of the head, and
    // each must be there to be cut, so a field that went missing fails the test too.
    for (const std::string& added :
         {std::string("Path: hangnote!not-for-mail\r\n"), std::string("Newsgroups: ru.test\r\n"),
          "Xref: hangnote ru.test:" + std::to_string(number) + "\r\n"}) {
      const std::size_t at = head.find(added);
      ASSERT_NE(at, std::string::npos) << added;
      head.erase(at, added.size());
    }
    // The first added line end is the blank line after the head, the second the blank line that
    // ends a message in the mbox file. The carriage returns go afterwards because the export ends
    // its lines with a line feed alone.
    std::string message = head + "\r\n" + article->body + "\r\n";
    std::erase(message, '\r');
    expected += message;
  }
  const std::string mbox = dir_.ReadFile("out.mbox");
  // Less the From lines and the quotes of lines that would read as one.
  std::string unquoted;
  for (std::size_t at = 0, end; at < mbox.size(); at = end + 1) {
    end = mbox.find('\n', at);
    const std::string_view line = std::string_view(mbox).substr(at, end - at);
    // A line beginning with "From " and no quote mark starts a message in the mbox file and has no
    // match in the article. The header field begins with "From:" and is not caught by this.
    if (line.starts_with("From ")) continue;
    // One quote mark is taken off, no more: ">From here on" becomes "From here on", and ">>From
    // there" becomes ">From there", which is how the note was written.
    const bool quoted = line.starts_with(">From ") || line.starts_with(">>From ");
    unquoted += std::string(quoted ? line.substr(1) : line) + "\n";
  }
  EXPECT_EQ(unquoted, expected);
}

// The format's name becomes the end of the test's name, so a failure shows which format it is.
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The whole article of a CP866 *.MSG message, byte for byte. Its header keeps the net and
// node of the addresses; without INTL and FMPT lines the format reads zone 1 and no point.
TEST(NewsroomArticle, ACp866MessageIsServedAsThisArticle) {
  TempDir dir;
  // The temporary directory is itself the area, so an empty directory is enough here and Create is
  // not called.
  Save("F" + dir.path() + "/", Cp866Note());
  AreasNewsroom newsroom = NewsroomOf({AreaNamed("ru.test", "F" + dir.path() + "/")});
  const std::optional<nntp::Article> article = newsroom.ArticleByNumber(kAnyone, "ru.test", 1);
  ASSERT_TRUE(article) << newsroom.Problem();
  // Two sources show side by side: the address fields come from the message header and read
  // 1:5020/1, while the ids come from the control lines and keep 2:5020/1.4. The order of the
  // fields is part of what is compared.
  EXPECT_EQ(article->head,
            "Path: hangnote!not-for-mail\r\n"
            "From: Ann Example <Ann_Example@f1.n5020.z1.fidonet.org>\r\n"
            "Newsgroups: ru.test\r\n"
            "To: All <All@f0.n5020.z1.fidonet.org>\r\n"
            "Subject: =?UTF-8?B?0KLQtdC80LA=?=\r\n"
            "Date: Mon, 15 Jan 1996 09:03:00 -0000\r\n"
            "Message-ID: <0badcafe@2.5020.1.4>\r\n"
            "In-Reply-To: <1234abcd@2.5020.7>\r\n"
            "References: <1234abcd@2.5020.7>\r\n"
            "Xref: hangnote ru.test:1\r\n"
            "X-FTN-Number: 1\r\n"
            "X-FTN-From-Address: 1:5020/1\r\n"
            "X-FTN-To-Address: 1:5020/0\r\n"
            "X-FTN-MSGID: 2:5020/1.4 0badcafe\r\n"
            "X-FTN-REPLY: 2:5020/7 1234abcd\r\n"
            "X-FTN-CHRS: CP866 2\r\n"
            "X-FTN-Charset: CP866\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n");
  EXPECT_EQ(article->body, "Привет, мир\r\n> quoted\r\n---\r\n * Origin: Home (2:5020/1.4)\r\n");
}

TEST(NewsroomRights, GroupsAreThoseTheReaderMayRead) {
  TempDir dir;
  std::vector<areas::Area> list;
  for (const char* name : {"open", "members", "alice.only"}) {
    dir.MakeDirectory(name);
    list.push_back(AreaNamed(name, "F" + (dir / name) + "/"));
  }
  // The lists mix letter cases on purpose: "Bob" is asked for as "bob" and "ALICE" as "alice".
  // Reading and posting are set apart, so "members" can be read by any user and written to by one.
  list[0].post = {"@users"};
  list[1].read = {"@users"};
  list[1].post = {"Bob"};
  list[2].read = {"ALICE"};
  AreasNewsroom newsroom = NewsroomOf(list);
  // A group the reader may post to is marked with "+post", so one comparison covers which groups
  // are listed, their order and the right to post.
  auto names = [&](const Reader& reader) {
    std::vector<std::string> out;
    for (const nntp::GroupInfo& info : newsroom.Groups(reader)) {
      out.push_back(info.name + (info.may_post ? "+post" : ""));
    }
    return out;
  };
  EXPECT_EQ(names(kAnyone), (std::vector<std::string>{"open"}));
  EXPECT_EQ(names({"bob"}), (std::vector<std::string>{"open+post", "members+post"}));
  EXPECT_EQ(names({"alice"}), (std::vector<std::string>{"open+post", "members", "alice.only"}));
  EXPECT_FALSE(newsroom.Group(kAnyone, "members"));
  EXPECT_FALSE(newsroom.Group({"bob"}, "alice.only"));
  EXPECT_TRUE(newsroom.Group({"Alice"}, "Alice.Only"));
  // A refused call gives the same empty list as an empty range would; Problem() is what tells them
  // apart.
  EXPECT_TRUE(newsroom.Numbers({"bob"}, "alice.only", 1, 10).empty());
  EXPECT_NE(newsroom.Problem().find("alice.only may not be read by bob"), std::string::npos)
      << newsroom.Problem();
  // Nor are its articles found by their ids, of either kind.
  Save(list[2].id, {.subject = "Secret", .lines = {"\x01MSGID: 2:5020/1 0000000a", "x"}});
  Save(list[2].id, {.subject = "Plain", .lines = {"y"}});
  for (const char* id : {"<0000000a@2.5020.1>", "<2.alice.only@hangnote.invalid>"}) {
    EXPECT_FALSE(newsroom.FindMessageId({"bob"}, id)) << id;
    EXPECT_FALSE(newsroom.FindMessageId(kAnyone, id)) << id;
    // Alice's lookup finds both messages, which shows that the refusals above came from the rights
    // and not from ids that do not exist. The second id is the stable form, for message 2.
    const std::optional<nntp::Newsroom::Location> found = newsroom.FindMessageId({"alice"}, id);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(found->group, "alice.only");
  }
}

// A description of a TOML file is UTF-8; one of a tosser's configuration is in the
// area's set. Either is listed on one line.
TEST(NewsroomGroups, DescriptionsAreUtf8OnOneLine) {
  TempDir dir;
  std::vector<areas::Area> list;
  for (const char* name : {"toml", "fidoconfig"}) {
    dir.MakeDirectory(name);
    list.push_back(AreaNamed(name, "F" + (dir / name) + "/"));
  }
  // Every control character becomes one space, so the tab gives one and the CR LF pair gives two.
  // The two Cyrillic letters pass unchanged, as no charset is set for this area and its text is
  // taken as UTF-8.
  list[0].description = "Linux\tfor\r\nбеginners";
  list[1].description = "\x8F\xE0\xA8\xA2\xA5\xE2";
  list[1].charset = "CP866";
  AreasNewsroom newsroom = NewsroomOf(list);
  const std::vector<nntp::GroupInfo> groups = newsroom.Groups(kAnyone);
  ASSERT_EQ(groups.size(), 2u) << newsroom.Problem();
  EXPECT_EQ(groups[0].description, "Linux for  беginners");
  EXPECT_EQ(groups[1].description, "Привет");
}

TEST(NewsroomRights, ListAdmits) {
  struct Case {
    std::vector<std::string> who;
    Reader reader;
    bool admitted;
  };
  // The cases at the edges: an empty list admits nobody, logged in or not, a reader without a name
  // matches no name, and names are compared whole, so "alicia" is not let in by "alice".
  const Case cases[] = {
      {{"*"}, {}, true},
      {{"@users"}, {}, false},
      {{"@users"}, {"x"}, true},
      {{"alice"}, {"ALICE"}, true},
      {{"alice"}, {"alicia"}, false},
      {{}, {"alice"}, false},
      {{"alice"}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nntp::ListAdmits(c.who, c.reader), c.admitted) << c.reader.name;
  }
}

// A *.MSG area is kept open between calls while its directory is unchanged, so a call
// lists the directory only after another program changed it: a message another process
// wrote is served by the next call, and one it deleted is no longer.
TEST(NewsroomMsgDir, AKeptAreaSeesWhatAnotherProcessWroteOrDeleted) {
  TempDir dir;
  const std::string id = "F" + (dir / "mail") + "/";
  Create(id);
  const int32_t first = Save(id, {.subject = "First", .lines = {"one"}});
  const int32_t second = Save(id, {.subject = "Second", .lines = {"two"}});
  // As a tosser left it a while ago: a directory changed just now is not trusted yet.
  std::filesystem::last_write_time(
      dir / "mail", std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  AreasNewsroom newsroom = NewsroomOf({AreaNamed("ru.test", id)});
  // This first call opens the area, which lists its directory, and leaves it open for the calls
  // that follow. It stands outside the counted block for that reason.
  ASSERT_TRUE(newsroom.ArticleByNumber(kAnyone, "ru.test", first)) << newsroom.Problem();
  {
    SyscallFaults calls;
    ASSERT_TRUE(newsroom.ArticleByNumber(kAnyone, "ru.test", second)) << newsroom.Problem();
    ASSERT_TRUE(newsroom.Group(kAnyone, "ru.test")) << newsroom.Problem();
    // Reading an article and counting the group both went without listing the directory, so both
    // worked on the kept area.
    EXPECT_EQ(calls.ListingCalls(), 0);
  }
  // Delete uses ASSERT, whose failure would only leave Delete and not change the exit code.
  // HasFailure() carries it over to the parent.
  const int exit_code = RunForked([&] {
    if (Save(id, {.subject = "Third", .lines = {"three"}}) <= 0) return 1;
    Delete(id, first);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_EQ(exit_code, 0);
  const std::optional<nntp::Article> third = newsroom.ArticleByNumber(kAnyone, "ru.test", 3);
  ASSERT_TRUE(third) << newsroom.Problem();
  EXPECT_NE(third->head.find("Subject: Third\r\n"), std::string::npos) << third->head;
  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "ru.test", first));
  // The article is missing because it was deleted, which is an answer and not a failure: Failed()
  // is true only for a problem that begins with "area ".
  EXPECT_FALSE(newsroom.Failed()) << newsroom.Problem();
  const std::optional<nntp::GroupInfo> info = newsroom.Group(kAnyone, "ru.test");
  ASSERT_TRUE(info) << newsroom.Problem();
  // Messages 2 and 3 are left. All three figures differ from those of the earlier Group call,
  // which saw messages 1 and 2, except the count, so low and high are what show a new reading.
  EXPECT_EQ(info->count, 2);
  EXPECT_EQ(info->low, second);
  EXPECT_EQ(info->high, 3);
  EXPECT_EQ(NumbersOf(newsroom.Overview(kAnyone, "ru.test", 1, 10)), (std::vector<int64_t>{2, 3}));
}

TEST(NewsroomProblems, AMissingAreaFailsItsCallsAndTheOthersKeepWorking) {
  TempDir dir;
  dir.MakeDirectory("mail");
  Save("F" + (dir / "mail") + "/", {.subject = "Hi", .lines = {"text"}});
  // The JAM base lies in a directory that does not exist, so opening it fails. It is listed first,
  // so the calls over all groups meet it before the good one.
  AreasNewsroom newsroom = NewsroomOf({AreaNamed("gone", "J" + (dir / "nowhere/base")),
                                       AreaNamed("here", "F" + (dir / "mail") + "/")});
  const std::vector<nntp::GroupInfo> groups = newsroom.Groups(kAnyone);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "here");
  // Groups leaves out the area it cannot open and still returns the rest, so a caller must look at
  // Problem() to learn that the list is not complete.
  EXPECT_NE(newsroom.Problem().find("area gone: "), std::string::npos) << newsroom.Problem();
  EXPECT_FALSE(newsroom.Group(kAnyone, "gone"));
  EXPECT_NE(newsroom.Problem().find("area gone: cannot open area J"), std::string::npos)
      << newsroom.Problem();
  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "gone", 1));
  EXPECT_TRUE(newsroom.Overview(kAnyone, "gone", 1, 10).empty());
  EXPECT_FALSE(newsroom.Problem().empty());
  EXPECT_FALSE(newsroom.Group(kAnyone, "nosuch"));
  // An unknown group is worded without the "area " prefix, so it does not count as a failure,
  // unlike the area that exists in the list and cannot be opened.
  EXPECT_EQ(newsroom.Problem(), "no group nosuch");
  // A lookup by id passes over the missing area.
  const std::optional<nntp::Newsroom::Location> found =
      newsroom.FindMessageId(kAnyone, "<1.here@hangnote.invalid>");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->group, "here");
  ASSERT_TRUE(newsroom.ArticleByNumber(kAnyone, "here", 1)) << newsroom.Problem();
  // A call that succeeds leaves no problem behind from the calls before it.
  EXPECT_EQ(newsroom.Problem(), "");
}

// A message file cut short is passed over and told; a JAM base whose header file is
// damaged fails its calls; the other messages and groups are served.
TEST(NewsroomProblems, DamagedMessagesAndAreasAreToldAndPassedOver) {
  TempDir dir;
  dir.MakeDirectory("mail");
  for (int i = 1; i <= 3; ++i)
    Save("F" + (dir / "mail") + "/", {.subject = "Hi", .lines = {"text"}});
  // Five bytes are too few for a message, yet the file is still listed under number 2. The group
  // must count 2 of its 3 files and serve 1 and 3.
  dir.WriteFile("mail/2.msg", "short");
  // The length is given because the text holds a zero byte, at which a plain literal would end
  // after "JAM": 3 letters, the zero and 7 letters make 11.
  dir.WriteFile("bad.jhr", std::string("JAM\0garbage", 11));
  AreasNewsroom newsroom = NewsroomOf(
      {AreaNamed("mail", "F" + (dir / "mail") + "/"), AreaNamed("bad", "J" + (dir / "bad"))});
  const std::optional<nntp::GroupInfo> mail = newsroom.Group(kAnyone, "mail");
  ASSERT_TRUE(mail) << newsroom.Problem();
  EXPECT_EQ(mail->count, 2);
  EXPECT_EQ(newsroom.Numbers(kAnyone, "mail", 1, 3), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(NumbersOf(newsroom.Overview(kAnyone, "mail", 1, 3)), (std::vector<int64_t>{1, 3}));
  EXPECT_FALSE(newsroom.ArticleByNumber(kAnyone, "mail", 2));
  EXPECT_NE(newsroom.Problem().find("area mail: cannot read message 2: status 100"),
            std::string::npos)
      << newsroom.Problem();
  // A text that lies past the end of its file is no article, never a short one.
  const std::string cut_id = "J" + (dir / "cut");
  Create(cut_id);
  Save(cut_id, {.subject = "Whole", .lines = {"whole"}});
  // The text file is saved as it is with one message and put back after the second save. The
  // header file then lists two messages, while the text of the second lies past the end of the
  // text file and that of the first is intact.
  const std::string first_text = dir.ReadFile("cut.jdt");
  Save(cut_id, {.subject = "Cut", .lines = {"lost text"}});
  dir.WriteFile("cut.jdt", first_text);
  AreasNewsroom cut = NewsroomOf({AreaNamed("cut", cut_id)});
  EXPECT_EQ(NumbersOf(cut.Overview(kAnyone, "cut", 1, 2)), (std::vector<int64_t>{1}));
  EXPECT_NE(cut.Problem().find("area cut: cannot read the text of message 2"), std::string::npos)
      << cut.Problem();
  EXPECT_FALSE(cut.ArticleByNumber(kAnyone, "cut", 2));
  // Message 1 is still served whole after the failed call for message 2, so one damaged message
  // does not shut the area.
  ASSERT_TRUE(cut.ArticleByNumber(kAnyone, "cut", 1));

  EXPECT_FALSE(newsroom.Group(kAnyone, "bad"));
  EXPECT_NE(newsroom.Problem().find("area bad: cannot open area J"), std::string::npos)
      << newsroom.Problem();
  EXPECT_EQ(newsroom.Groups(kAnyone).size(), 1u);
}

// The data directory is a string the build defines. The tests that use it skip themselves where
// the files are not there.
std::string RealData(const std::string& folder) {
  return std::string(HNOTE_REAL_DATA_DIR) + "/" + folder;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Every message of the JAM bases that EleBBS and others wrote, served and found again
// by its id.
TEST(NewsroomReal, JamBasesOfOtherProgramsAreServedWhole) {
  const std::string base = RealData("jam/icy_board");
  if (!Exists(base + "/elebbs.jhr")) GTEST_SKIP() << "no real JAM bases at " << base;
  AreasNewsroom newsroom = NewsroomOf(
      {AreaNamed("elebbs", "J" + base + "/elebbs"), AreaNamed("general", "J" + base + "/general")});
  for (const char* group : {"elebbs", "general"}) {
    const std::optional<nntp::GroupInfo> info = newsroom.Group(kAnyone, group);
    ASSERT_TRUE(info) << newsroom.Problem();
    EXPECT_EQ(info->count, 4) << group;
    const std::vector<nntp::OverviewLine> lines =
        newsroom.Overview(kAnyone, group, info->low, info->high);
    ASSERT_EQ(lines.size(), 4u) << group << ": " << newsroom.Problem();
    for (const nntp::OverviewLine& line : lines) {
      EXPECT_FALSE(line.subject.empty());
      // A lookup by id goes over both groups and may find the message in the other one. So the
      // article is fetched from the group that was found, and only the ids are compared.
      const std::optional<nntp::Newsroom::Location> found =
          newsroom.FindMessageId(kAnyone, line.message_id);
      ASSERT_TRUE(found) << line.message_id;
      const std::optional<nntp::Article> article =
          newsroom.ArticleByNumber(kAnyone, found->group, found->number);
      ASSERT_TRUE(article);
      EXPECT_EQ(article->message_id, line.message_id);
    }
  }
  // Its writer's zone, from the TZUTC subfield.
  const std::vector<nntp::OverviewLine> general = newsroom.Overview(kAnyone, "general", 1, 1);
  ASSERT_EQ(general.size(), 1u);
  EXPECT_EQ(general[0].date, "Fri, 05 Apr 2024 22:25:00 +0200");
  EXPECT_EQ(general[0].subject, "Test");
  const std::vector<nntp::OverviewLine> elebbs = newsroom.Overview(kAnyone, "elebbs", 1, 100);
  ASSERT_FALSE(elebbs.empty());
  EXPECT_NE(elebbs[0].message_id.find("@100.213.50.12>"), std::string::npos)
      << elebbs[0].message_id;
}

TEST(NewsroomReal, TheProBoardHudsonMessage) {
  const std::string base = RealData("hudson/ProBoard-2.16");
  if (!Exists(base + "/MSGINFO.BBS")) GTEST_SKIP() << "no real Hudson base at " << base;
  AreasNewsroom newsroom = NewsroomOf({AreaNamed("pb", "H001" + base)});
  const std::optional<nntp::GroupInfo> info = newsroom.Group(kAnyone, "pb");
  ASSERT_TRUE(info) << newsroom.Problem();
  EXPECT_EQ(info->count, 1);
  // With one message in the base, the group's low number is that message's number.
  const std::optional<nntp::Article> article = newsroom.ArticleByNumber(kAnyone, "pb", info->low);
  ASSERT_TRUE(article) << newsroom.Problem();
  // The id has the stable form with number 1, the one given to messages without a MSGID.
  EXPECT_EQ(article->message_id, "<1.pb@hangnote.invalid>");
  // The leading line end makes each name match at the start of a line and not inside another
  // field. It works because Path comes first in the head, so none of these fields is the first
  // line.
  for (const char* field :
       {"\r\nFrom: Blah <Blah@", "\r\nTo: All <All@", "\r\nSubject: Test\r\n",
        "\r\nDate: Sat, 31 Jul 1999 16:56:00 -0000\r\n", "\r\nX-FTN-PID: ProBoard 2.2"}) {
    EXPECT_NE(article->head.find(field), std::string::npos) << field << " in\n" << article->head;
  }
}

}  // namespace
}  // namespace hnote::testing
