/*
 * Runs a newsreader session one command line at a time and compares its replies, log and requests
 * to close or start TLS with what is expected. The fixture's tests set the public fields of three
 * fakes (newsroom, password check, post office), call Open for a new session and send lines
 * through Say, Status or Code, or straight to OnLine. Each line may change the session's state,
 * such as the selected group, the current article or the login, so the order of the lines within a
 * test matters. The fakes and the log outlive a session, so what one Open leaves in them is still
 * there after the next. The last test replaces the fake newsroom with the real reading side over
 * areas made by a separate program.
 */
#include "nntp/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "nntp/newsroom_areas.h"
#include "testing/fake_host.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::nntp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// --- small fakes of the session's three partners ---

struct FakeArticle {
  int64_t number = 0;
  std::string message_id, subject, from, date, references;
  std::string other_fields;  // further header lines, each ended by CR LF
  std::string body;          // lines ended by CR LF
  // Compared with the time of NEWNEWS; the date field above is plain text and plays no part in
  // that.
  std::time_t arrived = 0;
};

// The tests fill this struct by position, so a field added or moved in the middle changes what
// their braces mean.
struct FakeGroup {
  std::string name, description;
  std::time_t created = 0;
  // The order matters: Info() takes the low and high marks from the first and last entries.
  std::vector<FakeArticle> articles;  // ascending numbers, deleted ones absent
  std::vector<std::string> readers = {"*"};
  std::vector<std::string> posters;
  // Counts and marks as a Newsroom might report them, in place of those of `articles`.
  std::optional<std::array<int64_t, 3>> reported;  // count, low, high
};

// An entry is "*" for anyone, "@users" for anyone logged in, or one user's exact name. An empty
// list lets no one in, which is how a group without posters becomes read-only.
bool Allowed(const std::vector<std::string>& who, const Reader& reader) {
  for (const std::string& w : who) {
    if (w == "*" || (w == "@users" && reader.logged_in()) || w == reader.name) return true;
  }
  return false;
}

// Returns the header lines without the blank line that divides them from the body; whoever needs
// that line adds it. References is left out when empty, so a first article has no such field at
// all.
std::string HeadOf(const FakeArticle& a) {
  std::string head = "From: " + a.from + "\r\nSubject: " + a.subject + "\r\nDate: " + a.date +
                     "\r\nMessage-ID: " + a.message_id + "\r\n";
  if (!a.references.empty()) head += "References: " + a.references + "\r\n";
  return head + a.other_fields;
}

int64_t CountLines(const std::string& text) {
  int64_t n = 0;
  for (size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++n;
  return n;
}

// Answers from the groups vector, which a test may change between two commands. Each query starts
// by setting problem_ to the text of broken, then puts its own text there if it finds nothing, so
// Problem() speaks of the latest query and Failed() of broken alone.
class FakeNewsroom : public Newsroom {
 public:
  std::vector<FakeGroup> groups;
  std::string broken;  // a problem every call reports when set
  // Stands for a right to post that this reader does not have yet, for example one that comes with
  // logging in.
  bool someone_posts = false;

  std::vector<GroupInfo> Groups(const Reader& reader) override {
    // This also wipes the "no group" or "no article" text that an earlier query left behind.
    problem_ = broken;
    std::vector<GroupInfo> out;
    if (!broken.empty()) return out;
    for (const FakeGroup& g : groups) {
      if (Allowed(g.readers, reader)) out.push_back(Info(g, reader));
    }
    return out;
  }
  // A group this reader may not read comes back as nullopt, just like one that does not exist, so
  // the session answers 411 to both.
  std::optional<GroupInfo> Group(const Reader& reader, std::string_view name) override {
    const FakeGroup* g = Find(reader, name);
    if (!g) return std::nullopt;
    return Info(*g, reader);
  }
  std::vector<int64_t> Numbers(const Reader& reader, std::string_view group, int64_t low,
                               int64_t high) override {
    std::vector<int64_t> out;
    if (const FakeGroup* g = Find(reader, group)) {
      for (const FakeArticle& a : g->articles) {
        // Both ends are included, and a low above high matches nothing; LISTGROUP with the range
        // 4-2 counts on that for its empty list.
        if (a.number >= low && a.number <= high) out.push_back(a.number);
      }
    }
    return out;
  }
  std::optional<Article> ArticleByNumber(const Reader& reader, std::string_view group,
                                         int64_t number) override {
    const FakeArticle* a = FindArticle(reader, group, number);
    if (!a) return std::nullopt;
    return Article{a->number, a->message_id, HeadOf(*a), a->body};
  }
  std::optional<Location> FindMessageId(const Reader& reader,
                                        std::string_view message_id) override {
    problem_ = broken;
    if (!broken.empty()) return std::nullopt;
    for (const FakeGroup& g : groups) {
      // Articles of groups closed to this reader are passed over, so their ids end in the same "no
      // article" text as unknown ones.
      if (!Allowed(g.readers, reader)) continue;
      for (const FakeArticle& a : g.articles) {
        if (a.message_id == message_id) return Location{g.name, a.number};
      }
    }
    // Set after the whole search, since a match in a later group would make it untrue.
    problem_ = "no article " + std::string(message_id);
    return std::nullopt;
  }
  std::vector<OverviewLine> Overview(const Reader& reader, std::string_view group, int64_t low,
                                     int64_t high) override {
    std::vector<OverviewLine> out;
    if (const FakeGroup* g = Find(reader, group)) {
      for (const FakeArticle& a : g->articles) {
        if (a.number < low || a.number > high) continue;
        // The 2 is the blank line between header and body. For <10@test> the header lines take 21
        // + 16 + 38 + 23 = 98 bytes, and with 2 and the 7 of the body that makes the 107 the OVER
        // test expects.
        const int64_t bytes = HeadOf(a).size() + 2 + a.body.size();
        out.push_back({a.number, a.subject, a.from, a.date, a.message_id, a.references, bytes,
                       CountLines(a.body)});
      }
    }
    return out;
  }
  std::vector<std::string> NewSince(const Reader& reader, std::string_view group,
                                    std::time_t since) override {
    std::vector<std::string> out;
    if (const FakeGroup* g = Find(reader, group)) {
      for (const FakeArticle& a : g->articles) {
        // An article that arrived in the very second asked for is included; the NEWNEWS tests
        // check that edge to the second.
        if (a.arrived >= since) out.push_back(a.message_id);
      }
    }
    return out;
  }
  std::string Problem() const override { return problem_; }
  // Looks at broken and not at problem_, because problem_ also holds text when a query merely
  // found nothing.
  bool Failed() const override { return !broken.empty(); }
  bool SomeoneMayPost(const Reader& reader) override {
    // The qualified call runs the base class's own rule. The flag can add a yes to it but cannot
    // turn its yes into a no.
    return someone_posts || Newsroom::SomeoneMayPost(reader);
  }

 private:
  GroupInfo Info(const FakeGroup& g, const Reader& reader) const {
    // An empty group gets count 0, low 1 and high 0: a high mark one below the low one means there
    // are no articles.
    GroupInfo info{g.name,
                   g.description,
                   static_cast<int64_t>(g.articles.size()),
                   1,
                   0,
                   Allowed(g.posters, reader),
                   g.created};
    if (!g.articles.empty()) {
      info.low = g.articles.front().number;
      info.high = g.articles.back().number;
    }
    // Done last, so that reported wins over the marks taken from the articles. tuple_cat turns the
    // array into a tuple, which tie can then be assigned from.
    if (g.reported) std::tie(info.count, info.low, info.high) = std::tuple_cat(*g.reported);
    return info;
  }
  // Finding nothing is told in Problem() too, as the reading side does; only Failed()
  // tells it from a failure.
  const FakeGroup* Find(const Reader& reader, std::string_view name) {
    // All queries about a named group pass through here, so this one line both resets the text and
    // makes them fail while broken is set. The pointer returned points into groups and holds until
    // that vector is changed.
    problem_ = broken;
    if (!broken.empty()) return nullptr;
    for (const FakeGroup& g : groups) {
      if (g.name == name && Allowed(g.readers, reader)) return &g;
    }
    // A group that exists but is closed to the reader ends here too, with the same text.
    problem_ = "no group " + std::string(name);
    return nullptr;
  }
  const FakeArticle* FindArticle(const Reader& reader, std::string_view group, int64_t number) {
    if (const FakeGroup* g = Find(reader, group)) {
      for (const FakeArticle& a : g->articles) {
        if (a.number == number) return &a;
      }
      // Reached when the group was found but the number was not; otherwise the text set by Find()
      // stays.
      problem_ = "no article " + std::to_string(number);
    }
    return nullptr;
  }
  // Holds the text of the latest query until the next one replaces it.
  std::string problem_;
};

// Matches the exact user name and password; an unknown user fails just as a wrong password does.
class FakeGatekeeper : public Gatekeeper {
 public:
  std::map<std::string, std::string> passwords;
  bool login_required = false;
  bool CheckPassword(std::string_view user, std::string_view password) override {
    auto it = passwords.find(std::string(user));
    return it != passwords.end() && it->second == password;
  }
  bool LoginRequired() const override { return login_required; }
};

// Keeps each article as the session handed it over, together with the reader's name at the same
// index, and returns outcome without looking at the text.
class FakePostOffice : public PostOffice {
 public:
  std::vector<std::string> articles;
  std::vector<std::string> posters;
  // The group and number here are what the session logs, whatever the article says; that is where
  // "into fido.test as 7" in the log comes from.
  PostOutcome outcome{240, "article received ok", "fido.test", 7};
  PostOutcome Post(const Reader& reader, std::string_view article) override {
    articles.emplace_back(article);
    posters.push_back(reader.name);
    return outcome;
  }
};

// --- a fixture of two groups and a private one ---

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // Posting is for "@users", so an anonymous reader may post nowhere in the fixture until a test
    // changes that.
    FakeGroup fido{"fido.test", "Tests of the\tgateway", 946684800, {}, {"*"}, {"@users"}, {}};
    fido.articles = {
        {1, "<1@test>", "First", "Ann <2:5020/1>", "Mon, 1 Jan 2024 10:00:00 +0000", "",
         "X-FTN-PID: hangnote\r\n", "Hello.\r\n.leading dot\r\n..two dots\r\n", 1700000000},
        {2, "<2@test>", "Re: First\twith a tab", "Bob <2:5020/2>", "Tue, 2 Jan 2024 10:00:00 +0000",
         "<1@test>", "", "Reply.\r\n", 1700000100},
        // 3 was deleted.
        {4, "<4@test>", "Fourth", "Ann <2:5020/1>", "Thu, 4 Jan 2024 10:00:00 +0000", "", "",
         "Four.\r\n", 1700000300},
    };
    FakeGroup other{"ru.linux.chainik", "Linux for beginners", 1704067200, {}, {"*"}, {}, {}};
    other.articles = {{10, "<10@test>", "Linux", "Cy <2:5020/3>", "Fri, 5 Jan 2024 10:00:00 +0000",
                       "", "", "Text.\r\n", 1700000400}};
    // The one readable group without articles; tests that need a group with no current article
    // select it.
    FakeGroup empty{"local.empty", "Nothing yet", 900000000, {}, {"*"}, {}, {}};
    // Closed to everyone but the user sysop, so it shows whether names, lists and message-ids of a
    // hidden group stay hidden.
    FakeGroup sysop{"local.sysop", "Sysop only", 1500000000, {}, {"sysop"}, {"sysop"}, {}};
    sysop.articles = {{1, "<s1@test>", "Secret", "Sysop <2:5020/0>",
                       "Sat, 6 Jan 2024 10:00:00 +0000", "", "", "Secret text.\r\n", 1700000500}};
    // Tests reach groups by index: 0 is fido.test, 1 is ru.linux.chainik, 2 is local.empty. The
    // expected lists also follow this order.
    newsroom.groups = {fido, other, empty, sysop};
    // One password holds a space, so AUTHINFO PASS has to take the rest of the line and not just
    // one word.
    gatekeeper.passwords = {{"sysop", "pass word"}, {"ann", "secret"}};
  }

  // Replaces the session of an earlier call, so a reference returned before is no longer valid.
  // The fakes and the text in log are kept. A log function in the caller's settings is replaced by
  // one that appends "level text" lines.
  Session& Open(SessionSettings settings = {}) {
    settings.log = [this](int level, const std::string& text) {
      log += std::to_string(level) + " " + text + "\n";
    };
    session = std::make_unique<Session>(newsroom, gatekeeper, post_office, std::move(settings));
    return *session;
  }
  // Drops the close and start_tls flags of the step; tests that need them call OnLine themselves.
  std::string Say(std::string_view line) { return session->OnLine(line).reply; }
  // The first line of the reply, without its CR LF.
  std::string Status(std::string_view line) {
    std::string reply = Say(line);
    return reply.substr(0, reply.find("\r\n"));
  }
  // An empty reply gives an empty string, which matches no code.
  std::string Code(std::string_view line) { return Say(line).substr(0, 3); }

  // The session is built with these three fakes, and being declared after them it is destroyed
  // before them.
  FakeNewsroom newsroom;
  FakeGatekeeper gatekeeper;
  FakePostOffice post_office;
  std::unique_ptr<Session> session;
  std::string log;
};

TEST_F(SessionTest, GreetingSaysWhetherPostingIsPossible) {
  // An anonymous reader may post into none of the fixture's groups, hence 201.
  EXPECT_THAT(Open().Greeting(), StartsWith("201 "));
  newsroom.someone_posts = true;  // a user who logs in may
  EXPECT_THAT(Open().Greeting(), StartsWith("200 "));
  newsroom.someone_posts = false;
  // With the flag off again, the yes has to come from the base class's rule, which finds a group
  // open to all.
  newsroom.groups[1].posters = {"*"};
  std::string greeting = Open().Greeting();
  EXPECT_THAT(greeting, StartsWith("200 hangnote "));
  EXPECT_THAT(greeting, ::testing::EndsWith("\r\n"));
  EXPECT_EQ(Status("MODE READER"), "200 hangnote posting allowed");
}

TEST_F(SessionTest, CapabilitiesFollowTheConnectionsState) {
  // Each row gives the connection's settings and the lines that must or must not appear.
  // "AUTHINFO\r\n" is the bare word without USER: logging in exists but needs TLS first, as in the
  // second row. The first row offers USER although login_needs_tls is set, because TLS is not
  // offered and the peer counts as loopback.
  struct Case {
    bool tls_offered, tls_active, login_needs_tls, someone_posts;
    std::vector<std::string> present, absent;
  } cases[] = {
      {false, false, true, false, {"AUTHINFO USER"}, {"STARTTLS", "POST", "AUTHINFO\r\n"}},
      {true, false, true, true, {"STARTTLS", "AUTHINFO\r\n", "POST"}, {"AUTHINFO USER"}},
      {true, false, false, false, {"STARTTLS", "AUTHINFO USER"}, {}},
      {true, true, true, false, {"AUTHINFO USER"}, {"STARTTLS"}},
  };
  for (const Case& c : cases) {
    newsroom.someone_posts = c.someone_posts;
    SessionSettings settings;
    settings.tls_offered = c.tls_offered;
    settings.tls_active = c.tls_active;
    settings.login_needs_tls = c.login_needs_tls;
    Open(settings);
    std::string caps = Say("capabilities");
    EXPECT_THAT(caps, StartsWith("101 "));
    EXPECT_THAT(caps, HasSubstr("\r\nVERSION 2\r\nREADER\r\n"));
    EXPECT_THAT(caps,
                HasSubstr("\r\nLIST ACTIVE ACTIVE.TIMES NEWSGROUPS OVERVIEW.FMT HEADERS\r\n"));
    EXPECT_THAT(caps, HasSubstr("\r\nOVER MSGID\r\nHDR\r\nNEWNEWS\r\n"));
    EXPECT_THAT(caps, HasSubstr("\r\nIMPLEMENTATION Hangnote "));
    EXPECT_THAT(caps, ::testing::EndsWith("\r\n.\r\n"));
    // The CR LF in front ties the match to the start of a line, so a word inside another
    // capability does not count.
    for (const std::string& p : c.present) EXPECT_THAT(caps, HasSubstr("\r\n" + p)) << p;
    for (const std::string& a : c.absent) EXPECT_THAT(caps, Not(HasSubstr("\r\n" + a))) << a;
  }
  // Once logged in, neither logging in nor STARTTLS is offered any more.
  SessionSettings settings;
  settings.tls_offered = true;
  // Without this ann could not log in before TLS, and the check after it would not show what the
  // login itself changes.
  settings.login_needs_tls = false;
  Open(settings);
  Say("AUTHINFO USER ann");
  ASSERT_EQ(Code("AUTHINFO PASS secret"), "281");
  std::string caps = Say("CAPABILITIES");
  EXPECT_THAT(caps, Not(HasSubstr("AUTHINFO")));
  EXPECT_THAT(caps, Not(HasSubstr("STARTTLS")));
  EXPECT_THAT(caps, HasSubstr("\r\nPOST\r\n"));  // ann may post into fido.test
}

TEST_F(SessionTest, CommandLinesThatAreNotCommands) {
  Open();
  // 500 is an unknown command, 501 a known one with bad arguments, 503 an unknown item of HDR.
  // Form is checked before state: no group is selected here, yet "ARTICLE one" gives 501 and not
  // 412. The dates fail on month 13, 30 February, a day of three digits and hour 25. The two long
  // patterns that fit match no group, and that is still 215 with an empty list.
  struct Case {
    std::string line, code;
  } cases[] = {
      {"", "500"},
      {"   ", "500"},
      {"FROBNICATE", "500"},
      {"IHAVE <1@test>", "500"},
      {"MODE STREAM", "501"},
      {"QUIT now", "501"},
      {"DATE 1", "501"},
      {"GROUP", "501"},
      {"GROUP a b", "501"},
      {"ARTICLE 1 2", "501"},
      {"ARTICLE one", "501"},
      {"ARTICLE <no end", "501"},
      {"ARTICLE <a b>", "501"},
      {"ARTICLE 12345678901234567", "501"},  // more than 16 digits
      {"STAT -1", "501"},
      {"LIST FROBS", "501"},
      {"LIST OVERVIEW.FMT x", "501"},
      {"LIST HEADERS X", "501"},
      {"LIST ACTIVE [abc", "501"},
      {"LIST ACTIVE a b", "501"},
      {"LISTGROUP fido.test 5-x", "501"},
      {"OVER 1-2 3", "501"},
      {"OVER x", "501"},
      {"HDR", "501"},
      {"HDR Subject 1- 2", "501"},
      {"HDR :nosuch 1", "503"},
      {"NEWGROUPS 240101", "501"},
      {"NEWGROUPS 240101 000000 UTC", "501"},
      {"NEWGROUPS 241301 000000", "501"},
      {"NEWGROUPS 240230 000000", "501"},
      {"NEWGROUPS 2401011 000000", "501"},
      {"NEWGROUPS 240101 250000", "501"},
      {"NEWNEWS * 240101", "501"},
      {"NEWNEWS , 240101 000000", "501"},
      {"POST now", "501"},
      {"AUTHINFO", "501"},
      {"AUTHINFO USER", "501"},
      {"AUTHINFO SASL PLAIN", "501"},
      {"STARTTLS now", "501"},
      {"STARTTLS", "502"},  // not offered on this connection
      {std::string("LIST ACTIVE ") + std::string(497, 'x'), "215"},  // 511 bytes with CR LF
      {std::string("LIST ACTIVE ") + std::string(498, 'x'), "215"},  // 512 bytes with CR LF
      {std::string("LIST ACTIVE ") + std::string(499, 'x'), "501"},  // one too many
  };
  for (const Case& c : cases) {
    // The line is cut to 40 characters in the message, as some cases are over 500 long.
    EXPECT_EQ(Code(c.line), c.code) << c.line.substr(0, 40);
  }
  // Commands and keywords in any letter case.
  EXPECT_EQ(Status("group FIDO.test").substr(0, 3), "411");  // names are the Newsroom's to match
  // The numbers are count, low and high: three articles between 1 and 4, since 3 is missing.
  EXPECT_EQ(Status("gRoUp fido.test"), "211 3 1 4 fido.test");
  EXPECT_EQ(Code("list overview.fmt"), "215");
  EXPECT_EQ(Code("mode reader"), "201");
}

TEST_F(SessionTest, GroupAndListGroup) {
  Open();
  // No group has been selected yet, so there is nothing to list.
  EXPECT_EQ(Code("LISTGROUP"), "412");
  EXPECT_EQ(Code("GROUP no.such"), "411");
  EXPECT_EQ(Code("GROUP local.sysop"), "411");  // hidden from those who may not read it
  EXPECT_EQ(Status("GROUP fido.test"), "211 3 1 4 fido.test");
  EXPECT_EQ(Status("STAT"), "223 1 <1@test>");  // the first article is current
  EXPECT_EQ(Say("LISTGROUP"), "211 3 1 4 fido.test list follows\r\n1\r\n2\r\n4\r\n.\r\n");
  EXPECT_EQ(Say("LISTGROUP fido.test 2-"), "211 3 1 4 fido.test list follows\r\n2\r\n4\r\n.\r\n");
  EXPECT_EQ(Say("LISTGROUP fido.test 2-3"), "211 3 1 4 fido.test list follows\r\n2\r\n.\r\n");
  EXPECT_EQ(Say("LISTGROUP fido.test 4"), "211 3 1 4 fido.test list follows\r\n4\r\n.\r\n");
  // A range that runs backwards is an empty list and not an error; OVER answers the same range
  // with 423.
  EXPECT_EQ(Say("LISTGROUP fido.test 4-2"), "211 3 1 4 fido.test list follows\r\n.\r\n");
  EXPECT_EQ(Code("LISTGROUP no.such"), "411");
  // LISTGROUP selects the group and its first article, whatever the range.
  EXPECT_EQ(Code("LISTGROUP ru.linux.chainik 11-"), "211");
  // The range 11- listed nothing, yet article 10 became the current one.
  EXPECT_EQ(Status("STAT"), "223 10 <10@test>");
  // An empty group: no current article.
  EXPECT_EQ(Status("GROUP local.empty"), "211 0 1 0 local.empty");
  // 420 and not 412: a group is selected, but it has no current article to work on.
  for (const char* line : {"STAT", "ARTICLE", "NEXT", "LAST", "OVER", "HDR Subject"}) {
    EXPECT_EQ(Code(line), "420") << line;
  }
  EXPECT_EQ(Say("LISTGROUP"), "211 0 1 0 local.empty list follows\r\n.\r\n");
  // A failed GROUP keeps the group selected before it.
  EXPECT_EQ(Code("GROUP no.such"), "411");
  EXPECT_THAT(Say("LISTGROUP"), StartsWith("211 0 1 0 local.empty "));
}

TEST_F(SessionTest, ArticleHeadBodyStatAnswerAsNewsreadersExpect) {
  Open();
  // Written out by hand in the order in which HeadOf() puts the fields, with the further fields
  // last.
  const std::string head1 =
      "From: Ann <2:5020/1>\r\nSubject: First\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
      "Message-ID: <1@test>\r\nX-FTN-PID: hangnote\r\n";
  // The body's lines that begin with a dot are doubled, and the block ends with ".".
  const std::string body1 = "Hello.\r\n..leading dot\r\n...two dots\r\n";
  EXPECT_EQ(Code("ARTICLE 1"), "412");
  EXPECT_EQ(Code("ARTICLE"), "412");
  EXPECT_EQ(Code("NEXT"), "412");
  EXPECT_EQ(Code("LAST"), "412");
  // The reader can fetch by message-id without having selected a group.
  EXPECT_EQ(Say("HEAD <1@test>"), "221 0 <1@test>\r\n" + head1 + ".\r\n");  // no group: 0
  EXPECT_EQ(Status("STAT <2@test>"), "223 0 <2@test>");
  EXPECT_EQ(Code("ARTICLE <nosuch@test>"), "430");
  EXPECT_EQ(Code("STAT <nosuch@test>"), "430");
  EXPECT_EQ(Code("STAT <s1@test>"), "430");  // in a group this reader may not read
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  // Header and body reach the session separately; the blank line between them is expected from the
  // session.
  EXPECT_EQ(Say("ARTICLE"), "220 1 <1@test>\r\n" + head1 + "\r\n" + body1 + ".\r\n");
  EXPECT_EQ(Say("BODY 1"), "222 1 <1@test>\r\n" + body1 + ".\r\n");
  EXPECT_EQ(Code("ARTICLE 3"), "423");  // deleted
  EXPECT_EQ(Code("HEAD 99"), "423");
  EXPECT_EQ(Code("BODY 0"), "423");
  EXPECT_EQ(Code("STAT 3"), "423");
  EXPECT_EQ(Status("STAT 4"), "223 4 <4@test>");
  EXPECT_EQ(Status("BODY"), "222 4 <4@test>");  // STAT 4 made it current
  // A message-id in the current group gives its number, and changes nothing.
  EXPECT_EQ(Status("HEAD <2@test>"), "221 2 <2@test>");
  EXPECT_EQ(Status("STAT"), "223 4 <4@test>");
  // A failed retrieval keeps the current article.
  EXPECT_EQ(Code("ARTICLE 3"), "423");
  EXPECT_EQ(Status("STAT"), "223 4 <4@test>");
  // The current article deleted by another program meanwhile.
  newsroom.groups[0].articles.pop_back();
  // Article 4 was current and is now gone from the newsroom. The group is still selected, so the
  // answer is 420, not the 423 that asking for a missing number gets.
  EXPECT_EQ(Code("ARTICLE"), "420");
}

TEST_F(SessionTest, EmptyGroupsShownAsNewsreadersExpect) {
  // The fields of reported are count, low and high, while the LIST ACTIVE line puts high before
  // low. For 3, 5, 2 the high mark below the low one proves the group empty, so the count becomes
  // 0 and high becomes 5 - 1 = 4. With low 0 that would be -1, so high stays at 0.
  struct Case {
    std::array<int64_t, 3> reported;
    std::string group, active;
  } cases[] = {
      {{0, 5, 4}, "211 0 5 4 local.empty", "local.empty 4 5 n"},
      {{0, 5, 2}, "211 0 5 4 local.empty", "local.empty 4 5 n"},  // high one below low
      {{3, 5, 2}, "211 0 5 4 local.empty", "local.empty 4 5 n"},  // a count without articles
      {{0, 0, -1}, "211 0 0 0 local.empty", "local.empty 0 0 n"},
      {{0, 0, 0}, "211 0 0 0 local.empty", "local.empty 0 0 n"},
      {{0, 7, 9}, "211 0 7 9 local.empty", "local.empty 9 7 n"},  // allowed as it is
  };
  for (const Case& c : cases) {
    newsroom.groups[2].reported = c.reported;
    // A new session for each row, so no group selected in the row before is left over.
    Open();
    EXPECT_EQ(Status("GROUP local.empty"), c.group);
    EXPECT_EQ(Code("STAT"), "420");
    EXPECT_EQ(Say("LIST ACTIVE local.empty"),
              "215 list of newsgroups follows\r\n" + c.active + "\r\n.\r\n");
  }
}

TEST_F(SessionTest, BlocksEndOnlyAtTheirEnd) {
  // A stray LF or CR in a message ends a line as CR LF does, so a dot after it is
  // doubled too; a last line without its CR LF gets one.
  newsroom.groups[1].articles[0].body = "one\n.\rtwo\r\n.\r\n\r\nlast";
  Open();
  // The body is six lines: "one", ".", "two", ".", an empty one and "last". Each single dot goes
  // out as "..", the empty line stays, and a CR LF pair counts as one line end, not two.
  EXPECT_EQ(Say("BODY <10@test>"),
            "222 0 <10@test>\r\none\r\n..\r\ntwo\r\n..\r\n\r\nlast\r\n.\r\n");
}

TEST_F(SessionTest, NextAndLastStepOverDeletedArticles) {
  Open();
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  // GROUP made article 1 current, and nothing comes before it.
  EXPECT_EQ(Code("LAST"), "422");
  EXPECT_EQ(Status("NEXT"), "223 2 <2@test>");
  EXPECT_EQ(Status("NEXT"), "223 4 <4@test>");
  // Article 4 is the last one; 421 is for the end of the group as 422 is for its start.
  EXPECT_EQ(Code("NEXT"), "421");
  EXPECT_EQ(Status("STAT"), "223 4 <4@test>");  // unchanged by the failed NEXT
  EXPECT_EQ(Status("LAST"), "223 2 <2@test>");
  EXPECT_EQ(Status("LAST"), "223 1 <1@test>");
  EXPECT_EQ(Code("LAST"), "422");
}

TEST_F(SessionTest, OverAndXover) {
  Open();
  EXPECT_EQ(Code("OVER 1-"), "412");
  EXPECT_EQ(Code("OVER"), "412");
  // By message-id with no group: number 0.
  EXPECT_EQ(
      Say("OVER <10@test>"),
      "224 overview information follows\r\n"
      "0\tLinux\tCy <2:5020/3>\tFri, 5 Jan 2024 10:00:00 +0000\t<10@test>\t\t107\t1\r\n.\r\n");
  EXPECT_EQ(Code("OVER <nosuch@test>"), "430");
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  // A tab inside a field would shift the columns: it becomes a space.
  const std::string line2 =
      "2\tRe: First with a tab\tBob <2:5020/2>\tTue, 2 Jan 2024 10:00:00 +0000\t<2@test>\t"
      "<1@test>\t145\t1\r\n";
  std::string all = Say("OVER 1-");
  EXPECT_THAT(all, StartsWith("224 overview information follows\r\n1\tFirst\t"));
  EXPECT_THAT(all, HasSubstr("\r\n" + line2 + "4\tFourth\t"));
  EXPECT_THAT(all, ::testing::EndsWith("\t1\r\n.\r\n"));
  // The status line, one line for each of the three articles and the closing dot.
  EXPECT_EQ(CountLines(all), 5);
  EXPECT_EQ(Say("XOVER 2-3"), "224 overview information follows\r\n" + line2 + ".\r\n");
  // The article is in the selected group, so its line carries the number 2 and not 0.
  EXPECT_EQ(Say("OVER <2@test>"), "224 overview information follows\r\n" + line2 + ".\r\n");
  EXPECT_EQ(Code("OVER 3"), "423");
  EXPECT_EQ(Code("OVER 5-"), "423");
  EXPECT_EQ(Code("OVER 4-2"), "423");
  // OVER alone takes the current article, still 1: the ranges asked for above did not move it.
  EXPECT_THAT(Say("OVER"), StartsWith("224 overview information follows\r\n1\tFirst\t"));
  EXPECT_EQ(
      Say("LIST OVERVIEW.FMT"),
      "215 order of fields in overview database\r\n"
      "Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\n.\r\n");
}

TEST_F(SessionTest, HdrAndXhdrTakeAnyHeaderField) {
  Open();
  EXPECT_EQ(Code("HDR Subject 1-"), "412");
  // The field name matches in any letter case, and without a group the number is 0. The tab inside
  // the subject becomes a space here as in OVER.
  EXPECT_EQ(Say("HDR subject <2@test>"), "225 headers follow\r\n0 Re: First with a tab\r\n.\r\n");
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  EXPECT_EQ(Say("HDR Subject 1-"),
            "225 headers follow\r\n1 First\r\n2 Re: First with a tab\r\n4 Fourth\r\n.\r\n");
  // XHDR gives the same lines as HDR under its own status, 221 in place of 225.
  EXPECT_EQ(Say("XHDR from 2"), "221 header follows\r\n2 Bob <2:5020/2>\r\n.\r\n");
  // The lines are those of the body alone: three in article 1 and one in article 2.
  EXPECT_EQ(Say("HDR :lines 1-2"), "225 headers follow\r\n1 3\r\n2 1\r\n.\r\n");
  EXPECT_EQ(Say("HDR :bytes 2"), "225 headers follow\r\n2 145\r\n.\r\n");
  // Fields that are not in the overview come from the articles; a missing one is empty.
  EXPECT_EQ(Say("HDR X-FTN-PID 1-"), "225 headers follow\r\n1 hangnote\r\n2 \r\n4 \r\n.\r\n");
  EXPECT_EQ(Say("XHDR x-ftn-pid"), "221 header follows\r\n1 hangnote\r\n.\r\n");  // current
  // For a message-id XHDR repeats the id at the start of the line, where HDR puts a number.
  EXPECT_EQ(Say("XHDR Subject <2@test>"),
            "221 header follows\r\n<2@test> Re: First with a tab\r\n.\r\n");
  EXPECT_EQ(Code("HDR Subject 3"), "423");
  EXPECT_EQ(Code("HDR X-FTN-PID 3"), "423");
  EXPECT_EQ(Code("HDR Subject <nosuch@test>"), "430");
  // The lone colon stands for any header field, so the list need not name them.
  EXPECT_EQ(Say("LIST HEADERS"),
            "215 headers and metadata items supported\r\n:\r\n:bytes\r\n:lines\r\n.\r\n");
  EXPECT_EQ(Code("LIST HEADERS MSGID"), "215");
  EXPECT_EQ(Code("LIST HEADERS range"), "215");
}

TEST_F(SessionTest, HdrUnfoldsContinuationLines) {
  // The CR LF of a folded line and the space or tab after it come out as one space. X-Next shows
  // that the value ends at the first line that does not begin with white space.
  newsroom.groups[0].articles[0].other_fields = "X-Long: one\r\n two\r\n\tthree\r\nX-Next: n\r\n";
  Open();
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  EXPECT_EQ(Say("HDR X-Long 1"), "225 headers follow\r\n1 one two three\r\n.\r\n");
}

TEST_F(SessionTest, ListsOfGroups) {
  // Info() then reports low 1 and high 0, which LIST prints as "0 1" because high comes first.
  newsroom.groups[0].articles.clear();  // fido.test empty: high below low
  Open();
  EXPECT_EQ(Say("LIST"),
            "215 list of newsgroups follows\r\n"
            "fido.test 0 1 n\r\nru.linux.chainik 10 10 n\r\nlocal.empty 0 1 n\r\n.\r\n");
  // The last pattern that matches decides. local.empty matches local.* and then !local.e*, so it
  // drops out; local.sysop matches too but is hidden from an anonymous reader.
  EXPECT_EQ(Say("LIST ACTIVE ru.*,local.*,!local.e*"),
            "215 list of newsgroups follows\r\nru.linux.chainik 10 10 n\r\n.\r\n");
  EXPECT_EQ(Say("LIST NEWSGROUPS *.e*"),
            "215 descriptions follow\r\nlocal.empty\tNothing yet\r\n.\r\n");
  EXPECT_EQ(Say("LIST NEWSGROUPS fido.*"),
            "215 descriptions follow\r\nfido.test\tTests of the gateway\r\n.\r\n");
  EXPECT_EQ(Say("LIST ACTIVE.TIMES ru.*"),
            "215 creation times follow\r\nru.linux.chainik 1704067200 hangnote\r\n.\r\n");
  EXPECT_EQ(Say("LIST ACTIVE nothing.matches"), "215 list of newsgroups follows\r\n.\r\n");
  // A logged-in user sees what is theirs, and where they may post.
  Say("AUTHINFO USER sysop");
  ASSERT_EQ(Code("AUTHINFO PASS pass word"), "281");
  // The order is that of the newsroom, not of the patterns, which name *.sysop first. Both groups
  // show y: sysop is a logged-in user and is also named as a poster.
  EXPECT_EQ(Say("LIST ACTIVE *.sysop,fido.*"),
            "215 list of newsgroups follows\r\nfido.test 0 1 y\r\nlocal.sysop 1 1 y\r\n.\r\n");
}

// Area names come from a sysop's file: one that begins with a dot, or holds a line
// end written as an escape, must neither end a list early nor break a line.
TEST_F(SessionTest, GroupNamesStayOneLineAndStuffed) {
  // Replaces the fixture's groups altogether, so the lists below hold just these two.
  newsroom.groups = {{".dotted",
                      "Starts with a dot",
                      946684800,
                      {{1, "<d1@test>", "S", "F", "D", "", "", "", 0}},
                      {"*"},
                      {},
                      {}},
                     {"two\r\n.\r\nlines", "Broken", 946684800, {}, {"*"}, {}, {}}};
  Open();
  // Each CR and each LF in a name becomes one space, so "two\r\n.\r\nlines" has two spaces on
  // either side of its dot. The dot that starts ".dotted" is doubled, as on any line of a block.
  const std::string active = "..dotted 1 1 n\r\ntwo  .  lines 0 1 n\r\n";
  EXPECT_EQ(Say("LIST"), "215 list of newsgroups follows\r\n" + active + ".\r\n");
  EXPECT_EQ(Say("NEWGROUPS 20000101 000000 GMT"),
            "231 list of new newsgroups follows\r\n" + active + ".\r\n");
  EXPECT_EQ(Say("LIST ACTIVE.TIMES"),
            "215 creation times follow\r\n..dotted 946684800 hangnote\r\n"
            "two  .  lines 946684800 hangnote\r\n.\r\n");
  EXPECT_EQ(Say("LIST NEWSGROUPS"),
            "215 descriptions follow\r\n..dotted\tStarts with a dot\r\n"
            "two  .  lines\tBroken\r\n.\r\n");
  // The group is found under its name as stored, line ends included; the cleaning happens when the
  // name is printed.
  EXPECT_EQ(Say("GROUP two\r\n.\r\nlines"), "211 0 1 0 two  .  lines\r\n");
  EXPECT_EQ(Say("LISTGROUP two\r\n.\r\nlines"), "211 0 1 0 two  .  lines list follows\r\n.\r\n");
}

TEST_F(SessionTest, NewGroupsAndNewNews) {
  testing::FakeHost host;
  // The year decides the century of two-digit years below: 23 is 2023, 99 is 1999 and 27, being
  // after 26, is 1927. With the real clock the last case would change its meaning in 2027.
  host.now = {2026, 12, 25, 12, 0, 0};
  ScopedHost scoped(host);
  Open();
  const std::string fido = "fido.test 4 1 n\r\n", ru = "ru.linux.chainik 10 10 n\r\n";
  // 2000-01-01 00:00:00 UTC is 946684800, fido.test's creation; ru's is 2024-01-01.
  EXPECT_EQ(Say("NEWGROUPS 20000101 000000 GMT"),
            "231 list of new newsgroups follows\r\n" + fido + ru + ".\r\n");
  // One second after fido.test was created, so it drops out; the line above shows that the second
  // itself still counts.
  EXPECT_EQ(Say("NEWGROUPS 20000101 000001 GMT"),
            "231 list of new newsgroups follows\r\n" + ru + ".\r\n");
  // Two-digit years: this century up to this year, the last one after it.
  EXPECT_EQ(Say("newgroups 231231 235959 gmt"),
            "231 list of new newsgroups follows\r\n" + ru + ".\r\n");
  // One second before the year 2000: fido.test is newer than that, while local.empty was created
  // in 1998.
  EXPECT_EQ(Say("NEWGROUPS 991231 235959 GMT"),
            "231 list of new newsgroups follows\r\n" + fido + ru + ".\r\n");
  EXPECT_EQ(Say("NEWGROUPS 270101 000000 GMT"),  // 1927
            "231 list of new newsgroups follows\r\n" + fido + ru + "local.empty 0 1 n\r\n.\r\n");
  EXPECT_EQ(Say("NEWGROUPS 20240102 000000 GMT"), "231 list of new newsgroups follows\r\n.\r\n");
  // 1700000100 is 2023-11-14 22:15:00 UTC.
  EXPECT_EQ(Say("NEWNEWS * 20231114 221500 GMT"),
            "230 list of new articles follows\r\n<2@test>\r\n<4@test>\r\n<10@test>\r\n.\r\n");
  // The later !fido.* takes back what fido.* had let in, so the one article of ru.linux.chainik
  // remains.
  EXPECT_EQ(Say("NEWNEWS ru.*,fido.*,!fido.* 231114 221500 GMT"),
            "230 list of new articles follows\r\n<10@test>\r\n.\r\n");
  // A hidden group is no error here; the list is empty, as if no group matched.
  EXPECT_EQ(Say("NEWNEWS local.sysop 20000101 000000 GMT"),
            "230 list of new articles follows\r\n.\r\n");
  // Without GMT the time is the server's own.
  const char* tz = std::getenv("TZ");
  // Copied now, because setenv may make the pointer from getenv invalid. After this tz is used
  // just to tell whether the variable was set.
  const std::string old_tz = tz ? tz : "";
  setenv("TZ", "MSK-3", 1);  // three hours ahead of UTC, without DST
  tzset();
  // 01:15 on the 15th, three hours ahead of UTC, is 22:15 on the 14th, the second in which
  // <2@test> arrived. One second later, in the next check, it drops out.
  EXPECT_EQ(Say("NEWNEWS fido.* 20231115 011500"),
            "230 list of new articles follows\r\n<2@test>\r\n<4@test>\r\n.\r\n");
  EXPECT_EQ(Say("NEWNEWS fido.* 20231115 011501"),
            "230 list of new articles follows\r\n<4@test>\r\n.\r\n");
  // A variable that was not set has to be removed again, since an empty TZ is not the same as
  // none.
  if (tz) {
    setenv("TZ", old_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The environment belongs to the whole process, so the C library must take up the old zone again
  // before other tests run.
  tzset();
}

TEST_F(SessionTest, DateHelpAndQuit) {
  testing::FakeHost host;
  // The host's clock is local time: 15:04:05 in a zone three hours ahead is 12:04:05 in UTC, which
  // DATE must print.
  host.now = {2026, 12, 25, 15, 4, 5};
  ScopedHost scoped(host);
  const char* tz = std::getenv("TZ");
  const std::string old_tz = tz ? tz : "";
  setenv("TZ", "MSK-3", 1);
  tzset();
  Open();
  EXPECT_EQ(Say("DATE"), "111 20261225120405\r\n");  // in UTC
  if (tz) {
    setenv("TZ", old_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  std::string help = Say("HELP");
  EXPECT_THAT(help, StartsWith("100 "));
  EXPECT_THAT(help, HasSubstr("\r\nARTICLE [message-id|number]\r\n"));
  EXPECT_THAT(help, ::testing::EndsWith("\r\n.\r\n"));
  Session::Step quit = session->OnLine("QUIT");
  EXPECT_EQ(quit.reply, "205 closing connection\r\n");
  EXPECT_TRUE(quit.close);
  // The wish to close is part of the step that answered QUIT. It is not repeated for later lines,
  // so the caller has to act on that step.
  EXPECT_FALSE(session->OnLine("DATE").close);
}

TEST_F(SessionTest, PostUndoesDotStuffingAndHandsTheArticleOn) {
  newsroom.groups[0].posters = {"*"};
  Open();
  Session::Step start = session->OnLine("POST");
  EXPECT_THAT(start.reply, StartsWith("340 "));
  // One leading dot is taken off each line: ".." becomes ".", "...x" becomes "..x" and ".y"
  // becomes "y". "LIST ACTIVE" is text here, not a command, until the line with a single dot.
  for (std::string_view line :
       {"Newsgroups: fido.test", "Subject: Dots", "", "..", "...x", ".y", "plain", "LIST ACTIVE"}) {
    EXPECT_EQ(Say(line), "") << line;  // nothing is answered until the end
  }
  EXPECT_EQ(Say("."), "240 article received ok\r\n");
  ASSERT_EQ(post_office.articles.size(), 1u);
  // Each line has its CR LF back, and the dot that ended the article is not part of it.
  EXPECT_EQ(
      post_office.articles[0],
      "Newsgroups: fido.test\r\nSubject: Dots\r\n\r\n.\r\n..x\r\ny\r\nplain\r\nLIST ACTIVE\r\n");
  // A reader who has not logged in has an empty name; the log writes "anonymous" for it.
  EXPECT_EQ(post_office.posters[0], "");
  EXPECT_THAT(log, HasSubstr("1 post by anonymous into fido.test as 7\n"));
  EXPECT_THAT(log, Not(HasSubstr("Dots")));  // never the article itself
  // Back to commands afterwards.
  EXPECT_EQ(Code("GROUP fido.test"), "211");
  // The post office's refusal goes to the client as it is.
  post_office.outcome = {441, "the text does not convert to CP866", "", 0};
  ASSERT_EQ(Code("POST"), "340");
  Say("Newsgroups: fido.test");
  Say("");
  Say("\xE2\x98\x83");
  // The refusal is the text of the outcome set above; the fake does not look at the bytes it is
  // given.
  EXPECT_EQ(Say("."), "441 the text does not convert to CP866\r\n");
  EXPECT_THAT(log, HasSubstr("post by anonymous refused: the text does not convert to CP866"));
}

TEST_F(SessionTest, PostTooLongIsReadToItsEndAndRefused) {
  newsroom.groups[0].posters = {"*"};
  SessionSettings settings;
  settings.max_article_bytes = 100;
  Open(settings);
  ASSERT_EQ(Code("POST"), "340");
  // 20 lines of 10 characters and CR LF are 240 bytes, well over 100. The session stays silent
  // past the limit too, since an early reply would leave the rest of the article to be read as
  // commands.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Say("0123456789"), "");
  EXPECT_EQ(Say("."), "441 article too long: at most 100 bytes\r\n");
  EXPECT_TRUE(post_office.articles.empty());
  // Exactly at the limit is taken.
  ASSERT_EQ(Code("POST"), "340");
  for (int i = 0; i < 8; ++i) Say("0123456789");  // 8 * 12 = 96 bytes
  // 2 characters and CR LF add 4 bytes to the 96.
  Say("ab");                                      // 100
  EXPECT_EQ(Code("."), "240");
  ASSERT_EQ(post_office.articles.size(), 1u);
  EXPECT_EQ(post_office.articles[0].size(), 100u);
}

TEST_F(SessionTest, PostWhereNoOneMayPost) {
  Open();
  // No login would help here, so the refusal is final; 480 below tells the client that logging in
  // may.
  EXPECT_EQ(Code("POST"), "440");
  // Someone may, after logging in: the client is asked to.
  newsroom.someone_posts = true;
  EXPECT_EQ(Code("POST"), "480");
  Say("AUTHINFO USER ann");
  ASSERT_EQ(Code("AUTHINFO PASS secret"), "281");
  EXPECT_EQ(Code("POST"), "340");
  // Ends the article at once. Even an empty one goes to the post office, which is how the name can
  // be checked.
  Say(".");
  EXPECT_EQ(post_office.posters.at(0), "ann");
  EXPECT_THAT(log, HasSubstr("post by ann into fido.test as 7"));
}

TEST_F(SessionTest, AuthinfoInOrder) {
  Open();
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "482");  // no USER yet
  EXPECT_EQ(Status("AUTHINFO USER ann"), "381 password required");
  EXPECT_EQ(Code("AUTHINFO PASS wrong"), "481");
  // Had the user been remembered, the right password would now succeed; the client has to begin
  // again with USER.
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "482");  // a failure forgets the user
  // An unknown name is answered like a known one, so the reply to USER does not tell which users
  // exist.
  EXPECT_EQ(Code("AUTHINFO USER nobody"), "381");
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "481");
  // A password may hold spaces.
  EXPECT_EQ(Code("authinfo user sysop"), "381");
  EXPECT_EQ(Code("authinfo pass pass word"), "281");
  // Once logged in, both halves of AUTHINFO are refused; changing the user takes a new connection.
  EXPECT_EQ(Code("AUTHINFO USER ann"), "502");
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "502");
  EXPECT_EQ(Code("GROUP local.sysop"), "211");
  EXPECT_THAT(log, HasSubstr("login failed for ann"));
  EXPECT_THAT(log, HasSubstr("logged in as sysop"));
  // Covers the password that failed as well as the correct ones.
  for (const char* password : {"wrong", "secret", "pass word"}) {
    EXPECT_THAT(log, Not(HasSubstr(password)));
  }
}

TEST_F(SessionTest, StartTlsBeforeLoggingIn) {
  SessionSettings settings;
  settings.tls_offered = true;
  Open(settings);
  EXPECT_EQ(Code("AUTHINFO USER ann"), "483");
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "483");
  // Selected so that the 412 after TlsStarted() shows the group was forgotten.
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  Session::Step step = session->OnLine("STARTTLS");
  EXPECT_EQ(step.reply, "382 continue with TLS negotiation\r\n");
  EXPECT_TRUE(step.start_tls);
  EXPECT_FALSE(step.close);
  // The session just asks for the handshake; the caller carries it out and reports it here before
  // passing on the next line.
  session->TlsStarted();
  // A fresh start: no group, STARTTLS not again, logging in allowed now.
  EXPECT_EQ(Code("STAT"), "412");
  EXPECT_THAT(Say("CAPABILITIES"), Not(HasSubstr("STARTTLS")));
  EXPECT_EQ(Code("STARTTLS"), "502");
  EXPECT_EQ(Code("AUTHINFO USER ann"), "381");
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "281");
}

// Without a certificate a password may cross the loopback, never the network.
TEST_F(SessionTest, LoginFromAnotherMachineNeedsTls) {
  // TLS is not offered either, so this client has no way to log in at all.
  SessionSettings settings;
  settings.peer_loopback = false;
  Open(settings);
  EXPECT_THAT(Say("CAPABILITIES"), Not(HasSubstr("AUTHINFO USER")));
  EXPECT_EQ(Code("AUTHINFO USER ann"), "483");
  EXPECT_EQ(Code("AUTHINFO PASS secret"), "483");
  EXPECT_EQ(Code("GROUP fido.test"), "211");  // reading as anyone goes on
  // Settings left as they are count as a loopback peer, as the 381 below shows.
  SessionSettings local;
  Open(local);
  EXPECT_EQ(Code("AUTHINFO USER ann"), "381");
}

TEST_F(SessionTest, StartTlsRefusedAfterLogin) {
  SessionSettings settings;
  settings.tls_offered = true;
  // Lets ann log in over the plain connection, which is the state this test needs.
  settings.login_needs_tls = false;
  Open(settings);
  Say("AUTHINFO USER ann");
  ASSERT_EQ(Code("AUTHINFO PASS secret"), "281");
  Session::Step step = session->OnLine("STARTTLS");
  EXPECT_EQ(step.reply.substr(0, 3), "502");
  EXPECT_FALSE(step.start_tls);
  // And a login on a session that is already encrypted from the first byte.
  settings.tls_active = true;
  // Turned back on to show that TLS active from the start satisfies it, without any STARTTLS.
  settings.login_needs_tls = true;
  Open(settings);
  EXPECT_EQ(Code("STARTTLS"), "502");
  EXPECT_EQ(Code("AUTHINFO USER ann"), "381");
}

TEST_F(SessionTest, LoginRequiredBeforeReading) {
  gatekeeper.login_required = true;
  Open();
  // No group is selected, and some of these lines would get 412 for that; the 480 has to come
  // first.
  for (const char* line : {"GROUP fido.test", "LIST", "ARTICLE <1@test>", "OVER", "POST",
                           "NEWNEWS * 20000101 000000", "XHDR subject", "LISTGROUP fido.test"}) {
    EXPECT_EQ(Code(line), "480") << line;
  }
  for (const char* line : {"CAPABILITIES", "MODE READER", "HELP", "DATE"}) {
    // Asks just that no login is demanded, whatever else the reply says.
    EXPECT_NE(Code(line), "480") << line;
  }
  Say("AUTHINFO USER ann");
  ASSERT_EQ(Code("AUTHINFO PASS secret"), "281");
  EXPECT_EQ(Code("GROUP fido.test"), "211");
  EXPECT_EQ(Code("QUIT"), "205");
}

TEST_F(SessionTest, NewsroomFailureIs403AndLogged) {
  Open();
  ASSERT_EQ(Code("GROUP fido.test"), "211");
  // Set after GROUP has succeeded; without a selected group several of the commands below would
  // stop at 412 and not reach the newsroom.
  newsroom.broken = "J/srv/fido/test: lock held by another program";
  for (const char* line : {"GROUP fido.test", "LIST", "LIST NEWSGROUPS", "ARTICLE 1", "STAT 1",
                           "OVER 1-", "HDR X-FTN-PID 1-", "HDR subject 1-", "NEXT", "LISTGROUP",
                           "NEWGROUPS 20000101 000000", "NEWNEWS * 20000101 000000", "POST"}) {
    EXPECT_EQ(Code(line), "403") << line;
  }
  EXPECT_THAT(log, HasSubstr("0 cannot serve: J/srv/fido/test: lock held by another program"));
  // A message-id is looked for where it can be: not found there, it is 430.
  EXPECT_EQ(Code("ARTICLE <1@test>"), "430");
  EXPECT_EQ(Code("OVER <1@test>"), "430");
  EXPECT_THAT(log, HasSubstr("0 message-id looked for without: J/srv/fido/test: lock held"));
  newsroom.broken.clear();
  // The group is still selected after all those failures, among them GROUP and LISTGROUP, so
  // reading goes on as soon as the newsroom works again.
  EXPECT_EQ(Code("ARTICLE 1"), "220");
}

TEST_F(SessionTest, EveryCommandLoggedAtLevelTwoWithoutPasswords) {
  SessionSettings settings;
  settings.peer = "127.0.0.1:50000";
  Open(settings);
  Say("GROUP fido.test");
  Say("AUTHINFO USER ann");
  // Small letters and extra spaces: the password must be hidden however the command is written.
  // The log shows the command in capitals with the spaces reduced to one.
  Say("AUTHINFO   pass   secret");
  EXPECT_THAT(log, HasSubstr("2 127.0.0.1:50000 GROUP fido.test\n"));
  EXPECT_THAT(log, HasSubstr("2 127.0.0.1:50000 AUTHINFO USER ann\n"));
  EXPECT_THAT(log, HasSubstr("2 127.0.0.1:50000 AUTHINFO PASS ********\n"));
  EXPECT_THAT(log, Not(HasSubstr("secret")));
}

// The session over the real reading side: a JAM area made and written by the msgbase
// program, one message of it deleted, and an area whose files are not there.
TEST(SessionOverAreas, AnswersFromRealAreas) {
  testing::TempDir dir;
  const std::string id = "J" + (dir / "echo");
  // Runs the program once and expects exit code 0; its error output is shown if that fails.
  auto msgbase = [](std::vector<std::string> args, std::string input = "") {
    testing::ProgramRun run = testing::RunProgram(MSGBASE_BINARY, args, {.stdin_text = input});
    EXPECT_EQ(run.exit_code, 0) << run.err;
  };
  msgbase({"create", id});
  // The three messages get the numbers 1 to 3 in this order. Their text begins with a dot, so BODY
  // has to double it.
  for (const char* subject : {"One", "Two", "Three"}) {
    msgbase({"post", id, "--from", "Ann Example", "--to", "All", "--subject", subject},
            std::string(".starts with a dot\n") + subject + "\n");
  }
  // Leaves a gap in the middle: the marks stay 1 and 3 while the count falls to 2.
  msgbase({"delete", id, "2"});
  areas::Area echo, gone;
  echo.name = "fido.echo";
  echo.id = id;
  gone.name = "fido.gone";
  // Nothing is created under this path, so reading the area fails; that is a failure and not an
  // empty group.
  gone.id = "J" + (dir / "nothing/here");
  areas::AreaList list{.file = "areas.toml", .areas = {echo, gone}};
  AreasNewsroom newsroom(std::make_shared<NewsroomCatalog>(std::move(list), "hangnote"));
  FakeGatekeeper gatekeeper;
  FakePostOffice post_office;
  std::string log;
  SessionSettings settings;
  settings.log = [&log](int level, const std::string& text) {
    log += std::to_string(level) + " " + text + "\n";
  };
  Session session(newsroom, gatekeeper, post_office, settings);
  // Does the work of the fixture's Say, which this test cannot use since it stands outside the
  // fixture.
  auto say = [&session](std::string_view line) { return session.OnLine(line).reply; };

  EXPECT_EQ(say("GROUP fido.echo"), "211 2 1 3 fido.echo\r\n");
  EXPECT_EQ(say("LISTGROUP"), "211 2 1 3 fido.echo list follows\r\n1\r\n3\r\n.\r\n");
  EXPECT_THAT(say("NEXT"), StartsWith("223 3 <"));
  EXPECT_THAT(say("ARTICLE 2"), StartsWith("423 "));  // deleted
  std::string body = say("BODY 3");
  EXPECT_THAT(body, StartsWith("222 3 <"));
  EXPECT_THAT(body, HasSubstr("\r\n..starts with a dot\r\nThree\r\n"));
  EXPECT_THAT(body, ::testing::EndsWith("\r\n.\r\n"));
  EXPECT_EQ(say("HDR Subject 1-"), "225 headers follow\r\n1 One\r\n3 Three\r\n.\r\n");
  // No newsgroup was given to msgbase when posting, so the value has to come from the area's name.
  EXPECT_EQ(say("XHDR Newsgroups 3"), "221 header follows\r\n3 fido.echo\r\n.\r\n");
  std::string over = say("OVER 1-");
  EXPECT_THAT(over, StartsWith("224 overview information follows\r\n1\tOne\tAnn Example"));
  EXPECT_THAT(over, HasSubstr("\r\n3\tThree\t"));
  EXPECT_EQ(CountLines(over), 4);
  // Finding nothing is not a failure.
  EXPECT_THAT(say("GROUP no.such"), StartsWith("411 "));
  EXPECT_THAT(say("STAT 99"), StartsWith("423 "));
  // Has to stand before the checks below: the 423 and 411 replies must leave no failure in the
  // log, but fido.gone will.
  EXPECT_THAT(log, Not(HasSubstr("cannot serve")));
  // An area that cannot be read is, but it does not fail every message-id lookup.
  EXPECT_THAT(say("ARTICLE <nosuch@example>"), StartsWith("430 "));
  EXPECT_THAT(log, HasSubstr("0 message-id looked for without: area fido.gone: "));
  // Asked for by name, the unreadable area is a failure, where an unknown name was 411.
  EXPECT_THAT(say("GROUP fido.gone"), StartsWith("403 "));
  EXPECT_THAT(log, HasSubstr("0 cannot serve: area fido.gone: "));
  // The pattern matches both areas, but the list leaves out the unreadable one and does not fail
  // as a whole.
  EXPECT_THAT(say("LIST ACTIVE fido.*"),
              StartsWith("215 list of newsgroups follows\r\nfido.echo 3 1 n\r\n.\r\n"));
}

}  // namespace
}  // namespace hnote::nntp
