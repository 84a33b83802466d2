// Writers in other processes: one that holds the text file is waited for, and many
// writers saving into one area at once take turns, so no text is interleaved with
// another and every save is there once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_check.h"
#include "msgbase/ezycom/ezycom_fixtures.h"
#include "platform/dos_file.h"
#include "support/le_coding.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"

namespace hnote {
namespace {

using testing::FakeHost;
using testing::OpenEzycom;
using testing::RunForked;
using testing::TempDir;

std::string Name(int writer, int i) {
  return "Writer " + std::to_string(writer) + " note " + std::to_string(i);
}

// A text long enough that a save takes a while, made of the writer's own letter.
std::string Body(int writer, int i) {
  return std::string(200 + (i % 7) * 300, static_cast<char>('a' + writer)) + " " +
         std::to_string(i);
}

// Each of `writers` processes saves `saves` messages, opening the area for each one as
// the notifier does; then every message is read back and the base checked.
void SaveConcurrently(int writers, int saves) {
  TempDir dir;
  dir.MakeDirectory("area1");
  const std::string location = "0001" + dir.path();
  ASSERT_EQ(OpenEzycom(location)->CloseArea(), kStatusOk);  // the files exist first
  FakeHost host;
  host.sleep_divisor = 10;  // a writer's pause of 50 ms becomes 5 ms
  ScopedHost scoped(host);
  const std::vector<int> codes = RunForked(writers, [&](int writer) {
    for (int i = 0; i < saves; ++i) {
      auto area = OpenEzycom(location);
      area->BeginMessage();
      area->PutRecipient(Name(writer, i));
      area->AppendLine(Body(writer, i));
      if (area->SaveMessage() != kStatusOk) return 1;
      area->CloseArea();
    }
    return 0;
  });
  for (int code : codes) EXPECT_EQ(code, 0);

  auto area = OpenEzycom(location);
  ASSERT_EQ(area->MessageCount(), writers * saves);
  std::map<std::string, int> seen;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    const std::string to = area->FetchRecipient();
    ++seen[to];
    const int writer = to[7] - '0';
    const int i = std::stoi(to.substr(to.rfind(' ') + 1));
    area->RewindText();
    EXPECT_EQ(area->NextTextLine(255), Body(writer, i).substr(0, 255)) << to;
    std::string whole;
    area->RewindText();
    for (char c = area->NextTextChar(); !area->TextEnded(); c = area->NextTextChar()) whole += c;
    EXPECT_EQ(whole, Body(writer, i) + "\r") << to;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers * saves));
  const std::string counts = dir.ReadFile("msgcount.bbs");
  EXPECT_EQ(LoadLe16(reinterpret_cast<const uint8_t*>(counts.data())), writers * saves);
  EXPECT_EQ(dir.ReadFile("msgfast.bbs").size(), 8u * writers * saves);
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckEzycomArea(location, findings), kStatusOk);
  for (const CheckFinding& f : findings) ADD_FAILURE() << f.file << ": " << f.problem;
}

TEST(EzycomSharingTest, TwoWritersSavingAtOnceTakeTurns) { SaveConcurrently(2, 100); }

TEST(EzycomSharingTest, EightWritersOf250SavesLeave2000WholeMessages) { SaveConcurrently(8, 250); }

// A writer that finds the text file held by another waits for its turn, and saves.
TEST(EzycomSharingTest, ASaveWaitsWhileAnotherProcessHoldsTheTextFile) {
  TempDir dir;
  dir.MakeDirectory("area1");
  const std::string location = "0001" + dir.path();
  ASSERT_EQ(OpenEzycom(location)->CloseArea(), kStatusOk);
  FakeHost host;
  host.sleep_divisor = 1;
  ScopedHost scoped(host);
  const std::string text_path = dir.path() + "/area1/msgt001.bbs";
  // The other writer lets go of the file by itself, while our save waits.
  testing::HeldChild holder(
      [&] {
        auto* file = new DosFile;  // left open until the child ends
        return DosOpen(text_path, 0x22, file) == kStatusOk;
      },
      300);
  ASSERT_TRUE(holder.held());
  auto area = OpenEzycom(location);
  area->BeginMessage();
  area->AppendLine("after the other");
  EXPECT_EQ(area->SaveMessage(), kStatusOk);
  EXPECT_GT(host.delays, 0u) << "the save waited";
  holder.Release();
  EXPECT_EQ(area->MessageNumber(), 1);
}

// Another user's base, whose files we may only read, is read whole; a save, a change
// or a deletion is refused with the status of the refused open and its reason, and
// nothing is written.
TEST(EzycomSharingTest, ABaseOfReadOnlyFilesIsReadAndRefusesChanges) {
  TempDir dir;
  testing::EzyBase base(dir);
  base.Add(testing::EzyFields{.to = "Reader", .subject = "kept"}, std::string("hello\r\0", 7));
  std::vector<std::string> files = {base.HeaderName(), base.TextName(), "msgfast.bbs",
                                    "msgexprt.bbs", "msgcount.bbs"};
  std::vector<std::string> before;
  for (const std::string& name : files) {
    before.push_back(dir.ReadFile(name));
    ASSERT_EQ(::chmod((dir / name).c_str(), 0444), 0);
  }
  for (const std::string& name : {std::string(), std::string("area1")}) {
    ASSERT_EQ(::chmod((dir / name).c_str(), 0555), 0);
  }
  const testing::ChildOutcome outcome = testing::RunInChild([&](testing::ChildReport& report) {
    testing::BecomeUnprivileged(report);
    Status status = 1;
    auto area = OpenEzycom(base.Location(), &status);
    if (!report.Check(status == kStatusOk, "opened: " + std::to_string(status))) return;
    area->SeekFrom(1);
    area->LoadHeader();
    report.Check(area->HeaderStatus() == kStatusOk && area->FetchTopic() == "kept", "header");
    area->RewindText();
    report.Check(area->NextTextLine(79) == "hello", "text");
    area->BeginMessage();
    area->AppendLine("refused");
    report.Check(area->SaveMessage() == kDosAccessDenied, "save refused with 5");
    report.Check(area->LastFailure().Text().find("Permission denied") != std::string::npos,
                 "the reason: " + area->LastFailure().Text());
    area->SeekFrom(1);
    area->LoadHeader();
    area->DeleteMessage();
    report.Check(area->LastStatus() == kDosAccessDenied, "delete refused");
    report.Check(area->LastFailure().Text().find("Permission denied") != std::string::npos,
                 "the delete's reason: " + area->LastFailure().Text());
    area->LoadHeader();
    report.Check(!area->HasDeleted(), "not deleted");
  });
  for (const std::string& name : {std::string(), std::string("area1")}) {
    ::chmod((dir / name).c_str(), 0755);
  }
  if (outcome.skipped()) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.report, "");
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(dir.ReadFile(files[i]) == before[i]) << files[i];
  }
}

}  // namespace
}  // namespace hnote
