// Saving: the exact bytes a notice leaves in every file, where areas live, the names of
// new files, the date of the header, long texts, and creating areas without harm to
// what is there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_fixtures.h"
#include "platform/dos_clock.h"
#include "support/le_coding.h"
#include "support/text.h"
#include "testing/fake_host.h"

namespace hnote {
namespace {

using testing::EzyBase;
using testing::FakeHost;
using testing::OpenEzycom;
using testing::TempDir;

uint16_t Word(const std::string& bytes, std::size_t at) {
  return LoadLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}
uint32_t Long(const std::string& bytes, std::size_t at) {
  return LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// A notice as the notifier builds it.
Status SaveNotice(EzycomArea& area, std::string_view to, std::string_view text = "Hi") {
  area.BeginMessage();
  area.AppendLine(text);
  area.PutSender("Sam Sysop");
  area.PutRecipient(to);
  area.PutTopic("Carrier lost");
  area.MarkPrivate(true);
  area.PutDateText("10-07-96");
  area.PutTimeText("11:02:10");
  area.MarkLocal(true);
  area.PutExportMark(true);
  area.PutOrigAddress({2, 250, 102, 0});
  area.PutDestAddress({2, 250, 103, 7});
  return area.SaveMessage();
}

TEST(EzycomWriteTest, ANoticeLeavesExactlyTheseBytesInEveryFile) {
  TempDir dir;
  dir.MakeDirectory("area1");
  FakeHost host;
  ScopedHost scoped(host);
  Status status = 1;
  auto area = OpenEzycom("0001" + dir.path(), &status);
  ASSERT_EQ(status, kStatusOk);
  area->PutMailKind(kMailEcho);
  ASSERT_EQ(SaveNotice(*area, "John Smith"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 1);
  ASSERT_EQ(area->CloseArea(), kStatusOk);

  // New files are spelled in lower case.
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"area1", "msgcount.bbs", "msgexprt.bbs", "msgfast.bbs"}));
  EXPECT_EQ(dir.List("area1"), (std::vector<std::string>{"msgh001.bbs", "msgt001.bbs"}));

  EXPECT_EQ(dir.ReadFile("area1/msgt001.bbs"), std::string("\x48\x69\x0D\x00", 4));

  testing::EzyFields f;
  f.text_offset = 0;
  f.text_length = 4;
  f.orig[0] = 2, f.orig[1] = 250, f.orig[2] = 102;
  f.dest[0] = 2, f.dest[1] = 250, f.dest[2] = 103, f.dest[3] = 7;
  f.attributes = 0x40 | 0x20 | 0x08;  // local, echo export, private
  f.written = PackDosDateTime({1996, 10, 7, 11, 2, 0});
  f.to = "John Smith";
  f.from = "Sam Sysop";
  f.subject = "Carrier lost";
  const std::string header = dir.ReadFile("area1/msgh001.bbs");
  EXPECT_EQ(header, testing::EzyHeaderBytes(f));
  EXPECT_EQ(Long(header, 33), 0x21475840u) << "10-07-96 11:02:00, date word high";

  const std::string fast = dir.ReadFile("msgfast.bbs");
  ASSERT_EQ(fast.size(), 8u);
  // The CRC-32 of "JOHN SMITH" is 0x4D8F33C5; the record keeps it uninverted.
  EXPECT_EQ(Long(fast, 0), 0xB270CC3Au);
  EXPECT_EQ(Word(fast, 4), 1);
  EXPECT_EQ(Word(fast, 6), 1);

  std::string exported(1024, '\0');
  exported[0] = 1;
  EXPECT_EQ(dir.ReadFile("msgexprt.bbs"), exported);
  std::string counts(2048, '\0');
  counts[0] = 1;
  EXPECT_EQ(dir.ReadFile("msgcount.bbs"), counts);
}

TEST(EzycomWriteTest, AreasLiveInDirectoriesOfAHundred) {
  struct Case {
    const char* number;
    const char* header;
  };
  const Case cases[] = {
      {"0001", "area1/msgh001.bbs"}, {"0042", "area1/msgh042.bbs"}, {"0100", "area1/msgh100.bbs"},
      {"0101", "area2/msgh101.bbs"}, {" 200", "area2/msgh200.bbs"}, {"0999", "area10/msgh999.bbs"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string sub = std::string(c.header).substr(0, std::string(c.header).find('/'));
    dir.MakeDirectory(sub);
    Status status = 1;
    auto area = OpenEzycom(c.number + dir.path(), &status);
    ASSERT_EQ(status, kStatusOk) << c.number;
    EXPECT_EQ(SaveNotice(*area, "x"), kStatusOk) << c.number;
    EXPECT_EQ(area->SubAreaNumber(), TextToNumber(c.number));
    area->CloseArea();
    EXPECT_TRUE(dir.Exists(c.header)) << c.number;
    EXPECT_EQ(dir.List(sub).size(), 2u) << c.number;
    // The area's word of the count table, and only that one.
    const std::string counts = dir.ReadFile("msgcount.bbs");
    EXPECT_EQ(Word(counts, 2 * (TextToNumber(c.number) - 1)), 1) << c.number;
    std::string expected(2048, '\0');
    expected[2 * (TextToNumber(c.number) - 1)] = 1;
    EXPECT_EQ(counts, expected) << c.number;
  }
}

// An area outside 1 to 999 has no files of its own; a location too long to keep whole
// would name another directory. Neither opens, and nothing is made.
TEST(EzycomWriteTest, LocationsThatNameNoAreaAreRefused) {
  TempDir dir;
  dir.MakeDirectory("area1");
  dir.MakeDirectory("area11");
  const std::string long_dir = dir.path() + "/" + std::string(120, 'd');
  const std::vector<std::string> locations = {"0000" + dir.path(), "1000" + dir.path(),
                                              "1024" + dir.path(), "abcd" + dir.path(),
                                              "-001" + dir.path(), "",
                                              "0001" + long_dir};
  for (const std::string& location : locations) {
    EzycomArea area;
    area.AssignLocation(location);
    EXPECT_EQ(area.OpenArea(), kDosPathNotFound) << location;
    EXPECT_EQ(area.CreateArea(0, 0), kDosPathNotFound) << location;
    EXPECT_FALSE(area.AreaExists()) << location;
    EXPECT_NE(area.SaveMessage(), kStatusOk) << location;
    EXPECT_EQ(area.FetchLastRead(0), 65535) << location;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"area1", "area11"}));
  EXPECT_EQ(dir.List("area1"), std::vector<std::string>{});
}

TEST(EzycomWriteTest, AMissingAreaDirectoryOpensNothingAndMakesNothing) {
  TempDir dir;
  Status status = 0;
  auto area = OpenEzycom("0001" + dir.path(), &status);
  EXPECT_EQ(status, kDosPathNotFound);
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
  // Creating the area on purpose makes its directory.
  EXPECT_EQ(area->CreateArea(0, 0), kStatusOk);
  EXPECT_EQ(area->OpenArea(), kStatusOk);
  EXPECT_EQ(dir.List("area1"), (std::vector<std::string>{"msgh001.bbs", "msgt001.bbs"}));
  EXPECT_EQ(dir.ReadFile("msgexprt.bbs"), std::string(1024, '\0'));
  EXPECT_EQ(dir.ReadFile("msgcount.bbs"), std::string(2048, '\0'));
  EXPECT_EQ(dir.ReadFile("msgfast.bbs"), "");
}

// Only what is missing is made: an area whose header file went missing keeps its
// texts, and the tables of the other areas stay as they are.
TEST(EzycomWriteTest, CreatingNeverEmptiesAnExistingFile) {
  TempDir dir;
  dir.WriteFile("area1/msgt001.bbs", "old texts\r");
  dir.WriteFile("MsgCount.Bbs", std::string(2048, '\x05'));
  dir.WriteFile("MSGFAST.BBS", "12345678");
  for (int round = 0; round < 2; ++round) {
    EzycomArea area;
    area.AssignLocation("0001" + dir.path());
    EXPECT_EQ(round == 0 ? area.OpenArea() : area.CreateArea(0, 0), kStatusOk);
    area.CloseArea();
    EXPECT_EQ(dir.ReadFile("area1/msgt001.bbs"), "old texts\r");
    EXPECT_EQ(dir.ReadFile("MsgCount.Bbs"), std::string(2048, '\x05'));
    EXPECT_EQ(dir.ReadFile("MSGFAST.BBS"), "12345678");
    // No twin of a table spelled another way.
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"MSGFAST.BBS", "MsgCount.Bbs", "area1", "msgexprt.bbs"}));
  }
  EXPECT_EQ(dir.ReadFile("area1/msgh001.bbs"), "");
}

// A base written by other programs spells its names its own way; they are found, and
// no lower-case twin is made.
TEST(EzycomWriteTest, NamesAreFoundInAnyCase) {
  TempDir dir;
  dir.WriteFile("AREA1/MsgH001.BBS", "");
  dir.WriteFile("AREA1/MsgT001.BBS", "");
  dir.WriteFile("MsgFast.Bbs", "");
  dir.WriteFile("MsgExprt.Bbs", std::string(1024, '\0'));
  dir.WriteFile("MsgCount.Bbs", std::string(2048, '\0'));
  auto area = OpenEzycom("0001" + dir.path());
  area->PutMailKind(kMailNet);
  ASSERT_EQ(SaveNotice(*area, "Mary"), kStatusOk);
  area->CloseArea();
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"AREA1", "MsgCount.Bbs", "MsgExprt.Bbs", "MsgFast.Bbs"}));
  EXPECT_EQ(dir.List("AREA1"), (std::vector<std::string>{"MsgH001.BBS", "MsgT001.BBS"}));
  EXPECT_EQ(dir.ReadFile("AREA1/MsgT001.BBS"), std::string("Hi\r\0", 4));
  EXPECT_EQ(dir.ReadFile("MsgFast.Bbs").size(), 8u);
  EXPECT_EQ(dir.ReadFile("MsgExprt.Bbs")[0], 1);
  EXPECT_EQ(static_cast<uint8_t>(dir.ReadFile("AREA1/MsgH001.BBS")[30]), 0x40 | 0x08 | 0x02);
}

TEST(EzycomWriteTest, TheHeaderDateComesFromTheDateAndTimeTexts) {
  struct Case {
    const char* date;
    const char* time;
    DateTime expected;
  };
  const Case cases[] = {
      {"12-25-96", "23:59", {1996, 12, 25, 23, 59, 0}},
      {"01-02-05", "00:00:59", {2005, 1, 2, 0, 0, 0}},
      {"06-30-80", "12:30", {1980, 6, 30, 12, 30, 0}},
      {"06-30-79", "12:30", {2079, 6, 30, 12, 30, 0}},
  };
  TempDir dir;
  dir.MakeDirectory("area1");
  auto area = OpenEzycom("0001" + dir.path());
  for (const Case& c : cases) {
    area->BeginMessage();
    area->PutDateText(c.date);
    area->PutTimeText(c.time);
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    area->LoadHeader();
    EXPECT_EQ(UnpackDosDateTime(area->State().Header.WrittenTime), c.expected) << c.date;
    EXPECT_EQ(area->State().Header.WrittenTimeCopy, area->State().Header.WrittenTime);
  }
}

// A text is written with its closing return and NUL in at most 16001 bytes. One that
// does not fit is refused with nothing written, never saved cut; the next message saves.
TEST(EzycomWriteTest, TextsLongerThan16001BytesAreRefusedWithNothingWritten) {
  struct Case {
    std::size_t letters;
    bool ends_with_return;
    bool saved;
  };
  const Case cases[] = {
      {15999, false, true},   // a return and a NUL make 16001
      {16000, true, true},    // the last of them its own return, and the NUL
      {16000, false, false},  // 16002 with the return and the NUL
      {16001, true, false},  {20000, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EzyBase base(dir);
    base.Add(testing::EzyFields{.to = "Earlier"}, std::string("one\r\0", 5));
    const std::vector<std::string> names = {base.HeaderName(), base.TextName(), "msgcount.bbs",
                                            "msgfast.bbs"};
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(dir.ReadFile(name));
    auto area = OpenEzycom(base.Location());
    area->BeginMessage();
    std::string text;
    for (std::size_t i = 0; i < c.letters; ++i) text.push_back(static_cast<char>('a' + i % 26));
    if (c.ends_with_return) text.back() = '\r';
    area->AppendText(text);
    const std::string what = std::to_string(c.letters) + (c.ends_with_return ? " with CR" : "");
    if (!c.saved) {
      EXPECT_EQ(area->SaveMessage(), kEzycomTextTooLong) << what;
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(dir.ReadFile(names[i]) == before[i]) << what << ": " << names[i];
      }
      area->BeginMessage();
      area->AppendLine("short");
      ASSERT_EQ(area->SaveMessage(), kStatusOk) << what;
      EXPECT_EQ(dir.ReadFile(base.TextName()).substr(5), std::string("short\r\0", 7)) << what;
      continue;
    }
    ASSERT_EQ(area->SaveMessage(), kStatusOk) << what;
    const std::string stored = text + (c.ends_with_return ? "" : "\r") + std::string(1, '\0');
    EXPECT_EQ(stored.size(), 16001u);
    EXPECT_TRUE(dir.ReadFile(base.TextName()).substr(5) == stored) << what;
    area->SeekFrom(2);
    area->LoadHeader();
    EXPECT_EQ(area->State().Header.TextLength, 16001) << what;
    std::string read;
    area->RewindText();
    for (char ch = area->NextTextChar(); !area->TextEnded(); ch = area->NextTextChar()) {
      read.push_back(ch);
    }
    EXPECT_TRUE(read == stored.substr(0, 16000)) << what << ": " << read.size() << " read";
  }
}

TEST(EzycomWriteTest, TextsFollowEachOtherAndEveryTextEndsWithAReturnAndANul) {
  TempDir dir;
  dir.MakeDirectory("area1");
  auto area = OpenEzycom("0001" + dir.path());
  area->BeginMessage();
  area->AppendText("one");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  area->BeginMessage();  // an empty text after a message still gets its return
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  area->BeginMessage();
  area->AppendLine("three");
  area->AppendChar('\n');  // a line feed after the return needs no second return
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(dir.ReadFile("area1/msgt001.bbs"), std::string("one\r\0\r\0three\r\n\0", 15));
  const int32_t offsets[] = {0, 5, 7};
  const int32_t lengths[] = {5, 2, 8};
  for (int n = 1; n <= 3; ++n) {
    area->SeekFrom(n);
    area->LoadHeader();
    EXPECT_EQ(area->State().Header.TextOffset, offsets[n - 1]) << n;
    EXPECT_EQ(area->State().Header.TextLength, lengths[n - 1]) << n;
  }
  EXPECT_EQ(area->MessageCount(), 3);
  EXPECT_EQ(Word(dir.ReadFile("msgcount.bbs"), 0), 3);
  EXPECT_EQ(dir.ReadFile("msgfast.bbs").size(), 24u);
}

// Received mail needs no MsgFast record; local mail has no export mark, so the export
// table is not touched; echo and net mail each set their own bit.
TEST(EzycomWriteTest, TheTablesFollowTheAttributesAndTheKindOfMail) {
  struct Case {
    uint16_t kind;
    bool received;
    uint8_t export_bit;
    std::size_t fast_size;
  };
  const Case cases[] = {
      {kMailLocal, false, 0x00, 8},
      {kMailEcho, false, 0x20, 8},
      {kMailNet, true, 0x02, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.MakeDirectory("area1");
    auto area = OpenEzycom("0001" + dir.path());
    area->PutMailKind(c.kind);
    area->BeginMessage();
    area->MarkReceived(c.received);
    area->PutExportMark(true);
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    EXPECT_EQ(area->HasExportMark(), c.export_bit != 0) << c.kind;
    EXPECT_EQ(area->State().Header.Attributes & 0x22, c.export_bit) << c.kind;
    EXPECT_EQ(dir.ReadFile("msgexprt.bbs")[0], c.export_bit != 0 ? 1 : 0) << c.kind;
    EXPECT_EQ(dir.ReadFile("msgfast.bbs").size(), c.fast_size) << c.kind;
  }
}

TEST(EzycomWriteTest, EveryFlagHasItsBit) {
  struct Case {
    void (EzycomArea::*mark)(bool);
    bool (EzycomArea::*has)();
    std::size_t offset;
    uint8_t mask;
  };
  const Case cases[] = {
      {&EzycomArea::MarkLocal, &EzycomArea::HasLocal, 30, 0x40},
      {&EzycomArea::MarkReceived, &EzycomArea::HasReceived, 30, 0x10},
      {&EzycomArea::MarkPrivate, &EzycomArea::HasPrivate, 30, 0x08},
      {&EzycomArea::MarkKillSent, &EzycomArea::HasKillSent, 31, 0x01},
      {&EzycomArea::MarkSent, &EzycomArea::HasSent, 31, 0x02},
      {&EzycomArea::MarkFileAttach, &EzycomArea::HasFileAttach, 31, 0x04},
      {&EzycomArea::MarkCrash, &EzycomArea::HasCrash, 31, 0x08},
      {&EzycomArea::MarkFileRequest, &EzycomArea::HasFileRequest, 31, 0x10},
      {&EzycomArea::MarkReceiptRequest, &EzycomArea::HasReceiptRequest, 31, 0x20},
      {&EzycomArea::MarkIsReceipt, &EzycomArea::HasIsReceipt, 31, 0x80},
  };
  TempDir dir;
  dir.MakeDirectory("area1");
  auto area = OpenEzycom("0001" + dir.path());
  int n = 0;
  for (const Case& c : cases) {
    area->BeginMessage();
    (area.get()->*c.mark)(true);
    area->MarkAuditRequest(true);  // the format has no such flag
    ASSERT_EQ(area->SaveMessage(), kStatusOk);
    ++n;
    const std::string header = dir.ReadFile("area1/msgh001.bbs").substr((n - 1) * 186, 186);
    for (std::size_t at : {30u, 31u}) {
      EXPECT_EQ(static_cast<uint8_t>(header[at]), at == c.offset ? c.mask : 0) << int{c.mask};
    }
    area->SeekFrom(n);
    area->LoadHeader();
    EXPECT_TRUE((area.get()->*c.has)());
    EXPECT_FALSE(area->HasAuditRequest());
    (area.get()->*c.mark)(false);
    EXPECT_FALSE((area.get()->*c.has)());
  }
}

// The MsgFast record keeps 16 bits of the number: past 65535 messages a save would
// give a number that reads as another message's.
TEST(EzycomWriteTest, AnAreaOf65535MessagesTakesNoMore) {
  TempDir dir;
  testing::EzyBase base(dir);
  std::string headers;
  const std::string one = testing::EzyHeaderBytes(testing::EzyFields{.to = "x"});
  for (int i = 0; i < 65535; ++i) headers += one;
  base.SetHeaders(headers);
  auto area = OpenEzycom(base.Location());
  area->BeginMessage();
  EXPECT_EQ(area->SaveMessage(), kEzycomAreaFull);
  EXPECT_EQ(area->MessageCount(), 65535);
  EXPECT_EQ(dir.ReadFile("area1/msgt001.bbs"), "");
  EXPECT_EQ(dir.ReadFile("msgfast.bbs"), "");
}

}  // namespace
}  // namespace hnote
