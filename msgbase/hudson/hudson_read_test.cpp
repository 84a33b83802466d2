// Reading a Hudson board: a real base of another BBS field for field, the seeks
// through the index windows, texts by character and by line, the recipient search,
// rewriting and deleting in place, last-read pointers and the counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_fixtures.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::BoardNumbers;
using testing::OpenBoard;
using testing::RawMessage;
using testing::TempDir;

// The loaded message's lines as a reader shows them, "~" after a wrapped one.
std::string Lines(MessageArea& area, uint16_t width) {
  std::string out;
  area.RewindText();
  // The guard ends the loop after 10,000 lines, so a reader that never reports the end of the text
  // shows as a wrong string and not as a hang.
  for (int guard = 0; guard < 10000 && !area.TextEnded(); ++guard) {
    const std::string line = area.NextTextLine(width);
    // The call that meets the end right behind a return gives an empty line, which is no line of
    // the text. A last line without a return has characters and is kept.
    if (area.TextEnded() && line.empty()) break;
    out += line + (area.LineWasWrapped() ? "~" : "|");
  }
  return out;
}

// The end shows only after a read that finds nothing, so the flag is tested between reading a
// character and appending it; what that last read returned is dropped.
std::string Chars(MessageArea& area) {
  std::string out;
  area.RewindText();
  for (char c = area.NextTextChar(); !area.TextEnded(); c = area.NextTextChar()) out += c;
  return out;
}

TEST(HudsonReadTest, ARealProBoardBaseReadsFieldForField) {
  const std::string real = std::string(HNOTE_REAL_DATA_DIR) + "/hudson/ProBoard-2.16";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << real << " is not here";
  // The base is opened where it lies and not as a copy, so write calls are counted from here and
  // must come to zero once the area is closed.
  testing::SyscallFaults calls;
  HudsonArea area;
  area.AssignLocation("001" + real);
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  EXPECT_EQ(area.LowestNumber(), 0);
  EXPECT_EQ(area.HighestNumber(), 1);
  EXPECT_EQ(area.ActiveMessageTotal(), 1);
  EXPECT_EQ(area.MessageCount(), 1);
  EXPECT_EQ(area.IndexRecordCount(), 1);
  area.SeekFrom(1);
  ASSERT_TRUE(area.SeekSucceeded());
  EXPECT_EQ(area.CurrentPosition(), 0);
  area.LoadHeader();
  EXPECT_EQ(area.HeaderStatus(), kStatusOk);
  EXPECT_EQ(area.MessageNumber(), 1);
  EXPECT_EQ(area.SubAreaNumber(), 1);
  EXPECT_EQ(area.FetchSender(), "Blah");
  EXPECT_EQ(area.FetchRecipient(), "All");
  EXPECT_EQ(area.FetchTopic(), "Test");
  EXPECT_EQ(area.FetchDateText(), "07-31-99");
  EXPECT_EQ(area.FetchTimeText(), "16:56");
  EXPECT_EQ(area.FetchParentRef(), 0);
  EXPECT_EQ(area.FetchFirstChildRef(), 0);
  EXPECT_EQ(area.FetchCharge(), 0);
  EXPECT_TRUE(area.HasLocal());
  EXPECT_FALSE(area.HasPrivate() || area.HasReceived() || area.HasDeleted() || area.HasSent());
  EXPECT_EQ(area.State().Header.FirstBlock, 0);
  EXPECT_EQ(area.State().Header.BlockCount, 1);
  EXPECT_EQ(Lines(area, 79),
            "\x01PID: ProBoard 2.2 Hu|this is a test||...This copy of ProBoard has been "
            "unregistered for 226 days!||");
  const std::string chars = Chars(area);
  // The lines with their CR LF make 23 + 16 + 2 + 62 + 2 = 105 characters, out of the 255 a block
  // can hold.
  EXPECT_EQ(chars.size(), 105u);  // its count byte; the garbage behind it is no text
  EXPECT_EQ(chars.substr(0, 23), "\x01PID: ProBoard 2.2 Hu\r\n");
  EXPECT_EQ(area.FetchLastRead(0), 0);
  area.SeekForward();
  EXPECT_FALSE(area.SeekSucceeded());
  area.SeekFrom(0);  // the base starts at 0
  EXPECT_TRUE(area.SeekSucceeded());
  area.FindAddressedFirst("all", "");
  EXPECT_TRUE(area.FindAddressedSucceeded());
  EXPECT_EQ(area.CloseArea(), kStatusOk);
  EXPECT_EQ(calls.Count(testing::Call::kWrite), 0);
}

TEST(HudsonReadTest, SeeksSkipDeletedMessagesAndOtherBoards) {
  TempDir dir;
  // Attributes 0x41 are local and deleted, so message 7 is in board 5 but must be passed over. The
  // records lie at positions 0 to 5.
  testing::WriteBase(dir, {{.number = 1, .board = 2},
                           {.number = 3, .board = 5},
                           {.number = 4, .board = 2},
                           {.number = 7, .board = 5, .attributes = 0x41},
                           {.number = 8, .board = 6},
                           {.number = 9, .board = 5}});
  auto area = OpenBoard(dir, 5);
  // Board 5 has no message 4, so the seek takes the next higher number there. Record 2 is board
  // 2's, record 3 is deleted and record 4 is board 6's, which leaves message 9 at position 5.
  area->SeekFrom(4);
  ASSERT_TRUE(area->SeekSucceeded());
  EXPECT_EQ(area->CurrentPosition(), 5);
  EXPECT_EQ(area->MessageNumber(), 0) << "a seek does not load the header";
  area->LoadHeader();
  EXPECT_EQ(area->MessageNumber(), 9);
  area->SeekBackward();
  ASSERT_TRUE(area->SeekSucceeded());
  EXPECT_EQ(area->CurrentPosition(), 1);
  area->SeekBackward();
  EXPECT_FALSE(area->SeekSucceeded());
  area->SeekFrom(10);
  EXPECT_FALSE(area->SeekSucceeded());
  EXPECT_EQ(area->HighestActiveNumber(), 9);
  EXPECT_EQ(BoardNumbers(*area), (std::vector<int32_t>{3, 9}));
  auto board2 = OpenBoard(dir, 2);
  EXPECT_EQ(BoardNumbers(*board2), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(board2->HighestActiveNumber(), 4) << "the highest number is board 5's";
  // Entry b - 1 belongs to board b: entry 1 is board 2 with message 4, entry 4 is board 5 with
  // message 9. Board 1 has no message and gets 0.
  std::array<uint16_t, kHudsonBoards> highest{};
  area->HighestPerBoard(highest);
  EXPECT_EQ(highest[1], 4);
  EXPECT_EQ(highest[4], 9);
  EXPECT_EQ(highest[5], 8);
  EXPECT_EQ(highest[0], 0);
}

TEST(HudsonReadTest, WalksCrossIndexWindowsBothWays) {
  TempDir dir;
  std::vector<RawMessage> messages;
  std::vector<int32_t> board1;
  // Numbers run from 1 to 700 without a gap, and the multiples of 3 go to board 1: 233 messages, 3
  // to 699. The index is 700 * 3 = 2100 bytes long, with two records of board 2 between neighbours
  // of board 1.
  for (uint16_t n = 1; n <= 700; ++n) {
    const uint8_t board = n % 3 == 0 ? 1 : 2;
    messages.push_back({.number = n, .board = board, .text = ""});
    if (board == 1) board1.push_back(n);
  }
  testing::WriteBase(dir, messages);
  auto area = OpenBoard(dir, 1);
  EXPECT_EQ(BoardNumbers(*area), board1);
  std::vector<int32_t> backward;
  area->SeekFrom(699);
  ASSERT_TRUE(area->SeekSucceeded());
  for (; area->SeekSucceeded(); area->SeekBackward()) {
    area->LoadHeader();
    backward.push_back(area->MessageNumber());
    // Without gaps in the numbers, record i holds message i + 1; a step that lost its place at the
    // edge of a window would break this.
    EXPECT_EQ(area->CurrentPosition(), area->MessageNumber() - 1);
  }
  EXPECT_EQ(backward, std::vector<int32_t>(board1.rbegin(), board1.rend()));
}

TEST(HudsonReadTest, LinesWrapAtTheLastSpaceAndNulEndsTheText) {
  struct Case {
    const char* what;
    std::string text;
    uint16_t width;
    std::string lines;
  };
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i % 10) + "xxxx ";
  // A word with its space is ten characters. Width 79 reaches into the eighth word, so the line
  // goes back to the 70th character, a space, and keeps it: four lines of 70, then 20 characters
  // that count as wrapped because no return follows. In "aaaa   bbb" at width 5 the first space
  // stays, the second is dropped and the third begins the next line. The text with the NUL is
  // given its length, 15, as a plain literal would end there.
  const Case cases[] = {
      {"300 characters without returns", words.substr(0, 300), 79,
       words.substr(0, 70) + "~" + words.substr(70, 70) + "~" + words.substr(140, 70) + "~" +
           words.substr(210, 70) + "~" + words.substr(280, 20) + "~"},
      {"CR LF and soft returns", "one\r\ntwo\x8D three\r", 79, "one|two three|"},
      {"a line filling the width exactly wraps at its last space", "ab cd\r", 5, "ab ~cd|"},
      {"one leading space dropped after a wrap", "aaaa   bbb\r", 5, "aaaa ~ bbb|"},
      {"a NUL ends the text", std::string("kept\rgone\0more\r", 15), 79, "kept|gone~"},
      {"no space: cut at the width", "abcdefgh\r", 3, "abc~def~gh|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1, .board = 1, .text = c.text}});
    auto area = OpenBoard(dir, 1);
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(Lines(*area, c.width), c.lines);
  }
}

TEST(HudsonReadTest, CharactersAndTextPositions) {
  TempDir dir;
  // 255 characters fill the first block, so "bc" and the return go to a second one and the reads
  // below cross the border.
  const std::string text = std::string(255, 'a') + "bc\r";
  testing::WriteBase(dir, {{.number = 1, .board = 1, .text = text}});
  auto area = OpenBoard(dir, 1);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(Chars(*area), text);
  area->RewindText();
  for (int i = 0; i < 255; ++i) area->NextTextChar();
  EXPECT_EQ(area->NextTextChar(), 'b');
  // A text position is the block, counted from 1, times 65536, plus the character within it, also
  // from 1. After 256 reads the next is the second character of block 2: 2 * 65536 + 2 = 131074.
  EXPECT_EQ(area->TextPosition(), 2 * 65536 + 2);
  area->SetTextPosition(65536 + 255);
  EXPECT_EQ(area->NextTextChar(), 'a');
  EXPECT_EQ(area->NextTextChar(), 'b');
  area->SetTextPosition(0);  // no block 0: read from the start
  EXPECT_EQ(area->NextTextChar(), 'a');
}

// Other programs write texts longer than the 64 blocks this base saves.
TEST(HudsonReadTest, TextsAreReadAsFarAsTheirHeaderAndTheFileGo) {
  TempDir dir;
  std::string long_text;
  // 70 full blocks of one letter each. The letters repeat after 26, so the last block, b = 69,
  // holds the letter 69 % 26 = 17 places after "A", which is "R".
  for (int b = 0; b < 70; ++b) long_text += std::string(255, static_cast<char>('A' + b % 26));
  testing::WriteBase(dir, {{.number = 1, .board = 1, .text = long_text},
                           {.number = 2, .board = 1, .text = "short\r", .block_count = 5}});
  auto area = OpenBoard(dir, 1);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->State().Header.BlockCount, 70);
  EXPECT_EQ(Chars(*area), long_text);
  EXPECT_EQ(area->State().LastError, kStatusOk);
  area->RewindText();
  area->SetTextPosition(70 * 65536 + 255);
  EXPECT_EQ(area->NextTextChar(), 'R');  // the last of block 70
  EXPECT_EQ(area->NextTextChar(), '\0');
  EXPECT_TRUE(area->TextEnded());
  area->SeekForward();
  area->LoadHeader();
  EXPECT_EQ(Chars(*area), "short\r");  // its blocks run past the end of the file
  EXPECT_EQ(area->State().LastError, kHudsonTextShort);
}

TEST(HudsonReadTest, FindsMailForANameInEveryBoardButNotReceivedOnes) {
  TempDir dir;
  // 0x50 is local and received, 0x41 local and deleted: messages 3 and 6 name the right recipient
  // and still must not be found. Message 4 has no recipient, which an empty second name must not
  // match.
  testing::WriteBase(dir, {{.number = 1, .board = 1, .to = "Sam Sysop"},
                           {.number = 2, .board = 7, .to = "SAM SYSOP"},
                           {.number = 3, .board = 1, .to = "Sam Sysop", .attributes = 0x50},
                           {.number = 4, .board = 2, .to = ""},
                           {.number = 5, .board = 3, .to = "The Boss"},
                           {.number = 6, .board = 3, .to = "Sam Sysop", .attributes = 0x41}});
  auto area = OpenBoard(dir, 1);
  std::vector<int32_t> found;
  // The name has spaces around it and is in lower case, and the area is open on board 1; message 2
  // in board 7 is found all the same. The search itself sets the message number, without
  // LoadHeader.
  for (area->FindAddressedFirst("  sam sysop ", ""); area->FindAddressedSucceeded();
       area->FindAddressedNext()) {
    found.push_back(area->MessageNumber());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 2}));
  found.clear();
  for (area->FindAddressedFirst("nobody", "the boss"); area->FindAddressedSucceeded();
       area->FindAddressedNext()) {
    found.push_back(area->MessageNumber());
  }
  EXPECT_EQ(found, std::vector<int32_t>{5});
}

TEST(HudsonReadTest, RewriteHeaderChangesTheHeaderAndItsIndexes) {
  TempDir dir;
  testing::WriteBase(
      dir, {{.number = 1, .board = 1, .to = "Sam"}, {.number = 2, .board = 1, .to = "Joe"}});
  auto area = OpenBoard(dir, 1);
  area->SeekFrom(2);
  area->LoadHeader();
  area->MarkReceived(true);
  area->MarkPrivate(true);
  area->RewriteHeader();
  // Records of this index are 36 bytes, so offset 36 is message 2, and 0x0C is the length of the
  // text, 12. The header keeps the name "Joe", yet a search for it fails below because the index
  // no longer holds it.
  EXPECT_EQ(dir.ReadFile("MSGTOIDX.BBS").substr(36, 13), "\x0C* Received *");
  auto again = OpenBoard(dir, 1);
  again->SeekFrom(2);
  again->LoadHeader();
  EXPECT_TRUE(again->HasReceived() && again->HasPrivate() && again->HasLocal());
  EXPECT_EQ(again->FetchRecipient(), "Joe");
  again->FindAddressedFirst("Joe", "");
  EXPECT_FALSE(again->FindAddressedSucceeded());
}

TEST(HudsonReadTest, DeletingTwiceCountsOnce) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 4}, {.number = 2, .board = 4}});
  auto area = OpenBoard(dir, 4);
  area->SeekFrom(2);
  area->DeleteMessage();
  EXPECT_TRUE(area->HasDeleted());
  EXPECT_EQ(area->MessageCount(), 1);
  const std::string after_first = dir.ReadFile("MSGINFO.BBS") + dir.ReadFile("MSGHDR.BBS") +
                                  dir.ReadFile("MSGIDX.BBS") + dir.ReadFile("MSGTOIDX.BBS");
  // A seek would skip the deleted record, so the position is set directly to come back to it.
  area->SetPosition(1);
  area->DeleteMessage();
  EXPECT_EQ(dir.ReadFile("MSGINFO.BBS") + dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGIDX.BBS") +
                dir.ReadFile("MSGTOIDX.BBS"),
            after_first);
  EXPECT_EQ(dir.ReadFile("MSGIDX.BBS").substr(3), std::string("\xFF\xFF\x04", 3));
  EXPECT_EQ(dir.ReadFile("MSGTOIDX.BBS").substr(36, 12), "\x0B* Deleted *");
  EXPECT_EQ(BoardNumbers(*area), std::vector<int32_t>{1});
  EXPECT_FALSE(area->State().IsLocked);
}

TEST(HudsonReadTest, AfterASeekThatFoundNothingNothingIsChanged) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}, {.number = 2, .board = 2}});
  auto area = OpenBoard(dir, 1);
  const auto files = [&] {
    return dir.ReadFile("MSGINFO.BBS") + dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGIDX.BBS") +
           dir.ReadFile("MSGTOIDX.BBS");
  };
  const std::string before = files();
  area->SeekFrom(1);
  area->LoadHeader();
  area->SeekForward();  // board 1 has no second message
  ASSERT_FALSE(area->SeekSucceeded());
  // The header of message 1 is still loaded, so a rewrite that ignored the failed seek would store
  // this mark in some record.
  area->MarkReceived(true);
  area->RewriteHeader();
  area->DeleteMessage();
  area->SeekBackward();
  area->SeekBackward();  // before the first: position -1
  ASSERT_FALSE(area->SeekSucceeded());
  area->RewriteHeader();
  area->DeleteMessage();
  area->SetPosition(5);  // past the records
  area->DeleteMessage();
  EXPECT_EQ(files(), before);
  EXPECT_EQ(area->MessageCount(), 1);
}

TEST(HudsonReadTest, LastReadPointersPerUserAndBoard) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 3}});
  dir.WriteFile("LASTREAD.BBS", std::string(2000, '\0'));  // five users
  auto area = OpenBoard(dir, 3);
  auto other = OpenBoard(dir, 4);
  // A user past the end of the file has read nothing: 2000 / 400 = 5 records, for users 0 to 4.
  // The store then adds the record of user 5, and the file becomes 6 * 400 = 2400 bytes.
  EXPECT_EQ(area->FetchLastRead(5), 0);
  area->StoreLastRead(5, 1234);
  EXPECT_EQ(dir.ReadFile("LASTREAD.BBS").size(), 2400u);
  other->StoreLastRead(5, 99);
  area->StoreLastRead(0, 70000);  // kept in 16 bits
  EXPECT_EQ(area->FetchLastRead(5), 1234);
  EXPECT_EQ(other->FetchLastRead(5), 99);
  EXPECT_EQ(area->FetchLastRead(0), 70000 & 0xFFFF);
  EXPECT_EQ(area->FetchLastRead(6), 0);
  EXPECT_EQ(area->FetchLastRead(-1), 0);
  const std::string bytes = dir.ReadFile("LASTREAD.BBS");
  // Board b has its word at (b - 1) * 2 in the user's 400 bytes: offset 4 for board 3, offset 6
  // for board 4. 1234 is 0x04D2, stored low byte first, and 99 is 0x63.
  EXPECT_EQ(bytes.substr(2000 + 4, 4), std::string("\xD2\x04\x63\x00", 4));
  std::array<uint8_t, kHudsonLastReadSize> record{};
  area->FetchLastReadRecord(5, record);
  EXPECT_EQ(record[4], 0xD2);
  EXPECT_EQ(record[6], 0x63);
  EXPECT_EQ(dir.List().size(), 6u);
  // Past the 65,536 users a last-read file is kept for: refused, the file as it was.
  const std::string before = dir.ReadFile("LASTREAD.BBS");
  for (int32_t user : {65536, 1000000, INT32_MAX}) {
    area->StoreLastRead(user, 5);
    EXPECT_EQ(area->LastStatus(), kHudsonUserOutOfRange) << user;
    EXPECT_EQ(area->FetchLastRead(user), 0);
  }
  EXPECT_EQ(dir.ReadFile("LASTREAD.BBS"), before);
  // 65535 is the last user accepted; storing it makes the file long enough for 65,536 records of
  // 400 bytes, 26,214,400 in total.
  area->StoreLastRead(65535, 8);
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->FetchLastRead(65535), 8);
  EXPECT_EQ(dir.ReadFile("LASTREAD.BBS").size(), 65536u * 400);
}

}  // namespace
}  // namespace hnote
