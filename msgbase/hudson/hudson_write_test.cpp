// Saving into a Hudson base: the exact bytes of every file, the text blocks, the
// attributes and export lists by kind of mail, the lock held across saves, the
// location and the module settings.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_fixtures.h"
#include "platform/dos_clock.h"
#include "platform/dos_error.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::BoardLocation;
using testing::OpenBoard;
using testing::PutPascal;
using testing::PutWord;
using testing::TempDir;

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// The expected bytes are built by hand with PutWord and PutPascal instead of being read back
// through HudsonArea, so a layout mistake shared by its reading and its writing would still show.
TEST(HudsonWriteTest, ANoticeIsSavedByteForByteInEveryFile) {
  TempDir dir;
  testing::FakeHost host;
  ScopedHost scoped(host);
  Status status = 1;
  auto area = OpenBoard(dir, 3, &status);
  ASSERT_EQ(status, kStatusOk);
  area->PutMailKind(kMailEcho);
  area->BeginMessage();
  area->AppendLine("Hello,");
  area->AppendKludge("\x01PID: Hangnote");
  area->AppendText("Bye");  // no return: the save closes the line
  area->PutSender("Sam Sysop");
  area->PutRecipient("John Smith");
  area->PutTopic("Carrier lost");
  area->MarkPrivate(true);
  area->PutDateText("10-07-96");
  area->PutTimeText("11:20:31");
  area->MarkLocal(true);
  area->PutExportMark(true);
  area->PutOrigAddress({2, 250, 102, 0});
  area->PutDestAddress({300, 251, 7, 0});
  area->PutCharge(12);
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(area->CurrentPosition(), 0);
  ASSERT_EQ(area->CloseArea(), kStatusOk);

  EXPECT_EQ(dir.List(), (std::vector<std::string>{"echomail.bbs", "msghdr.bbs", "msgidx.bbs",
                                                  "msginfo.bbs", "msgtoidx.bbs", "msgtxt.bbs"}));
  // The counter file is 203 words, low byte first: lowest, highest and active, then one count for
  // each of the boards 1 to 200. Board b has its count at offset 6 + 2 * (b - 1), so board 3 is at
  // offset 10.
  std::string info;
  PutWord(info, 1);  // lowest
  PutWord(info, 1);  // highest
  PutWord(info, 1);  // active
  for (int b = 1; b <= 200; ++b) PutWord(info, b == 3 ? 1 : 0);
  EXPECT_EQ(dir.ReadFile("msginfo.bbs"), info);
  // An index record is three bytes: the number as a word, then the board. The length is given
  // because the string holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(dir.ReadFile("msgidx.bbs"), std::string("\x01\x00\x03", 3));
  // A Pascal field is a length byte and its full width whatever the text, so a record here is 1 +
  // 35 = 36 bytes.
  std::string to_index;
  PutPascal(to_index, "John Smith", 35);
  EXPECT_EQ(dir.ReadFile("msgtoidx.bbs"), to_index);

  // The fields add up to a record of 187 bytes: 24 up to the cost, 3 for the two attribute bytes
  // and the board, then 6, 9, 36, 36 and 73 for the Pascal fields. A field of another width would
  // shift all that follow it, and the records after it.
  std::string header;
  PutWord(header, 1);    // number
  PutWord(header, 0);    // parent
  PutWord(header, 0);    // first child
  PutWord(header, 0);    // not interpreted
  PutWord(header, 0);    // first block
  PutWord(header, 1);    // blocks
  PutWord(header, 251);  // dest net
  PutWord(header, 7);    // dest node
  PutWord(header, 250);  // orig net
  PutWord(header, 102);  // orig node
  // A zone has one byte here: 300 is 0x12C, which leaves 0x2C. The nets and nodes are full words
  // and lose nothing.
  header += '\x2C';      // dest zone 300 keeps its low byte
  header += '\x02';
  PutWord(header, 12);  // cost
  // 0x68 is 0x40 for local, 0x20 for echomail waiting and 0x08 for private.
  header += '\x68';     // local, echomail waiting for export, private
  header += '\x00';
  header += '\x03';  // board
  PutPascal(header, "11:20", 5);
  PutPascal(header, "10-07-96", 8);
  PutPascal(header, "John Smith", 35);
  PutPascal(header, "Sam Sysop", 35);
  PutPascal(header, "Carrier lost", 72);
  EXPECT_EQ(dir.ReadFile("msghdr.bbs"), header);

  // The lines take 7, 15 and 4 characters with their returns, so the count byte is 26 and 229
  // zeros fill the block up to 256 bytes. The control line is stored in place among the others,
  // with its leading \x01.
  const std::string text = "Hello,\r\x01PID: Hangnote\rBye\r";
  EXPECT_EQ(dir.ReadFile("msgtxt.bbs"),
            std::string(1, static_cast<char>(text.size())) + text + Zeros(255 - text.size()));
  // The export list names the record, counted from 0, not the message number: message 1 is record
  // 0.
  EXPECT_EQ(dir.ReadFile("echomail.bbs"), std::string("\x00\x00", 2));
}

// A block is 256 bytes, a count and up to 255 characters. These cases sit at the edges: nothing at
// all, one character over a block, and the most that 64 blocks hold.
TEST(HudsonWriteTest, TextsTakeWholeBlocksOf255Characters) {
  struct Case {
    const char* what;
    std::string appended;
    std::vector<int> counts;  // the count byte of each block
    char last;                // the last character stored
  };
  // 64 blocks of 255 characters. At this length a closing return would need a 65th block, so the
  // text is stored without it.
  const std::string full(16320, 'x');
  const Case cases[] = {
      {"empty text: one empty block, no return", "", {0}, '\0'},
      {"255 characters and the return", std::string(255, 'a') + "\r", {255, 1}, '\r'},
      {"a return already there gets no other", "abc\r", {4}, '\r'},
      {"a line feed after the return keeps it last", "abc\r\n", {5}, '\n'},
      {"64 full blocks: no room for the closing return", full, std::vector<int>(64, 255), 'x'},
      {"nor for a return given", full + "\r", std::vector<int>(64, 255), 'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto area = OpenBoard(dir, 1);
    area->BeginMessage();
    area->AppendText(c.appended);
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    const std::string txt = dir.ReadFile("msgtxt.bbs");
    // The file grows by whole blocks, so its size shows how many were written even if the last is
    // nearly empty. 255 characters and a return make 256, hence two blocks and 512 bytes.
    ASSERT_EQ(txt.size(), 256 * c.counts.size());
    for (std::size_t b = 0; b < c.counts.size(); ++b) {
      // Without the cast a count of 255 would read as -1 where char is signed.
      EXPECT_EQ(static_cast<uint8_t>(txt[256 * b]), c.counts[b]) << "block " << b;
    }
    const std::size_t last_block = 256 * (c.counts.size() - 1);
    // With the count at offset 0 of a block, character n is at offset n. For the counts 255 and 1
    // the last block starts at 256 and the return is at 257. The empty text has no last character
    // to look at.
    if (c.counts.back() > 0) {
      EXPECT_EQ(txt[last_block + c.counts.back()], c.last);
    }
    // After a save the area stands on the new message, so LoadHeader needs no seek before it.
    area->LoadHeader();
    EXPECT_EQ(area->State().Header.BlockCount, c.counts.size());
  }
}

TEST(HudsonWriteTest, ATextLongerThan64BlocksIsRefusedAndNothingIsWritten) {
  // One character too many, one too many behind a return, and more than a whole block too many. A
  // lone return past the limit is different: it is dropped and the text is saved, as the block
  // test above shows. In "\ry" the return is followed by text, so dropping it would not be enough.
  for (const std::string& extra : {std::string("y"), std::string("\ry"), std::string(300, 'y')}) {
    TempDir dir;
    testing::WriteBase(dir, {{.number = 1, .board = 1}});
    const std::string before =
        dir.ReadFile("MSGTXT.BBS") + dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGINFO.BBS");
    auto area = OpenBoard(dir, 1);
    // Made after the board is opened, so that the count covers the message alone.
    testing::SyscallFaults calls;
    area->BeginMessage();
    area->AppendText(std::string(16320, 'x') + extra);
    EXPECT_EQ(area->SaveMessage(), kHudsonTextTooLong);
    // The length must be judged before the first write. Comparing the contents alone would miss a
    // save that wrote and then cut the files back.
    EXPECT_EQ(calls.Count(testing::Call::kWrite), 0);
    EXPECT_EQ(dir.ReadFile("MSGTXT.BBS") + dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGINFO.BBS"),
              before);
    // The next message, within the limit, is saved.
    EXPECT_EQ(testing::PostTo(*area, "Next"), kStatusOk);
    EXPECT_EQ(testing::BoardNumbers(*area), (std::vector<int32_t>{1, 2}));
  }
}

TEST(HudsonWriteTest, KindOfMailSetsTheAttributesAndTheExportList) {
  struct Case {
    uint16_t kind;
    bool exported;
    uint8_t attributes;  // of bits 1, 2 and 5
    const char* list;    // the export list written, or null
  };
  // Echo mail has one bit, 0x20, which means waiting for export, so without the mark nothing is
  // set. Net mail has 0x04 for its kind, kept either way, and 0x02 for waiting. Local mail ignores
  // the mark.
  const Case cases[] = {
      {kMailLocal, true, 0x00, nullptr}, {kMailEcho, true, 0x20, "echomail.bbs"},
      {kMailEcho, false, 0x00, nullptr}, {kMailNet, true, 0x06, "netmail.bbs"},
      {kMailNet, false, 0x04, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + (c.exported ? " exported" : ""));
    TempDir dir;
    auto area = OpenBoard(dir, 1);
    ASSERT_EQ(testing::PostTo(*area, "A"), kStatusOk);  // record 0 goes in no list
    area->PutMailKind(c.kind);
    area->BeginMessage();
    area->PutExportMark(c.exported);
    area->MarkLocal(true);
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    area->LoadHeader();
    // The mask 0x26 keeps the bits 0x02, 0x04 and 0x20 and leaves out the local bit, which
    // MarkLocal sets in all the cases.
    EXPECT_EQ(area->State().Header.Attributes & 0x26, c.attributes);
    for (const char* name : {"echomail.bbs", "netmail.bbs"}) {
      const bool written = c.list != nullptr && std::string(name) == c.list;
      EXPECT_EQ(dir.Exists(name), written) << name;
      if (written) {
        // The entry is 1, the record, while the message has number 2. Without the first post both
        // list and number would be harder to tell from a default zero.
        EXPECT_EQ(dir.ReadFile(name), std::string("\x01\x00", 2));
      }
    }
  }
}

// A writer killed after its counters but before its export entry leaves the last
// message marked for export and listed nowhere: the next writer lists it, and only it.
TEST(HudsonWriteTest, TheNextWriterListsALastMessageMarkedForExportAndListedNowhere) {
  struct Case {
    const char* what;
    uint8_t attributes;  // of the last of two messages
    const char* list;    // the list of that kind of mail
    std::string before;  // the list as it is found; null: no list
    std::string after;
  };
  const std::string none;
  // The attributes are sums: 0x60 is local and echo waiting, 0x46 is local, net and net waiting,
  // 0x61 adds the deleted bit 0x01. The case with another record listed shows that the missing
  // entry is appended and the old one kept.
  const Case cases[] = {
      {"echo mail, no list", 0x60, "echomail.bbs", none, std::string("\x01\x00", 2)},
      {"echo mail, listed", 0x60, "echomail.bbs", std::string("\x00\x00\x01\x00", 4),
       std::string("\x00\x00\x01\x00", 4)},
      {"echo mail, another listed", 0x60, "echomail.bbs", std::string("\x00\x00", 2),
       std::string("\x00\x00\x01\x00", 4)},
      {"net mail", 0x46, "netmail.bbs", none, std::string("\x01\x00", 2)},
      {"exported already (the bit cleared)", 0x40, "echomail.bbs", none, none},
      {"deleted", 0x61, "echomail.bbs", none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteBase(
        dir, {{.number = 1, .board = 1}, {.number = 2, .board = 1, .attributes = c.attributes}});
    // An empty string stands for no list file, here and in the comparison after the save.
    if (!c.before.empty()) dir.WriteFile(c.list, c.before);
    auto area = OpenBoard(dir, 1);
    // The save is what triggers the repair. As its own message is local and goes in no list, a
    // change in the list can come only from the message before it.
    ASSERT_EQ(testing::PostTo(*area, "Local"), kStatusOk);  // local mail: listed nowhere
    EXPECT_EQ(dir.Exists(c.list) ? dir.ReadFile(c.list) : none, c.after);
    const char* other = std::string(c.list) == "echomail.bbs" ? "netmail.bbs" : "echomail.bbs";
    EXPECT_FALSE(dir.Exists(other));
  }
}

TEST(HudsonWriteTest, PointLinesNeedNetMailFirst) {
  TempDir dir;
  auto area = OpenBoard(dir, 1);
  area->BeginMessage();
  area->PutDestAddress({2, 250, 1, 3});  // not net mail yet: no line
  area->PutMailKind(kMailNet);
  area->PutDestAddress({2, 250, 1, 3});
  area->PutOrigAddress({2, 250, 2, 0});  // point 0: no line
  area->PutOrigAddress({2, 250, 2, 12});
  area->AppendLine("Body");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  const std::string txt = dir.ReadFile("msgtxt.bbs");
  // The literal is split after \x01 because F is a hex digit: joined, \x01F would be read as one
  // character. The point lines stand before the body because the addresses were put before it was
  // appended. The whole text is 8 + 9 + 5 = 22 characters, which is the count byte.
  const std::string text =
      "\x01TOPT 3\r\x01"
      "FMPT 12\rBody\r";
  EXPECT_EQ(txt.substr(0, 1 + text.size()), static_cast<char>(text.size()) + text);
}

TEST(HudsonWriteTest, DateAndTimeTextsTakeTheFieldShape) {
  struct Case {
    const char* date_in;
    const char* date_out;
    const char* time_in;
    const char* time_out;
  };
  // A text is cut to the width of its field, or filled with zeros on the left, and then the
  // separators are set at fixed places. "1120" becomes "01120" and, with a colon at index 2,
  // "01:20": a digit is overwritten. "10/07/1996" is cut to "10/07/19" before its slashes become
  // dashes.
  const Case cases[] = {{"10-07-96", "10-07-96", "11:20:31", "11:20"},
                        {"1-7-96", "001-7-96" /* padded, then dashes */, "9:05", "09:05"},
                        {"10/07/1996", "10-07-19", "1120", "01:20"}};
  for (const Case& c : cases) {
    TempDir dir;
    auto area = OpenBoard(dir, 1);
    area->BeginMessage();
    area->PutDateText(c.date_in);
    area->PutTimeText(c.time_in);
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    area->LoadHeader();
    // The table holds the date after padding, so the dashes are set here: "001-7-96" becomes
    // "00--7-96".
    std::string expected_date = c.date_out;
    expected_date[2] = '-';
    expected_date[5] = '-';
    EXPECT_EQ(area->FetchDateText(), expected_date) << c.date_in;
    EXPECT_EQ(area->FetchTimeText(), c.time_out) << c.time_in;
  }
}

TEST(HudsonWriteTest, SavesUnderOneLockWriteTheCountersOnceAtTheUnlock) {
  TempDir dir;
  auto area = OpenBoard(dir, 9);
  const std::string empty_counters = dir.ReadFile("msginfo.bbs");
  ASSERT_TRUE(area->LockArea());
  ASSERT_EQ(testing::PostTo(*area, "One"), kStatusOk);
  ASSERT_EQ(testing::PostTo(*area, "Two"), kStatusOk);
  // While the caller holds the lock the counters live in memory: the file still has those of the
  // empty base, yet HighestNumber already answers 2.
  EXPECT_EQ(dir.ReadFile("msginfo.bbs"), empty_counters);
  EXPECT_EQ(area->HighestNumber(), 2);
  testing::SyscallFaults calls;
  ASSERT_TRUE(area->UnlockArea());
  // One write covers both saves. Code that ends a lock must therefore go through the path that
  // stores the counters, or the messages saved under it stay uncounted.
  EXPECT_EQ(calls.Count(testing::Call::kWrite), 1);
  EXPECT_EQ(area->MessageCount(), 2);
  EXPECT_EQ(testing::BoardNumbers(*area), (std::vector<int32_t>{1, 2}));
}

// Saves under a lock the caller took are counted when the lock goes, however it goes.
TEST(HudsonWriteTest, ClosingOrDestroyingALockedAreaWritesTheCounters) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "CloseArea" : "destructor");
    TempDir dir;
    {
      auto area = OpenBoard(dir, 4);
      ASSERT_TRUE(area->LockArea());
      ASSERT_EQ(testing::PostTo(*area, "One"), kStatusOk);
      ASSERT_EQ(testing::PostTo(*area, "Two"), kStatusOk);
      // In the other case the area leaves its scope still locked, and the destructor has to store
      // the counters.
      if (close) {
        EXPECT_EQ(area->CloseArea(), kStatusOk);
      }
    }
    std::string info;
    PutWord(info, 1);
    PutWord(info, 2);  // highest
    PutWord(info, 2);  // active
    for (int b = 1; b <= 200; ++b) PutWord(info, b == 4 ? 2 : 0);
    EXPECT_EQ(dir.ReadFile("msginfo.bbs"), info);
    // The check runs in another process because fcntl locks belong to a process: a second area in
    // this one would not be held up by a lock left behind. The number 3 also shows that the other
    // process sees both earlier messages.
    const int other = testing::RunForked([&] {
      auto area = OpenBoard(dir, 4);
      return testing::PostTo(*area, "Three") == kStatusOk && area->MessageNumber() == 3 ? 0 : 1;
    });
    EXPECT_EQ(other, 0) << "the lock went with the object";
  }
}

TEST(HudsonWriteTest, LocationsGiveBoardAndDirectory) {
  struct Case {
    const char* location;
    uint16_t board;
    const char* directory;
    bool too_long;
  };
  const std::string fifty(50, 'd');
  // The first three characters are the board and the rest is the directory. Spaces after the
  // digits are passed over, and text that is no number gives board 0, which OpenArea refuses. A
  // missing separator is added in the style of the path, a backslash or a slash, but an empty
  // directory stays empty.
  const Case cases[] = {
      {"042C:\\RA\\MsgBase", 42, "C:\\RA\\MsgBase\\", false},
      {"007C:\\RA\\", 7, "C:\\RA\\", false},
      {"1  /srv/bbs", 1, "/srv/bbs/", false},
      {"abc/srv", 0, "/srv/", false},
      {"001", 1, "", false},
  };
  for (const Case& c : cases) {
    const HudsonLocation parsed = ParseHudsonLocation(c.location);
    EXPECT_EQ(parsed.Board, c.board) << c.location;
    EXPECT_EQ(parsed.Directory, c.directory) << c.location;
    EXPECT_EQ(parsed.TooLong, c.too_long) << c.location;
  }
  // The limit of 50 is for the directory as given, before the separator is added and without the
  // three characters of the board: 50 pass and 51 do not.
  EXPECT_FALSE(ParseHudsonLocation("001" + fifty).TooLong);
  EXPECT_TRUE(ParseHudsonLocation("001" + fifty + "x").TooLong);
}

TEST(HudsonWriteTest, ALocationThatDoesNotFitOrABadBoardIsRefusedAndNothingIsMade) {
  TempDir dir;
  // 51 characters: cut to 50 it would name the directory "dir/sub/aaa...a" without its last letter.
  const std::string sub = "sub";
  // The path of the temporary directory must not be longer than 50 characters: the subtraction is
  // unsigned and would wrap to a huge length.
  const std::string deep = dir.path() + "/" + std::string(50 - dir.path().size(), 'a');
  // Boards run from 1 to 200, as the counter file has 200 counts, so 0, 201 and 300 are all out of
  // range.
  for (const std::string& location :
       {std::string("001") + deep + "b", BoardLocation(dir.path(), 0),
        BoardLocation(dir.path(), 201), std::string("300") + dir.path()}) {
    SCOPED_TRACE(location);
    HudsonArea area;
    area.AssignLocation(location);
    const Status status = area.OpenArea();
    EXPECT_NE(status, kStatusOk);
    // CreateArea has to refuse by itself too, since a caller may create without opening first.
    // With no file open, posting then answers kFileNotOpen.
    EXPECT_NE(area.CreateArea(0, 0), kStatusOk);
    EXPECT_EQ(testing::PostTo(area, "Nobody"), kFileNotOpen);
    EXPECT_EQ(dir.List(), std::vector<std::string>{});
  }
  // The loop accepts any failure; these two areas pin down which status belongs to which cause.
  HudsonArea too_long;
  too_long.AssignLocation("001" + deep + "b");
  EXPECT_EQ(too_long.OpenArea(), kDosPathNotFound);
  EXPECT_FALSE(too_long.AreaExists());
  HudsonArea bad_board;
  bad_board.AssignLocation("300" + dir.path());
  EXPECT_EQ(bad_board.OpenArea(), kHudsonBadBoard);
}

TEST(HudsonWriteTest, ModuleSettingsMoveTheListsAndTheLastReadFileAndStopCommits) {
  TempDir dir;
  dir.MakeDirectory("base");
  dir.MakeDirectory("export");
  dir.MakeDirectory("users");
  testing::FakeHost host;
  host.variables["HNOTE_HUDSON_EXPORT_DIR"] = dir / "export";
  host.variables["HNOTE_HUDSON_LASTREAD_DIR"] = dir / "users";
  host.variables["HNOTE_HUDSON_COMMIT"] = "0";
  ScopedHost scoped(host);
  HudsonArea area;
  area.AssignLocation(BoardLocation(dir / "base", 2));
  // The base directory is empty and CreateArea was not called: opening a valid location makes the
  // files.
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  testing::SyscallFaults calls;
  area.PutMailKind(kMailNet);
  area.BeginMessage();
  area.PutExportMark(true);
  ASSERT_EQ(area.SaveMessage(), kStatusOk);
  EXPECT_EQ(calls.Count(testing::Call::kFsync), 0);
  area.StoreLastRead(1, 77);
  EXPECT_EQ(dir.List("export"), std::vector<std::string>{"netmail.bbs"});
  EXPECT_EQ(dir.List("users"), std::vector<std::string>{"lastread.bbs"});
  EXPECT_FALSE(dir.Exists("base/netmail.bbs"));
  // A user's record is one word for each of 200 boards, 400 bytes. Users count from 0, so storing
  // for user 1 makes two records, 800 bytes.
  EXPECT_EQ(dir.ReadFile("users/lastread.bbs").size(), 800u);
  EXPECT_EQ(area.FetchLastRead(1), 77);

  host.variables.erase("HNOTE_HUDSON_COMMIT");
  // A second area is opened once the variable is gone, which shows that commits are on by default.
  HudsonArea committing;
  committing.AssignLocation(BoardLocation(dir / "base", 2));
  ASSERT_EQ(committing.OpenArea(), kStatusOk);
  // Clears what opening the second area may have added, so the five below belong to the save: one
  // for each file of the base. The mail is local, so no export list adds a sixth.
  calls.ResetCounts();
  ASSERT_EQ(testing::PostTo(committing, "X"), kStatusOk);
  EXPECT_EQ(calls.Count(testing::Call::kFsync), 5);
}

// A caller saving many messages (a copy) asks for one commit of the five files when the
// area closes, not one after each save.
TEST(HudsonWriteTest, SavesWithCommitOnCloseAreCommittedOnceWhenClosing) {
  TempDir dir;
  HudsonArea area;
  area.AssignLocation(BoardLocation(dir.path(), 1));
  ASSERT_EQ(area.CreateArea(0, 0), kStatusOk);
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  area.CommitOnClose(true);
  testing::SyscallFaults calls;
  for (const char* to : {"A", "B", "C"}) ASSERT_EQ(testing::PostTo(area, to), kStatusOk);
  EXPECT_EQ(calls.Count(testing::Call::kFsync), 0);
  ASSERT_EQ(area.CloseArea(), kStatusOk);
  // Five for three saves, where a commit after each save would give fifteen.
  EXPECT_EQ(calls.Count(testing::Call::kFsync), 5);

  // Closed again with nothing saved, nothing is committed.
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  calls.ResetCounts();
  ASSERT_EQ(area.CloseArea(), kStatusOk);
  EXPECT_EQ(calls.Count(testing::Call::kFsync), 0);
  ASSERT_EQ(area.OpenArea(), kStatusOk);
  EXPECT_EQ(testing::BoardNumbers(area), (std::vector<int32_t>{1, 2, 3}));
}

TEST(HudsonWriteTest, ABaseOfOtherProgramsIsFoundInCapitalsAndGetsNoTwins) {
  TempDir dir;
  // WriteBase names the files in capitals, while a new base gets small letters. Where the file
  // system tells the two apart, opening by the small names would start a second, empty base beside
  // the first.
  testing::WriteBase(dir, {{.number = 4, .board = 1}});
  auto area = OpenBoard(dir, 1);
  ASSERT_EQ(testing::PostTo(*area, "Sam"), kStatusOk);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS",
                                                  "MSGTOIDX.BBS", "MSGTXT.BBS"}));
  EXPECT_EQ(testing::BoardNumbers(*area), (std::vector<int32_t>{4, 5}));
}

TEST(HudsonWriteTest, CreatingNeverCutsBackABaseThatExists) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}, {.number = 2, .board = 1}});
  const std::string before = dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGINFO.BBS");
  HudsonArea area;
  area.AssignLocation(BoardLocation(dir.path(), 1));
  // An existing base counts as success, so callers may create without looking first, and its
  // records and counters must come through untouched.
  EXPECT_EQ(area.CreateArea(100, 100), kStatusOk);
  EXPECT_EQ(dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGINFO.BBS"), before);
  EXPECT_EQ(dir.List().size(), 5u);
}

TEST(HudsonWriteTest, NumberAndCountLimitsRefuseTheSaveAndChangeNothing) {
  struct Case {
    const char* what;
    uint16_t high;
    uint16_t active;
    Status expected;
  };
  // The next number is the highest plus one. 65534 would give 65535, which marks a deleted
  // message, so the save is refused; 65533 gives 65534, the last usable number.
  const Case cases[] = {{"65535 is the deleted marker", 65534, 1, kHudsonCountersFull},
                        {"65533 gives 65534, the last", 65533, 1, kStatusOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteBase(dir, {{.number = 5, .board = 1}});
    std::string info = dir.ReadFile("MSGINFO.BBS");
    // Words are stored low byte first, the highest number at offset 2 and the active count at 4:
    // 65534 is written as FE FF.
    info[2] = static_cast<char>(c.high & 0xFF);
    info[3] = static_cast<char>(c.high >> 8);
    info[4] = static_cast<char>(c.active & 0xFF);
    info[5] = static_cast<char>(c.active >> 8);
    dir.WriteFile("MSGINFO.BBS", info);
    std::string files;
    for (const char* name :
         {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
      files += dir.ReadFile(name);
    }
    auto area = OpenBoard(dir, 1);
    EXPECT_EQ(testing::PostTo(*area, "X"), c.expected);
    std::string after;
    for (const char* name :
         {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
      after += dir.ReadFile(name);
    }
    // Checked both ways: a refused save leaves all five files as they were, and an accepted one
    // must change them.
    EXPECT_EQ(after == files, c.expected != kStatusOk);
    if (c.expected == kStatusOk) {
      EXPECT_EQ(testing::BoardNumbers(*area).back(), c.high + 1);
    }
  }
}

TEST(HudsonWriteTest, ABaseOf65535ActiveMessagesTakesNoMore) {
  TempDir dir;
  testing::WriteBase(dir, {});
  constexpr int kRecords = 65535;
  std::string idx;
  // The records may all have number 1, since only their count matters here.
  for (int i = 0; i < kRecords; ++i) idx += std::string("\x01\x00\x01", 3);
  dir.WriteFile("MSGIDX.BBS", idx);
  // Growing the files fills them with zeros, which keeps the header and recipient files at one
  // record of 187 and 36 bytes for each index record.
  std::filesystem::resize_file(dir / "MSGHDR.BBS", uint64_t{kRecords} * 187);
  std::filesystem::resize_file(dir / "MSGTOIDX.BBS", uint64_t{kRecords} * 36);
  std::string info = dir.ReadFile("MSGINFO.BBS");
  // The highest number is kept low so that the count alone can cause the refusal: running out of
  // numbers gives the same status.
  info[2] = 10;                                    // highest 10
  info[4] = info[5] = info[6] = info[7] = '\xFF';  // 65535 active, all in board 1
  dir.WriteFile("MSGINFO.BBS", info);
  auto area = OpenBoard(dir, 1);
  const std::string before = dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGINFO.BBS");
  EXPECT_EQ(testing::PostTo(*area, "X"), kHudsonCountersFull);
  EXPECT_EQ(dir.ReadFile("MSGHDR.BBS") + dir.ReadFile("MSGINFO.BBS"), before);
}

// The files, not the counters alone, give the number and the first block: a
// HighNumber damaged to 0 gives out no number in use, and a last text that runs past
// the end of the text file (its writer killed before the text) never takes in the
// next message's blocks.
TEST(HudsonWriteTest, NumbersAndTextPlacesComeFromWhatTheFilesHold) {
  TempDir dir;
  // Message 5 takes block 0. Message 6 starts at block 1 and claims three blocks, 1 to 3, though
  // its text fills one. The next text must start at 1 + 3 = 4, which leaves a gap in the file.
  testing::WriteBase(dir, {{.number = 5, .board = 1, .text = "five\r"},
                           {.number = 6, .board = 2, .text = "six\r", .block_count = 3}});
  std::string info = dir.ReadFile("MSGINFO.BBS");
  info[2] = info[3] = 0;  // HighNumber 0
  dir.WriteFile("MSGINFO.BBS", info);
  auto area = OpenBoard(dir, 1);
  ASSERT_EQ(testing::PostTo(*area, "Next", "seven"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 7);
  EXPECT_EQ(testing::BoardNumbers(*area), (std::vector<int32_t>{5, 7}));
  area->SeekFrom(7);
  area->LoadHeader();
  EXPECT_EQ(area->State().Header.FirstBlock, 4) << "after the three blocks message 6 names";
  area->RewindText();
  EXPECT_EQ(area->NextTextLine(79), "seven");
  auto board2 = OpenBoard(dir, 2);
  // SeekFrom takes the first message of the board from that number on, here message 6, as board 2
  // has no lower one.
  board2->SeekFrom(1);
  board2->LoadHeader();
  board2->RewindText();
  EXPECT_EQ(board2->NextTextLine(79), "six");
  EXPECT_EQ(board2->NextTextLine(79), "") << "the gap holds nothing, not message 7";
  // The save also mends the damaged counter: the highest number is 7 again.
  EXPECT_EQ(dir.ReadFile("MSGINFO.BBS").substr(2, 2), std::string("\x07\x00", 2));
}

TEST(HudsonWriteTest, AFailedSaveTellsTheWriteThatFailedNotTheCleanUp) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}});
  auto area = OpenBoard(dir, 1);
  testing::SyscallFaults faults;
  // Writes fail from the second on, so the text is stored and the header is not. Cutting the text
  // back then fails as well, with another error, and must not replace the failure that is
  // reported.
  faults.FailNth(testing::Call::kWrite, 2, EACCES, testing::kAlways);  // the header, after the text
  faults.FailNth(testing::Call::kFtruncate, 1, EINVAL, testing::kAlways);
  EXPECT_NE(testing::PostTo(*area, "X"), kStatusOk);
  EXPECT_EQ(area->LastFailure().call, "write");
  EXPECT_NE(area->LastFailure().path.find("MSGHDR.BBS"), std::string::npos)
      << area->LastFailure().Text();
}

TEST(HudsonWriteTest, AFullTextFileRefusesTheSave) {
  TempDir dir;
  testing::WriteBase(dir, {{.number = 1, .board = 1}});
  // The last block a text may start at is 65280. With 65281 blocks in the file the next text would
  // start at 65281, one too far.
  std::filesystem::resize_file(dir / "MSGTXT.BBS", 65281ull * 256);
  auto area = OpenBoard(dir, 1);
  testing::SyscallFaults calls;
  EXPECT_EQ(testing::PostTo(*area, "X"), kHudsonTextFileFull);
  EXPECT_EQ(calls.Count(testing::Call::kWrite), 0);
  // The size is judged before the lock is taken, so a full base is refused without holding up
  // other programs.
  EXPECT_EQ(calls.Count(testing::Call::kFcntlLock), 0);
  // The file shrinks while the area stays open, and the same area can then save: the size is
  // looked up again for the new save, not kept from the opening.
  std::filesystem::resize_file(dir / "MSGTXT.BBS", 65280ull * 256);
  EXPECT_EQ(testing::PostTo(*area, "X"), kStatusOk);
  area->LoadHeader();
  EXPECT_EQ(area->State().Header.FirstBlock, 65280);
}

}  // namespace
}  // namespace hnote
