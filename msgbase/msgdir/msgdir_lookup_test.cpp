// An area of many message files: the scan reads names only, and each operation lists
// the directory at most once, whatever case other programs gave the file names.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgdir/msgdir_area.h"
#include "testing/msgdir_fixtures.h"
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

TEST(MsgDirLookupTest, OpeningAndSavingListTheAreaOncePerOperation) {
  TempDir dir;
  WriteMessages(dir, ".msg");
  SyscallFaults faults;
  Status open = 1;
  auto area = OpenMsgDir(dir, &open);
  ASSERT_EQ(open, kStatusOk);
  EXPECT_EQ(area->MessageCount(), kMessages);
  EXPECT_EQ(faults.CountEndingWith(Call::kStat, ".msg"), 0);
  EXPECT_EQ(faults.ListingCalls(), 1);

  faults.ResetCounts();
  area->BeginMessage();  // looks up its new temporary name twice
  area->AppendLine("Hi");
  EXPECT_EQ(faults.ListingCalls(), 1);
  faults.ResetCounts();
  ASSERT_EQ(area->SaveMessage(), kStatusOk);  // the new number, and the rename's check of it
  EXPECT_EQ(faults.ListingCalls(), 1);
  EXPECT_EQ(area->MessageNumber(), kMessages + 1);
  EXPECT_TRUE(dir.Exists(std::to_string(kMessages + 1) + ".msg"));
}

TEST(MsgDirLookupTest, UpperCaseNamesCostOneListingPerOperation) {
  TempDir dir;
  WriteMessages(dir, ".MSG");
  auto area = OpenMsgDir(dir);
  SyscallFaults faults;
  area->SeekFrom(kMessages);
  area->LoadHeader();
  EXPECT_EQ(area->FetchRecipient(), "Jane");
  EXPECT_EQ(faults.ListingCalls(), 1);

  faults.ResetCounts();
  area->FindAddressedFirst("JANE", "");
  EXPECT_EQ(area->MessageNumber(), kMessages);
  EXPECT_EQ(faults.ListingCalls(), 1);  // for the whole search, not for each message
}

}  // namespace
}  // namespace hnote
