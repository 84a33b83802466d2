// Reading: moving by number, loading headers, texts bounded by their file and the
// buffer, finds, changes written back to their own record, and last-read words.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_check.h"
#include "msgbase/ezycom/ezycom_fixtures.h"
#include "platform/dos_clock.h"
#include "support/le_coding.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"

namespace hnote {
namespace {

using testing::EzyBase;
using testing::EzyFields;
using testing::FakeHost;
using testing::OpenEzycom;
using testing::TempDir;

EzyFields To(std::string to, uint8_t attributes = 0) {
  EzyFields f;
  f.to = std::move(to);
  f.from = "Sender";
  f.subject = "About " + f.to;
  f.attributes = attributes;
  return f;
}

// Every character up to the end, as NextTextChar gives them.
std::string ReadChars(EzycomArea& area) {
  std::string text;
  area.RewindText();
  for (int guard = 0; guard < 20000; ++guard) {
    const char c = area.NextTextChar();
    if (area.TextEnded()) break;
    text.push_back(c);
  }
  return text;
}

TEST(EzycomReadTest, SeeksMoveByNumberAndStopAtTheEnds) {
  TempDir dir;
  EzyBase base(dir);
  for (const char* to : {"A", "B", "C"}) base.Add(To(to), std::string(to) + "\r");
  auto area = OpenEzycom(base.Location());
  EXPECT_EQ(area->MessageCount(), 3);
  EXPECT_EQ(area->HighestNumber(), 3);

  struct Step {
    void (EzycomArea::*move)();
    int32_t position;
    bool ok;
  };
  area->SeekFrom(1);
  EXPECT_TRUE(area->SeekSucceeded());
  EXPECT_EQ(area->MessageNumber(), 1);
  const Step steps[] = {
      {&EzycomArea::SeekForward, 2, true},   {&EzycomArea::SeekForward, 3, true},
      {&EzycomArea::SeekForward, 3, false},  {&EzycomArea::SeekBackward, 2, true},
      {&EzycomArea::SeekBackward, 1, true},  {&EzycomArea::SeekBackward, 0, false},
      {&EzycomArea::SeekBackward, 0, false},
  };
  for (const Step& s : steps) {
    (area.get()->*s.move)();
    EXPECT_EQ(area->CurrentPosition(), s.position);
    EXPECT_EQ(area->SeekSucceeded(), s.ok) << s.position;
  }
  // No message has a number below 1: a seek from there lands on the first.
  for (int32_t from : {0, -1, INT32_MIN}) {
    area->SeekFrom(from);
    EXPECT_TRUE(area->SeekSucceeded()) << from;
    EXPECT_EQ(area->MessageNumber(), 1) << from;
  }
  area->SeekFrom(4);
  EXPECT_FALSE(area->SeekSucceeded());
  area->SeekFrom(3);
  EXPECT_EQ(area->DisplayNumber(), 3);
  EXPECT_EQ(area->HighestActiveNumber(), 3);

  TempDir empty_dir;
  EzyBase empty(empty_dir);
  empty.Write();
  auto none = OpenEzycom(empty.Location());
  none->SeekFrom(0);
  EXPECT_FALSE(none->SeekSucceeded());
  EXPECT_EQ(none->HighestActiveNumber(), 0);
}

TEST(EzycomReadTest, LoadHeaderReadsTheRecordOfTheNumberAndNothingOutsideTheFile) {
  TempDir dir;
  EzyBase base(dir);
  EzyFields f = To("John Smith");
  f.cost = 12;
  f.parent = 3;
  f.first_child = 9;
  f.orig[0] = 2, f.orig[1] = 250, f.orig[2] = 102, f.orig[3] = 5;
  f.dest[0] = 1, f.dest[1] = 2, f.dest[2] = 3, f.dest[3] = 4;
  f.written = PackDosDateTime({1996, 10, 7, 11, 2, 10});
  base.Add(To("First"), "1\r");
  base.Add(f, "2\r");
  auto area = OpenEzycom(base.Location());
  area->SeekFrom(2);
  area->LoadHeader();
  EXPECT_EQ(area->HeaderStatus(), kStatusOk);
  EXPECT_EQ(area->FetchRecipient(), "John Smith");
  EXPECT_EQ(area->FetchSender(), "Sender");
  EXPECT_EQ(area->FetchTopic(), "About John Smith");
  EXPECT_EQ(area->FetchCharge(), 12);
  EXPECT_EQ(area->FetchParentRef(), 3);
  EXPECT_EQ(area->FetchFirstChildRef(), 9);
  EXPECT_EQ(area->FetchNextSiblingRef(), 0);
  EXPECT_EQ(area->FetchDateText(), "10-07-96");
  EXPECT_EQ(area->FetchTimeText(), "11:02");
  FidoAddress orig, dest;
  area->FetchOrigAddress(orig);
  area->FetchDestAddress(dest);
  EXPECT_EQ(orig, (FidoAddress{2, 250, 102, 5}));
  EXPECT_EQ(dest, (FidoAddress{1, 2, 3, 4}));

  // Outside the file the loaded header stays, and the caller is told.
  for (int32_t n : {0, 3, -1}) {
    area->SetPosition(n);
    area->LoadHeader();
    EXPECT_NE(area->HeaderStatus(), kStatusOk) << n;
    EXPECT_EQ(area->FetchRecipient(), "John Smith") << n;
  }
}

// Whatever a header says of its text, reading stays inside the text file and stops at
// the first NUL; a text longer than other programs' texts usually are is read whole.
TEST(EzycomReadTest, TextsAreBoundedByTheirFileTheBufferAndTheirNul) {
  struct Case {
    const char* what;
    int32_t offset;
    int32_t length;
    std::string expected;
  };
  const std::string texts = std::string("ab\0cd\r", 6) + std::string(20000, 'x');
  const auto size = static_cast<int32_t>(texts.size());
  const Case cases[] = {
      {"a NUL ends the text", 0, 6, "ab"},
      {"a text after the NUL", 3, 3, "cd\r"},
      {"a length of 20000 is read whole", 6, 20000, std::string(20000, 'x')},
      {"a negative length reads nothing", 6, -1, ""},
      {"a length past the end reads to the end", size - 5, 1000, "xxxxx"},
      {"a text at the very end is empty", size, 10, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EzyBase base(dir);
    base.SetTexts(texts);
    EzyFields f = To("x");
    f.text_offset = c.offset;
    f.text_length = c.length;
    base.SetHeaders(testing::EzyHeaderBytes(f));
    auto area = OpenEzycom(base.Location());
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(ReadChars(*area), c.expected) << c.what;
    EXPECT_EQ(area->LastError(), kStatusOk) << c.what;
  }
}

// A text of 40,000 bytes, as other programs may write, is read whole, line by line and
// from any position set back or ahead.
TEST(EzycomReadTest, ALongTextIsReadWholeFromAnyPosition) {
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() < 40000; ++i) {
    lines.push_back("line " + std::to_string(i) + " " + std::string(i % 50, 'a' + i % 26));
    text += lines.back() + "\r";
  }
  text.push_back('\0');
  TempDir dir;
  EzyBase base(dir);
  base.Add(To("x"), "before\r");
  base.Add(To("long"), text);
  auto area = OpenEzycom(base.Location());
  area->SeekFrom(2);
  area->LoadHeader();
  area->RewindText();
  std::vector<std::string> read;
  while (!area->TextEnded()) read.push_back(area->NextTextLine(255));
  read.pop_back();  // the end of the text reads as one empty line
  EXPECT_TRUE(read == lines) << read.size() << " lines of " << lines.size();
  for (const std::size_t at : {std::size_t{0}, std::size_t{17000}, std::size_t{39000},
                               std::size_t{3}, std::size_t{16001}}) {
    area->SetTextPosition(static_cast<int32_t>(at));
    EXPECT_EQ(area->NextTextChar(), text[at]) << at;
    EXPECT_EQ(area->NextTextChar(), text[at + 1]) << at;
  }
  EXPECT_EQ(area->LastError(), kStatusOk);
}

// A text said to lie before the start or past the end of its file is not read: the
// status says so, and the text of the message read before is not shown as this one's.
TEST(EzycomReadTest, ATextOutsideItsFileIsNotRead) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(To("a"), "good\r");
  EzyFields outside = To("b");
  outside.text_offset = 1000;
  outside.text_length = 4;
  EzyFields negative = To("c");
  negative.text_offset = -4;
  negative.text_length = 4;
  base.SetHeaders(base.headers() + testing::EzyHeaderBytes(outside) +
                  testing::EzyHeaderBytes(negative));
  auto area = OpenEzycom(base.Location());
  for (int32_t n : {2, 3}) {
    area->SeekFrom(1);
    area->LoadHeader();
    area->RewindText();
    EXPECT_EQ(area->NextTextChar(), 'g');
    area->SeekFrom(n);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk);
    area->RewindText();
    EXPECT_EQ(area->LastError(), kEzycomTextOutside) << n;
    EXPECT_EQ(area->NextTextChar(), '\0');
    EXPECT_TRUE(area->TextEnded());
  }
}

TEST(EzycomReadTest, LinesWrapByTheSharedRulesAndSetTextPositionStaysInTheBuffer) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(To("x"), std::string("alpha beta gamma\r\n\x01PID: x\rlast") + std::string(1, '\0'));
  auto area = OpenEzycom(base.Location());
  area->SeekFrom(1);
  area->LoadHeader();
  area->RewindText();
  std::vector<std::pair<std::string, bool>> lines;
  while (!area->TextEnded()) {
    std::string line = area->NextTextLine(10);
    lines.emplace_back(line, area->LineWasWrapped());
  }
  const std::vector<std::pair<std::string, bool>> expected = {
      {"alpha ", true}, {"beta ", true}, {"gamma", false}, {"\x01PID: x", false}, {"last", true}};
  EXPECT_EQ(lines, expected);
  area->RewindText();
  EXPECT_FALSE(area->LineWasWrapped());
  EXPECT_EQ(area->NextPlainLine(79), "alpha beta gamma");
  EXPECT_EQ(area->NextPlainLine(79), "last");
  for (int32_t position : {-1, -100000, 16000, 1 << 30}) {
    area->SetTextPosition(position);
    EXPECT_EQ(area->NextTextChar(), '\0') << position;
    EXPECT_TRUE(area->TextEnded());
  }
}

// After seeking elsewhere, a change to the loaded message goes to its own record, not
// to the one the position points at now.
TEST(EzycomReadTest, ChangesAreWrittenBackToTheLoadedRecordOnly) {
  TempDir dir;
  EzyBase base(dir);
  for (const char* to : {"A", "B", "C"}) base.Add(To(to), "t\r");
  const std::string before = dir.ReadFile(base.HeaderName());
  auto area = OpenEzycom(base.Location());
  area->SeekFrom(2);
  area->LoadHeader();
  area->SeekForward();
  area->MarkReceived(true);
  area->DeleteMessage();
  EXPECT_EQ(area->LastError(), kStatusOk);
  const std::string after = dir.ReadFile(base.HeaderName());
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 186), before.substr(0, 186));
  EXPECT_EQ(after.substr(372), before.substr(372));
  EXPECT_EQ(static_cast<uint8_t>(after[186 + 30]), 0x10 | 0x01);
  EXPECT_EQ(after.substr(186 + 31), before.substr(186 + 31));

  // Deleted messages keep their number, and seeks still reach them.
  area->SeekFrom(1);
  area->SeekForward();
  EXPECT_EQ(area->MessageNumber(), 2);
  area->LoadHeader();
  EXPECT_TRUE(area->HasDeleted());
  EXPECT_EQ(area->MessageCount(), 3);

  // A header built for a new message is never written over a loaded one.
  area->BeginMessage();
  area->RewriteHeader();
  EXPECT_EQ(area->LastError(), kEzycomNoMessage);
  EXPECT_EQ(dir.ReadFile(base.HeaderName()), after);
}

TEST(EzycomReadTest, FindsGiveUnreceivedUndeletedMailToEitherNameInAnyCase) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(To("Sam Sysop"), "1\r");
  base.Add(To("John Smith", kEzyReceived), "2\r");
  base.Add(To(""), "3\r");
  base.Add(To("JOHN SMITH"), "4\r");
  base.Add(To("Sysop", kEzyDeleted), "5\r");
  base.Add(To("john smith"), "6\r");
  auto area = OpenEzycom(base.Location());
  struct Case {
    const char* name;
    const char* alias;
    std::vector<int32_t> found;
  };
  const Case cases[] = {
      {"john smith", "", {4, 6}},
      {"", "SYSOP", {}},  // deleted mail is no mail waiting
      {"nobody", "sam sysop", {1}},
      {"", "", {}},  // an empty name matches nothing, not message 3
  };
  for (const Case& c : cases) {
    std::vector<int32_t> found;
    for (area->FindAddressedFirst(c.name, c.alias); area->FindAddressedSucceeded();
         area->FindAddressedNext()) {
      found.push_back(area->MessageNumber());
      if (found.size() > 6) break;
    }
    EXPECT_EQ(found, c.found) << c.name << "/" << c.alias;
  }
}

// The word of an area in a user's record holds the number plus one; by default each
// user has a record of their own, large enough for every area's word.
TEST(EzycomReadTest, LastReadWordsLieInEachUsersOwnRecord) {
  struct Case {
    const char* size_setting;  // nullptr: not set
    uint16_t area;
    int32_t user;
    int32_t offset;  // -1: the area has no word in a record of that size
  };
  const Case cases[] = {
      {nullptr, 1, 0, 2},
      {nullptr, 1, 3, 3 * 2124 + 2},
      {nullptr, 999, 1, 2124 + 2122},
      {"4000", 17, 2, 8000 + 36},
      {"0", 17, 5, 36},  // every user the same words, as the setting says
      {"100", 999, 0, -1},
      {"junk", 1, 1, 2126},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EzyBase base(dir, c.area, "area" + std::to_string((c.area - 1) / 100 + 1));
    base.Write();
    dir.MakeDirectory("system");
    dir.WriteFile("system/LastComb.Bbs", std::string(20000, '\0'));
    FakeHost host;
    host.variables["HNOTE_EZYCOM_SYSTEM_DIR"] = dir.path() + "/system";
    if (c.size_setting != nullptr) host.variables["HNOTE_EZYCOM_LASTREAD_SIZE"] = c.size_setting;
    ScopedHost scoped(host);
    auto area = OpenEzycom(base.Location());
    EXPECT_EQ(area->FetchLastRead(c.user), 65535) << "a word of 0 is nothing read";
    area->StoreLastRead(c.user, 41);
    const std::string file = dir.ReadFile("system/LastComb.Bbs");
    std::string expected(20000, '\0');
    if (c.offset >= 0) expected[static_cast<std::size_t>(c.offset)] = 42;
    EXPECT_EQ(file, expected) << c.area << "/" << c.user;
    EXPECT_EQ(area->FetchLastRead(c.user), c.offset >= 0 ? 41 : 65535);
  }
}

TEST(EzycomReadTest, LastReadWithoutItsFileReadsNothingAndMakesNothing) {
  TempDir dir;
  EzyBase base(dir);
  base.Write();
  FakeHost host;
  host.current_directory = dir.path();
  ScopedHost scoped(host);
  auto area = OpenEzycom(base.Location());
  area->StoreLastRead(0, 5);
  EXPECT_EQ(area->LastStatus(), kEzycomNoUserRecord);
  EXPECT_EQ(area->FetchLastRead(0), 65535);
  EXPECT_FALSE(dir.Exists("lastcomb.bbs"));
  // Values the word cannot hold are not stored; 65535 reads back as itself.
  const std::string one_user(2124, '\0');
  dir.WriteFile("LASTCOMB.BBS", one_user);
  for (int32_t value : {-1, 65536}) {
    area->StoreLastRead(0, value);
    EXPECT_EQ(area->LastStatus(), kEzycomLastReadOutOfRange) << value;
    EXPECT_EQ(dir.ReadFile("LASTCOMB.BBS"), one_user);
  }
  area->StoreLastRead(0, 65535);
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->FetchLastRead(0), 65535);
  area->StoreLastRead(0, 7);
  EXPECT_EQ(area->FetchLastRead(0), 7);
  EXPECT_EQ(area->FetchLastRead(1), 65535) << "past the end of the file";
  EXPECT_EQ(area->FetchLastRead(-1), 65535);
}

// The BBS makes each user's record: a user past the end of LastComb.Bbs, or one whose
// record is cut short, has none, and the file never grows for them. A user number
// above 65535 is refused before anything is opened.
TEST(EzycomReadTest, LastReadIsStoredOnlyInAUsersWholeRecord) {
  struct Case {
    int32_t user;
    std::size_t file_size;
    Status status;
  };
  const Case cases[] = {
      {1, 2 * 2124, kStatusOk},
      {1, 2124 + 100, kEzycomNoUserRecord},  // the word is there, the record is not whole
      {2, 2 * 2124, kEzycomNoUserRecord},
      {65535, 2 * 2124, kEzycomNoUserRecord},
      {65536, 2 * 2124, kEzycomLastReadOutOfRange},
      {1000000, 2 * 2124, kEzycomLastReadOutOfRange},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EzyBase base(dir);
    base.Write();
    dir.WriteFile("LastComb.Bbs", std::string(c.file_size, '\0'));
    FakeHost host;
    host.variables["HNOTE_EZYCOM_SYSTEM_DIR"] = dir.path();
    ScopedHost scoped(host);
    auto area = OpenEzycom(base.Location());
    area->StoreLastRead(c.user, 9);
    EXPECT_EQ(area->LastStatus(), c.status) << c.user;
    const std::string reason = area->LastFailure().Text();
    const std::string file = dir.ReadFile("LastComb.Bbs");
    EXPECT_EQ(file.size(), c.file_size) << c.user;
    EXPECT_EQ(area->FetchLastRead(c.user), c.status == kStatusOk ? 9 : 65535) << c.user;
    if (c.status == kEzycomNoUserRecord) {
      EXPECT_EQ(file, std::string(c.file_size, '\0')) << c.user;
      EXPECT_NE(reason.find("HNOTE_EZYCOM_SYSTEM_DIR"), std::string::npos) << reason;
    }
  }
}

// Two processes storing last-read numbers for one user, each in its own area, write
// only their own word: neither loses the other's.
TEST(EzycomReadTest, TwoProcessesStoringForOneUserLoseNothing) {
  TempDir dir;
  EzyBase first(dir, 1);
  first.Write();
  EzyBase second(dir, 2);
  second.Write();
  dir.WriteFile("LastComb.Bbs", std::string(3 * 2124, '\0'));
  FakeHost host;
  host.variables["HNOTE_EZYCOM_SYSTEM_DIR"] = dir.path();
  ScopedHost scoped(host);
  constexpr int kStores = 200;
  const std::vector<int> codes = testing::RunForked(2, [&](int which) {
    auto area = OpenEzycom(which == 0 ? first.Location() : second.Location());
    for (int i = 1; i <= kStores; ++i) {
      area->StoreLastRead(1, i * (which + 1));
      if (area->LastStatus() != kStatusOk) return 1;
    }
    return 0;
  });
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(OpenEzycom(first.Location())->FetchLastRead(1), kStores);
  EXPECT_EQ(OpenEzycom(second.Location())->FetchLastRead(1), 2 * kStores);
}

// Deleted messages are no mail waiting and not the highest active one; records of
// zeros are no messages at all: seeks, counts and loads pass over them.
TEST(EzycomReadTest, DeletedMessagesAndEmptyRecords) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(To("Sam"), "1\r");
  base.SetHeaders(base.headers() + std::string(186, '\0'));
  base.Add(To("Sam"), "3\r");
  base.Add(To("Sam", kEzyDeleted), "4\r");
  base.SetHeaders(base.headers() + std::string(2 * 186, '\0'));
  auto area = OpenEzycom(base.Location());
  std::vector<int32_t> walked;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    walked.push_back(area->MessageNumber());
  }
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 3, 4}));
  std::vector<int32_t> back;
  for (area->SetPosition(7), area->SeekBackward(); area->SeekSucceeded(); area->SeekBackward()) {
    back.push_back(area->MessageNumber());
  }
  EXPECT_EQ(back, (std::vector<int32_t>{4, 3, 1}));
  EXPECT_EQ(area->MessageCount(), 3);
  EXPECT_EQ(area->HighestNumber(), 4);
  EXPECT_EQ(area->HighestActiveNumber(), 3);
  std::vector<int32_t> found;
  for (area->FindAddressedFirst("sam", ""); area->FindAddressedSucceeded();
       area->FindAddressedNext()) {
    found.push_back(area->MessageNumber());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));
  area->SeekFrom(1);
  area->LoadHeader();
  area->SetPosition(2);
  area->LoadHeader();
  EXPECT_EQ(area->HeaderStatus(), kEzycomNoMessage);
  EXPECT_EQ(area->FetchTopic(), "About Sam") << "the loaded header stays";

  // Another writer's save is seen by an object opened before it.
  auto other = OpenEzycom(base.Location());
  other->BeginMessage();
  other->PutRecipient("Sam");
  ASSERT_EQ(other->SaveMessage(), kStatusOk);
  EXPECT_EQ(other->MessageNumber(), 7);
  EXPECT_EQ(area->HighestActiveNumber(), 7);
  EXPECT_EQ(area->HighestNumber(), 7);
}

// A header file that was extended and never written (a sparse 3 GB file) holds no
// message: it lists nothing, quickly, and the check says what it is.
TEST(EzycomReadTest, AHeaderFileOfZerosHoldsNoMessage) {
  TempDir dir;
  EzyBase base(dir);
  base.Write();
  std::filesystem::resize_file(dir / base.HeaderName(), 3'000'000'000u);
  auto area = OpenEzycom(base.Location());
  area->SeekFrom(1);
  EXPECT_FALSE(area->SeekSucceeded());
  EXPECT_EQ(area->MessageCount(), 0);
  EXPECT_EQ(area->HighestNumber(), 0);
  EXPECT_EQ(area->HighestActiveNumber(), 0);
  area->FindAddressedFirst("", "");
  EXPECT_FALSE(area->FindAddressedSucceeded());
  std::vector<CheckFinding> findings;
  ASSERT_EQ(CheckEzycomArea(base.Location(), findings), kStatusOk);
  std::string all;
  for (const CheckFinding& f : findings) all += f.problem + "\n";
  EXPECT_NE(all.find("records 1 to 65535 are all zeros and hold no message"), std::string::npos)
      << all;
}

}  // namespace
}  // namespace hnote
