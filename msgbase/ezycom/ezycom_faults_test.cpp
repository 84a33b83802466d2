// Saves that fail at each of their writes, at the read of the count, and at the open
// of the text file: each reports its failure, takes back what it wrote, leaves the
// text file free for the next writer and the base whole.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_check.h"
#include "platform/dos_file.h"
#include "support/le_coding.h"
#include "testing/ezycom_fixtures.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::Call;
using testing::EzyBase;
using testing::FakeHost;
using testing::OpenEzycom;
using testing::SyscallFaults;
using testing::TempDir;

Status SaveEcho(EzycomArea& area, const std::string& to) {
  area.PutMailKind(kMailEcho);
  area.BeginMessage();
  area.AppendLine("Text for " + to);
  area.PutRecipient(to);
  area.PutExportMark(true);
  return area.SaveMessage();
}

std::vector<CheckFinding> Findings(const std::string& location) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckEzycomArea(location, findings), kStatusOk);
  return findings;
}

std::string Describe(const std::vector<CheckFinding>& findings) {
  std::string text;
  for (const CheckFinding& f : findings) text += f.file + ": " + f.problem + "\n";
  return text;
}

// In another process: the text file can be opened with deny-write, so no save of
// ours holds it any more.
bool TextFileIsFree(const std::string& path) {
  return testing::RunForked([&] {
           DosFile file;
           return DosOpen(path, 0x22, &file) == kStatusOk ? 0 : 1;
         }) == 0;
}

// The writes of an echo save in order: text, count, header, export mark, MsgFast.
TEST(EzycomFaultsTest, ASaveFailingAtAnyWriteTakesItBackAndFreesTheTextFile) {
  struct Case {
    int nth_write;
    int err;
    bool saved;
  };
  const Case cases[] = {
      {1, ENOSPC, false}, {2, ENOSPC, false}, {3, EIO, false},
      {4, ENOSPC, false}, {5, ENOSPC, true},  // MsgFast is an index the BBS rebuilds
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.MakeDirectory("area1");
    const std::string location = "0001" + dir.path();
    auto area = OpenEzycom(location);
    ASSERT_EQ(SaveEcho(*area, "One"), kStatusOk);
    ASSERT_EQ(SaveEcho(*area, "Two"), kStatusOk);
    const std::string texts = dir.ReadFile("area1/msgt001.bbs");
    const std::string headers = dir.ReadFile("area1/msgh001.bbs");
    {
      SyscallFaults faults;
      faults.FailNth(Call::kWrite, c.nth_write, c.err);
      const Status status = SaveEcho(*area, "Three");
      EXPECT_EQ(status == kStatusOk, c.saved) << c.nth_write << ": " << status;
    }
    EXPECT_TRUE(TextFileIsFree(dir.path() + "/area1/msgt001.bbs")) << c.nth_write;
    if (!c.saved) {
      EXPECT_EQ(dir.ReadFile("area1/msgt001.bbs"), texts) << c.nth_write;
      EXPECT_EQ(dir.ReadFile("area1/msgh001.bbs"), headers) << c.nth_write;
      EXPECT_EQ(dir.ReadFile("msgcount.bbs")[0], 2) << c.nth_write;
      EXPECT_EQ(dir.ReadFile("msgfast.bbs").size(), 16u) << c.nth_write;
    }
    // The earlier messages read as they were, and the next writer goes on.
    for (int n : {1, 2}) {
      area->SeekFrom(n);
      area->LoadHeader();
      EXPECT_EQ(area->FetchRecipient(), n == 1 ? "One" : "Two");
    }
    area->CloseArea();
    auto next = OpenEzycom(location);
    ASSERT_EQ(SaveEcho(*next, "Four"), kStatusOk) << c.nth_write;
    EXPECT_EQ(next->MessageNumber(), c.saved ? 4 : 3);
    if (c.saved) {
      // The lost MsgFast record is the one thing missing; the check does not ask for it.
      EXPECT_EQ(dir.ReadFile("msgfast.bbs").size(), 24u);
    }
    EXPECT_EQ(Describe(Findings(location)), "") << c.nth_write;
  }
}

// A count that cannot be read is never taken for 0: the save fails before it writes.
TEST(EzycomFaultsTest, ACountThatCannotBeReadFailsTheSaveAndKeepsTheCount) {
  TempDir dir;
  EzyBase base(dir);
  base.Write();
  std::string counts(2048, '\0');
  counts[0] = 7;
  dir.WriteFile("msgcount.bbs", counts);
  auto area = OpenEzycom(base.Location());
  {
    SyscallFaults faults;
    faults.FailNth(Call::kRead, 1, EIO);
    EXPECT_EQ(SaveEcho(*area, "x"), kDiskReadError);
  }
  EXPECT_EQ(dir.ReadFile("msgcount.bbs"), counts);
  EXPECT_EQ(dir.ReadFile(base.TextName()), "");
  EXPECT_EQ(dir.ReadFile(base.HeaderName()), "");
  EXPECT_TRUE(TextFileIsFree(dir.path() + "/" + base.TextName()));
}

// A text file that cannot be written at all is refused at once; only another
// writer's turn is waited for.
TEST(EzycomFaultsTest, ATextFileThatCannotBeWrittenIsRefusedWithoutWaiting) {
  TempDir dir;
  EzyBase base(dir);
  base.Write();
  FakeHost host;
  ScopedHost scoped(host);
  auto area = OpenEzycom(base.Location());
  SyscallFaults faults;
  faults.FailPath(Call::kOpen, "msgt001.bbs", EACCES, testing::kAlways);
  EXPECT_EQ(SaveEcho(*area, "x"), kDosAccessDenied);
  EXPECT_EQ(host.delays, 0u);
  EXPECT_EQ(dir.ReadFile(base.HeaderName()), "");
}

// Another program's header record cut short is written over by the next save, so
// every record stays on its boundary.
TEST(EzycomFaultsTest, AHeaderRecordCutShortIsWrittenOver) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(testing::EzyFields{.to = "Whole"}, "whole\r");
  base.SetHeaders(base.headers() + std::string(100, 'x'));
  auto area = OpenEzycom(base.Location());
  EXPECT_EQ(area->MessageCount(), 1);
  ASSERT_EQ(SaveEcho(*area, "Next"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 2);
  EXPECT_EQ(dir.ReadFile(base.HeaderName()).size(), 372u);
  area->SeekFrom(2);
  area->LoadHeader();
  EXPECT_EQ(area->FetchRecipient(), "Next");
  area->RewindText();
  EXPECT_EQ(area->NextTextLine(79), "Text for Next");
}

}  // namespace
}  // namespace hnote
