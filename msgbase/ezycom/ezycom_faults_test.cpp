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
#include "msgbase/ezycom/ezycom_fixtures.h"
#include "platform/dos_file.h"
#include "support/le_coding.h"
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

// The writes of an echo save in order: text, export mark, header, count, MsgFast. Up
// to the header a failure takes the save back; after it the message is stored, and the
// failure is told apart.
TEST(EzycomFaultsTest, ASaveFailingAtAnyWriteTakesItBackOrTellsTheFailureApart) {
  struct Case {
    int nth_write;
    int err;
    bool saved;
  };
  const Case cases[] = {
      {1, ENOSPC, false}, {2, ENOSPC, false}, {3, EIO, false}, {4, ENOSPC, true}, {5, ENOSPC, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.MakeDirectory("area1");
    const std::string location = "0001" + dir.path();
    auto area = OpenEzycom(location);
    ASSERT_EQ(SaveEcho(*area, "One"), kStatusOk);
    ASSERT_EQ(SaveEcho(*area, "Two"), kStatusOk);
    const std::vector<std::string> names = {"area1/msgt001.bbs", "area1/msgh001.bbs",
                                            "msgexprt.bbs", "msgcount.bbs", "msgfast.bbs"};
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(dir.ReadFile(name));
    {
      SyscallFaults faults;
      faults.FailNth(Call::kWrite, c.nth_write, c.err);
      const Status status = SaveEcho(*area, "Three");
      EXPECT_EQ(status, c.saved ? kStatusOk : StatusFromErrno(c.err, ErrnoContext::kWrite))
          << c.nth_write;
      EXPECT_EQ(area->AfterSaveStatus(), c.saved ? kDiskWriteError : kStatusOk) << c.nth_write;
      EXPECT_EQ(area->LastStatus(), c.saved ? kDiskWriteError : status) << c.nth_write;
      EXPECT_EQ(area->LastFailure().call, "write") << c.nth_write;
    }
    EXPECT_TRUE(TextFileIsFree(dir.path() + "/area1/msgt001.bbs")) << c.nth_write;
    if (!c.saved) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(dir.ReadFile(names[i]) == before[i]) << c.nth_write << ": " << names[i];
      }
    } else {
      EXPECT_EQ(dir.ReadFile("msgexprt.bbs"), before[2]) << "marked already";
      EXPECT_EQ(dir.ReadFile("area1/msgh001.bbs").size(), 3u * 186) << c.nth_write;
      EXPECT_NE(area->AfterSaveStep().find(c.nth_write == 4 ? "msgcount" : "msgfast"),
                std::string::npos)
          << area->AfterSaveStep();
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
    EXPECT_EQ(next->AfterSaveStatus(), kStatusOk);
    EXPECT_EQ(next->MessageNumber(), c.saved ? 4 : 3);
    if (c.nth_write == 5) {
      // The lost MsgFast record is the one thing missing; the check does not ask for it.
      EXPECT_EQ(dir.ReadFile("msgfast.bbs").size(), 24u);
    }
    // A count the failure left short is made right by the next save.
    EXPECT_EQ(Describe(Findings(location)), "") << c.nth_write;
  }
}

// A save that fails is retried as it was built: the text is written once, with one
// closing return and one NUL.
TEST(EzycomFaultsTest, ASaveRetriedAfterAFailureWritesTheSameText) {
  TempDir dir;
  EzyBase base(dir);
  base.Write();
  auto area = OpenEzycom(base.Location());
  area->BeginMessage();
  area->AppendText("Hi");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SyscallFaults faults;
    faults.FailNth(Call::kWrite, 2, ENOSPC);  // the header
    ASSERT_EQ(area->SaveMessage(), kDiskWriteError);
  }
  ASSERT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_EQ(dir.ReadFile(base.TextName()), std::string("Hi\r\0", 4));
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->State().Header.TextLength, 4);
  EXPECT_EQ(area->MessageCount(), 1);
}

// A failed save tells the write that failed, not a failure of taking it back.
TEST(EzycomFaultsTest, AFailedSaveTellsTheWriteThatFailed) {
  TempDir dir;
  EzyBase base(dir);
  base.Write();
  auto area = OpenEzycom(base.Location());
  area->BeginMessage();
  area->AppendLine("Hi");
  {
    SyscallFaults faults;
    faults.FailNth(Call::kWrite, 2, ENOSPC);  // the header
    faults.FailNth(Call::kFtruncate, 1, EINVAL, testing::kAlways);
    EXPECT_EQ(area->SaveMessage(), kDiskWriteError);
  }
  const std::string reason = area->LastFailure().Text();
  EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("Invalid argument"), std::string::npos) << reason;
}

// The count is made from the header records, not added to: a count that is wrong or
// cannot be read is made right, and one that cannot be written is told apart.
TEST(EzycomFaultsTest, TheCountIsMadeFromTheHeaderFile) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(testing::EzyFields{.to = "Earlier"}, std::string("one\r\0", 5));
  std::string counts(2048, '\0');
  counts[0] = 7;
  counts[2] = 9;  // area 2's, left alone
  dir.WriteFile("msgcount.bbs", counts);
  auto area = OpenEzycom(base.Location());
  ASSERT_EQ(SaveEcho(*area, "x"), kStatusOk);
  counts[0] = 2;
  EXPECT_EQ(dir.ReadFile("msgcount.bbs"), counts);
  {
    SyscallFaults faults;
    faults.FailPath(Call::kOpen, "msgcount.bbs", EACCES, testing::kAlways);
    ASSERT_EQ(SaveEcho(*area, "y"), kStatusOk);
  }
  EXPECT_EQ(area->AfterSaveStatus(), kDosAccessDenied);
  EXPECT_EQ(area->AfterSaveStep(), "counting the message in msgcount.bbs");
  EXPECT_EQ(area->MessageNumber(), 3);
  EXPECT_EQ(dir.ReadFile("msgcount.bbs"), counts);
  ASSERT_EQ(SaveEcho(*area, "z"), kStatusOk);
  counts[0] = 4;
  EXPECT_EQ(dir.ReadFile("msgcount.bbs"), counts);
}

// The last message's text said to run past the end of the text file would take the
// next text into it: the next text starts after it.
TEST(EzycomFaultsTest, ANewTextNeverBecomesPartOfAnOlderOne) {
  TempDir dir;
  EzyBase base(dir);
  base.Add(testing::EzyFields{.text_length = 40, .to = "Cut"}, "only ten\r");
  auto area = OpenEzycom(base.Location());
  ASSERT_EQ(SaveEcho(*area, "Next"), kStatusOk);
  area->SeekFrom(2);
  area->LoadHeader();
  EXPECT_EQ(area->State().Header.TextOffset, 40);
  area->RewindText();
  EXPECT_EQ(area->NextTextLine(79), "Text for Next");
  area->SeekFrom(1);
  area->LoadHeader();
  area->RewindText();
  EXPECT_EQ(area->NextTextLine(79), "only ten");
  EXPECT_EQ(area->NextTextLine(79), "") << "the gap reads as the end of the text";
  EXPECT_TRUE(area->TextEnded());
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
