// An area of many message files: the scan reads names only, and each operation lists
// the directory at most once, whatever case other programs gave the file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::Call;
using testing::HeaderFields;
using testing::OpenMsgDir;
using testing::SyscallFaults;
using testing::TempDir;
using testing::WriteMessageFile;

constexpr int kMessages = 40;

// Messages 1 to kMessages; only the last is addressed to Jane.
void WriteMessages(const TempDir& dir, const std::string& extension) {
  for (int n = 1; n <= kMessages; ++n) {
    HeaderFields h;
    h.to = n == kMessages ? "Jane" : "Someone";
    WriteMessageFile(dir, std::to_string(n) + extension, h, "text");
  }
}

TEST(MsgDirLookupTest, OpeningListsTheAreaOnceAndSavingNever) {
  TempDir dir;
  WriteMessages(dir, ".msg");
  SyscallFaults faults;
  Status open = 1;
  auto area = OpenMsgDir(dir, &open);
  ASSERT_EQ(open, kStatusOk);
  EXPECT_EQ(area->MessageCount(), kMessages);
  EXPECT_EQ(faults.CountEndingWith(Call::kStat, ".msg"), 0);
  EXPECT_EQ(faults.ListingCalls(), 1);

  // The link that gives the message its number finds out whether the number is free.
  faults.ResetCounts();
  area->BeginMessage();
  area->AppendLine("Hi");
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(faults.ListingCalls(), 0);
  EXPECT_EQ(area->MessageNumber(), kMessages + 1);
  EXPECT_TRUE(dir.Exists(std::to_string(kMessages + 1) + ".msg"));
}

TEST(MsgDirLookupTest, UpperCaseNamesAreOpenedAsTheScanFoundThem) {
  for (const char* extension : {".MSG", ".Msg"}) {
    TempDir dir;
    WriteMessages(dir, extension);
    auto area = OpenMsgDir(dir);
    SyscallFaults faults;
    area->SeekFrom(kMessages);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk) << extension;
    EXPECT_EQ(area->FetchRecipient(), "Jane") << extension;
    area->FindAddressedFirst("JANE", "");
    EXPECT_EQ(area->MessageNumber(), kMessages) << extension;
    EXPECT_EQ(faults.ListingCalls(), 0) << extension;
  }
}

// A number may be spelled many ways by other programs; the message is read under the
// name that a lookup of its own name would choose, and the others are left alone.
TEST(MsgDirLookupTest, EachNumberIsReadUnderItsBestName) {
  struct Case {
    std::vector<std::string> names;  // each file holds its own name as recipient
    std::string read;
  };
  const Case cases[] = {
      {{"7.MSG"}, "7.MSG"},
      {{"7.MSG", "7.msg"}, "7.msg"},
      {{"7.msg", "7.MSG", "7.Msg"}, "7.msg"},
      {{"7.Msg", "7.MSG"}, "7.MSG"},  // the first in byte order
      {{"007.msg", "7.mSG"}, "7.mSG"},
      {{"$7.msg", "007.msg"}, "$7.msg"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.names) {
      HeaderFields h;
      h.to = name;
      WriteMessageFile(dir, name, h, "text");
    }
    auto area = OpenMsgDir(dir);
    EXPECT_EQ(area->MessageCount(), 1) << c.read;
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(area->MessageNumber(), 7) << c.read;
    EXPECT_EQ(area->FetchRecipient(), c.read);
    area->DeleteMessage();
    EXPECT_FALSE(dir.Exists(c.read));
    EXPECT_EQ(dir.List().size(), c.names.size() - 1) << c.read;
  }
}

// What `msgbase list` asks of every message: open it, read it once, close it, and
// (for the open's lookup) one stat; the header fields and flags come from the buffer.
TEST(MsgDirLookupTest, ListingAMessageCostsAtMostFiveSystemCalls) {
  TempDir dir;
  WriteMessages(dir, ".msg");
  auto area = OpenMsgDir(dir);
  SyscallFaults faults;
  int listed = 0;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    std::string line = area->FetchSender() + area->FetchRecipient() + area->FetchTopic() +
                       area->FetchDateText() + area->FetchTimeText();
    const bool flags[] = {
        area->HasPrivate(),      area->HasCrash(),       area->HasReceived(),
        area->HasSent(),         area->HasFileAttach(),  area->HasKillSent(),
        area->HasLocal(),        area->HasFileRequest(), area->HasReceiptRequest(),
        area->HasAuditRequest(), area->HasIsReceipt(),   area->HasDeleted()};
    for (bool flag : flags) line += flag ? '1' : '0';
    EXPECT_FALSE(area->HasDeleted());
    EXPECT_EQ(area->MessageNumber(), ++listed);
    EXPECT_EQ(line, (listed == kMessages ? "Jane" : "Someone") + std::string("01-15-9609:03") +
                        "000000000000");
  }
  EXPECT_EQ(listed, kMessages);
  int calls = 0;
  for (int c = 0; c < static_cast<int>(Call::kNumCalls); ++c) calls += faults.Count(Call(c));
  EXPECT_LE(calls, 5 * kMessages) << calls << " system calls for " << kMessages << " messages";
  // One read of the whole file, and the one that tells its end.
  EXPECT_LE(faults.Count(Call::kRead), 2 * kMessages);
  EXPECT_EQ(faults.Count(Call::kOpen), kMessages);
  EXPECT_EQ(faults.Count(Call::kLseek), 0);
}

}  // namespace
}  // namespace hnote
