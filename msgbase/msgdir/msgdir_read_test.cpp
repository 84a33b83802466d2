/*
 * Checks reading, navigation and small in-place changes on a message area kept as a directory of
 * numbered .msg files, plus its last-read file. Tests build real files in a temporary directory,
 * open an area on it, seek to a number, load that header and then read fields or text. Seeking
 * sets the position but loads nothing, so a load must follow before fields are compared. The text
 * cursor counts from the start of the file, so the first text character sits at 190, right after
 * the header. Several tests alter the directory behind the open area to see how it copes with an
 * outdated picture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_fixtures.h"

namespace hnote {
namespace {

using testing::HeaderBytes;
using testing::HeaderFields;
using testing::OpenAndLoadFirst;
using testing::OpenMsgDir;
using testing::ReadAllLines;
using testing::TempDir;
using testing::WriteMessageFile;

// Call this before opening the area when the messages must be part of what it finds on opening.
// Each recipient carries its message's number; fields left unset keep the fixture's defaults.
void WriteNumbered(const TempDir& dir, const std::vector<int>& numbers) {
  for (int n : numbers) {
    HeaderFields h;
    h.to = "user " + std::to_string(n);
    WriteMessageFile(dir, std::to_string(n) + ".msg", h, "text");
  }
}

TEST(MsgDirReadTest, NavigationSkipsTheGaps) {
  TempDir dir;
  WriteNumbered(dir, {3, 5, 9});
  auto area = OpenMsgDir(dir);
  std::vector<int32_t> seen;
  // Records 0 for a failed seek, which cannot be mistaken for a message because the numbers here
  // start at 3. One vector can thus show both where the steps landed and where they ran out.
  auto step = [&](void (MsgDirArea::*seek)()) {
    (area.get()->*seek)();
    seen.push_back(area->SeekSucceeded() ? area->MessageNumber() : 0);
  };
  area->SeekFrom(1);
  seen.push_back(area->MessageNumber());
  step(&MsgDirArea::SeekForward);
  step(&MsgDirArea::SeekForward);
  step(&MsgDirArea::SeekForward);
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 5, 9, 0}));
  seen.clear();
  area->SeekFrom(9);
  step(&MsgDirArea::SeekBackward);
  step(&MsgDirArea::SeekBackward);
  step(&MsgDirArea::SeekBackward);
  step(&MsgDirArea::SeekBackward);  // with no current message it stays there
  EXPECT_EQ(seen, (std::vector<int32_t>{5, 3, 0, 0}));

  // Starting points far outside the numbers are no slower and find the same.
  const std::pair<int32_t, int32_t> from_cases[] = {
      {31999, 0}, {-5, 3}, {INT32_MIN, 3}, {INT32_MAX, 0}, {6, 9}};
  // SeekFrom takes the first message at or above the start: 6 lands on 9, anything below 3 lands
  // on 3, and a start past 9 leaves no current message, number 0.
  for (const auto& [from, lands] : from_cases) {
    area->SeekFrom(from);
    EXPECT_EQ(area->MessageNumber(), lands) << from;
  }
  // SetPosition accepts a number that no message has. Stepping forward from INT32_MAX, or back
  // from INT32_MIN, must fail cleanly, since one more or one less does not fit in 32 bits.
  area->SetPosition(INT32_MAX);
  area->SeekForward();
  EXPECT_FALSE(area->SeekSucceeded());
  area->SetPosition(INT32_MIN);
  area->SeekBackward();
  EXPECT_FALSE(area->SeekSucceeded());
  area->SetPosition(40000);
  area->SeekBackward();
  EXPECT_EQ(area->MessageNumber(), 9);

  EXPECT_EQ(area->HighestNumber(), 9);
  EXPECT_EQ(area->HighestActiveNumber(), 9);
  EXPECT_EQ(area->MessageCount(), 3);
}

TEST(MsgDirReadTest, HeaderFieldsReadBack) {
  TempDir dir;
  HeaderFields h;
  h.from = "Sysop";
  h.to = "John Doe";
  h.subject = "Hello there";
  h.cost = 12;
  h.parent = 65535;  // widened without a sign
  h.first_child = 7;
  h.orig_net = 105;
  h.orig_node = 42;
  h.dest_net = 250;
  h.dest_node = 102;
  h.attributes = kMsgPrivate | kMsgLocal;
  WriteMessageFile(dir, "1.msg", h, "Body\r");
  auto area = OpenAndLoadFirst(dir);
  EXPECT_EQ(area->FetchSender(), "Sysop");
  EXPECT_EQ(area->FetchRecipient(), "John Doe");
  EXPECT_EQ(area->FetchTopic(), "Hello there");
  EXPECT_EQ(area->FetchCharge(), 12);
  EXPECT_EQ(area->FetchParentRef(), 65535);
  EXPECT_EQ(area->FetchFirstChildRef(), 7);
  EXPECT_EQ(area->FetchNextSiblingRef(), 0);
  // The stamp was not set above, so this is the fixture's default date, shown month first.
  EXPECT_EQ(area->FetchDateText(), "01-15-96");
  EXPECT_EQ(area->FetchTimeText(), "09:03");
  FidoAddress orig;
  FidoAddress dest;
  area->FetchOrigAddress(orig);
  area->FetchDestAddress(dest);
  EXPECT_EQ(orig, (FidoAddress{1, 105, 42, 0})) << "zone 1 without an INTL line";
  EXPECT_EQ(dest, (FidoAddress{1, 250, 102, 0}));
  EXPECT_TRUE(area->HasPrivate());
  EXPECT_TRUE(area->HasLocal());
  EXPECT_FALSE(area->HasReceived());
  // No separate export attribute was written: a message with just the private and local bits
  // already counts as marked for export.
  EXPECT_TRUE(area->HasExportMark());
  EXPECT_FALSE(area->HasDeleted());
  EXPECT_EQ(area->SubAreaNumber(), 0);
  EXPECT_EQ(area->DisplayNumber(), 1);
  EXPECT_EQ(area->CurrentPosition(), 1);

  // Changes made after loading go straight into the file.
  area->PutTopic("Changed");
  area->MarkReceived(true);
  area->RewriteHeader();
  // Seeking and loading again makes the checks below read what reached the file, not values still
  // held in memory.
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->FetchTopic(), "Changed");
  EXPECT_TRUE(area->HasReceived());
  // The size is the 190-byte header, the five characters of "Body\r" and the closing NUL that the
  // fixture adds. Rewriting the header must leave the text and its length alone.
  EXPECT_EQ(dir.ReadFile("1.msg").size(), 190u + 6u);
}

TEST(MsgDirReadTest, DateStampsInEveryLayout) {
  // Each stamp is paired with the expected date, as month-day-year, and time, as hours and
  // minutes. Seconds are dropped, a leading weekday is passed over, and the all-digit layout is
  // read day first, so 25-12-1995 becomes 12-25-95. An empty stamp gives a time without a colon.
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"15 Jan 96  09:03:11", {"01-15-96", "09:03"}},
      {"15 Jan 96 09:03:11", {"01-15-96", "09:03"}},
      {"Mon  5 Feb 96 10:20", {"02-05-96", "10:20"}},
      {"25-12-1995 10:30", {"12-25-95", "10:30"}},
      {"1996-02-05 10:20", {"09-06-89", "19:76"}},  // unreadable
      {"", {"00-00-00", "00000"}},
  };
  for (const auto& [stamp, expected] : cases) {
    TempDir dir;
    HeaderFields h;
    h.date_stamp = stamp;
    WriteMessageFile(dir, "1.msg", h, "");
    auto area = OpenAndLoadFirst(dir);
    EXPECT_EQ(area->FetchDateText(), expected.first) << stamp;
    EXPECT_EQ(area->FetchTimeText(), expected.second) << stamp;
  }
}

TEST(MsgDirReadTest, ZonesAndPointsComeFromControlLinesAnywhereInTheText) {
  struct Case {
    std::string text;
    uint16_t default_zone;
    FidoAddress dest;
    FidoAddress orig;
  };
  // INTL names the destination before the origin; TOPT adds the destination's point and FMPT the
  // origin's. The first literal is split before FMPT because F is a hexadecimal digit and would
  // otherwise be taken into the \x01 escape. The case with a NUL passes its length, 22, since a
  // plain C string would stop at that NUL.
  const Case cases[] = {
      {"\x01INTL 2:250/102 1:105/42\r\x01TOPT 5\r\x01"
       "FMPT 7\rHi\r",
       1,
       {2, 250, 102, 5},
       {1, 105, 42, 7}},
      // The second line and lines after an empty one are examined too.
      {"Hi\r\x01TOPT 5\r\r\x01INTL 3:250/102 4:105/42\r", 1, {3, 250, 102, 5}, {4, 105, 42, 0}},
      {"Hi\r\n\x01INTL 3:250/102 4:105/42\r\n", 1, {3, 250, 102, 0}, {4, 105, 42, 0}},
      {"\x01TOPT x\r", 1, {1, 250, 102, 0}, {1, 105, 42, 0}},
      {"Hi\r", 3, {3, 250, 102, 0}, {3, 105, 42, 0}},
      // After the NUL nothing is text, control line or not.
      {std::string("Hi\r\0\x01INTL 2:1/1 2:1/1\r", 22), 1, {1, 250, 102, 0}, {1, 105, 42, 0}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HeaderFields h;
    h.orig_net = 105;
    h.orig_node = 42;
    h.dest_net = 250;
    h.dest_node = 102;
    WriteMessageFile(dir, "1.msg", h, c.text);
    auto area = OpenMsgDir(dir);
    // The area is opened without loading so that the default zone is in place before LoadHeader.
    // It shows through where no INTL line is found: "Hi\r" with default 3 gives zone 3 to both
    // addresses.
    area->PutDefaultZone(c.default_zone);
    area->SeekFrom(1);
    area->LoadHeader();
    FidoAddress dest;
    FidoAddress orig;
    area->FetchDestAddress(dest);
    area->FetchOrigAddress(orig);
    EXPECT_EQ(dest, c.dest) << c.text;
    EXPECT_EQ(orig, c.orig) << c.text;
    EXPECT_EQ(area->TextPosition(), 190) << "the scan leaves the text rewound";
    EXPECT_FALSE(area->TextEnded());
  }
}

// Lines as ReadAllLines shows them: "|" after a line that ended at a CR, "~"
// after a wrapped one.
TEST(MsgDirReadTest, NextTextLineWrapsAtBlanks) {
  struct Case {
    std::string text;
    uint16_t width;
    std::string lines;
  };
  // A line that reaches the width is cut after its last blank, even if the word at the edge would
  // just fit: "alpha beta" is exactly 10 long, yet "alpha " comes out alone. With no blank to cut
  // at, it is split at the width, and one blank following the split is dropped. Line feeds and
  // \x8D vanish without ending a line. However large the width, a line holds at most 254
  // characters, so 300 become 254 and 46.
  const Case cases[] = {
      {"abc\r\ndef", 80, "abc|def~"},
      {"hello world again", 10, "hello ~world ~again~"},
      {"abcdefgh", 5, "abcde~fgh~"},
      {"alpha beta gamma\r", 10, "alpha ~beta ~gamma|"},
      {"abcdefghij xyz", 10, "abcdefghij~xyz~"},  // the blank after a wrap is dropped
      {"abcdefghijkl\r", 5, "abcde~fghij~kl|"},
      {"abcde  fg", 5, "abcde~ fg~"},  // only one blank is dropped
      {"a\x8D"
       "b\r\nc\n\r",
       80, "ab|c|"},
      {"\r\r", 80, "||"},
      {"ab", 0, "a~b~"},  // no width still moves on
      {std::string(300, 'x'), 300, std::string(254, 'x') + "~" + std::string(46, 'x') + "~"},
      {"\x01PID: x\rBody\r", 80, "\x01PID: x|Body|"},
      {std::string("end\0junk", 8), 80, "end~"},  // nothing after the NUL joins the line
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteMessageFile(dir, "1.msg", {}, c.text);
    auto area = OpenAndLoadFirst(dir);
    EXPECT_EQ(ReadAllLines(*area, c.width), c.lines) << c.text;
    EXPECT_TRUE(area->TextEnded());
    // Reading on after the end is allowed and keeps giving empty lines.
    EXPECT_EQ(area->NextTextLine(c.width), "");
  }
}

TEST(MsgDirReadTest, PlainLinesSkipControlLines) {
  TempDir dir;
  WriteMessageFile(dir, "1.msg", {}, "\x01MSGID: 1\r\x01PID: x\rthird\r\x01SEEN");
  auto area = OpenAndLoadFirst(dir);
  // One call passes over both leading control lines, so a single read may consume several lines of
  // the text.
  EXPECT_EQ(area->NextPlainLine(80), "third");
  // The text ends only at the first read past it, so a last control line is
  // skipped like the others.
  EXPECT_EQ(area->NextPlainLine(80), "");
  EXPECT_TRUE(area->TextEnded());
}

TEST(MsgDirReadTest, CharactersStopAtTheNul) {
  TempDir dir;
  // The file is put together by hand so that characters follow the NUL; the length 6 keeps them in
  // the string.
  dir.WriteFile("1.msg", HeaderBytes({}) + std::string("ab\r\0cd", 6));
  auto area = OpenAndLoadFirst(dir);
  std::string text;
  // The limit of 10 makes a text that never reports its end fail the comparison below instead of
  // hanging the test.
  for (int i = 0; i < 10 && !area->TextEnded(); ++i) text += area->NextTextChar();
  EXPECT_EQ(text, std::string("ab\r\0", 4));
  EXPECT_TRUE(area->TextEnded());
  EXPECT_EQ(area->NextTextChar(), '\0');
  // The cursor stays on the NUL, at 190 + 3, however often it is read.
  EXPECT_EQ(area->TextPosition(), 193);
  area->SetTextPosition(191);
  area->RewindText();
  EXPECT_EQ(area->TextPosition(), 190);
  EXPECT_FALSE(area->TextEnded());
  area->SetTextPosition(191);
  EXPECT_EQ(area->NextTextChar(), 'b');
}

TEST(MsgDirReadTest, TextPositionsOutsideTheFileEndTheText) {
  for (const int32_t position : {INT32_MIN, -1, INT32_MAX}) {
    TempDir dir;
    WriteMessageFile(dir, "1.msg", {}, "line\r");
    auto area = OpenAndLoadFirst(dir);
    area->SetTextPosition(position);
    EXPECT_EQ(area->NextTextLine(80), "") << position;
    EXPECT_TRUE(area->TextEnded()) << position;
    // The line read above has already ended the text, so the position is set again to test the
    // character read from the same starting point.
    area->SetTextPosition(position);
    EXPECT_EQ(area->NextTextChar(), '\0') << position;
    area->RewindText();
    EXPECT_EQ(area->NextTextLine(80), "line") << position;
  }
}

TEST(MsgDirReadTest, FindsAddresseesInAnyCaseAndPassesOverReceived) {
  TempDir dir;
  const std::pair<std::string, uint16_t> messages[] = {
      {"SYSOP", kMsgReceived}, {"Bob", 0},      {"sysop", 0}, {"", 0},
      {"SysOp", kMsgPrivate},  {"Sysop Two", 0}};
  int n = 0;
  for (const auto& [to, attributes] : messages) {
    HeaderFields h;
    h.to = to;
    h.attributes = attributes;
    // Numbers go up in twos, so the six entries become 2, 4, 6, 8, 10 and 12, and a result cannot
    // be confused with an index into the table.
    WriteMessageFile(dir, std::to_string(++n * 2) + ".msg", h, "");
  }
  auto area = OpenMsgDir(dir);
  std::vector<int32_t> found;
  area->FindAddressedFirst("Sysop", "");
  while (area->FindAddressedSucceeded()) {
    found.push_back(area->MessageNumber());
    area->FindAddressedNext();
  }
  // Message 2 matches by name but is already received, and 12 fails because the whole name must
  // match, not its beginning. Once the search runs out there is no current message.
  EXPECT_EQ(found, (std::vector<int32_t>{6, 8, 10}))
      << "an empty recipient matches the empty alias";
  EXPECT_EQ(area->MessageNumber(), 0);

  area->FindAddressedFirst("nobody", "bOB");
  EXPECT_TRUE(area->FindAddressedSucceeded());
  EXPECT_EQ(area->MessageNumber(), 4);
  EXPECT_EQ(area->FetchRecipient(), "Bob") << "the match is loaded";
}

TEST(MsgDirReadTest, DeletedMessagesAreGoneFromCountsAndNavigation) {
  TempDir dir;
  WriteNumbered(dir, {1, 2, 40});
  dir.WriteFile("0.msg", "not a message");
  auto area = OpenMsgDir(dir);
  EXPECT_EQ(area->MessageCount(), 3);
  area->SeekFrom(2);
  area->LoadHeader();
  area->DeleteMessage();
  EXPECT_TRUE(area->HasDeleted());
  EXPECT_EQ(area->MessageCount(), 2);
  EXPECT_EQ(area->MessageNumber(), 2) << "still positioned on it";
  EXPECT_FALSE(dir.Exists("2.msg"));
  // The position left on the erased number is what lets a loop delete a message and still step on
  // to the next one.
  area->SeekForward();
  EXPECT_EQ(area->MessageNumber(), 40);
  area->DeleteMessage();
  EXPECT_EQ(area->HighestActiveNumber(), 1) << "the highest that exists";

  // File 0.msg exists, but 0 stands for no current message. Deleting at that position must not
  // turn the number into a file name.
  area->SetPosition(0);
  area->DeleteMessage();  // no current message: nothing to erase
  EXPECT_TRUE(dir.Exists("0.msg"));
  EXPECT_EQ(area->MessageCount(), 1);
}

// Another program may delete a message while the area is open.
TEST(MsgDirReadTest, AMessageGoneSinceOpeningLoadsAsDeleted) {
  TempDir dir;
  HeaderFields h;
  h.to = "First";
  // This differs from the fixture's default stamp, which message 2 gets, so the date checked after
  // the failed load can only have come from message 1.
  h.date_stamp = "01 Feb 97  10:00:00";
  WriteMessageFile(dir, "1.msg", h, "");
  WriteNumbered(dir, {2});
  auto area = OpenAndLoadFirst(dir);
  ASSERT_EQ(area->FetchDateText(), "02-01-97");
  std::remove((dir / "2.msg").c_str());
  // The seek still lands on 2, because the area goes by what it found on opening; it is the load
  // that discovers the file is gone.
  area->SeekForward();
  area->LoadHeader();
  EXPECT_TRUE(area->HasDeleted());
  EXPECT_EQ(area->State().LoadStatus, kMsgDirMissing);
  EXPECT_EQ(area->FetchRecipient(), "");
  EXPECT_EQ(area->FetchDateText(), "02-01-97") << "left as it was";
  EXPECT_EQ(area->NextTextLine(80), "");
  EXPECT_TRUE(area->TextEnded());
  EXPECT_EQ(area->HeaderStatus(), kDosFileNotFound);
  EXPECT_FALSE(dir.Exists("2.msg")) << "loading never makes it again";
}

// A message erased by another program after it was loaded takes no changes that
// would be lost with it.
TEST(MsgDirReadTest, AMessageErasedSinceLoadingRefusesChanges) {
  TempDir dir;
  WriteNumbered(dir, {1});
  auto area = OpenAndLoadFirst(dir);
  ASSERT_EQ(area->HeaderStatus(), kStatusOk);
  std::remove((dir / "1.msg").c_str());
  // The change has to reach the file to count: when that fails, the attribute in memory stays
  // unset and the reason is left in UpdateStatus.
  area->MarkReceived(true);
  EXPECT_FALSE(area->HasReceived());
  EXPECT_EQ(area->UpdateStatus(), kDosFileNotFound);
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

TEST(MsgDirReadTest, LastReadValuesPerUser) {
  TempDir dir;
  auto area = OpenMsgDir(dir);
  EXPECT_EQ(area->FetchLastRead(0), 0) << "no file yet";
  area->StoreLastRead(5, 300);
  // Each user has a 16-bit value, low byte first, at twice the user's number. User 5 starts at
  // byte 10, so ten zero bytes come first, and 300, which is 0x012C, is stored as 2C 01.
  EXPECT_EQ(dir.ReadFile("lastread"), std::string(10, '\0') + "\x2C\x01");
  EXPECT_EQ(area->FetchLastRead(5), 300);
  EXPECT_EQ(area->FetchLastRead(6), 0);
  area->StoreLastRead(1, 0x12345);  // the low 16 bits are stored
  EXPECT_EQ(area->FetchLastRead(1), 0x2345);
  EXPECT_EQ(dir.ReadFile("lastread").size(), 12u) << "storing inside the file does not grow it";
  EXPECT_EQ(area->FetchLastRead(5), 300);
  area->StoreLastRead(-1, 9);
  EXPECT_EQ(area->FetchLastRead(-1), 0);
  EXPECT_EQ(area->FetchLastRead(INT32_MAX), 0);
  EXPECT_EQ(dir.ReadFile("lastread").size(), 12u);
  // Past the users a last-read file is kept for: nothing is stored, the file not grown.
  const std::string before = dir.ReadFile("lastread");
  // User 65535 is the last one kept. Storing for it below grows the file to its full 131072 bytes,
  // while 65536 must leave it unchanged.
  area->StoreLastRead(65536, 9);
  area->StoreLastRead(1000000, 9);
  EXPECT_EQ(area->FetchLastRead(65536), 0);
  EXPECT_EQ(dir.ReadFile("lastread"), before);
  area->StoreLastRead(65535, 9);
  EXPECT_EQ(area->FetchLastRead(65535), 9);
  EXPECT_EQ(dir.ReadFile("lastread").size(), 65536u * 2);
}

TEST(MsgDirReadTest, LastReadFromShortAndForeignFiles) {
  TempDir dir;
  // The name differs in case from the one used when the area makes the file itself, and the six
  // bytes hold the values 1, 2 and 3 for users 0 to 2.
  dir.WriteFile("LastRead", std::string("\1\0\2\0\3\0", 6));
  auto area = OpenMsgDir(dir);
  EXPECT_EQ(area->FetchLastRead(2), 3);
  EXPECT_EQ(area->FetchLastRead(3), 0) << "a 6-byte file has no index 3";
  // User 3 begins at byte 6, exactly where the file ends, so the store extends it by two bytes, 02
  // and then 01.
  area->StoreLastRead(3, 0x0102);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"LastRead"}) << "the existing file, no twin";
  EXPECT_EQ(dir.ReadFile("LastRead"), std::string("\1\0\2\0\3\0\2\1", 8));
  EXPECT_EQ(area->FetchLastRead(3), 0x0102);
}

}  // namespace
}  // namespace hnote
