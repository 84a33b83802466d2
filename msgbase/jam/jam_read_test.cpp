// Navigation, loading, the text by line, finds, rewrites, deletions and last-read,
// on areas written as other programs write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_fixtures.h"
#include "support/text.h"

namespace hnote {
namespace {

using testing::JamMessageSpec;
using testing::JamSubfieldBytes;
using testing::Le32;
using testing::OpenJam;
using testing::SaveJamNote;
using testing::TempDir;
using testing::WriteJamArea;

// Returns the checker's findings so that a test can assert that its writes left a consistent area.
// The status is checked here because an empty list proves nothing if the checker itself failed.
std::vector<CheckFinding> Check(const TempDir& dir, std::string_view name = "general") {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckJamArea(dir / name, findings), kStatusOk);
  return findings;
}

// Message 3 is deleted through one object and the gap is walked through a second one, which has to
// learn of the deletion from the files. Records keep their places, so messages 4 and 5 keep their
// numbers.
TEST(JamReadTest, SeeksPassOverDeletedMessages) {
  TempDir dir;
  WriteJamArea(dir, "general",
               {{"A", "1\r"}, {"B", "2\r"}, {"C", "3\r"}, {"D", "4\r"}, {"E", "5\r"}});
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(3);
  area->LoadHeader();
  // The deletion acts on the loaded header, so LoadHeader has to come before it.
  area->DeleteMessage();
  ASSERT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->MessageCount(), 4);
  // An index record is 8 bytes, so message 3 starts at (3 - 1) * 8 = 16. Deleting it sets both
  // fields, the recipient checksum and the header offset, to 0xFFFFFFFF and leaves the record in
  // place.
  EXPECT_EQ(dir.ReadFile("general.jdx").substr(16, 8), Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF));

  auto fresh = OpenJam(dir, "general", false);
  fresh->SeekFrom(3);
  ASSERT_TRUE(fresh->SeekSucceeded());
  fresh->LoadHeader();
  EXPECT_EQ(fresh->MessageNumber(), 4);
  EXPECT_EQ(fresh->FetchRecipient(), "D");
  // From 4 the step back passes over the deleted 3 and lands on 2.
  fresh->SeekBackward();
  fresh->LoadHeader();
  EXPECT_EQ(fresh->MessageNumber(), 2);
  fresh->SeekFrom(5);
  // The failed step leaves the position beyond 5 and not on it; that is why the next step back
  // lands on 5 instead of 4.
  fresh->SeekForward();
  EXPECT_FALSE(fresh->SeekSucceeded());
  fresh->SeekBackward();
  fresh->LoadHeader();
  EXPECT_EQ(fresh->MessageNumber(), 5) << "back from past the end";
  // The highest number counts index records, the deleted one included, while MessageCount gives
  // the active messages: 5 against 4.
  EXPECT_EQ(fresh->HighestNumber(), 5);
  EXPECT_EQ(fresh->HighestActiveNumber(), 5);
  EXPECT_EQ(fresh->MessageCount(), 4);
  EXPECT_TRUE(Check(dir).empty());
}

// Messages another writer appends while the area is open are reached by the seeks.
TEST(JamReadTest, SeeksReachWhatOtherWritersAppend) {
  TempDir dir;
  WriteJamArea(dir, "general", {{"A", "1\r"}, {"B", "2\r"}});
  auto reader = OpenJam(dir, "general", false);
  auto writer = OpenJam(dir, "general", false);
  reader->SeekFrom(1);
  ASSERT_EQ(SaveJamNote(*writer, "C"), kStatusOk);
  // Two steps from 1 lead to 3, a message that did not exist when the reader was opened, so the
  // end of the area must not be remembered from opening.
  reader->SeekForward();
  reader->SeekForward();
  ASSERT_TRUE(reader->SeekSucceeded());
  reader->LoadHeader();
  EXPECT_EQ(reader->FetchRecipient(), "C");
  reader->SeekForward();
  EXPECT_FALSE(reader->SeekSucceeded());
  ASSERT_EQ(SaveJamNote(*writer, "D"), kStatusOk);
  // The reader stands past the end when D arrives. One step back and one forward bring it to 4,
  // which a moment ago was out of reach.
  reader->SeekBackward();
  reader->SeekForward();
  reader->LoadHeader();
  EXPECT_EQ(reader->MessageNumber(), 4);
  EXPECT_EQ(reader->FetchRecipient(), "D");
}

TEST(JamReadTest, HighestActiveNumberOfEmptyAndPrunedAreas) {
  TempDir dir;
  auto area = OpenJam(dir);
  // Zero stands for no active message, as the first message has number 1.
  EXPECT_EQ(area->HighestActiveNumber(), 0);
  area->SeekFrom(1);
  EXPECT_FALSE(area->SeekSucceeded());
  ASSERT_EQ(SaveJamNote(*area, "A"), kStatusOk);
  ASSERT_EQ(SaveJamNote(*area, "B"), kStatusOk);
  area->DeleteMessage();  // the saved message is the loaded one
  // Record 2 keeps its place in the index after the deletion, so the two answers differ: the
  // highest active number has to pass over it to reach 1.
  EXPECT_EQ(area->HighestNumber(), 2);
  EXPECT_EQ(area->HighestActiveNumber(), 1);
}

// Reads one message in pieces of at most 10 characters. The flag stored with a piece tells a line
// cut for width (true) from one that ended at its CR (false).
TEST(JamReadTest, ControlLinesComeBeforeTheTextAndLinesWrap) {
  TempDir dir;
  WriteJamArea(dir, "general",
               {{"Sam", "alpha beta gamma\rlast words", 0,
                 JamSubfieldBytes(4, "2:250/102 1") + JamSubfieldBytes(7, "Tosser 1") +
                     JamSubfieldBytes(2001, "250/1") + JamSubfieldBytes(8, "2:250/1 @x") +
                     JamSubfieldBytes(2003, "DIR") + JamSubfieldBytes(2004, "0200")}});
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  ASSERT_EQ(area->HeaderStatus(), kStatusOk);
  std::vector<std::pair<std::string, bool>> lines;
  while (!area->TextEnded()) {
    const std::string line = area->NextTextLine(10);
    // LineWasWrapped speaks of the latest line, so it is read before the next one is fetched.
    lines.emplace_back(line, area->LineWasWrapped());
  }
  // A line that reaches 10 characters before its CR is cut after its last space: "alpha beta"
  // becomes "alpha ", and "2:250/1 @x" is split although it would just fit. "last words" also has
  // 10 characters but stays whole because the text ends there. The FLAGS literal is in two parts
  // because F is a hex digit and would be taken into the \x01 escape.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"\x01MSGID: ", true},
      {"2:250/102 ", true},
      {"1", false},
      {"\x01PID: ", true},
      {"Tosser 1", false},
      {"\x01SEEN-BY: ", true},
      {"250/1", false},
      {"\x01Via ", true},
      {"2:250/1 ", true},
      {"@x", false},
      {"\x01"
       "FLAGS: ",
       true},
      {"DIR", false},
      {"\x01TZUTC: ", true},
      {"0200", false},
      {"alpha ", true},
      {"beta ", true},
      {"gamma", false},
      {"last words", true},  // the text does not end with CR
  };
  EXPECT_EQ(lines, expected);
  area->RewindText();
  // NextPlainLine passes over the control lines, and width 79 leaves whole the line that width 10
  // cut in three.
  EXPECT_EQ(area->NextPlainLine(79), "alpha beta gamma");
  EXPECT_EQ(area->NextPlainLine(79), "last words");
  EXPECT_TRUE(area->LineWasWrapped());
  EXPECT_TRUE(area->TextEnded());
  // Reading on after the end is allowed: it gives an empty line or a NUL character, so a caller
  // needs TextEnded to tell the end from a blank line.
  EXPECT_EQ(area->NextTextLine(79), "");
  EXPECT_TRUE(area->LineWasWrapped()) << "an ended text sets the flag";
  EXPECT_EQ(area->NextTextChar(), '\0');
}

TEST(JamReadTest, LongSubfieldsAreCutToTheirFields) {
  TempDir dir;
  WriteJamArea(
      dir, "general",
      {{"Sam", "x\r", 0,
        JamSubfieldBytes(2, std::string(300, 'n')) + JamSubfieldBytes(6, std::string(150, 's')) +
            JamSubfieldBytes(2000, std::string(300, 'k')) +
            JamSubfieldBytes(0, "2:250/102.7 junk")}});
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->FetchSender(), "Sysop") << "the later sender subfield replaces the first";
  // The subject is cut from 150 characters to 100.
  EXPECT_EQ(area->FetchTopic(), std::string(100, 's'));
  // Subfield 2000 carries a control line without a name of its own: it appears as \x01 and the
  // data, here cut from 300 characters to 240. The address in subfield 0 adds nothing to the text.
  EXPECT_EQ(testing::JamTextOf(*area), "\x01" + std::string(240, 'k') + "\rx\r");
}

// The prefix holds whole lines only, at most 2001 bytes of them: a line that does not
// fit is left out whole, so nothing of it runs into the text.
TEST(JamReadTest, TheControlLinePrefixKeepsWholeLinesOnly) {
  TempDir dir;
  std::string many, expected;
  for (int i = 0; i < 12; ++i) {
    // Each line gets its own letter, 'a' to 'l', so a failure shows which one was lost or cut.
    // With \x01, "SEEN-BY: " and CR the line takes 1 + 9 + 180 + 1 = 191 bytes.
    const std::string seen_by(180, static_cast<char>('a' + i));
    many += JamSubfieldBytes(2001, seen_by);
    // Ten lines of 191 bytes fit in 2001; the eleventh would not.
    if (i < 10) expected += "\x01SEEN-BY: " + seen_by + "\r";
  }
  // Ten lines take 1910 bytes and leave 91. The PID line needs 13, so it must still be added after
  // two longer lines were left out: a line that does not fit does not end the prefix.
  many += JamSubfieldBytes(7, "Tosser");  // short enough for the room left
  expected += "\x01PID: Tosser\r";
  WriteJamArea(dir, "general", {{"Sam", "Body\rmore\r", 0, many}});
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(testing::JamTextOf(*area), expected + "Body\rmore\r");
  area->RewindText();
  EXPECT_EQ(area->NextPlainLine(255), "Body") << "no control line runs into the text";
  EXPECT_EQ(area->NextPlainLine(255), "more");
}

TEST(JamReadTest, FindsAddressedMessagesInAnyCaseAndSkipsReceivedOnes) {
  TempDir dir;
  WriteJamArea(dir, "general",
               {{"John Smith", "1\r"},
                {"JOHN SMITH", "2\r", kJamReceived},
                {"Sysop", "3\r"},
                {"", "4\r"},
                {"john smith", "5\r", kJamDeleted},
                {"The Boss", "6\r"},
                {"John Smith", "7\r"}});
  auto area = OpenJam(dir, "general", false);
  // Record 5 as another program leaves a deletion: both fields 0xFFFFFFFF.
  std::string jdx = dir.ReadFile("general.jdx");
  // Record 5 starts at (5 - 1) * 8 = 32. With its header offset gone, a find has no header to look
  // at for this record.
  jdx.replace(32, 8, Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF));
  dir.WriteFile("general.jdx", jdx);

  struct Case {
    std::string name, alias;
    std::vector<int32_t> found;
  };
  const Case cases[] = {
      {"jOhN sMiTh", "", {1, 7}},
      {"nobody", "the boss", {6}},
      {"Sysop", "John Smith", {1, 3, 7}},
      // The empty name's checksum is the deleted record's: neither they nor the
      // message without a recipient are found.
      {"", "", {}},
      {"Sysop", "", {3}},
  };
  // A message matches by name or by alias, and the matches come in message order, not first the
  // name's and then the alias's: "Sysop" with "John Smith" gives 1, 3, 7. Message 2 carries a
  // matching name but is already received.
  for (const Case& c : cases) {
    std::vector<int32_t> found;
    area->FindAddressedFirst(c.name, c.alias);
    while (area->FindAddressedSucceeded()) {
      // Loading the found message must not disturb the search, since FindAddressedNext goes on
      // from it.
      area->LoadHeader();
      found.push_back(area->MessageNumber());
      area->FindAddressedNext();
    }
    EXPECT_EQ(found, c.found) << c.name << "/" << c.alias;
  }
}

// Names are compared up to the 65 characters a recipient field keeps: hnote's notice
// to a caller with a 50-character name is found, and so is one longer than the field.
TEST(JamReadTest, LongRecipientsAreFound) {
  TempDir dir;
  const std::string fifty = "Bartholomew Maximilian Featherstonehaugh-Worthingt";
  ASSERT_EQ(fifty.size(), 50u);
  // The string has 50 + 14 = 64 characters; with " and more" it reaches 73, which is past the 65
  // that are kept.
  const std::string seventy = fifty + " the Twentieth";
  auto area = OpenJam(dir);
  ASSERT_EQ(SaveJamNote(*area, "Short"), kStatusOk);
  ASSERT_EQ(SaveJamNote(*area, fifty), kStatusOk);
  ASSERT_EQ(SaveJamNote(*area, seventy + " and more"), kStatusOk);
  // This recipient is the beginning of the 50-character name. Each of the two is found without the
  // other, so a common beginning is not a match.
  ASSERT_EQ(SaveJamNote(*area, fifty.substr(0, 35)), kStatusOk);
  struct Case {
    std::string name;
    std::vector<int32_t> found;
  };
  const Case cases[] = {
      {UpperText(fifty), {2}}, {seventy + " and more", {3}}, {fifty.substr(0, 35), {4}}};
  for (const Case& c : cases) {
    std::vector<int32_t> found;
    for (area->FindAddressedFirst(c.name, ""); area->FindAddressedSucceeded();
         area->FindAddressedNext()) {
      // The number is valid straight after a find, without LoadHeader.
      found.push_back(area->MessageNumber());
    }
    EXPECT_EQ(found, c.found) << c.name;
  }
}

// A rewrite or deletion goes to the message that was loaded, wherever the current
// position has gone since.
TEST(JamReadTest, RewriteAndDeleteChangeOnlyTheLoadedMessage) {
  TempDir dir;
  WriteJamArea(dir, "general", {{"A", "1\r"}, {"B", "2\r"}, {"C", "3\r"}});
  // The whole file is kept as it was, so that the comparison below shows any byte the rewrite
  // touches, in the other messages as well.
  const std::string before = dir.ReadFile("general.jhr");
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(2);
  area->LoadHeader();
  area->MarkReceived(true);
  area->SeekForward();  // the position moves on; the loaded header is still 2's
  area->RewriteHeader();
  ASSERT_EQ(area->LastStatus(), kStatusOk);
  const std::string after = dir.ReadFile("general.jhr");
  // Equal sizes show that the header was rewritten in place and not appended; the loop below also
  // relies on it to index both strings.
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) changed.push_back(i);
  }
  const std::size_t second = area->State().LoadedOffset;
  // The attributes are at offset 52 of a message header. One changed byte also means that a
  // rewrite leaves the change counter in the file header alone.
  EXPECT_EQ(changed, std::vector<std::size_t>{second + 52}) << "the received bit of message 2";

  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->MessageCount(), 2);
  const std::string deleted = dir.ReadFile("general.jhr");
  area->DeleteMessage();  // already deleted: nothing changes
  EXPECT_EQ(dir.ReadFile("general.jhr"), deleted);
  EXPECT_EQ(area->MessageCount(), 2);
  // In the file header the active count is at offset 12 and the change counter at offset 8. The
  // second deletion must touch neither, or the count would fall to 1 for a message that was
  // already gone.
  EXPECT_EQ(deleted.substr(12, 4), Le32(2));
  EXPECT_EQ(deleted.substr(8, 4), Le32(4)) << "one more change";
  EXPECT_TRUE(Check(dir).empty());

  // Nothing loaded: nothing to change.
  area->BeginMessage();
  // BeginMessage has dropped the loaded header, so both calls must fail with kJamNotLoaded and
  // leave the file as it is.
  area->RewriteHeader();
  EXPECT_EQ(area->LastStatus(), kJamNotLoaded);
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kJamNotLoaded);
  EXPECT_EQ(dir.ReadFile("general.jhr"), deleted);
}

TEST(JamReadTest, ActiveCountNeverGoesBelowZero) {
  TempDir dir;
  // The file header claims no active messages although one exists. Taking 1 from that count would
  // give -1, or a huge number when read as unsigned.
  WriteJamArea(dir, "general", {{"A", "1\r"}}, /*active=*/0);
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->MessageCount(), 0);
  EXPECT_EQ(dir.ReadFile("general.jhr").substr(12, 4), Le32(0));
}

TEST(JamReadTest, LastReadRecordsAreFoundByUserAndAppended) {
  TempDir dir;
  auto area = OpenJam(dir);
  EXPECT_EQ(area->FetchLastRead(7), 0);
  area->StoreLastRead(7, 12);
  // A record is four 32-bit fields. The user number fills the first two, and a store sets both the
  // last-read and the high-read field to the same message.
  EXPECT_EQ(dir.ReadFile("general.jlr"), Le32(7) + Le32(7) + Le32(12) + Le32(12));
  area->StoreLastRead(9, 3);
  area->StoreLastRead(7, 2147483647);
  EXPECT_EQ(area->FetchLastRead(7), 2147483647);
  EXPECT_EQ(area->FetchLastRead(9), 3);
  EXPECT_EQ(area->FetchLastRead(8), 0);
  // Two records of 16 bytes: the second store for user 7 replaced the first one's record instead
  // of adding a third.
  EXPECT_EQ(dir.ReadFile("general.jlr").size(), 32u);

  // Another program's records: the key is the user number, HighRead the answer.
  dir.WriteFile("general.jlr", Le32(0xAAAA) + Le32(3) + Le32(10) + Le32(11) + "torn");
  // The first field, 0xAAAA, does not match the user, so the lookup has to go by the second. The
  // answer is 11 from the fourth field, not 10 from the third.
  EXPECT_EQ(area->FetchLastRead(3), 11);
  area->StoreLastRead(4, 5);  // appended after the last whole record
  // The file had 16 + 4 bytes. The new record starts at 16 and overwrites the torn tail, giving
  // 32; appending at the very end would give 36 and leave the record out of step.
  EXPECT_EQ(dir.ReadFile("general.jlr").size(), 32u);
  EXPECT_EQ(area->FetchLastRead(4), 5);
  EXPECT_TRUE(Check(dir).empty());
}

}  // namespace
}  // namespace hnote
