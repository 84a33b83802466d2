// Behaviours other writers and damaged files put to the test: readers beside forked
// deleters, wrong back links, free frames that run over later ones, a message limit
// that fails after the save, creators racing, a failed load before a delete, an end of
// frames inside the base header, and last-read user numbers past 65,535.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "testing/fake_host.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"

namespace hnote {
namespace {

using testing::EchoPrefix;
using testing::FrameSpec;
using testing::NewSquish;
using testing::OpenSquish;
using testing::ReadBase;
using testing::ReadFrameAt;
using testing::ReadIndexFile;
using testing::SaveTo;
using testing::TempDir;
using testing::WriteFrameAt;
using testing::WriteSquishArea;

std::vector<std::string> Texts(const TempDir& dir) {
  std::vector<std::string> texts;
  auto area = OpenSquish(EchoPrefix(dir));
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    area->LoadHeader();
    std::string text = area->FetchRecipient() + ":";
    for (area->RewindText();;) {
      const char c = area->NextTextChar();
      if (area->TextEnded()) break;
      text += c;
    }
    texts.push_back(text);
  }
  return texts;
}

// Two writers post past a limit of 40 (each save deletes the oldest) and one deletes
// by hand, while two readers open the area and list it over and over: no open and no
// listing fails, and every message a reader shows is whole.
TEST(SquishMendedTest, ReadersAndOpenersBesideForkedDeletersNeverFail) {
  TempDir dir;
  {
    auto area = NewSquish(dir, 40);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(SaveTo(*area, "Old " + std::to_string(i)), kStatusOk);
  }
  const std::vector<int> codes = testing::RunForked(5, [&](int who) {
    testing::FakeHost host;
    host.sleep_divisor = 50;
    ScopedHost scoped(host);
    if (who < 2) {
      for (int i = 0; i < 120; ++i) {
        auto area = OpenSquish(EchoPrefix(dir));
        const std::string to = "W" + std::to_string(who) + " " + std::to_string(i);
        if (area == nullptr || SaveTo(*area, to, to + "\r") != kStatusOk) return 1;
        if (area->AfterSaveStatus() != kStatusOk) return 2;
      }
      return 0;
    }
    if (who == 2) {
      for (int i = 0; i < 60; ++i) {
        auto area = OpenSquish(EchoPrefix(dir));
        if (area == nullptr) return 3;
        area->SeekFrom(1);
        area->SeekForward();
        area->LoadHeader();
        if (area->HeaderStatus() == kStatusOk) area->DeleteMessage();
      }
      return 0;
    }
    int failures = 0;
    for (int round = 0; round < 150; ++round) {
      Status status = kStatusOk;
      auto area = OpenSquish(EchoPrefix(dir), &status);
      if (status != kStatusOk || area == nullptr) {
        ++failures;
        continue;
      }
      for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
        area->LoadHeader();
        if (!area->SeekSucceeded()) break;
        if (area->HeaderStatus() != kStatusOk) ++failures;
      }
    }
    return failures == 0 ? 0 : 10;
  });
  for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0) << "process " << i;
  EXPECT_LE(ReadBase(dir).NumMessages, 40u);
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

// A reader holds the index while another process deletes the first message and a post
// reuses its frame: the reader passes over the deleted message to the next one, never
// showing the new message under the deleted one's number.
TEST(SquishMendedTest, AFrameReusedUnderAReaderIsNotShownAsTheDeletedMessage) {
  TempDir dir;
  auto writer = NewSquish(dir);
  for (const char* to : {"First", "Second", "Third"}) {
    ASSERT_EQ(SaveTo(*writer, to, std::string(100, 'x')), kStatusOk);
  }
  auto reader = OpenSquish(EchoPrefix(dir));
  reader->SeekFrom(1);
  ASSERT_EQ(reader->MessageNumber(), 1);
  writer->SeekFrom(1);
  writer->LoadHeader();
  writer->DeleteMessage();
  ASSERT_EQ(SaveTo(*writer, "Reused", "Short\r"), kStatusOk);
  ASSERT_EQ(ReadIndexFile(dir).back().FrameOffset, 256u);  // the first message's frame
  reader->LoadHeader();
  EXPECT_EQ(reader->HeaderStatus(), kStatusOk);
  EXPECT_EQ(reader->FetchRecipient(), "Second");
  EXPECT_EQ(reader->MessageNumber(), 2);
}

// The second frame's neighbour does not link back to it: the delete writes nothing.
TEST(SquishMendedTest, ADeleteWhoseNeighboursDoNotLinkBackWritesNothing) {
  for (bool wrong_next : {true, false}) {
    TempDir dir;
    WriteSquishArea(dir, {FrameSpec{.to = "A"}, FrameSpec{.to = "B"}, FrameSpec{.to = "C"}});
    const uint32_t b = ReadFrameAt(dir, 256).NextFrame;
    const uint32_t c = ReadFrameAt(dir, b).NextFrame;
    if (wrong_next) {
      SquishFrameHeader h = ReadFrameAt(dir, c);
      h.PrevFrame = 256;  // C names A before it, not B
      WriteFrameAt(dir, c, h);
    } else {
      SquishFrameHeader h = ReadFrameAt(dir, 256);
      h.NextFrame = c;  // A names C after it, not B
      WriteFrameAt(dir, 256, h);
    }
    const std::string data = dir.ReadFile("echo.sqd");
    const std::string index = dir.ReadFile("echo.sqi");
    auto area = OpenSquish(EchoPrefix(dir));
    area->SeekFrom(2);
    area->LoadHeader();
    area->DeleteMessage();
    EXPECT_EQ(area->LastStatus(), kSquishBadChain) << wrong_next;
    EXPECT_EQ(dir.ReadFile("echo.sqd"), data) << wrong_next;
    EXPECT_EQ(dir.ReadFile("echo.sqi"), index) << wrong_next;
  }
}

// Three free frames, the first damaged to run over two messages after it: a longer
// post never takes it past the next frame, check names the overlap, and a save that
// fails puts back every byte it wrote over.
TEST(SquishMendedTest, FreeFramesNeverOverlapWhatFollowsThem) {
  TempDir dir;
  auto area = NewSquish(dir);
  for (const auto& [to, size] : std::vector<std::pair<std::string, int>>{
           {"A", 20}, {"F1", 300}, {"B", 20}, {"F2", 800}, {"C", 20}, {"F3", 150}, {"D", 20}}) {
    ASSERT_EQ(SaveTo(*area, to, std::string(size, to[0])), kStatusOk);
  }
  std::vector<uint32_t> frames;
  for (const SquishIndexRecord& r : ReadIndexFile(dir)) frames.push_back(r.FrameOffset);
  for (uint32_t uid : {2, 4, 6}) {
    area->SeekFrom(static_cast<int32_t>(uid));
    area->LoadHeader();
    area->DeleteMessage();
  }
  ASSERT_EQ(area->MessageCount(), 4);
  SquishFrameHeader f1 = ReadFrameAt(dir, frames[1]);
  f1.FrameLength = frames[4] - frames[1] + 100;  // over B, F2 and into C
  WriteFrameAt(dir, frames[1], f1);
  const std::vector<std::string> findings = testing::CheckFindings(dir);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("runs over the frame at"), std::string::npos) << findings[0];

  // Too long for what F1 really holds (about 300): at the end, or into F2.
  area = OpenSquish(EchoPrefix(dir));
  const std::vector<std::string> before = Texts(dir);
  const uint32_t end = ReadBase(dir).EndFrame;
  {
    // Each write of a save into F2 failing in turn: the file is as it was.
    for (int n = 1; n < 12; ++n) {
      const std::string data = dir.ReadFile("echo.sqd");
      testing::SyscallFaults faults;
      faults.FailNth(testing::Call::kWrite, n, ENOSPC);
      const Status status = SaveTo(*area, "Into F2", std::string(600, 'n'));
      if (faults.Count(testing::Call::kWrite) < n) {
        ASSERT_EQ(status, kStatusOk);
        break;
      }
      EXPECT_NE(status, kStatusOk) << n;
      EXPECT_EQ(dir.ReadFile("echo.sqd"), data) << "write " << n;
    }
  }
  EXPECT_EQ(ReadIndexFile(dir).back().FrameOffset, frames[3]);
  ASSERT_EQ(SaveTo(*area, "At the end", std::string(1500, 'e')), kStatusOk);
  EXPECT_EQ(ReadIndexFile(dir).back().FrameOffset, end);
  ASSERT_EQ(SaveTo(*area, "Into F1", std::string(200, 'o')), kStatusOk);
  EXPECT_EQ(ReadIndexFile(dir).back().FrameOffset, frames[1]);
  EXPECT_LE(ReadFrameAt(dir, frames[1]).FrameLength, frames[2] - frames[1] - 28);
  std::vector<std::string> after = Texts(dir);
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4), before);
  EXPECT_EQ(after[4], "Into F2:" + std::string(600, 'n'));
  EXPECT_EQ(after[5], "At the end:" + std::string(1500, 'e'));
  EXPECT_EQ(after[6], "Into F1:" + std::string(200, 'o'));
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

// An end of frames damaged to lie inside the last message: the new frame written there
// meets that message's frame, the save fails, and the message's bytes are put back.
TEST(SquishMendedTest, ASaveAtAnEndDamagedLowPutsBackTheMessageItWroteOver) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.to = "A"}, FrameSpec{.to = "B", .text = std::string(300, 'b')}});
  SquishBaseHeader base = ReadBase(dir);
  base.EndFrame = ReadFrameAt(dir, 256).NextFrame + 28 + 238 + 10;  // inside B's text
  testing::WriteBase(dir, base);
  const std::string before = dir.ReadFile("echo.sqd");
  auto area = OpenSquish(EchoPrefix(dir));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(SaveTo(*area, "C", std::string(100, 'c')), kSquishBadFrame);
  // What it wrote past the end of the file stays there, unused.
  EXPECT_EQ(dir.ReadFile("echo.sqd").substr(0, before.size()), before);
}

// The oldest message's frame is named by no frame after it, so the limit cannot delete
// it: the new message is stored, and the failure is told apart.
TEST(SquishMendedTest, ALimitThatFailsAfterTheSaveIsToldApart) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.to = "One"}, FrameSpec{.to = "Two"}});
  SquishBaseHeader base = ReadBase(dir);
  base.MaxMessages = 2;
  testing::WriteBase(dir, base);
  const uint32_t second = ReadFrameAt(dir, 256).NextFrame;
  SquishFrameHeader h = ReadFrameAt(dir, second);
  h.PrevFrame = 0;
  WriteFrameAt(dir, second, h);
  auto area = OpenSquish(EchoPrefix(dir));
  ASSERT_EQ(SaveTo(*area, "Three"), kStatusOk);
  EXPECT_EQ(area->AfterSaveStatus(), kSquishBadChain);
  EXPECT_EQ(area->AfterSaveStep(), "applying the message limit");
  // Stored, then failed: the save's status is that failure, which a success would hide.
  EXPECT_EQ(area->LastStatus(), kSquishBadChain);
  EXPECT_EQ(area->MessageNumber(), 3);
  EXPECT_EQ(area->MessageCount(), 3);
  // The next save starts clean: the failure belongs to the save that met it.
  h = ReadFrameAt(dir, second);
  h.PrevFrame = 256;
  WriteFrameAt(dir, second, h);
  ASSERT_EQ(SaveTo(*area, "Four"), kStatusOk);
  EXPECT_EQ(area->AfterSaveStatus(), kStatusOk);
  EXPECT_EQ(area->LastStatus(), kStatusOk);
  EXPECT_EQ(area->MessageCount(), 2);
}

// Creators racing for one area: one makes it, the others find it made, and every
// message posted right after is kept.
TEST(SquishMendedTest, CreatorsRacingNeverResetAnArea) {
  TempDir dir;
  constexpr int kCreators = 8;
  const std::vector<int> codes = testing::RunForked(kCreators, [&](int who) {
    testing::FakeHost host;
    host.sleep_divisor = 50;
    ScopedHost scoped(host);
    SquishArea maker;
    maker.AssignLocation(EchoPrefix(dir));
    const Status created = maker.CreateArea(0, 0);
    if (created != kStatusOk && created != kSquishAreaExists) return 1;
    auto area = OpenSquish(EchoPrefix(dir));
    if (area == nullptr || SaveTo(*area, "Creator " + std::to_string(who)) != kStatusOk) return 2;
    return created == kStatusOk ? 100 : 0;
  });
  int made = 0;
  for (int code : codes) {
    EXPECT_TRUE(code == 0 || code == 100) << code;
    made += code == 100 ? 1 : 0;
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ReadBase(dir).NumMessages, static_cast<uint32_t>(kCreators));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"echo.sqd", "echo.sqi", "echo.sql"}));
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
}

// A load that finds nothing leaves nothing loaded for a delete to take.
TEST(SquishMendedTest, ADeleteAfterALoadThatFoundNothingDeletesNothing) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.to = "A"}, FrameSpec{.to = "B"}});
  auto area = OpenSquish(EchoPrefix(dir));
  area->SeekFrom(1);
  area->LoadHeader();
  ASSERT_EQ(area->FetchRecipient(), "A");
  area->SeekFrom(9);
  area->LoadHeader();
  EXPECT_EQ(area->HeaderStatus(), kSquishMessageGone);
  area->DeleteMessage();
  EXPECT_EQ(area->MessageCount(), 2);
}

TEST(SquishMendedTest, AnEndOfFramesInsideTheBaseHeaderHasItsOwnStatus) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{.to = "A"}});
  SquishBaseHeader base = ReadBase(dir);
  base.EndFrame = 100;
  testing::WriteBase(dir, base);
  const std::string before = dir.ReadFile("echo.sqd");
  Status status = kStatusOk;
  auto area = OpenSquish(EchoPrefix(dir), &status);
  EXPECT_EQ(status, kSquishBadEndFrame);
  if (area != nullptr) {
    EXPECT_NE(SaveTo(*area, "B"), kStatusOk);
  }
  EXPECT_EQ(dir.ReadFile("echo.sqd"), before);
}

// A user number past 65,535 is refused; a stored user grows the file to hold it only.
TEST(SquishMendedTest, LastReadUsersPastSixtyFiveThousandAreRefused) {
  TempDir dir;
  auto area = NewSquish(dir);
  area->StoreLastRead(1000000, 5);
  EXPECT_EQ(area->LastStatus(), kSquishBadUser);
  area->StoreLastRead(65536, 5);
  EXPECT_EQ(dir.ReadFile("echo.sql"), "");
  area->StoreLastRead(65535, 7);
  EXPECT_EQ(dir.ReadFile("echo.sql").size(), 4u * 65536);
  EXPECT_EQ(area->FetchLastRead(65535), 7);
  EXPECT_EQ(area->FetchLastRead(65536), 0);
}

}  // namespace
}  // namespace hnote
