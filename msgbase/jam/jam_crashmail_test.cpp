// Interoperability with Debian's crashmail, run as a black box where the machine has
// it: it tosses a packet into a JAM area that we then read, and it exports from areas
// we wrote. Skipped when crashmail or crashwrite is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_fixtures.h"
#include "testing/run_program.h"

namespace hnote {
namespace {

using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kCrashwrite = "/usr/bin/crashwrite";

bool Installed() {
  struct stat st {};
  return stat(kCrashmail, &st) == 0 && stat(kCrashwrite, &st) == 0;
}

// A point system 2:250/102 with one uplink 2:250/1 and one echo area TEST (and a
// second, TEST2), all of them JAM areas below msg/.
class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Installed()) GTEST_SKIP() << "crashmail is not installed";
    for (const char* d : {"in", "out", "tmp", "msg"}) dir_.MakeDirectory(d);
    const std::string& d = dir_.path();
    dir_.WriteFile("cm.prefs", "SYSOP \"Sam Sysop\"\nLOGFILE \"" + d +
                                   "/crashmail.log\"\n"
                                   "LOGLEVEL 6\nDUPEFILE \"" +
                                   d +
                                   "/dupes\" 200\nDUPEMODE BAD\n"
                                   "DEFAULTZONE 2\nINBOUND \"" +
                                   d + "/in\"\nOUTBOUND \"" + d + "/out\"\nTEMPDIR \"" + d +
                                   "/tmp\"\nCREATEPKTDIR \"" + d + "/tmp\"\nPACKETDIR \"" + d +
                                   "/out\"\nSTATSFILE \"" + d +
                                   "/stats\"\nAKA 2:250/102.0\nDOMAIN \"FidoNet\"\n"
                                   "NODE 2:250/1.0 \"\" \"\"\n"
                                   "NETMAIL \"NETMAIL\" 2:250/102.0 JAM \"" +
                                   d +
                                   "/msg/netmail\"\n"
                                   "AREA \"BAD\" 2:250/102.0 JAM \"" +
                                   d +
                                   "/msg/bad\"\n"
                                   "AREA \"TEST\" 2:250/102.0 JAM \"" +
                                   d +
                                   "/msg/test\"\n"
                                   "EXPORT 2:250/1.0\n"
                                   "AREA \"TEST2\" 2:250/102.0 JAM \"" +
                                   d +
                                   "/msg/test2\"\n"
                                   "EXPORT 2:250/1.0\n");
  }
  ProgramRun Crashmail(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"SETTINGS", dir_ / "cm.prefs"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kCrashmail, all, {.cwd = dir_.path()});
  }
  TempDir dir_;
};

TEST_F(CrashmailTest, AMessageItTossedReadsFieldByField) {
  dir_.WriteFile("text.txt", "Hello Sam,\nthis came through a tosser.\n");
  const ProgramRun write =
      RunProgram(kCrashwrite,
                 {"DIR", dir_ / "in", "FROMNAME", "Ann Author", "FROMADDR", "2:250/1", "TONAME",
                  "Sam Sysop", "TOADDR", "2:250/102", "SUBJECT", "Tossed in", "AREA", "TEST",
                  "TEXT", dir_ / "text.txt", "ORIGIN", "The origin"},
                 {.cwd = dir_.path()});
  ASSERT_EQ(write.exit_code, 0) << write.out << write.err;
  const ProgramRun toss = Crashmail({"TOSSDIR", dir_ / "in", "NOSECURITY"});
  ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.err;

  JamArea area;
  area.AssignLocation(dir_ / "msg/test");
  ASSERT_EQ(area.OpenArea(), kStatusOk) << toss.out;
  EXPECT_EQ(area.MessageCount(), 1);
  area.SeekFrom(1);
  ASSERT_TRUE(area.SeekSucceeded());
  area.LoadHeader();
  ASSERT_EQ(area.HeaderStatus(), kStatusOk);
  EXPECT_EQ(area.FetchSender(), "Ann Author");
  EXPECT_EQ(area.FetchRecipient(), "Sam Sysop");
  EXPECT_EQ(area.FetchTopic(), "Tossed in");
  FidoAddress orig, dest;
  area.FetchOrigAddress(orig);
  area.FetchDestAddress(dest);
  EXPECT_EQ(orig, (FidoAddress{2, 250, 1, 0}));
  EXPECT_EQ(dest, FidoAddress{}) << "echo mail has no destination";
  EXPECT_TRUE(area.HasSent()) << "tossed mail is not exported again";
  EXPECT_FALSE(area.HasLocal() || area.HasPrivate() || area.HasReceived());
  EXPECT_EQ(area.FetchDateText().size(), 8u);
  EXPECT_EQ(area.FetchTimeText().size(), 5u);
  const std::string text = testing::JamTextOf(area);
  EXPECT_EQ(text.substr(0, text.find("Hello")),
            text.substr(0, text.find("\r") + 1) + "\x01PATH: 250/102\r");
  EXPECT_EQ(text.rfind("\x01MSGID: 2:250/1.0 ", 0), 0u) << text;
  EXPECT_NE(text.find("Hello Sam,\rthis came through a tosser.\r"), std::string::npos) << text;
  EXPECT_NE(text.find(" * Origin: The origin (2:250/1.0)\r"), std::string::npos) << text;
  EXPECT_EQ(area.LastStatus(), kStatusOk);

  // Its index checksum is not that of the name; the message is read all the same, and
  // a message we save after it is in order.
  ASSERT_EQ(testing::SaveJamNote(area, "Ann Author", "Thanks"), kStatusOk);
  EXPECT_EQ(area.MessageNumber(), 2);
  EXPECT_EQ(area.MessageCount(), 2);
}

// Each area holds one message of ours: crashmail's own scan is seen to pass over
// every second message of an area in one run, which is none of our doing.
TEST_F(CrashmailTest, ItExportsWhatWeSaved) {
  struct Posted {
    const char* area;
    const char* subject;
    const char* text;
  };
  const Posted posted[] = {{"msg/test", "From us", "Hi all,\rposted by hangnote.\r"},
                           {"msg/test2", "Second area", "More news\r"}};
  for (const Posted& p : posted) {
    JamArea area;
    area.AssignLocation(dir_ / p.area);
    ASSERT_EQ(area.CreateArea(0, 0), kStatusOk);
    ASSERT_EQ(area.OpenArea(), kStatusOk);
    area.BeginMessage();
    area.PutMailKind(kMailEcho);
    area.PutOrigAddress({2, 250, 102, 0});
    area.AppendKludge("\x01MSGID: 2:250/102 0000abcd");
    area.AppendText(p.text);
    area.PutSender("Sam Sysop");
    area.PutRecipient("All");
    area.PutTopic(p.subject);
    area.MarkLocal(true);
    ASSERT_EQ(area.SaveMessage(), kStatusOk);
  }
  const ProgramRun scan = Crashmail({"SCAN"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  EXPECT_NE(scan.out.find("Exporting message #1 from \"Sam Sysop\" to \"All\" in TEST\n"),
            std::string::npos)
      << scan.out;
  EXPECT_NE(scan.out.find("Exporting message #1 from \"Sam Sysop\" to \"All\" in TEST2"),
            std::string::npos)
      << scan.out;
  std::string packets;
  for (const std::string& name : dir_.List("out")) {
    if (name.ends_with(".pkt")) packets += dir_.ReadFile("out/" + name);
  }
  for (const Posted& p : posted) {
    EXPECT_NE(packets.find(p.subject), std::string::npos) << p.subject;
    EXPECT_NE(packets.find(p.text), std::string::npos) << p.text;
    // Exported: crashmail marks it sent, and it still reads as we saved it.
    JamArea area;
    area.AssignLocation(dir_ / p.area);
    ASSERT_EQ(area.OpenArea(), kStatusOk);
    area.SeekFrom(1);
    area.LoadHeader();
    EXPECT_TRUE(area.HasSent()) << p.area;
    EXPECT_EQ(area.FetchTopic(), p.subject);
    EXPECT_EQ(testing::JamTextOf(area), std::string("\x01MSGID: 2:250/102 0000abcd\r") + p.text);
  }
  EXPECT_NE(packets.find("AREA:TEST\r"), std::string::npos);
  EXPECT_NE(packets.find("AREA:TEST2\r"), std::string::npos);
}

// A reader that loaded a message before crashmail exported it marks it received after:
// the Sent mark crashmail set stays, and the next scan exports nothing again.
TEST_F(CrashmailTest, AMarkAfterItsExportKeepsTheSentMark) {
  JamArea reader;
  reader.AssignLocation(dir_ / "msg/test");
  ASSERT_EQ(reader.CreateArea(0, 0), kStatusOk);
  ASSERT_EQ(reader.OpenArea(), kStatusOk);
  reader.BeginMessage();
  reader.PutMailKind(kMailEcho);
  reader.PutOrigAddress({2, 250, 102, 0});
  reader.AppendKludge("\x01MSGID: 2:250/102 0000abce");
  reader.AppendText("Once only\r");
  reader.PutSender("Sam Sysop");
  reader.PutRecipient("All");
  reader.PutTopic("Exported once");
  reader.MarkLocal(true);
  ASSERT_EQ(reader.SaveMessage(), kStatusOk);
  reader.SeekFrom(1);
  reader.LoadHeader();
  ASSERT_FALSE(reader.HasSent());

  const ProgramRun first = Crashmail({"SCAN"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_NE(first.out.find("Exporting message #1"), std::string::npos) << first.out;
  reader.MarkReceived(true);
  reader.RewriteHeader();
  ASSERT_EQ(reader.LastStatus(), kStatusOk);
  EXPECT_TRUE(reader.HasSent() && reader.HasReceived());

  const ProgramRun second = Crashmail({"SCAN"});
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("Exporting message"), std::string::npos) << second.out;
}

}  // namespace
}  // namespace hnote
