// Reading and navigating: numbers over gaps, the text and its control information,
// finds, rewriting and deleting, the last-read store, and areas past 65,535 messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"

namespace hnote {
namespace {

using testing::EchoPrefix;
using testing::FrameSpec;
using testing::NewSquish;
using testing::OpenSquish;
using testing::ReadBase;
using testing::ReadFrameAt;
using testing::ReadIndexFile;
using testing::SaveTo;
using testing::TempDir;
using testing::WriteSquishArea;

// Walks the area as a reader would and collects the numbers it meets. The loop ends when
// SeekForward has stepped one past the last index record, where MessageNumber gives -1, so the
// area is left there and a caller has to seek again.
std::vector<int32_t> Numbers(SquishArea& area) {
  std::vector<int32_t> numbers;
  for (area.SeekFrom(1); area.SeekSucceeded(); area.SeekForward()) {
    numbers.push_back(area.MessageNumber());
  }
  return numbers;
}

// A number is a message's lasting uid, while DisplayNumber is its 1-based place in the index. With
// uids 1, 2 and 5, seeking 3 finds the first uid not below it, 5, at position 3.
TEST(SquishReadTest, SeekFromLandsOnTheNextNumberOverGaps) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.uid = 1}, FrameSpec{.uid = 2}, FrameSpec{.uid = 5}});
  Status status = 1;
  auto area = OpenSquish(EchoPrefix(dir), &status);
  ASSERT_EQ(status, kStatusOk);
  struct Case {
    int32_t from;
    int32_t number;  // -1: none
    int32_t position;
  };
  // Negative numbers are raised to 0 before the search, so -7 lands on the first message. 6 is
  // above every uid and leaves the position one past the three records, at 4.
  for (const Case& c : {Case{-7, 1, 1}, Case{0, 1, 1}, Case{2, 2, 2}, Case{3, 5, 3}, Case{5, 5, 3},
                        Case{6, -1, 4}}) {
    area->SeekFrom(c.from);
    EXPECT_EQ(area->MessageNumber(), c.number) << c.from;
    EXPECT_EQ(area->SeekSucceeded(), c.number >= 0) << c.from;
    EXPECT_EQ(area->DisplayNumber(), c.position) << c.from;
  }
  EXPECT_EQ(area->HighestNumber(), 5);
  EXPECT_EQ(area->HighestActiveNumber(), 5);
  area->SeekFrom(5);
  // DeleteMessage takes the uid that LoadHeader kept, not the current position, so a seek without
  // a load would not choose the message to delete.
  area->LoadHeader();
  area->DeleteMessage();
  // Deleting the last message lowers only the highest active number. 5 stays the highest number
  // given out.
  EXPECT_EQ(area->HighestNumber(), 5);
  EXPECT_EQ(area->HighestActiveNumber(), 2);
  EXPECT_EQ(Numbers(*area), (std::vector<int32_t>{1, 2}));
  area->SeekFrom(1);
  // Stepping back from position 1 gives 0, which lies before the first record, so there is no
  // message number there.
  area->SeekBackward();
  EXPECT_EQ(area->DisplayNumber(), 0);
  EXPECT_FALSE(area->SeekSucceeded());
  area->SetPosition(2);
  EXPECT_EQ(area->CurrentPosition(), 2);
}

TEST(SquishReadTest, TextEndsAtItsNulAndControlInformationComesFirstAsControlLines) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.text = "0123456789"},
                        FrameSpec{.text = "Body line\rSecond\r",
                                  .control = "\x01MSGID: 1:2/3 1234abcd\x01PID: X 1.0\x01"},
                        FrameSpec{.text = "After\0garbage", .control = std::string(20, '\0')}});
  auto area = OpenSquish(EchoPrefix(dir));
  area->SeekFrom(1);
  area->LoadHeader();
  ASSERT_EQ(area->HeaderStatus(), kStatusOk);
  area->RewindText();
  std::string read;
  // The end flag is set by a read that finds nothing left, not by the read of the last character,
  // so it is still false after the tenth.
  for (int i = 0; i < 10; ++i) {
    read += area->NextTextChar();
    EXPECT_FALSE(area->TextEnded());
  }
  EXPECT_EQ(read, "0123456789");
  EXPECT_EQ(area->NextTextChar(), '\0');
  EXPECT_TRUE(area->TextEnded());
  // Past the end an empty line comes back with the wrapped flag set.
  EXPECT_EQ(area->NextTextLine(79), "");
  EXPECT_TRUE(area->LineWasWrapped());

  area->SeekForward();
  area->LoadHeader();
  // 22 bytes for the MSGID field with its ^A, 11 for PID with its own, and 1 for the closing ^A.
  // That last mark opens no field, so it yields no line below.
  EXPECT_EQ(area->State().FrameHeader.ControlLength, 34u);
  std::vector<std::string> lines;
  for (area->RewindText(); !area->TextEnded();) lines.push_back(area->NextTextLine(79));
  // The empty last line comes from the same end rule: the CR after "Second" completes that line
  // without setting the flag, and one more call is needed to run into the end.
  EXPECT_EQ(lines, (std::vector<std::string>{"\x01MSGID: 1:2/3 1234abcd", "\x01PID: X 1.0",
                                             "Body line", "Second", ""}));
  area->RewindText();
  EXPECT_EQ(area->NextPlainLine(79), "Body line");

  area->SeekForward();
  area->LoadHeader();
  area->RewindText();
  // Control information of NULs only is cut at its first byte, so no control line comes before the
  // text.
  EXPECT_EQ(area->NextTextLine(79), "After");
  EXPECT_EQ(area->NextTextLine(79), "");
  EXPECT_TRUE(area->TextEnded());
}

TEST(SquishReadTest, WrappedLinesAndTextPositions) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.text = "alpha beta gamma\r"}});
  auto area = OpenSquish(EchoPrefix(dir));
  area->SeekFrom(1);
  area->LoadHeader();
  area->RewindText();
  // "alpha beta" would fill the ten columns exactly, yet the line breaks after the earlier space,
  // which stays at its end. The next line then starts at offset 6.
  EXPECT_EQ(area->NextTextLine(10), "alpha ");
  EXPECT_TRUE(area->LineWasWrapped());
  const int32_t at = area->TextPosition();
  EXPECT_EQ(area->NextTextLine(10), "beta ");
  area->SetTextPosition(at);
  EXPECT_EQ(area->NextTextLine(10), "beta ");
  // This line ends at its CR and not at the width, so the flag is cleared.
  EXPECT_EQ(area->NextTextLine(10), "gamma");
  EXPECT_FALSE(area->LineWasWrapped());
}

TEST(SquishReadTest, DeletingMovesFramesToTheEndOfTheFreeChain) {
  TempDir dir;
  auto area = NewSquish(dir);
  ASSERT_EQ(SaveTo(*area, "Only"), kStatusOk);
  area->SeekFrom(1);
  area->LoadHeader();
  area->DeleteMessage();
  SquishBaseHeader base = ReadBase(dir);
  EXPECT_EQ(base.NumMessages, 0u);
  EXPECT_EQ(base.FirstFrame, 0u);
  EXPECT_EQ(base.LastFrame, 0u);
  // With one free frame, both ends of the free chain name it.
  EXPECT_EQ(base.FirstFreeFrame, 256u);
  EXPECT_EQ(base.LastFreeFrame, 256u);
  EXPECT_EQ(ReadFrameAt(dir, 256).FrameType, kSquishFreeFrame);
  EXPECT_EQ(dir.ReadFile("echo.sqi"), "");
  EXPECT_EQ(area->MessageCount(), 0);
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});

  // These four get the numbers 2 to 5, since number 1 is not given out again after its message is
  // deleted. "C" is therefore 4 and "B" is 3.
  for (const char* to : {"A", "B", "C", "D"}) ASSERT_EQ(SaveTo(*area, to), kStatusOk);
  // The freed frame is no longer than any of these, so it stays free; then "C" from the
  // middle goes, then "B".
  const std::vector<SquishIndexRecord> before = ReadIndexFile(dir);
  for (int32_t uid : {4, 3}) {
    area->SeekFrom(uid);
    area->LoadHeader();
    area->DeleteMessage();
    // Number 4 stood at position 3 and number 3 at position 2. The position is kept while the
    // later records move down, so it now names the message that followed, "D".
    EXPECT_EQ(area->DisplayNumber(), uid - 1) << "the position stays";
  }
  base = ReadBase(dir);
  EXPECT_EQ(base.NumMessages, 2u);
  // This field follows the count of messages, 2, and not the highest number, which is still 5.
  EXPECT_EQ(base.HighMessage, 2u);
  EXPECT_EQ(base.FirstFreeFrame, 256u);
  // Freed frames join at the tail, so the free chain runs 256, "C", "B" in order of deletion and
  // not of offset. The message chain closes over the gap, linking "A" and "D" to each other.
  EXPECT_EQ(base.LastFreeFrame, before[1].FrameOffset);
  EXPECT_EQ(ReadFrameAt(dir, 256).NextFrame, before[2].FrameOffset);
  EXPECT_EQ(ReadFrameAt(dir, before[2].FrameOffset).NextFrame, before[1].FrameOffset);
  EXPECT_EQ(ReadFrameAt(dir, before[0].FrameOffset).NextFrame, before[3].FrameOffset);
  EXPECT_EQ(ReadFrameAt(dir, before[3].FrameOffset).PrevFrame, before[0].FrameOffset);
  EXPECT_EQ(ReadFrameAt(dir, before[1].FrameOffset).PrevFrame, before[2].FrameOffset);
  EXPECT_EQ(ReadIndexFile(dir), (std::vector<SquishIndexRecord>{before[0], before[3]}));
  EXPECT_EQ(Numbers(*area), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

TEST(SquishReadTest, FindsPassOverReceivedMessagesAndEmptyNames) {
  TempDir dir;
  const std::string long_name = "Bartholomew Maximilian Featherstonehaugh";
  WriteSquishArea(dir,
                  {FrameSpec{.to = "Sam"}, FrameSpec{.to = "sam", .attributes = kSquishReceived},
                   FrameSpec{.to = ""}, FrameSpec{.to = "Guest"}, FrameSpec{.to = "SAM"},
                   FrameSpec{.to = long_name.substr(0, 35)}});
  auto area = OpenSquish(EchoPrefix(dir));
  struct Case {
    std::string name, alias;
    std::vector<int32_t> found;
  };
  // "Sam" passes over message 2 because it is received, and matches 1 and 5 whatever their case.
  // Empty names find nothing, not even message 3 with its empty recipient. The 40-character name
  // is cut to 35 before it is compared.
  const Case cases[] = {{"Sam", "", {1, 5}},
                        {"nobody", "guest", {4}},
                        {"", "", {}},
                        {"Guest", "", {4}},
                        {long_name, "", {6}}};
  for (const Case& c : cases) {
    std::vector<int32_t> found;
    for (area->FindAddressedFirst(c.name, c.alias); area->FindAddressedSucceeded();
         area->FindAddressedNext()) {
      found.push_back(area->MessageNumber());
    }
    EXPECT_EQ(found, c.found) << c.name << "/" << c.alias;
  }
}

// Another program saves after the message was loaded: writing its header back must
// not cut the chain behind it with the NextFrame of 0 it had at load time.
TEST(SquishReadTest, RewriteHeaderWritesOnlyTheMessageHeaderUnderTheLock) {
  TempDir dir;
  auto area = NewSquish(dir);
  ASSERT_EQ(SaveTo(*area, "Reader"), kStatusOk);
  area->SeekFrom(1);
  area->LoadHeader();
  auto other = OpenSquish(EchoPrefix(dir));
  ASSERT_EQ(SaveTo(*other, "Later"), kStatusOk);
  area->MarkReceived(true);
  area->PutTopic("Changed");
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  // The link to the later message survives because RewriteHeader writes the message header and the
  // index record, but not the frame header loaded earlier.
  EXPECT_EQ(ReadFrameAt(dir, 256).NextFrame, ReadIndexFile(dir)[1].FrameOffset);
  // A received message has its name hash set to 0, so finds by name skip it without loading its
  // header.
  EXPECT_EQ(ReadIndexFile(dir)[0].NameHash, 0u);
  EXPECT_EQ(ReadIndexFile(dir).size(), 2u);
  auto reader = OpenSquish(EchoPrefix(dir));
  reader->SeekFrom(1);
  reader->LoadHeader();
  EXPECT_EQ(reader->FetchTopic(), "Changed");
  EXPECT_TRUE(reader->HasReceived());
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});

  // A message deleted since it was loaded is not written.
  area->SeekFrom(2);
  area->LoadHeader();
  other->SeekFrom(2);
  other->LoadHeader();
  // The area still holds the header of message 2 as loaded. RewriteHeader looks for the same uid
  // at the same frame in the index, finds neither, and leaves the freed frame as it is.
  other->DeleteMessage();
  area->PutTopic("Gone");
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kSquishMessageGone);
  EXPECT_EQ(ReadFrameAt(dir, ReadBase(dir).FirstFreeFrame).FrameType, kSquishFreeFrame);
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

TEST(SquishReadTest, LastReadValuesPerUser) {
  TempDir dir;
  auto area = NewSquish(dir);
  std::remove((dir / "echo.sql").c_str());
  area->StoreLastRead(3, 42);
  const std::string bytes = dir.ReadFile("echo.sql");
  // Each user has a 4-byte little-endian slot, so user 3 starts at byte 12 and 42 is stored as 2A
  // 00 00 00. The slots before it are filled with zeros.
  EXPECT_EQ(bytes, std::string(12, '\0') + std::string("\x2A\0\0\0", 4));
  EXPECT_EQ(area->FetchLastRead(3), 42);
  // A slot past the end of the file reads as 0, as does a negative user.
  EXPECT_EQ(area->FetchLastRead(5), 0);
  EXPECT_EQ(area->FetchLastRead(-1), 0);
  area->StoreLastRead(0, 2147483647);
  EXPECT_EQ(area->FetchLastRead(0), 2147483647);
  area->StoreLastRead(-1, 5);
  // Four bytes for each user would put this slot at offset 2 to the power 32, beyond a 32-bit
  // offset. The file keeps its 16 bytes.
  area->StoreLastRead(1 << 30, 5);  // no slot can be there
  EXPECT_EQ(dir.ReadFile("echo.sql").size(), 16u);
}

// Positions are 32-bit: an area laid out by another program with 70,000 messages.
TEST(SquishReadTest, AreasPastSixtyFiveThousandMessagesNavigateAndFind) {
  TempDir dir;
  std::vector<FrameSpec> messages(70000, FrameSpec{.to = "All", .text = "x"});
  messages.back().to = "Last one";
  // Index 65536 counts from 0, so this is message 65537. Cut to 16 bits that position would be 1
  // and the seek would load the wrong recipient.
  messages[65536].to = "Past the word";
  WriteSquishArea(dir, messages);
  auto area = OpenSquish(EchoPrefix(dir));
  EXPECT_EQ(area->MessageCount(), 70000);
  area->SeekFrom(65537);
  EXPECT_EQ(area->DisplayNumber(), 65537);
  area->LoadHeader();
  EXPECT_EQ(area->FetchRecipient(), "Past the word");
  area->FindAddressedFirst("last one", "");
  ASSERT_TRUE(area->FindAddressedSucceeded());
  EXPECT_EQ(area->MessageNumber(), 70000);
  EXPECT_EQ(area->DisplayNumber(), 70000);
  // The step goes to 70001, one past the end, and the step back returns to the last message.
  area->SeekForward();
  EXPECT_FALSE(area->SeekSucceeded());
  area->SeekBackward();
  EXPECT_EQ(area->MessageNumber(), 70000);
}

}  // namespace
}  // namespace hnote
