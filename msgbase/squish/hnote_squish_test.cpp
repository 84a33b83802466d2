// hnote run on the example BBS posting into a Squish area, and the msgbase tool on
// Squish areas: listing and reading the notices, control information shown with
// --kludges and carried by copy, and check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "testing/bbs_fixture.h"

namespace hnote {
namespace {

using testing::BbsDirectory;
using testing::FrameSpec;
using testing::ProgramInput;
using testing::ProgramRun;
using testing::RunMsgbase;
using testing::TempDir;

// The area has to be made first, as the run of hnote never creates a Squish area itself (see the
// next test). What hnote stored is then looked at in two ways: through the msgbase tool, as a user
// sees it, and through SquishArea directly.
TEST(HnoteSquishTest, NoticesPostedByHnoteAreListedAndRead) {
  BbsDirectory bbs;
  const std::string id = "S" + bbs.path() + "/echo";
  ASSERT_EQ(RunMsgbase({"create", id}).exit_code, 0);
  const ProgramRun run = bbs.RunHnote(id);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The whole directory is compared, so a stray file fails the test too. Create makes all three
  // echo files, the last-read file included although nobody has read yet. HNOTE.LOG is there
  // because notices were posted; a run that cannot open its area leaves none. Names in capitals
  // sort before those in small letters.
  EXPECT_EQ(bbs.List(), (std::vector<std::string>{"HNOTE.DAT", "HNOTE.LOG", "Hnote.Msg", "RA.LOG",
                                                  "echo.sqd", "echo.sqi", "echo.sql"}));

  const ProgramRun list = RunMsgbase({"list", id});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // A plain substring search, so it holds as well where the listing shows more of the name than is
  // given here.
  for (const char* to : {"John Smith", "Mary Jones", "Bartholomew Maximilian Featherst"}) {
    EXPECT_NE(list.out.find(to), std::string::npos) << list.out;
  }
  const ProgramRun read = RunMsgbase({"read", id, "2"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("Mary Jones"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Carrier Lost on Tue 08 Oct 96 at 09:20:01"), std::string::npos);
  EXPECT_NE(read.out.find("private local"), std::string::npos) << read.out;
  const ProgramRun check = RunMsgbase({"check", id});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  // OpenSquish takes the path without an extension; the area adds .sqd, .sqi and .sql itself.
  auto area = testing::OpenSquish(bbs / "echo");
  EXPECT_EQ(area->MessageCount(), 3);
  // The order matters: SeekFrom picks the message, LoadHeader reads it, and just then do the Fetch
  // calls answer for it.
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->FetchSender(), "Sam Sysop");
  EXPECT_FALSE(area->HasExportMark());
}

// Opening only opens: the files of a Squish area come from CreateArea alone, so a mistyped path
// must end in a failure and not in a new, empty area.
TEST(HnoteSquishTest, AMissingAreaPostsNothing) {
  BbsDirectory bbs;
  const ProgramRun run = bbs.RunHnote("S" + bbs.path() + "/nowhere");
  EXPECT_EQ(run.exit_code, 2);  // a notice not posted
  EXPECT_NE(run.err.find("cannot open area S" + bbs.path() + "/nowhere"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("Unable to open msg base: S"), std::string::npos) << run.out;
  // Neither the log of posted notices nor a data file may be left behind by a run that posted
  // nothing.
  EXPECT_FALSE(bbs.Exists("HNOTE.LOG"));
  EXPECT_FALSE(bbs.Exists("nowhere.sqd"));
}

// Control information that another program stored in front of the text.
TEST(HnoteSquishTest, ControlInformationIsShownWithKludgesAndCarriedByCopy) {
  TempDir dir;
  // Each control field starts with the byte 01 and the last one is closed by another 01. In such
  // literals a hex escape swallows every hex digit after it: M and P are none, but a field
  // starting with A to F would need the literal split.
  testing::WriteSquishArea(
      dir, {FrameSpec{.to = "Sysop",
                      .text = "Hello there\r",
                      .control = "\x01MSGID: 2:250/102 12345678\x01PID: Other 2.0\x01"}});
  // WriteSquishArea names the area echo unless told otherwise.
  const std::string id = "S" + dir.path() + "/echo";
  const ProgramRun plain = RunMsgbase({"read", id, "1"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Without --kludges the control information must not leak into the text shown.
  EXPECT_EQ(plain.out.find("MSGID"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("Hello there"), std::string::npos);

  const ProgramRun kludges = RunMsgbase({"read", id, "1", "--kludges"});
  ASSERT_EQ(kludges.exit_code, 0);
  // On the terminal the byte 01 is shown as the two characters ^A, so that is what is searched
  // for.
  const std::size_t msgid = kludges.out.find("^AMSGID: 2:250/102 12345678");
  const std::size_t pid = kludges.out.find("^APID: Other 2.0");
  const std::size_t body = kludges.out.find("Hello there");
  ASSERT_NE(msgid, std::string::npos) << kludges.out;
  ASSERT_NE(pid, std::string::npos);
  // The fields keep their stored order and come before the text.
  EXPECT_LT(msgid, pid);
  EXPECT_LT(pid, body);
  const ProgramRun json = RunMsgbase({"read", id, "1", "--kludges", "--json"});
  EXPECT_NE(json.out.find("\\u0001MSGID: 2:250/102 12345678"), std::string::npos) << json.out;

  const std::string copy_id = "S" + dir.path() + "/copy";
  // Copy is given an area that exists already, so the target is created first.
  ASSERT_EQ(RunMsgbase({"create", copy_id}).exit_code, 0);
  const ProgramRun copy = RunMsgbase({"copy", id, copy_id});
  ASSERT_EQ(copy.exit_code, 0) << copy.out << copy.err;
  auto area = testing::OpenSquish(dir / "copy");
  area->SeekFrom(1);
  area->LoadHeader();
  // Text is read from its start only after RewindText. The control lines then come first, one for
  // each call and with their 01 byte, and the message's own text follows.
  area->RewindText();
  EXPECT_EQ(area->NextTextLine(79), "\x01MSGID: 2:250/102 12345678");
  EXPECT_EQ(area->NextTextLine(79), "\x01PID: Other 2.0");
  EXPECT_EQ(area->NextPlainLine(79), "Hello there");
  // The area object above is still open here. That does not hinder the tool, since the files are
  // opened for sharing and no lock is held between calls.
  EXPECT_EQ(RunMsgbase({"check", copy_id}).exit_code, 0);
}

TEST(HnoteSquishTest, CheckNamesWhatIsBroken) {
  TempDir dir;
  testing::WriteSquishArea(dir, {FrameSpec{.to = "One"}, FrameSpec{.to = "Two"}});
  SquishBaseHeader base = testing::ReadBase(dir);
  // The header now counts 1 while the frame chain and the index both hold 2. OpenArea objects to
  // an index with fewer records than the count, not to one with more, so the mismatch is left for
  // check to report.
  base.NumMessages = 1;
  testing::WriteBase(dir, base);
  const ProgramRun check = RunMsgbase({"check", "S" + dir.path() + "/echo"});
  // A broken area gives exit code 1, and both mismatches are named, not just the first one found.
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.out.find("chains 2 messages where the base header counts 1"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("holds 2 records for 1 messages"), std::string::npos) << check.out;
}

// Linux tossers name areas after their echo tags: two areas of the same first word
// stay apart, and a location given with the data file's name finds the same area.
TEST(HnoteSquishTest, AreasNamedAfterDottedEchoTagsStayApart) {
  TempDir dir;
  testing::WriteSquishArea(dir, {FrameSpec{.to = "Chainik"}}, "ru.linux.chainik");
  testing::WriteSquishArea(dir, {FrameSpec{.to = "Sysop one"}, FrameSpec{.to = "Sysop two"}},
                           "ru.fidonet.sysop");
  const std::string chainik = "S" + dir.path() + "/ru.linux.chainik";
  // Only .sqd, .sqi and .sql are dropped from a location, so this one becomes ru.fidonet.sysop,
  // while ru.linux.chainik above stays as it is.
  const std::string sysop = "S" + dir.path() + "/ru.fidonet.sysop.sqd";
  ProgramInput input{.stdin_text = "Posted here.\n", .env = testing::kPlainEnvironment};
  const ProgramRun post = RunMsgbase(
      {"post", chainik, "--from", "Sam", "--to", "New reader", "--subject", "Hi"}, input);
  ASSERT_EQ(post.exit_code, 0) << post.err;
  // Post prints the number of the new message: the area held one, so this is 2.
  EXPECT_EQ(post.out, "2\n");
  ASSERT_EQ(RunMsgbase({"post", sysop, "--from", "Sam", "--to", "Third", "--subject", "Hi"}, input)
                .exit_code,
            0);
  // Exactly two pairs of files: had the dots been cut, a file with a shorter name would show up
  // here. There is no .sql file, as posting does not make one.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"ru.fidonet.sysop.sqd", "ru.fidonet.sysop.sqi",
                                                  "ru.linux.chainik.sqd", "ru.linux.chainik.sqi"}));
  const ProgramRun list_chainik = RunMsgbase({"list", chainik});
  ASSERT_EQ(list_chainik.exit_code, 0) << list_chainik.err;
  EXPECT_NE(list_chainik.out.find("Chainik"), std::string::npos) << list_chainik.out;
  EXPECT_NE(list_chainik.out.find("New reader"), std::string::npos);
  EXPECT_EQ(list_chainik.out.find("Sysop one"), std::string::npos);
  const ProgramRun list_sysop = RunMsgbase({"list", sysop});
  EXPECT_NE(list_sysop.out.find("Sysop two"), std::string::npos) << list_sysop.out;
  EXPECT_NE(list_sysop.out.find("Third"), std::string::npos);
  EXPECT_EQ(list_sysop.out.find("Chainik"), std::string::npos);
  // One message written and one posted make 2; two and one make 3. The second area is opened
  // without .sqd here, which shows that the post went to the same files.
  EXPECT_EQ(testing::OpenSquish(dir / "ru.linux.chainik")->MessageCount(), 2);
  EXPECT_EQ(testing::OpenSquish(dir / "ru.fidonet.sysop")->MessageCount(), 3);
  EXPECT_EQ(RunMsgbase({"check", chainik}).exit_code, 0);
  EXPECT_EQ(RunMsgbase({"check", sysop}).exit_code, 0);
}

// Other programs write longer texts than 34,000 bytes: read and copied whole, and a
// post of a longer one stored whole.
TEST(HnoteSquishTest, LongTextsAreReadCopiedAndPostedWhole) {
  TempDir dir;
  std::string long_text;
  // Whole lines are added until the text has at least 57,000 bytes, so it always ends with a
  // carriage return.
  for (int i = 0; long_text.size() < 57000; ++i) {
    long_text += "Line " + std::to_string(i) + " of a long text.\r";
  }
  // A last line unlike the others, so that finding it in the output shows the text was read to its
  // end.
  long_text += "The end.\r";
  testing::WriteSquishArea(dir, {FrameSpec{.to = "Reader", .text = long_text}});
  const std::string id = "S" + dir.path() + "/echo";
  const ProgramRun read = RunMsgbase({"read", id, "1"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("The end."), std::string::npos);
  const std::string copy_id = "S" + dir.path() + "/copy";
  ASSERT_EQ(RunMsgbase({"create", copy_id}).exit_code, 0);
  ASSERT_EQ(RunMsgbase({"copy", id, copy_id}).exit_code, 0);

  // Each round adds 51 bytes, 50 letters and a newline, so the text ends at exactly 61,200 bytes
  // in 1,200 lines.
  std::string posted;
  while (posted.size() < 61200) posted += std::string(50, 'p') + "\n";
  const ProgramRun post =
      RunMsgbase({"post", copy_id, "--from", "Sam", "--to", "Reader", "--subject", "Long"},
                 {.stdin_text = posted, .env = testing::kPlainEnvironment});
  ASSERT_EQ(post.exit_code, 0) << post.err;
  auto area = testing::OpenSquish(dir / "copy");
  std::vector<std::string> texts;
  // Walks both messages in the copy, the copied one first. The header has to be loaded and the
  // text rewound anew for each of them.
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    std::string text;
    for (area->RewindText(); !area->TextEnded();) {
      const char c = area->NextTextChar();
      // A zero character is not part of the text; neither text written here contains one, so
      // leaving it out loses nothing.
      if (c != '\0') text += c;
    }
    texts.push_back(text);
  }
  // Stops the test here if a message is missing, as the lines below index both.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].size(), long_text.size());
  EXPECT_EQ(texts[0], long_text);
  std::string expected_post = posted;
  // Line ends are stored as carriage returns, one for each newline, so the length stays 61,200.
  std::replace(expected_post.begin(), expected_post.end(), '\n', '\r');
  EXPECT_EQ(texts[1].size(), expected_post.size());
  EXPECT_EQ(RunMsgbase({"check", copy_id}).exit_code, 0);
}

// Names of 35 characters and a subject of 72 bytes, as other writers fill them: found by
// the whole name, shown whole, and written back unchanged when the message is marked.
TEST(HnoteSquishTest, FullNamesAndSubjectsAreFoundMarkedAndKept) {
  TempDir dir;
  const std::string to = "Bartholomew Maximilian Featherstone";  // 35
  const std::string from = "Konstantin Alexandrovich Vasilyevsk";
  const std::string subject(72, 'S');
  ASSERT_EQ(to.size(), 35u);
  ASSERT_EQ(from.size(), 35u);
  testing::WriteSquishArea(dir, {FrameSpec{.to = "Someone else"},
                                 FrameSpec{.to = to, .from = from, .subject = subject}});
  const std::string id = "S" + dir.path() + "/echo";
  // Kept from before the mark, to compare byte by byte what marking changed.
  const std::string before = dir.ReadFile("echo.sqd");
  const ProgramRun find = RunMsgbase({"find", id, to, "--json"});
  ASSERT_EQ(find.exit_code, 0) << find.err;
  // The quotes on both sides make this a match of the whole value: a name cut to fewer characters
  // would not be followed by the closing quote.
  EXPECT_NE(find.out.find("\"" + to + "\""), std::string::npos) << find.out;
  EXPECT_NE(find.out.find("\"" + from + "\""), std::string::npos) << find.out;
  EXPECT_NE(find.out.find("\"" + subject + "\""), std::string::npos) << find.out;
  ASSERT_EQ(RunMsgbase({"mark", id, "2", "--received"}).exit_code, 0);
  const std::string after = dir.ReadFile("echo.sqd");
  // Marking rewrites in place, so the file keeps its length. A shorter file would also make the
  // offsets below reach past its end.
  ASSERT_EQ(after.size(), before.size());
  // Adds up to 557: the base header of 256 bytes, the first frame with its header of 28, message
  // header of 238 and 7 bytes of content, then the second frame's header of 28.
  const std::size_t header = 256 + 28 + 238 + 7 + 28;    // the second message's header
  EXPECT_EQ(static_cast<uint8_t>(after[header]), 0x04);  // received
  // The first 4 bytes of the message header are the attributes, which the mark changes. The other
  // 234 hold the names, subject and the rest and must be the same as before.
  EXPECT_EQ(after.substr(header + 4, 234), before.substr(header + 4, 234));
  // Nothing in front of the message may change either, neither the base header nor the first
  // message.
  EXPECT_EQ(after.substr(0, header), before.substr(0, header));
  auto area = testing::OpenSquish(dir / "echo");
  area->SeekFrom(2);
  area->LoadHeader();
  EXPECT_EQ(area->FetchRecipient(), to);
  EXPECT_EQ(area->FetchSender(), from);
  EXPECT_EQ(area->FetchTopic(), subject);
  EXPECT_EQ(RunMsgbase({"check", id}).exit_code, 0);
}

// The oldest message cannot be deleted (its neighbour does not link back to it): the
// limit fails after the new message was stored, which post says apart, exiting 0.
TEST(HnoteSquishTest, ALimitThatFailsAfterTheSaveIsReportedApart) {
  TempDir dir;
  testing::WriteSquishArea(dir, {FrameSpec{.to = "One"}, FrameSpec{.to = "Two"}});
  SquishBaseHeader base = testing::ReadBase(dir);
  // The area is now full at its limit, so storing a third message calls for deleting the oldest.
  base.MaxMessages = 2;
  testing::WriteBase(dir, base);
  // The first frame starts right after the base header, at 256, and its NextFrame tells where the
  // second one is.
  const uint32_t second = testing::ReadFrameAt(dir, 256).NextFrame;
  SquishFrameHeader h = testing::ReadFrameAt(dir, second);
  // The link back should name the first frame, 256; with 0 the two neighbours disagree and the
  // delete is refused.
  h.PrevFrame = 0;
  testing::WriteFrameAt(dir, second, h);
  const std::string id = "S" + dir.path() + "/echo";
  const ProgramRun post =
      RunMsgbase({"post", id, "--from", "Sam", "--to", "Three", "--subject", "Hi"},
                 {.stdin_text = "Body\n", .env = testing::kPlainEnvironment});
  EXPECT_EQ(post.exit_code, 0) << post.err;
  // The new message is stored and numbered before the limit is applied, so its number is printed
  // although the limit then fails.
  EXPECT_EQ(post.out, "3\n");
  EXPECT_NE(post.err.find("applying the message limit"), std::string::npos) << post.err;
  // All three are there, one more than the limit of 2: the failed delete took away neither the
  // oldest message nor the new one.
  EXPECT_EQ(testing::OpenSquish(dir / "echo")->MessageCount(), 3);
}

}  // namespace
}  // namespace hnote
