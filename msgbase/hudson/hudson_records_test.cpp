// The record codecs on bytes laid out by hand: every field at its offset, texts cut to
// their fields, and short bytes that decode to nothing.
#include "msgbase/hudson/hudson_records.h"

#include <gtest/gtest.h>

#include <string>

namespace hnote {
namespace {

std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A length byte, the text, and filler to the field's capacity: other writers leave
// garbage there, so it is not zero.
std::string Pascal(const std::string& text, std::size_t capacity, char filler = '#') {
  std::string field(1, static_cast<char>(text.size()));
  field += text;
  field.resize(1 + capacity, filler);
  return field;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HudsonRecordsTest, HeaderFieldsLieAtTheirOffsets) {
  // Every field its own non-zero value, so that no two can be taken for each other.
  const std::string bytes = Le16(0x0102) + Le16(0x0304) + Le16(0x0506) + Le16(0x0708) +
                            Le16(0x090A) + Le16(0x0B0C) + Le16(0x0D0E) + Le16(0x0F10) +
                            Le16(0x1112) + Le16(0x1314) + "\x15\x16" + Le16(0x1718) +
                            "\x19\x1A\x1B" + Pascal("16:56", 5) + Pascal("07-31-99", 8) +
                            Pascal("All", 35) + Pascal("Blah", 35) + Pascal("Test", 72);
  ASSERT_EQ(bytes.size(), HudsonHeader::kSize);
  HudsonHeader h;
  ASSERT_TRUE(DecodeHudsonHeader(Bytes(bytes), h));
  EXPECT_EQ(h.Number, 0x0102);
  EXPECT_EQ(h.ParentRef, 0x0304);
  EXPECT_EQ(h.FirstChildRef, 0x0506);
  EXPECT_EQ(h.Reserved, 0x0708);
  EXPECT_EQ(h.FirstBlock, 0x090A);
  EXPECT_EQ(h.BlockCount, 0x0B0C);
  EXPECT_EQ(h.DestNet, 0x0D0E);
  EXPECT_EQ(h.DestNode, 0x0F10);
  EXPECT_EQ(h.OrigNet, 0x1112);
  EXPECT_EQ(h.OrigNode, 0x1314);
  EXPECT_EQ(h.DestZone, 0x15);
  EXPECT_EQ(h.OrigZone, 0x16);
  EXPECT_EQ(h.Cost, 0x1718);
  EXPECT_EQ(h.Attributes, 0x19);
  EXPECT_EQ(h.NetAttributes, 0x1A);
  EXPECT_EQ(h.Board, 0x1B);
  EXPECT_EQ(h.TimeText.str(), "16:56");
  EXPECT_EQ(h.DateText.str(), "07-31-99");
  EXPECT_EQ(h.ToName.str(), "All");
  EXPECT_EQ(h.FromName.str(), "Blah");
  EXPECT_EQ(h.Subject.str(), "Test");

  // Written back, the fields are the same; the filler after each text is zeros.
  std::string expected = bytes;
  for (char& c : expected) {
    if (c == '#') c = '\0';
  }
  std::array<uint8_t, HudsonHeader::kSize> out{};
  EncodeHudsonHeader(h, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

// A text longer than its field is cut when it is given, so what is stored is what the
// header holds; a length byte past the field is read as the field's capacity.
TEST(HudsonRecordsTest, TextsKeepToTheirFields) {
  HudsonHeader h;
  h.ToName = std::string(40, 't');
  h.FromName = std::string(35, 'f');
  h.Subject = std::string(80, 's');
  h.TimeText = "16:56:30";
  h.DateText = "07-31-1999";
  EXPECT_EQ(h.ToName.str(), std::string(35, 't'));
  EXPECT_EQ(h.Subject.str(), std::string(72, 's'));
  EXPECT_EQ(h.TimeText.str(), "16:56");
  EXPECT_EQ(h.DateText.str(), "07-31-19");
  std::array<uint8_t, HudsonHeader::kSize> out{};
  EncodeHudsonHeader(h, out);
  EXPECT_EQ(out[27], 5);
  EXPECT_EQ(out[33], 8);
  EXPECT_EQ(out[42], 35);
  EXPECT_EQ(out[78], 35);
  EXPECT_EQ(out[114], 72);
  EXPECT_EQ(out[186], 's');

  out[42] = 200;  // a damaged length byte
  out[114] = 255;
  HudsonHeader back;
  ASSERT_TRUE(DecodeHudsonHeader(out, back));
  EXPECT_EQ(back.ToName.str(), std::string(35, 't'));
  EXPECT_EQ(back.FromName.str(), std::string(35, 'f'));
  EXPECT_EQ(back.Subject.str(), std::string(72, 's'));

  std::string to_bytes = Pascal("Sysop", 35);
  to_bytes[0] = 36;
  HudsonToIndexRecord to;
  ASSERT_TRUE(DecodeHudsonToIndexRecord(Bytes(to_bytes), to));
  EXPECT_EQ(to.ToName.str(), "Sysop" + std::string(30, '#'));
  to.ToName = std::string(36, 'x');
  std::array<uint8_t, HudsonToIndexRecord::kSize> to_out{};
  EncodeHudsonToIndexRecord(to, to_out);
  EXPECT_EQ(std::string(to_out.begin(), to_out.end()), "\x23" + std::string(35, 'x'));
}

TEST(HudsonRecordsTest, CountersAndIndexRecords) {
  std::string info = Le16(0x0102) + Le16(0x0304) + Le16(0x0506);
  for (uint16_t board = 1; board <= kHudsonBoards; ++board) info += Le16(board * 0x101);
  ASSERT_EQ(info.size(), HudsonInfoRecord::kSize);
  HudsonInfoRecord counters;
  ASSERT_TRUE(DecodeHudsonInfoRecord(Bytes(info), counters));
  EXPECT_EQ(counters.LowNumber, 0x0102);
  EXPECT_EQ(counters.HighNumber, 0x0304);
  EXPECT_EQ(counters.ActiveTotal, 0x0506);
  EXPECT_EQ(counters.BoardActive[0], 0x0101);
  EXPECT_EQ(counters.BoardActive[41], 42 * 0x101);
  EXPECT_EQ(counters.BoardActive[199], 200 * 0x101);
  std::array<uint8_t, HudsonInfoRecord::kSize> info_out{};
  EncodeHudsonInfoRecord(counters, info_out);
  EXPECT_EQ(std::string(info_out.begin(), info_out.end()), info);

  const std::string index = Le16(0xFFFF) + "\xC8";
  HudsonIndexRecord r;
  ASSERT_TRUE(DecodeHudsonIndexRecord(Bytes(index), r));
  EXPECT_EQ(r.Number, kHudsonDeletedNumber);
  EXPECT_EQ(r.Board, 200);
  std::array<uint8_t, HudsonIndexRecord::kSize> index_out{};
  EncodeHudsonIndexRecord({0x1234, 7}, index_out);
  EXPECT_EQ(std::string(index_out.begin(), index_out.end()), Le16(0x1234) + "\x07");
}

// A record cut short (the tail of a file left by a crash) is no record: the decoder says
// so and leaves what it was given alone.
TEST(HudsonRecordsTest, ShortBytesLeaveTheRecordAsItWas) {
  const std::string bytes(HudsonInfoRecord::kSize, '\x01');
  const std::span<const uint8_t> all = Bytes(bytes);
  HudsonInfoRecord counters;
  EXPECT_FALSE(DecodeHudsonInfoRecord(all.first(HudsonInfoRecord::kSize - 1), counters));
  EXPECT_EQ(counters, HudsonInfoRecord());
  HudsonIndexRecord index{5, 6};
  EXPECT_FALSE(DecodeHudsonIndexRecord(all.first(HudsonIndexRecord::kSize - 1), index));
  EXPECT_EQ(index.Number, 5);
  EXPECT_EQ(index.Board, 6);
  HudsonToIndexRecord to;
  to.ToName = "Kept";
  EXPECT_FALSE(DecodeHudsonToIndexRecord(all.first(HudsonToIndexRecord::kSize - 1), to));
  EXPECT_EQ(to.ToName.str(), "Kept");
  HudsonHeader h;
  h.Subject = "Kept";
  EXPECT_FALSE(DecodeHudsonHeader(all.first(HudsonHeader::kSize - 1), h));
  EXPECT_EQ(h.Subject.str(), "Kept");
  EXPECT_EQ(h.Number, 0);
}

}  // namespace
}  // namespace hnote
