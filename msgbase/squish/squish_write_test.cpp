// Creating areas and saving messages: the exact bytes of a first notice, frame reuse,
// the message limit, names and locations, and an area grown past 5,200 messages.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "platform/dos_clock.h"
#include "support/le_coding.h"
#include "testing/fake_host.h"

namespace hnote {
namespace {

using testing::EchoPrefix;
using testing::NewSquish;
using testing::OpenSquish;
using testing::ReadBase;
using testing::ReadFrameAt;
using testing::ReadIndexFile;
using testing::SaveTo;
using testing::TempDir;

// The expected bytes are put together field by field rather than by the area's own encoders, so a
// change to the stored layout fails here even if reading and writing still agree with each other.
TEST(SquishWriteTest, ANoticeIntoANewAreaIsWrittenByteForByte) {
  TempDir dir;
  testing::FakeHost host;
  // A fixed clock makes the arrival stamp predictable. It differs from the 11:02:10 given as the
  // writing time, so mixing up the two stamps would show.
  host.now = {1996, 10, 7, 11, 5, 40};
  ScopedHost scoped(host);
  auto area = NewSquish(dir);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"echo.sqd", "echo.sqi", "echo.sql"}));
  // Must come before the text and the setters: it empties the header, the text buffer and the date
  // and time.
  area->BeginMessage();
  area->AppendLine("Hello");
  area->PutSender("Sam Sysop");
  area->PutRecipient("John Smith");
  area->PutTopic("Carrier lost");
  area->PutDateText("10-07-96");
  area->PutTimeText("11:02:10");
  area->MarkPrivate(true);
  area->MarkLocal(true);
  // The mark is stored inverted: false sets the scanned bit, which is why the attributes below
  // hold three bits although two were switched on.
  area->PutExportMark(false);
  area->PutOrigAddress({1, 2, 3, 4});
  area->PutDestAddress({5, 6, 7, 8});
  ASSERT_EQ(area->SaveMessage(), kStatusOk);

  // Base header 256, frame header 28, message header 238, then seven bytes of text: five letters,
  // the carriage return and the NUL that SaveMessage appends. The sum, 529, is also the EndFrame
  // expected below.
  std::string expected(256 + 28 + 238 + 7, '\0');
  LeWriter w({reinterpret_cast<uint8_t*>(expected.data()), expected.size()});
  w.U16(256);
  w.U16(0);
  w.U32(1);  // NumMessages
  w.U32(1);  // HighMessage
  w.U32(0);
  w.U32(0);
  w.U32(2);  // NextUid
  w.Fixed(EchoPrefix(dir), 80);
  w.U32(256);  // FirstFrame
  w.U32(256);  // LastFrame
  w.U32(0);
  w.U32(0);
  w.U32(256 + 28 + 245);  // EndFrame
  w.U32(0);
  w.U16(0);
  w.U16(28);
  w.Zeros(124);
  w.U32(0xAFAE4453);
  // Both chain links are zero because this is the first and the last frame of the chain.
  w.U32(0);
  w.U32(0);
  w.U32(245);  // FrameLength: the message header and "Hello\r\0"
  w.U32(245);
  w.U32(0);
  w.U16(0);
  w.U16(0);
  w.U32(0x00010101);  // scanned, local, private
  w.Fixed("Sam Sysop", 36);
  w.Fixed("John Smith", 36);
  w.Fixed("Carrier lost", 72);
  for (uint16_t v : {1, 2, 3, 4, 5, 6, 7, 8}) w.U16(v);
  // Packed DOS date: years since 1980 from bit 9, the month from bit 5, then the day. 1996 gives
  // 16. In the file the date word comes before the time word.
  const uint16_t date = (16 << 9) | (10 << 5) | 7;
  w.U16(date);
  w.U16((11 << 11) | (2 << 5));  // seconds are not kept
  w.U16(date);
  // DOS time counts seconds in steps of two, so the clock's 40 seconds are stored as 20.
  w.U16((11 << 11) | (5 << 5) | 20);  // saved "now"
  w.U16(0);
  w.U32(0);
  w.Zeros(36);
  w.U32(0);
  w.Fixed("07 Oct 96  11:02:00", 20);
  w.Bytes({reinterpret_cast<const uint8_t*>("Hello\r\0"), 7});
  ASSERT_TRUE(w.Ok());
  const std::string data = dir.ReadFile("echo.sqd");
  ASSERT_EQ(data.size(), expected.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(data[i]), static_cast<uint8_t>(expected[i])) << "offset " << i;
  }
  // The single frame starts right behind the 256-byte base header, and the first message of a new
  // area gets number 1.
  EXPECT_EQ(ReadIndexFile(dir),
            (std::vector<SquishIndexRecord>{{256, 1, SquishHash("John Smith")}}));
  EXPECT_EQ(dir.ReadFile("echo.sql"), "");
  // No seek is needed after a save: it leaves the area positioned on the new message.
  EXPECT_EQ(area->MessageNumber(), 1);
  EXPECT_EQ(area->DisplayNumber(), 1);
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

TEST(SquishWriteTest, SettersCutAndDatesReadBack) {
  TempDir dir;
  auto area = NewSquish(dir);
  struct Case {
    const char* date;
    uint16_t year;
  };
  // These years straddle the pivot in SaveMessage: 79 and below count from 2000, so 79 gives 2079,
  // while 80 and above count from 1900, so 80 gives 1980.
  for (const Case& c : {Case{"12-31-79", 2079}, Case{"01-01-80", 1980}, Case{"06-15-96", 1996}}) {
    area->BeginMessage();
    area->PutSender(std::string(40, 'a'));
    area->PutRecipient(std::string(40, 'b'));
    area->PutTopic(std::string(90, 'c'));
    area->PutDateText(c.date);
    // Five characters are enough: the save takes the hour at 0 and the minute at 3, and adds ":00"
    // to the stored text itself.
    area->PutTimeText("23:59");
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    area->LoadHeader();
    EXPECT_EQ(area->FetchSender(), std::string(35, 'a'));
    EXPECT_EQ(area->FetchRecipient(), std::string(35, 'b'));
    EXPECT_EQ(area->FetchTopic(), std::string(71, 'c'));
    EXPECT_EQ(area->FetchDateText(), c.date);
    EXPECT_EQ(area->FetchTimeText(), "23:59:00");
    // The date text has a two-digit year, so the century can be checked only in the binary stamp.
    // Its words are swapped back before unpacking.
    EXPECT_EQ(UnpackDosDateTime(SwapStampWords(area->State().MessageHeader.WrittenStamp)).Year,
              c.year);
  }
}

TEST(SquishWriteTest, ControlLinesOfTheTextStayInTheText) {
  TempDir dir;
  auto area = NewSquish(dir);
  area->BeginMessage();
  area->AppendKludge("\x01PID: Hangnote");
  area->AppendLine("Body");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  // A save stores a control length of zero and leaves control lines in the body, so a reader has
  // to meet them as ordinary text, as checked below.
  EXPECT_EQ(ReadFrameAt(dir, 256).ControlLength, 0u);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->NextTextLine(79), "\x01PID: Hangnote");
  EXPECT_EQ(area->NextPlainLine(79), "Body");
}

// A freed frame of 500 bytes takes a message of less than 500, not one of 500 or more.
TEST(SquishWriteTest, FreedFramesAreReusedOnlyForSmallerMessages) {
  struct Case {
    uint32_t msg_length;
    bool reused;
  };
  // 499 and 500 sit on either side of the limit: a message that would fill the free frame exactly
  // already goes to the end of the file.
  for (const Case& c : {Case{400, true}, Case{499, true}, Case{500, false}, Case{600, false}}) {
    TempDir dir;
    auto area = NewSquish(dir);
    // The header's 238 bytes and the closing NUL count towards the length, so 261 characters of
    // text make a 500-byte message.
    ASSERT_EQ(SaveTo(*area, "Old", std::string(500 - 238 - 1, 'x')), kStatusOk);
    // A surviving message gives the later save a last frame to link from and leaves one index
    // record ahead of the new one.
    ASSERT_EQ(SaveTo(*area, "Keep"), kStatusOk);
    ASSERT_EQ(ReadFrameAt(dir, 256).FrameLength, 500u);
    area->SeekFrom(1);
    area->LoadHeader();
    area->DeleteMessage();
    ASSERT_EQ(ReadBase(dir).FirstFreeFrame, 256u);
    const uint32_t end = ReadBase(dir).EndFrame;

    ASSERT_EQ(SaveTo(*area, "New", std::string(c.msg_length - 238 - 1, 'y')), kStatusOk);
    const SquishBaseHeader base = ReadBase(dir);
    const std::vector<SquishIndexRecord> index = ReadIndexFile(dir);
    ASSERT_EQ(index.size(), 2u) << c.msg_length;
    if (c.reused) {
      EXPECT_EQ(index[1].FrameOffset, 256u) << c.msg_length;
      // A reused frame keeps its full size while MsgLength tells how much is in use. With a
      // message of 400 bytes, 100 stay spare.
      EXPECT_EQ(ReadFrameAt(dir, 256).FrameLength, 500u);
      EXPECT_EQ(ReadFrameAt(dir, 256).MsgLength, c.msg_length);
      EXPECT_EQ(base.EndFrame, end);
      EXPECT_EQ(base.FirstFreeFrame, 0u);
      EXPECT_EQ(base.LastFreeFrame, 0u);
    } else {
      EXPECT_EQ(index[1].FrameOffset, end) << c.msg_length;
      // The end moves by the frame header plus the message, so 528 bytes for a message of 500, and
      // the freed frame stays in the free chain.
      EXPECT_EQ(base.EndFrame, end + 28 + c.msg_length);
      EXPECT_EQ(base.FirstFreeFrame, 256u);
    }
    // Chain order is the order of saving, not of offsets: a reused frame at 256 is still the last
    // one, behind a frame that lies further on in the file.
    EXPECT_EQ(base.LastFrame, index[1].FrameOffset);
    // Seeking goes by message number, which no longer equals the place in the index once an older
    // message is deleted.
    area->SeekFrom(index[1].Uid);
    area->LoadHeader();
    EXPECT_EQ(area->FetchRecipient(), "New");
    EXPECT_EQ(area->NextTextLine(10), "yyyyyyyyyy");
    EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << c.msg_length;
  }
}

// The limit deletes from the oldest message past the SkipMessages first ones.
TEST(SquishWriteTest, TheMessageLimitDeletesPastTheSkippedMessages) {
  struct Case {
    uint32_t skip;
    std::vector<std::string> left;
  };
  // With a limit of 2, the third save brings the count to 3 and the record at index SkipMessages
  // goes: "One" for skip 0, "Two" for skip 1. A skip of 2 reaches the limit itself, which turns
  // deleting off, so three messages stay.
  for (const Case& c :
       {Case{0, {"Two", "Three"}}, Case{1, {"One", "Three"}}, Case{2, {"One", "Two", "Three"}}}) {
    TempDir dir;
    auto area = NewSquish(dir, 2);
    SquishBaseHeader base = ReadBase(dir);
    EXPECT_EQ(base.MaxMessages, 2u);
    base.SkipMessages = c.skip;
    testing::WriteBase(dir, base);
    // The skip count was changed in the file behind the object's back, so the area is opened again
    // to pick it up before saving.
    area = OpenSquish(EchoPrefix(dir));
    for (const char* to : {"One", "Two", "Three"}) ASSERT_EQ(SaveTo(*area, to), kStatusOk);
    std::vector<std::string> left;
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      left.push_back(area->FetchRecipient());
    }
    EXPECT_EQ(left, c.left) << c.skip;
    EXPECT_EQ(area->MessageCount(), static_cast<int32_t>(c.left.size()));
    // The loop above ran past the last message, which leaves no current one.
    EXPECT_EQ(area->MessageNumber(), -1);
    // Deleting older messages does not renumber: the newest keeps number 3 even where two are
    // left.
    EXPECT_EQ(area->HighestNumber(), 3);
    EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{}) << c.skip;
  }
}

TEST(SquishWriteTest, CreateRefusesAnExistingOrOpenAreaAndMakesNoDirectory) {
  TempDir dir;
  auto area = NewSquish(dir);
  ASSERT_EQ(SaveTo(*area, "Kept"), kStatusOk);
  EXPECT_EQ(area->CreateArea(0, 0), kSquishAreaOpen);
  // A second object that is not open gets past the check for an open area and meets the existing
  // files instead.
  SquishArea again;
  again.AssignLocation(EchoPrefix(dir));
  EXPECT_EQ(again.CreateArea(0, 0), kSquishAreaExists);
  // Neither refusal may have emptied or replaced the files, so the saved message must still be
  // there.
  EXPECT_EQ(OpenSquish(EchoPrefix(dir))->MessageCount(), 1);

  // The files go only into a directory that is there: a mistyped one is never made.
  SquishArea nested;
  nested.AssignLocation(dir / "a/b/Echo.SQD");
  EXPECT_EQ(nested.CreateArea(10, 30), kDosPathNotFound);
  EXPECT_EQ(SystemFailureText(), "find " + (dir / "a/b/") + ": no such directory");
  EXPECT_FALSE(dir.Exists("a"));
  dir.MakeDirectory("a");
  dir.MakeDirectory("a/b");
  // The same object succeeds once the directories exist, so a failed attempt does not spoil it.
  // The base name keeps its case, while the new extensions are lower case.
  EXPECT_EQ(nested.CreateArea(10, 30), kStatusOk);
  EXPECT_EQ(dir.List("a/b"), (std::vector<std::string>{"Echo.sqd", "Echo.sqi", "Echo.sql"}));
}

// Only an extension of the area's own files is dropped, in any case: areas named after
// echo tags keep their dots.
TEST(SquishWriteTest, LocationsDropOnlyTheAreaExtensionAndMustFit) {
  TempDir dir;
  struct Case {
    std::string location;
    std::string prefix;  // empty: refused
  };
  const std::string root = dir.path();
  // A prefix may have up to 80 characters, slash included. The length is judged after the
  // extension is dropped, so the last case is refused for its 81 remaining characters.
  const Case cases[] = {
      {root + "/echo", root + "/echo"},
      {root + "/echo.sqd", root + "/echo"},
      {root + "/.mail/echo", root + "/.mail/echo"},
      {root + "/a.b/echo.x.y", root + "/a.b/echo.x.y"},
      {root + "/ru.linux.chainik", root + "/ru.linux.chainik"},
      {root + "/ru.linux.chainik.SQD", root + "/ru.linux.chainik"},
      {root + "/ru.linux.chainik.Sqi", root + "/ru.linux.chainik"},
      {root + "/ru.linux.chainik.sql", root + "/ru.linux.chainik"},
      {root + "/ru.linux.chainik.sqx", root + "/ru.linux.chainik.sqx"},
      {"/" + std::string(79, 'n'), "/" + std::string(79, 'n')},
      {"/" + std::string(80, 'n'), ""},
      {"/" + std::string(80, 'n') + ".sqd", ""},
  };
  for (const Case& c : cases) {
    SquishArea area;
    area.AssignLocation(c.location);
    EXPECT_EQ(area.State().PathPrefix.str(), c.prefix) << c.location;
    EXPECT_EQ(area.State().LocationTooLong, c.prefix.empty()) << c.location;
    // A location that is too long leaves an empty prefix, and both opening and creating must then
    // refuse it.
    if (c.prefix.empty()) {
      EXPECT_EQ(area.OpenArea(), kDosPathNotFound);
      EXPECT_EQ(area.CreateArea(0, 0), kDosPathNotFound);
    }
  }
  // Found in any case, as other programs spell them.
  dir.MakeDirectory("up");
  {
    SquishArea maker;
    maker.AssignLocation(dir / "up/ECHO");
    ASSERT_EQ(maker.CreateArea(0, 0), kStatusOk);
  }
  for (const char* name : {"ECHO.sqd", "ECHO.sqi"}) {
    const std::string bytes = dir.ReadFile(std::string("up/") + name);
    std::string upper = name;
    // "ECHO." takes five characters, so the extension starts at 5 and its last letter, at 7, tells
    // the two files apart. The .sql file stays in lower case, which gives a mixed set.
    upper.replace(5, 3, name[5] == 's' && name[7] == 'd' ? "SQD" : "SQI");
    std::remove((dir / (std::string("up/") + name)).c_str());
    dir.WriteFile("up/" + upper, bytes);
  }
  Status status = 1;
  auto area = OpenSquish(dir / "up/echo", &status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(SaveTo(*area, "Any case"), kStatusOk);
  // The save went into the files found under other spellings: no second set named "echo" appeared
  // beside them.
  EXPECT_EQ(dir.List("up"), (std::vector<std::string>{"ECHO.SQD", "ECHO.SQI", "ECHO.sql"}));
}

// The index grows with the area: nothing is capped at 5,200 records.
TEST(SquishWriteTest, FiveThousandTwoHundredAndOneSavesAreAllIndexedAndFound) {
  TempDir dir;
  auto area = NewSquish(dir);
  constexpr int kCount = 5201;
  for (int i = 1; i <= kCount; ++i) {
    // Each recipient is different, so a search by name has exactly one right answer.
    ASSERT_EQ(SaveTo(*area, "Caller " + std::to_string(i), "x\r"), kStatusOk) << i;
  }
  const std::vector<SquishIndexRecord> index = ReadIndexFile(dir);
  ASSERT_EQ(index.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(index[i].Uid, static_cast<uint32_t>(i + 1));
  // A fresh object has to take its count and index from the files, not from what the writer holds
  // in memory.
  auto reader = OpenSquish(EchoPrefix(dir));
  EXPECT_EQ(reader->MessageCount(), kCount);
  // The first message and those on both sides of 5,200.
  for (int n : {1, 5200, 5201}) {
    // The lower-case name must still find "Caller", so the hash and the comparison may not depend
    // on case.
    reader->FindAddressedFirst("caller " + std::to_string(n), "");
    ASSERT_TRUE(reader->FindAddressedSucceeded()) << n;
    EXPECT_EQ(reader->MessageNumber(), n);
    EXPECT_EQ(reader->DisplayNumber(), n);
    reader->FindAddressedNext();
    EXPECT_FALSE(reader->FindAddressedSucceeded());
  }
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace hnote
