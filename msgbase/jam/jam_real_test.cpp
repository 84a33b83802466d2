// The JAM areas that RemoteAccess 2.62, EleBBS and an unknown writer made, read in
// place, every message field by field with its text. Nothing here may write: the tests
// may run as root, whom the files' permissions do not stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_fixtures.h"

namespace hnote {
namespace {

// What one stored message must read back as. The tests list these in message order, starting at 1,
// because ExpectArea walks the area and the list side by side.
struct Expected {
  int32_t number;
  std::string from, to, subject, date, time;
  // ExpectArea compares the local, private and received bits with this value and requires the
  // other flags it asks about to be clear, so setting a further bit here has no effect.
  uint32_t attributes;  // the bits the Has operations test
  FidoAddress orig, dest;
  // Links of the reply tree as message numbers, with 0 for none. Replies to one message form a
  // chain: the parent names its first child, and each child names the next sibling.
  int32_t parent, first_child, next_sibling;
  std::string text;  // the control lines, then the text
};

// The JAM areas of RemoteAccess, EleBBS and an unknown writer, read where they lie.
std::string IcyBoard() { return std::string(HNOTE_REAL_DATA_DIR) + "/jam/icy_board"; }

// Lets the tests skip themselves where the data directory does not exist. It looks at the
// directory alone, so a missing area inside it still fails the test.
bool RealDataPresent() {
  struct stat st {};
  return stat(IcyBoard().c_str(), &st) == 0;
}

// Opens an area, compares it with the list from the first message to the last, then looks at the
// last-read record of the user and runs the checker. The ASSERT lines leave this function only;
// the calling test goes on after them.
void ExpectArea(std::string_view name, const std::vector<Expected>& messages, int32_t user,
                int32_t last_read) {
  JamArea area;
  area.AssignLocation(IcyBoard() + "/" + std::string(name));
  ASSERT_EQ(area.OpenArea(), kStatusOk) << name;
  EXPECT_EQ(area.MessageCount(), static_cast<int32_t>(messages.size()));
  // Count and highest number both equal the list's size, so these areas have no deleted records
  // and the numbers run from 1 without gaps.
  EXPECT_EQ(area.HighestNumber(), static_cast<int32_t>(messages.size()));
  area.SeekFrom(1);
  for (const Expected& e : messages) {
    // Names the area and the message in each failure inside the loop, which would otherwise show
    // the same source line for different messages.
    SCOPED_TRACE(std::string(name) + " message " + std::to_string(e.number));
    // Checked before loading, so that an area shorter than the list stops here instead of
    // comparing a message that was not reached.
    ASSERT_TRUE(area.SeekSucceeded());
    area.LoadHeader();
    ASSERT_EQ(area.HeaderStatus(), kStatusOk);
    EXPECT_EQ(area.MessageNumber(), e.number);
    EXPECT_EQ(area.FetchSender(), e.from);
    EXPECT_EQ(area.FetchRecipient(), e.to);
    EXPECT_EQ(area.FetchTopic(), e.subject);
    EXPECT_EQ(area.FetchDateText(), e.date);
    EXPECT_EQ(area.FetchTimeText(), e.time);
    EXPECT_EQ(area.HasLocal(), (e.attributes & kJamLocal) != 0);
    EXPECT_EQ(area.HasPrivate(), (e.attributes & kJamPrivate) != 0);
    EXPECT_EQ(area.HasReceived(), (e.attributes & kJamReceived) != 0);
    EXPECT_FALSE(area.HasSent() || area.HasCrash() || area.HasKillSent() || area.HasDeleted() ||
                 area.HasFileAttach() || area.HasFileRequest() || area.HasReceiptRequest() ||
                 area.HasAuditRequest() || area.HasIsReceipt());
    // Fresh objects for each message, so an address from the previous one cannot pass for this
    // one's.
    FidoAddress orig, dest;
    area.FetchOrigAddress(orig);
    area.FetchDestAddress(dest);
    EXPECT_EQ(orig, e.orig);
    EXPECT_EQ(dest, e.dest);
    EXPECT_EQ(area.FetchParentRef(), e.parent);
    EXPECT_EQ(area.FetchFirstChildRef(), e.first_child);
    EXPECT_EQ(area.FetchNextSiblingRef(), e.next_sibling);
    EXPECT_EQ(area.FetchCharge(), 0);
    EXPECT_EQ(testing::JamTextOf(area), e.text);
    // Asked after the text has been read, so that an error while reading it is noticed too.
    EXPECT_EQ(area.LastStatus(), kStatusOk);
    area.SeekForward();
  }
  // The step after the last listed message has to fail; otherwise the area holds more than the
  // list.
  EXPECT_FALSE(area.SeekSucceeded());
  EXPECT_EQ(area.FetchLastRead(user), last_read);
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckJamArea(IcyBoard() + "/" + std::string(name), findings), kStatusOk);
  // The text after << is evaluated only when the expectation fails, which means that findings has
  // an element and front() is valid.
  EXPECT_TRUE(findings.empty()) << findings.front().file << ": " << findings.front().problem;
}

// Three messages without reply links or addresses. An empty pair of braces expects a default
// FidoAddress, and the last argument expects 0 as the last-read number of user 1.
TEST(JamRealTest, RemoteAccess262) {
  if (!RealDataPresent()) GTEST_SKIP() << IcyBoard() << " is absent";
  // The PID line comes before MSGID here, so the control lines are expected in this order and not
  // in a fixed one that starts with MSGID.
  const std::string pid = "\x01PID: RA 2.62.1\r";
  ExpectArea("ra",
             {{1,
               "Mike Krueger",
               "All",
               "TEST",
               "04-06-24",
               "09:49",
               kJamLocal,
               {},
               {},
               0,
               0,
               0,
               pid + "\x01MSGID: 1:2/3 66111aba\rTHIS IS A TEST\r"},
              {2,
               "Mike Krueger",
               "All",
               "tEST2",
               "04-06-24",
               "09:50",
               kJamLocal,
               {},
               {},
               0,
               0,
               0,
               pid + "\x01MSGID: 1:2/3 66111aca\rTEST2\r"},
              {3,
               "Mike Krueger",
               "SysOp",
               "Private",
               "04-06-24",
               "09:50",
               kJamLocal | kJamPrivate,
               {},
               {},
               0,
               0,
               0,
               pid + "\x01MSGID: 1:2/3 66111af4\rPrivate Message\r"}},
             1, 0);
}

// Covers a reply tree. Message 1 has first child 2, whose next sibling is 3; both name 1 as
// parent. Message 3 has child 4, which names 3 as its parent. The REPLY lines agree: those of 2
// and 3 repeat the MSGID of 1, and that of 4 repeats the MSGID of 3.
TEST(JamRealTest, EleBbs) {
  if (!RealDataPresent()) GTEST_SKIP() << IcyBoard() << " is absent";
  const std::string pid = "\x01PID: EleBBS/DOS v0.09.g1\r";
  // Messages 2 and 3 quote the same text, so it is written once. Each double CR is an empty line
  // that must survive the reading.
  const std::string quote =
      "* In a message originally to All, MIKE KRUEGER said:\r\r > TestMail\r\r";
  // Zone, net, node and point, the same address that the MSGID lines write as 100:213/50.12. The
  // destinations are compared just as they are read, without regard to whether such an address
  // makes sense.
  const FidoAddress from{100, 213, 50, 12};
  // The replies are already received, unlike message 1; the private bit is added where a message
  // has it.
  const uint32_t read = kJamLocal | kJamReceived;
  // User 1 has read up to 4, the last message, so this area also tests a last-read record that is
  // not zero.
  ExpectArea("elebbs",
             {{1,
               "MIKE KRUEGER",
               "All",
               "Test",
               "04-06-24",
               "11:48",
               kJamLocal | kJamPrivate,
               from,
               {50020, 12795, 0, 62886},
               0,
               2,
               0,
               pid + "\x01MSGID: 100:213/50.12 00afd000\rTestMail\r\r"},
              {2,
               "MIKE KRUEGER",
               "MIKE KRUEGER",
               "Test",
               "04-06-24",
               "11:48",
               read | kJamPrivate,
               from,
               {46260, 1517, 7907, 0},
               1,
               0,
               3,
               pid + "\x01MSGID: 100:213/50.12 00afd7d2\r\x01REPLY: 100:213/50.12 00afd000\r" +
                   quote + "Private Reply\r\r"},
              {3,
               "MIKE KRUEGER",
               "MIKE KRUEGER",
               "Test",
               "04-06-24",
               "11:48",
               read,
               from,
               {46260, 1517, 7907, 0},
               1,
               4,
               0,
               pid + "\x01MSGID: 100:213/50.12 00afdc73\r\x01REPLY: 100:213/50.12 00afd000\r" +
                   quote + "Public reply\r\r"},
              {4,
               "MIKE KRUEGER",
               "MIKE KRUEGER",
               "Test",
               "04-06-24",
               "11:49",
               read,
               from,
               {46260, 1517, 7907, 8},
               3,
               0,
               0,
               pid + "\x01MSGID: 100:213/50.12 00aff24b\r\x01REPLY: 100:213/50.12 00afdc73\r"
                     "Public reply 2\r\r"}},
             1, 4);
}

// An unknown writer: no PID, a TZUTC subfield (2004), read as its control line.
TEST(JamRealTest, UnknownWriterWithTimeZoneSubfields) {
  if (!RealDataPresent()) GTEST_SKIP() << IcyBoard() << " is absent";
  const uint32_t local = kJamLocal;
  // Message 3 answers 2, and its REPLY line stands between MSGID and TZUTC. The last-read number
  // expected for user 1 is 2, although the area goes on to 4.
  ExpectArea("general",
             {{1,
               "omnibrain",
               "Sysop",
               "Test",
               "04-05-24",
               "22:25",
               local,
               {},
               {},
               0,
               0,
               0,
               "\x01MSGID: 0:0/0 dd978833\r\x01TZUTC: 0200\rTest Mail\r"},
              {2,
               "omnibrain",
               "All",
               "Hello All",
               "04-05-24",
               "22:26",
               local,
               {},
               {},
               0,
               3,
               0,
               "\x01MSGID: 0:0/0 42db93a9\r\x01TZUTC: 0200\rHello World\r"},
              {3,
               "omnibrain",
               "omnibrain",
               "Re: Hello All",
               "04-05-24",
               "22:26",
               local,
               {},
               {},
               2,
               0,
               0,
               "\x01MSGID: 0:0/0 d20d2b14\r\x01REPLY: 0:0/0 42db93a9\r\x01TZUTC: 0200\rReply\r"},
              {4,
               "omnibrain",
               "omnibrain",
               "test",
               "04-06-24",
               "00:12",
               local | kJamPrivate,
               {},
               {},
               0,
               0,
               0,
               "\x01MSGID: 0:0/0 fd7bcfeb\r\x01TZUTC: 0200\rprivate message\r\r... Multitasking: "
               "Reading in the "
               "bathroom\r"}},
             1, 2);

  JamArea area;
  area.AssignLocation(IcyBoard() + "/GENERAL");
  // The files were opened as "general" above, so on a file system that tells case apart the name
  // has to be matched without regard to it.
  ASSERT_EQ(area.OpenArea(), kStatusOk) << "found in any case";
  std::vector<int32_t> found;
  // The name matches the recipient of 3 and 4, and the alias that of 1. Message 2 is addressed to
  // "All" and must not turn up, even though its sender has the name searched for.
  for (area.FindAddressedFirst("OMNIBRAIN", "sysop"); area.FindAddressedSucceeded();
       area.FindAddressedNext()) {
    found.push_back(area.MessageNumber());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3, 4}));
}

}  // namespace
}  // namespace hnote
