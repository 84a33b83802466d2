// Files this base did not write, or that were cut short or scrambled: reading
// them gives short or empty results, never a crash or a read past the data.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "testing/area_walk.h"

namespace hnote {
namespace {

using testing::HeaderBytes;
using testing::HeaderFields;
using testing::OpenAndLoadFirst;
using testing::OpenMsgDir;
using testing::ReadAllLines;
using testing::TempDir;
using testing::WalkArea;

// Stores the bytes as message 1, loads it and joins the header fields and the text into one
// string, so a single comparison covers them all. In the text part, | follows a line that was
// ended and ~ one left marked as wrapped.
std::string Loaded(const TempDir& dir, const std::string& bytes,
                   std::unique_ptr<MsgDirArea>* out = nullptr) {
  dir.WriteFile("1.msg", bytes);
  auto area = OpenAndLoadFirst(dir);
  std::string summary = area->FetchSender() + "/" + area->FetchRecipient() + "/" +
                        area->FetchTopic() + "/" + area->FetchDateText() + " " +
                        area->FetchTimeText() + "/" + ReadAllLines(*area, 79);
  // Moved only after the summary is built, since the move leaves the local pointer null.
  if (out != nullptr) *out = std::move(area);
  return summary;
}

TEST(MsgDirDamagedTest, ShortFilesReadAsWhatTheyHold) {
  HeaderFields h;
  h.from = "Sender";
  h.to = "Recipient";
  h.subject = "Subject";
  const std::string header = HeaderBytes(h);
  struct Case {
    std::size_t size;
    std::string summary;
  };
  // The fields start at 0, 36, 72 and 144. Ten bytes therefore hold the sender alone, 100 stop
  // before the stamp, and 150 keep six of its characters, "15 Jan", with no year or time.
  const Case cases[] = {
      {0, "///00-00-00 00000/"},
      {10, "Sender///00-00-00 00000/"},
      {100, "Sender/Recipient/Subject/00-00-00 00000/"},
      {150, "Sender/Recipient/Subject/01-15-00 00000/"},  // the stamp is cut
      {189, "Sender/Recipient/Subject/01-15-96 09:03/"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::unique_ptr<MsgDirArea> area;
    EXPECT_EQ(Loaded(dir, header.substr(0, c.size), &area), c.summary) << c.size;
    EXPECT_FALSE(area->HasDeleted());
    // Text starts at 190, past the end of each of these files, so the first character asked for is
    // already the end.
    EXPECT_EQ(area->NextTextChar(), '\0');
    EXPECT_TRUE(area->TextEnded());
  }
}

TEST(MsgDirDamagedTest, TextsWithoutTheirNulsStopAtTheirFields) {
  TempDir dir;
  // The fields are filled to their full width, yet reading stops one short, at 35 of 36 and 71 of
  // 72, so no name runs into its neighbour.
  std::string bytes(190, 'A');
  bytes.replace(36, 36, std::string(36, 'B'));
  bytes.replace(72, 72, std::string(72, 'C'));
  bytes.replace(144, 20, "15 Jan 96  09:03:11Z");  // 20 characters, no NUL
  // The carriage return ends the first line. The second runs out of file without one, so it stays
  // marked as wrapped and shows ~.
  bytes += "no end\rof text";                      // and no NUL after the text
  EXPECT_EQ(Loaded(dir, bytes), std::string(35, 'A') + "/" + std::string(35, 'B') + "/" +
                                    std::string(71, 'C') + "/01-15-96 09:03/no end|of text~");
}

TEST(MsgDirDamagedTest, ADirectoryWithAMessageNameIsNotAMessage) {
  TempDir dir;
  // If the directory were taken for a message, the count would be 2 and the highest number 4.
  dir.MakeDirectory("4.msg");
  testing::WriteMessageFile(dir, "2.msg", {}, "x");
  auto area = OpenMsgDir(dir);
  EXPECT_EQ(area->MessageCount(), 1);
  EXPECT_EQ(area->HighestNumber(), 2);
}

TEST(MsgDirDamagedTest, RandomFilesAreWalkedWithinBounds) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    TempDir dir;
    std::mt19937 rng(seed);
    std::size_t largest = 0;
    for (int n = 1; n <= 4; ++n) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 6000)(rng);
      std::string bytes(size, '\0');
      // Mostly text-like bytes, with the separators a reader reacts to.
      const char alphabet[] = {'a', ' ', '\r', '\n', '\0', '\x01', '\x8D', 'Z', '-', ':'};
      for (char& b : bytes) {
        b = rng() % 3 == 0 ? static_cast<char>(rng()) : alphabet[rng() % sizeof(alphabet)];
      }
      largest = std::max(largest, size);
      // The files are numbered 3, 6, 9 and 12, so the walk also has to step over unused numbers.
      dir.WriteFile(std::to_string(n * 3) + ".msg", bytes);
    }
    auto area = OpenMsgDir(dir);
    // 300 is above the 254 that NextTextLine allows, so its clamp is exercised too.
    for (uint16_t width : {1, 7, 80, 300}) {
      const testing::WalkResult r = WalkArea(*area, width, largest);
      EXPECT_EQ(r.messages, 4) << seed;
      EXPECT_TRUE(r.bounded) << "seed " << seed << " width " << width;
    }
  }
}

}  // namespace
}  // namespace hnote
