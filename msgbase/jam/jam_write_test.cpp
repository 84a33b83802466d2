// Building and saving messages: the bytes of every file, the setters and control
// lines read back, the dates, the names the files get and the limits of the location.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_fixtures.h"
#include "support/crc32.h"
#include "support/text.h"
#include "testing/fake_host.h"

namespace hnote {
namespace {

using testing::FakeHost;
using testing::JamBaseBytes;
using testing::JamHeaderBytes;
using testing::JamHeaderFields;
using testing::JamIndexBytes;
using testing::JamSubfieldBytes;
using testing::Le32;
using testing::OpenJam;
using testing::SaveJamNote;
using testing::TempDir;

// This must name the same moment as the clock_.now set by the fixture, because the first test
// expects it as the base header's creation time and as the message's processed time. The two are
// equal as plain UTC seconds, with no time zone shift.
constexpr uint32_t kNowUnix = 844676142;  // 1996-10-07 08:15:42

// Each test gets its own fixture, so it starts with an empty directory and a clock that stands
// still until the test moves it. That is what lets whole files be compared byte for byte.
class JamWriteTest : public ::testing::Test {
 protected:
  JamWriteTest() : scoped_(clock_) { clock_.now = DateTime{1996, 10, 7, 8, 15, 42}; }
  // The order of these members matters: clock_ must be built before scoped_, which takes it in its
  // constructor. Members are destroyed in reverse, so dir_ goes first, while clock_ and scoped_
  // still exist.
  FakeHost clock_;
  ScopedHost scoped_;
  TempDir dir_;
};

TEST_F(JamWriteTest, SavesANoticeByteForByte) {
  auto area = OpenJam(dir_);
  // The setters and Append calls fill one message in memory, and SaveMessage then writes it. The
  // order of the calls matters in part: control lines come out in the order given here, ahead of
  // the names, subject and addresses, although the sender is put before the recipient.
  area->BeginMessage();
  area->PutMailKind(kMailNet);
  area->PutOrigAddress({2, 250, 102, 0});
  area->PutDestAddress({2, 250, 0, 5});
  area->AppendLine("We lost you.");
  area->AppendKludge("\x01PID: Hangnote 1.0");
  area->AppendKludge("\x01MSGID: 2:250/102 1a2b3c4d");
  area->AppendKludge("\x01INTL 2:250/0 2:250/102");
  area->AppendLine("");
  area->AppendText("Bye");  // the last line is not ended
  area->PutSender("The Sysop");
  area->PutRecipient("John Doe");
  area->PutTopic("Carrier Lost");
  area->MarkPrivate(true);
  area->PutDateText("10-07-96");
  area->PutTimeText("08:15:42");
  area->MarkLocal(true);
  area->PutExportMark(false);
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 1);

  JamHeaderFields h;
  // The checksum covers only the identifier, without the leading \x01 and "MSGID: ".
  h.msgid_crc = JamNameCrc("2:250/102 1a2b3c4d");
  h.written = 844676100;  // 08:15, the seconds are not kept
  // Unlike the written time, the processed time comes from the clock at full precision, so it
  // keeps the 42 seconds.
  h.processed = kNowUnix;
  h.number = 1;
  // Net mail not to be exported: sent, as tossers read it.
  h.attributes = kJamPrivate | kJamLocal | kJamSent | kJamKindNet;
  h.text_offset = 0;
  // 12 characters and a carriage return make 13, the empty line makes 14, "Bye" makes 17, and the
  // \r\n that closes the unfinished last line makes 19.
  h.text_length = 19;
  // The INTL line has no subfield here, since the two address subfields at the end already say the
  // same. A point is written only when it is not zero: 2:250/0.5 against 2:250/102.
  h.subfields = JamSubfieldBytes(7, "Hangnote 1.0") + JamSubfieldBytes(4, "2:250/102 1a2b3c4d") +
                JamSubfieldBytes(3, "John Doe") + JamSubfieldBytes(2, "The Sysop") +
                JamSubfieldBytes(6, "Carrier Lost") + JamSubfieldBytes(1, "2:250/0.5") +
                JamSubfieldBytes(0, "2:250/102");
  EXPECT_EQ(dir_.ReadFile("general.jhr"), JamBaseBytes(1, 1, 1, kNowUnix) + JamHeaderBytes(h));
  // The index holds the checksum of the recipient in lower case, so a search by name does not
  // depend on case. The offset 1024 is the size of the base header, which the first message header
  // follows directly.
  EXPECT_EQ(dir_.ReadFile("general.jdx"), JamIndexBytes(JamNameCrc("john doe"), 1024));
  EXPECT_EQ(dir_.ReadFile("general.jdt"), "We lost you.\r\rBye\r\n");
  EXPECT_EQ(dir_.ReadFile("general.jlr"), "");
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"general.jdt", "general.jdx", "general.jhr", "general.jlr"}));

  // The second message follows: number 2, index record 1, both counters 2.
  ASSERT_EQ(SaveJamNote(*area, "Mary"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 2);
  const std::string jhr = dir_.ReadFile("general.jhr");
  // Bytes 8 to 15 of the base header are the modification counter and the number of active
  // messages, both 32-bit little endian. Each went from 1 to 2 with this save.
  EXPECT_EQ(jhr.substr(8, 8), Le32(2) + Le32(2));
  const std::string jdx = dir_.ReadFile("general.jdx");
  // An index record is 8 bytes, a checksum and a header offset, so two messages make 16 and the
  // second record starts at byte 8.
  ASSERT_EQ(jdx.size(), 16u);
  EXPECT_EQ(jdx.substr(8), JamIndexBytes(JamNameCrc("Mary"), 1024 + JamHeaderBytes(h).size()));
}

TEST_F(JamWriteTest, EverySetterReadsBack) {
  struct Mark {
    void (MessageArea::*mark)(bool);
    bool (MessageArea::*has)();
  };
  // The order of this table fixes the message numbers: entry i is saved as message i + 1 and
  // looked up under that number after the area is reopened. A new attribute needs only a new row.
  const Mark marks[] = {
      {&MessageArea::MarkLocal, &MessageArea::HasLocal},
      {&MessageArea::MarkReceived, &MessageArea::HasReceived},
      {&MessageArea::MarkPrivate, &MessageArea::HasPrivate},
      {&MessageArea::MarkCrash, &MessageArea::HasCrash},
      {&MessageArea::MarkKillSent, &MessageArea::HasKillSent},
      {&MessageArea::MarkSent, &MessageArea::HasSent},
      {&MessageArea::MarkFileAttach, &MessageArea::HasFileAttach},
      {&MessageArea::MarkReceiptRequest, &MessageArea::HasReceiptRequest},
      {&MessageArea::MarkAuditRequest, &MessageArea::HasAuditRequest},
      {&MessageArea::MarkFileRequest, &MessageArea::HasFileRequest},
  };
  auto area = OpenJam(dir_);
  // One message per attribute with only that one set (set, then another set and cleared).
  for (std::size_t i = 0; i < std::size(marks); ++i) {
    // The marks of the previous message must be gone after this call, or the check that message i
    // has only mark i would fail.
    area->BeginMessage();
    area->AppendLine("x");
    const Mark& own = marks[i];
    // The neighbour is set and cleared after the own mark, which shows that clearing one bit
    // leaves the others alone. The remainder makes the last entry, 9, use entry 0.
    const Mark& other = marks[(i + 1) % std::size(marks)];
    (*area.*own.mark)(true);
    (*area.*other.mark)(true);
    (*area.*other.mark)(false);
    // A recipient is needed for the message to be found again: with an empty one its index record
    // looks deleted and SeekFrom would pass over it.
    area->PutRecipient("Sam");
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
  }
  area->BeginMessage();
  area->MarkIsReceipt(true);
  // These values are longer than the format's fields: the reads below expect names cut to 65
  // characters and the subject to 100.
  area->PutSender(std::string(70, 's'));
  area->PutRecipient(std::string(70, 'r'));
  area->PutTopic(std::string(120, 't'));
  area->PutCharge(0xBEEF);
  area->PutParentRef(7);
  area->PutFirstChildRef(9);
  area->PutNextSiblingRef(11);
  area->PutOrigAddress({1, 2, 3, 4});
  area->PutDestAddress({65535, 65535, 65535, 65535});
  // Only the first eight characters count, so the trailing "xx" is dropped. Year 00 means 2000, a
  // leap year, which makes February 29 a valid date.
  area->PutDateText("02-29-00xx");
  area->PutTimeText("23:59:59");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);

  // Opening the area again makes the checks below work from what was stored rather than from what
  // the setters left in memory.
  ASSERT_TRUE(area->OpenArea() == kStatusOk);
  for (std::size_t i = 0; i < std::size(marks); ++i) {
    area->SeekFrom(static_cast<int32_t>(i + 1));
    area->LoadHeader();
    ASSERT_EQ(area->HeaderStatus(), kStatusOk);
    for (std::size_t j = 0; j < std::size(marks); ++j) {
      const Mark& m = marks[j];
      // With ten marks and ten messages this checks a hundred pairs: true on the diagonal, false
      // elsewhere. The two numbers printed on failure are the message's index and the mark's.
      EXPECT_EQ((*area.*m.has)(), i == j) << i << " " << j;
    }
    EXPECT_FALSE(area->HasDeleted());
    // Local mail (the kind by default) is never exported.
    EXPECT_FALSE(area->HasExportMark());
  }
  area->SeekFrom(static_cast<int32_t>(std::size(marks) + 1));
  area->LoadHeader();
  // MarkIsReceipt(true) was called on this message, but the mark does not survive the save, so it
  // reads back false.
  EXPECT_FALSE(area->HasIsReceipt());
  EXPECT_EQ(area->FetchSender(), std::string(65, 's'));
  EXPECT_EQ(area->FetchRecipient(), std::string(65, 'r'));
  EXPECT_EQ(area->FetchTopic(), std::string(100, 't'));
  EXPECT_EQ(area->FetchCharge(), 0xBEEF);
  EXPECT_EQ(area->FetchParentRef(), 7);
  EXPECT_EQ(area->FetchFirstChildRef(), 9);
  EXPECT_EQ(area->FetchNextSiblingRef(), 11);
  FidoAddress orig, dest;
  area->FetchOrigAddress(orig);
  area->FetchDestAddress(dest);
  EXPECT_EQ(orig, (FidoAddress{1, 2, 3, 4}));
  EXPECT_EQ(dest, (FidoAddress{65535, 65535, 65535, 65535}));
  EXPECT_EQ(area->FetchDateText(), "02-29-00");
  EXPECT_EQ(area->FetchTimeText(), "23:59");
  EXPECT_EQ(area->SubAreaNumber(), 0);
  EXPECT_EQ(area->DisplayNumber(), area->MessageNumber());
}

// A subject saved with the file-request bit is subfield 11, and reads back only
// while that bit is set.
TEST_F(JamWriteTest, AFileRequestKeepsItsSubjectAsAWildcard) {
  auto area = OpenJam(dir_);
  area->BeginMessage();
  area->MarkFileRequest(true);
  area->PutTopic("FILES.ZIP");
  area->PutRecipient("Sam");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  const std::string jhr = dir_.ReadFile("general.jhr");
  EXPECT_NE(jhr.find(JamSubfieldBytes(11, "FILES.ZIP")), std::string::npos);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->FetchTopic(), "FILES.ZIP");
  // Only the attribute is changed and written back; the subject is not put again. The header is
  // then loaded anew, so the empty answer comes from the stored record.
  area->MarkFileRequest(false);
  area->RewriteHeader();
  ASSERT_EQ(area->LastStatus(), kStatusOk);
  area->LoadHeader();
  EXPECT_EQ(area->FetchTopic(), "");
}

TEST_F(JamWriteTest, ControlLinesBecomeSubfieldsAndReadBackBeforeTheText) {
  struct Case {
    std::string line;
    std::string subfield;  // empty: none is stored
    std::string read_back;
  };
  const std::string long_pid(50, 'p');
  // The literals for FMPT and CHRS are split after \x01 because F and C are hexadecimal digits,
  // which the compiler would otherwise take into the escape. The last case has no \x01 and has
  // spaces around it: it is trimmed, and the mark is added on reading.
  const Case cases[] = {
      {"\x01MSGID: 2:250/102 1a2b3c4d", JamSubfieldBytes(4, "2:250/102 1a2b3c4d"),
       "\x01MSGID: 2:250/102 1a2b3c4d\r"},
      {"\x01INTL 2:250/0 2:250/102", "", ""},
      {"\x01TOPT 5", "", ""},
      {"\x01"
       "FMPT 3",
       "", ""},
      {"\x01REPLY: 2:250/1 abcd", JamSubfieldBytes(5, "2:250/1 abcd"), "\x01REPLY: 2:250/1 abcd\r"},
      {"\x01REPLYTO 2:250/1 UUCP", JamSubfieldBytes(2000, "REPLYTO 2:250/1 UUCP"),
       "\x01REPLYTO 2:250/1 UUCP\r"},
      {"\x01TZUTC: 0100", JamSubfieldBytes(2000, "TZUTC: 0100"), "\x01TZUTC: 0100\r"},
      {"\x01PID: " + long_pid, JamSubfieldBytes(7, std::string(40, 'p')),
       "\x01PID: " + std::string(40, 'p') + "\r"},
      {"\x01PATH: 250/102 0", JamSubfieldBytes(2002, "250/102 0"), "\x01PATH: 250/102 0\r"},
      {"\x01PATHFINDER x", JamSubfieldBytes(2000, "PATHFINDER x"), "\x01PATHFINDER x\r"},
      {"  CHRS: IBMPC 2  ", JamSubfieldBytes(2000, "CHRS: IBMPC 2"),
       "\x01"
       "CHRS: IBMPC 2\r"},
  };
  auto area = OpenJam(dir_);
  for (const Case& c : cases) {
    area->BeginMessage();
    area->AppendKludge(c.line);
    area->AppendLine("Body");
    area->PutRecipient("Sam");
    ASSERT_EQ(area->SaveMessage(), kStatusOk) << c.line;
    // This loads the message just saved and sets LoadedOffset, from which the next check reads.
    // Subfields start after the 76 fixed bytes of the header, and the 11 is the recipient's
    // subfield: 8 bytes of type and length plus the 3 of "Sam". When a line stores nothing, the
    // recipient must come first.
    area->LoadHeader();
    // The header's subfields: the control line's first, then the recipient.
    EXPECT_EQ(dir_.ReadFile("general.jhr")
                  .substr(area->State().LoadedOffset + 76, c.subfield.size() + 11),
              c.subfield + JamSubfieldBytes(3, "Sam"))
        << c.line;
    EXPECT_EQ(testing::JamTextOf(*area), c.read_back + "Body\r") << c.line;
    EXPECT_EQ(area->State().Header.MsgIdCrc, c.line.find("MSGID") != std::string::npos
                                                 ? JamNameCrc("2:250/102 1a2b3c4d")
                                                 : kJamNoCrc);
    // The colon in the search matters: it keeps REPLYTO, which is stored as an ordinary control
    // line, from counting as a reply identifier.
    EXPECT_EQ(area->State().Header.ReplyIdCrc,
              c.line.find("REPLY:") != std::string::npos ? JamNameCrc("2:250/1 abcd") : kJamNoCrc);
    // JamTextOf has read to the end, so nothing is left until RewindText. After it, NextPlainLine
    // must skip the control line that is given out ahead of the body.
    EXPECT_EQ(area->NextPlainLine(79), "") << "the plain lines end with the text";
    area->RewindText();
    EXPECT_EQ(area->NextPlainLine(79), "Body");
  }
}

// Written times are unsigned unix seconds: the years 1980 to 2079 of a two-digit date
// all read back as they were given.
TEST_F(JamWriteTest, DatesOfEveryYearReadBack) {
  struct Case {
    const char* date;
    const char* time;
    uint32_t written;
  };
  // Years 80 to 99 fall in the 1900s and 00 to 79 in the 2000s, so 79 is the latest year. The two
  // times on 01-19-38 lie on either side of 2147483647, the largest signed 32-bit value; read as
  // signed, the second would turn into a date before 1970.
  const Case cases[] = {
      {"01-01-80", "00:00", 315532800},  {"12-31-99", "23:59", 946684740},
      {"02-29-00", "00:00", 951782400},  {"01-19-38", "03:14", 2147483640},
      {"01-19-38", "03:15", 2147483700}, {"06-15-50", "12:30", 2538909000},
      {"07-20-69", "20:17", 3141577020}, {"01-01-79", "00:00", 3439756800},
      {"12-31-79", "23:59", 3471292740},
  };
  auto area = OpenJam(dir_);
  for (const Case& c : cases) {
    area->BeginMessage();
    area->PutDateText(c.date);
    area->PutTimeText(c.time);
    area->PutRecipient("Sam");
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
  }
  ASSERT_EQ(area->OpenArea(), kStatusOk);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    area->SeekFrom(static_cast<int32_t>(i + 1));
    area->LoadHeader();
    EXPECT_EQ(area->State().Header.WrittenTime, cases[i].written) << cases[i].date;
    EXPECT_EQ(area->FetchDateText(), cases[i].date);
    EXPECT_EQ(area->FetchTimeText(), cases[i].time);
  }
  // Without PutDateText and PutTimeText the message carries the time of BeginMessage.
  area->BeginMessage();
  // The clock moves on between BeginMessage and SaveMessage, so a written time taken at the save
  // would read back as 01-02-97.
  clock_.now = DateTime{1997, 1, 2, 3, 4, 5};
  area->PutRecipient("Sam");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  area->LoadHeader();
  EXPECT_EQ(area->FetchDateText(), "10-07-96");
  EXPECT_EQ(area->FetchTimeText(), "08:15");
}

// The text is held whole however long it is: no spill file, no cut, one piece in .jdt.
TEST_F(JamWriteTest, LongTextsAreSavedWholeWithoutASpillFile) {
  auto area = OpenJam(dir_);
  // A spill file made in the current directory would now land in dir_ and raise the file count
  // checked at the end.
  clock_.current_directory = dir_.path();
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\r";
  for (std::size_t size : {std::size_t{4000}, std::size_t{4001}, text.size()}) {
    area->BeginMessage();
    // One character less is appended, then a carriage return, so that the text ends with a
    // finished line. No ending is added to it, and the stored length is exactly size: 3999 + 1 =
    // 4000.
    area->AppendText(text.substr(0, size - 1));
    area->AppendChar('\r');
    area->PutRecipient("Sam");
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    area->LoadHeader();
    EXPECT_EQ(area->State().Header.TextLength, size);
    const std::string read = testing::JamTextOf(*area);
    EXPECT_EQ(read, text.substr(0, size - 1) + "\r");
  }
  EXPECT_EQ(dir_.List().size(), 4u);
}

// An empty recipient has the checksum of a deleted record: indexed, never landed on.
TEST_F(JamWriteTest, AMessageWithoutRecipientIsPassedOver) {
  auto area = OpenJam(dir_);
  ASSERT_EQ(SaveJamNote(*area, "Ann"), kStatusOk);
  ASSERT_EQ(SaveJamNote(*area, ""), kStatusOk);
  ASSERT_EQ(SaveJamNote(*area, "Cy"), kStatusOk);
  // The second index record starts at byte 8, and its first four bytes are the recipient's
  // checksum.
  EXPECT_EQ(dir_.ReadFile("general.jdx").substr(8, 4), Le32(0xFFFFFFFF));
  // Message 2 is stepped over in both directions: a seek from 2 lands on 3, and going back from 3
  // lands on 1. The message still counts in MessageCount.
  area->SeekFrom(2);
  area->LoadHeader();
  EXPECT_EQ(area->MessageNumber(), 3);
  area->SeekBackward();
  area->LoadHeader();
  EXPECT_EQ(area->MessageNumber(), 1);
  EXPECT_EQ(area->HighestNumber(), 3);
  EXPECT_EQ(area->MessageCount(), 3);
}

TEST_F(JamWriteTest, NamesAreLowerCaseWhenNewAndFoundInAnyCaseWhenNot) {
  // An area another program made in upper case: no twin is ever made.
  testing::WriteJamArea(dir_, "MAIL", {{"Sam", "Hello\r"}});
  auto area = std::make_unique<JamArea>();
  // "Mail" matches the files on disk neither as written nor in lower case, so they are found only
  // by comparing names without regard to case.
  area->AssignLocation(dir_ / "Mail");
  EXPECT_TRUE(area->AreaExists());
  EXPECT_EQ(area->CreateArea(0, 0), kJamFilesExist) << "an existing area is never written over";
  ASSERT_EQ(area->OpenArea(), kStatusOk);
  ASSERT_EQ(SaveJamNote(*area, "Ann"), kStatusOk);
  area->StoreLastRead(5, 2);  // the missing last-read file is spelled as the header file
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->FetchLastRead(5), 2);
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"MAIL.jdt", "MAIL.jdx", "MAIL.jhr", "MAIL.jlr"}));
  // Beside upper-case files it is upper case too, whatever case the location has.
  testing::WriteJamArea(dir_, "BASE", {{"Sam", "Hello\r"}});
  // WriteJamArea gives its files lower-case extensions, as the listing above shows, so they are
  // renamed to get an area wholly in upper case.
  for (const char* ext : {"jhr", "jdt", "jdx"}) {
    ASSERT_EQ(::rename((dir_ / ("BASE." + std::string(ext))).c_str(),
                       (dir_ / ("BASE." + UpperText(ext))).c_str()),
              0);
  }
  JamArea upper;
  upper.AssignLocation(dir_ / "base");
  ASSERT_EQ(upper.OpenArea(), kStatusOk);
  upper.StoreLastRead(1, 1);
  EXPECT_EQ(upper.LastStatus(), kStatusOk);
  // One last-read record is 16 bytes, four 32-bit values, so this size means exactly one record
  // was written.
  EXPECT_EQ(dir_.ReadFile("BASE.JLR").size(), 16u);
  EXPECT_FALSE(dir_.Exists("base.jlr"));
  // Here no header file exists to copy the spelling from; the last-read file must be found by its
  // own name. StoreLastRead is also called without opening the area at the new location.
  dir_.WriteFile("OTHER.JLR", "");
  area->AssignLocation(dir_ / "other");
  area->StoreLastRead(1, 1);
  EXPECT_EQ(dir_.ReadFile("OTHER.JLR").size(), 16u);
  EXPECT_FALSE(dir_.Exists("other.jlr"));

  // A new area goes only into a directory that is there: a mistyped one is never made.
  JamArea nowhere;
  nowhere.AssignLocation(dir_ / "sub/dir/General");
  EXPECT_EQ(nowhere.CreateArea(0, 0), kDosPathNotFound);
  EXPECT_EQ(SystemFailureText(), "find " + (dir_ / "sub/dir/") + ": no such directory");
  EXPECT_FALSE(dir_.Exists("sub"));
  dir_.MakeDirectory("sub");
  dir_.MakeDirectory("sub/dir");
  // The same location works once its directories exist. The base name keeps the case it was given,
  // "General", while the extensions are lower case.
  area = OpenJam(dir_, "sub/dir/General");
  EXPECT_EQ(dir_.List("sub/dir"),
            (std::vector<std::string>{"General.jdt", "General.jdx", "General.jhr", "General.jlr"}));
}

// Files that another area left behind (its header file gone) are never taken over: an
// old index beside a new header file would give two numbers one header.
TEST_F(JamWriteTest, CreatingWhereAnyFileOfTheAreaIsLeftIsRefused) {
  for (const char* left : {"general.jhr", "GENERAL.JDT", "general.jdx", "General.jlr"}) {
    // A fresh directory for each name shows that one left-over file alone is enough for the
    // refusal, whichever of the four it is.
    TempDir dir;
    dir.WriteFile(left, "left over");
    JamArea area;
    area.AssignLocation(dir / "general");
    EXPECT_EQ(area.CreateArea(0, 0), kJamFilesExist) << left;
    // The refusal must leave the directory as it was: no new file beside the old one, and the old
    // one's content unchanged.
    EXPECT_EQ(dir.List(), std::vector<std::string>{left}) << left;
    EXPECT_EQ(dir.ReadFile(left), "left over") << left;
  }
}

TEST_F(JamWriteTest, ALocationLongerThan124CharactersIsRefused) {
  std::string location = dir_.path() + "/";
  // This fills the location up to exactly 124 characters: a directory part of 21 with its slash
  // gets 103 letters. The directory part must not be longer than 124, or the unsigned subtraction
  // wraps around.
  location += std::string(124 - location.size(), 'a');
  JamArea fits;
  fits.AssignLocation(location);
  EXPECT_EQ(fits.CreateArea(0, 0), kStatusOk);
  EXPECT_EQ(fits.OpenArea(), kStatusOk);
  JamArea longer;
  longer.AssignLocation(location + "b");
  EXPECT_EQ(longer.CreateArea(0, 0), kDosPathNotFound);
  EXPECT_EQ(longer.OpenArea(), kDosPathNotFound);
  EXPECT_FALSE(longer.AreaExists()) << "cut, it would be the other area";
}

TEST_F(JamWriteTest, OpeningSomethingThatIsNoJamBaseFails) {
  struct Case {
    const char* what;
    std::string jhr;
    Status status;
  };
  // The first header has the right signature but only 104 of the 1024 bytes, so the read itself
  // fails. The second is full length, so the signature is what it fails on. The explicit length 4
  // keeps the zero byte in "JAM\0".
  const Case cases[] = {
      {"short base header", std::string("JAM\0", 4) + std::string(100, '\0'), kDiskReadError},
      {"no signature", std::string(1024, 'x'), kJamNotJamBase},
  };
  for (const Case& c : cases) {
    // The text and index files are there as well, so the header file is the only reason for
    // opening to fail.
    dir_.WriteFile("x.jhr", c.jhr);
    dir_.WriteFile("x.jdt", "");
    dir_.WriteFile("x.jdx", "");
    Status status = 0;
    OpenJam(dir_, "x", false, &status);
    EXPECT_EQ(status, c.status) << c.what;
  }
  Status status = 0;
  OpenJam(dir_, "missing", false, &status);
  EXPECT_EQ(status, kDosFileNotFound);
}

}  // namespace
}  // namespace hnote
