// Damaged areas: sizes, counts, ids, lengths and links that do not hold give statuses
// and sane results, never an over-read, an endless walk or a write outside the change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_fixtures.h"
#include "support/le_coding.h"
#include "testing/area_walk.h"

namespace hnote {
namespace {

using testing::EchoPrefix;
using testing::FrameSpec;
using testing::OpenSquish;
using testing::ReadBase;
using testing::ReadFrameAt;
using testing::SaveTo;
using testing::TempDir;
using testing::WriteBase;
using testing::WriteFrameAt;
using testing::WriteSquishArea;

void Patch16(const TempDir& dir, std::size_t offset, uint16_t value) {
  std::string bytes = dir.ReadFile("echo.sqd");
  StoreLe16(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
  dir.WriteFile("echo.sqd", bytes);
}

TEST(SquishDamagedTest, BaseHeaderSizesOutsideTheirRangesAreRefused) {
  struct Case {
    uint16_t base_size;
    uint16_t frame_header_size;
    Status open;
  };
  const Case cases[] = {{400, 28, kSquishBadBaseSize},
                        {100, 28, kSquishBadBaseSize},
                        {357, 28, kSquishBadBaseSize},
                        {0, 28, kStatusOk},
                        {356, 28, kStatusOk},
                        {256, 10, kSquishBadFrameHeader},
                        {256, 0, kStatusOk}};
  for (const Case& c : cases) {
    TempDir dir;
    WriteSquishArea(dir, {FrameSpec{.to = "Sysop"}});
    Patch16(dir, 130, c.frame_header_size);
    Patch16(dir, 0, c.base_size);
    Status status = 1;
    auto area = OpenSquish(EchoPrefix(dir), &status);
    EXPECT_EQ(status, c.open) << c.base_size << " " << c.frame_header_size;
    if (c.open != kStatusOk) continue;
    // A longer base header covers the first frame; only a size the frames allow reads.
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), c.base_size == 356 ? kSquishBadChain : kStatusOk);
  }
}

// A size read from one area's file never changes how another area is read.
TEST(SquishDamagedTest, SizesAreKeptPerArea) {
  TempDir odd;
  TempDir plain;
  WriteSquishArea(odd, {FrameSpec{.to = "Odd"}});
  WriteSquishArea(plain, {FrameSpec{.to = "Plain"}});
  Patch16(odd, 0, 300);
  Patch16(odd, 130, 40);
  Status status = 1;
  auto first = OpenSquish(EchoPrefix(odd), &status);
  EXPECT_EQ(status, kStatusOk);
  auto second = OpenSquish(EchoPrefix(plain));
  Patch16(plain, 0, 0);
  second = OpenSquish(EchoPrefix(plain), &status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(second->State().BaseSize, 256);
  EXPECT_EQ(second->State().FrameHeaderSize, 28);
  second->SeekFrom(1);
  second->LoadHeader();
  EXPECT_EQ(second->FetchRecipient(), "Plain");
}

// A count one above the index is what a delete killed after it wrote the index
// leaves: the open reads again, then mends it under the lock. Far more is damage.
TEST(SquishDamagedTest, MoreMessagesThanIndexRecords) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{}, FrameSpec{}});
  SquishBaseHeader base = ReadBase(dir);
  base.NumMessages = 3;
  WriteBase(dir, base);
  Status status = 1;
  OpenSquish(EchoPrefix(dir), &status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(ReadBase(dir).NumMessages, 2u);
  EXPECT_EQ(testing::CheckFindings(dir), std::vector<std::string>{});
  // The highest count there is: its only message stays a message.
  WriteSquishArea(dir, {FrameSpec{.to = "Only"}});
  base = ReadBase(dir);
  base.NumMessages = 0xFFFFFFFF;
  WriteBase(dir, base);
  auto only = OpenSquish(EchoPrefix(dir), &status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(ReadFrameAt(dir, 256).FrameType, kSquishMessageFrame);
  ASSERT_NE(only, nullptr);
  only->SeekFrom(1);
  only->LoadHeader();
  EXPECT_EQ(only->FetchRecipient(), "Only");
  only.reset();
  WriteSquishArea(dir, {FrameSpec{}, FrameSpec{}, FrameSpec{}});
  dir.WriteFile("echo.sqi", dir.ReadFile("echo.sqi").substr(0, 12));
  OpenSquish(EchoPrefix(dir), &status);
  EXPECT_EQ(status, kSquishIndexShort);
  EXPECT_EQ(ReadBase(dir).NumMessages, 3u);
  std::remove((dir / "echo.sqi").c_str());
  OpenSquish(EchoPrefix(dir), &status);
  EXPECT_EQ(status, kSquishNoIndexFile);
  std::remove((dir / "echo.sqd").c_str());
  OpenSquish(EchoPrefix(dir), &status);
  EXPECT_EQ(status, kDosFileNotFound);
}

// Each damage is made to message 2 of three; 1 and 3 still read, and a save either
// works or gives a status without touching what it could not trust.
TEST(SquishDamagedTest, DamagedFramesGiveStatusesAndTheRestStillReads) {
  struct Case {
    const char* what;
    std::function<void(SquishFrameHeader&)> damage;
    Status header;
  };
  const Case cases[] = {
      {"wrong id", [](SquishFrameHeader& h) { h.FrameId = 0x12345678; }, kSquishBadFrame},
      {"free type", [](SquishFrameHeader& h) { h.FrameType = 1; }, kSquishBadFrame},
      {"message below its header", [](SquishFrameHeader& h) { h.MsgLength = 100; },
       kSquishBadFrame},
      {"message past its frame", [](SquishFrameHeader& h) { h.MsgLength = h.FrameLength + 1; },
       kSquishBadFrame},
      {"frame past the file",
       [](SquishFrameHeader& h) {
         h.FrameLength = 0x7FFFFFF0;
         h.MsgLength = 0x7FFFFFF0;
       },
       kSquishBadFrame},
      {"control past the message", [](SquishFrameHeader& h) { h.ControlLength = h.MsgLength; },
       kSquishBadFrame},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteSquishArea(dir,
                    {FrameSpec{.to = "One"}, FrameSpec{.to = "Two"}, FrameSpec{.to = "Three"}});
    const uint32_t second = ReadFrameAt(dir, 256).NextFrame;
    SquishFrameHeader h = ReadFrameAt(dir, second);
    c.damage(h);
    WriteFrameAt(dir, second, h);
    auto area = OpenSquish(EchoPrefix(dir));
    const testing::WalkResult walk = testing::WalkArea(*area, 79, dir.ReadFile("echo.sqd").size(),
                                                       {.name = 36, .subject = 72, .time = 8});
    EXPECT_TRUE(walk.bounded) << c.what;
    EXPECT_EQ(walk.messages, 3) << c.what;
    area->SeekFrom(2);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), c.header) << c.what;
    EXPECT_EQ(area->FetchRecipient(), "") << c.what;
    area->RewindText();
    EXPECT_EQ(area->NextTextChar(), '\0') << c.what;
    area->SeekFrom(3);
    area->LoadHeader();
    EXPECT_EQ(area->FetchRecipient(), "Three") << c.what;
    EXPECT_FALSE(testing::CheckFindings(dir).empty()) << c.what;
  }
}

TEST(SquishDamagedTest, IndexRecordsPointingOutsideTheFramesAreRefused) {
  for (uint32_t offset : {0u, 100u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
    TempDir dir;
    WriteSquishArea(dir, {FrameSpec{.to = "One"}});
    std::string index = dir.ReadFile("echo.sqi");
    StoreLe32(reinterpret_cast<uint8_t*>(index.data()), offset);
    dir.WriteFile("echo.sqi", index);
    auto area = OpenSquish(EchoPrefix(dir));
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kSquishBadChain) << offset;
    EXPECT_EQ(area->FetchRecipient(), "");
  }
}

// Chains that loop or leave the file: a save still ends, and never follows them.
TEST(SquishDamagedTest, LoopingAndBrokenChainsEndAndAreNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
    bool saves;
  };
  const Case cases[] = {
      {"free chain loops",
       [](const TempDir& dir) {
         SquishFrameHeader h = ReadFrameAt(dir, 256);
         h.FrameType = kSquishFreeFrame;
         h.NextFrame = 256;
         h.PrevFrame = 256;
         WriteFrameAt(dir, 256, h);
         SquishBaseHeader b = ReadBase(dir);
         b.FirstFreeFrame = b.LastFreeFrame = 256;
         b.FirstFrame = h.NextFrame = ReadFrameAt(dir, 256).NextFrame;
         WriteBase(dir, b);
       },
       true},
      {"free chain leaves the file",
       [](const TempDir& dir) {
         SquishBaseHeader b = ReadBase(dir);
         b.FirstFreeFrame = b.LastFreeFrame = 0x40000000;
         WriteBase(dir, b);
       },
       true},
      {"last frame is not the end of the chain",  // as a save killed before its counters
       [](const TempDir& dir) {
         SquishBaseHeader b = ReadBase(dir);
         b.LastFrame = b.FirstFrame;
         b.NumMessages = b.HighMessage = 1;
         WriteBase(dir, b);
       },
       true},
      {"last frame points outside",
       [](const TempDir& dir) {
         SquishBaseHeader b = ReadBase(dir);
         b.LastFrame = 0x7FFFFF00;
         WriteBase(dir, b);
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteSquishArea(dir, {FrameSpec{.to = "One"}, FrameSpec{.to = "Two"}});
    c.damage(dir);
    const std::string before = dir.ReadFile("echo.sqd");
    auto area = OpenSquish(EchoPrefix(dir));
    const Status saved = SaveTo(*area, "New");
    EXPECT_EQ(saved == kStatusOk, c.saves) << c.what << " " << saved;
    if (!c.saves) {
      EXPECT_EQ(dir.ReadFile("echo.sqd").substr(0, before.size()), before) << c.what;
      EXPECT_EQ(ReadBase(dir).NumMessages, 2u) << c.what;
    } else {
      // The new message can be deleted again, even where the free chain is not to be
      // trusted: its frame is then kept out of both chains.
      area->LoadHeader();
      area->DeleteMessage();
      EXPECT_EQ(area->MessageCount(), 2) << c.what;
    }
    EXPECT_FALSE(testing::CheckFindings(dir).empty() && !c.saves) << c.what;
  }
}

TEST(SquishDamagedTest, AFullCounterIsNotSavedPast) {
  TempDir dir;
  WriteSquishArea(dir, {FrameSpec{}});
  SquishBaseHeader b = ReadBase(dir);
  b.NextUid = 0x7FFFFFFF;
  WriteBase(dir, b);
  auto area = OpenSquish(EchoPrefix(dir));
  EXPECT_EQ(SaveTo(*area, "Too many"), kSquishFull);
  EXPECT_EQ(ReadBase(dir).NumMessages, 1u);
  // A NextUid below the numbers in use never hands one out twice.
  b.NextUid = 1;
  WriteBase(dir, b);
  area = OpenSquish(EchoPrefix(dir));
  ASSERT_EQ(SaveTo(*area, "Second"), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 2);
}

}  // namespace
}  // namespace hnote
