// The record codecs against their byte offsets, and the name hash.
#include "msgbase/squish/squish_records.h"

#include <gtest/gtest.h>

#include <array>

namespace hnote {
namespace {

TEST(SquishRecordsTest, HashOfNames) {
  struct Case {
    const char* text;
    uint32_t hash;
  };
  // Worked by hand from the rule: shift by 4, add the lowered letter, fold the top nibble.
  const Case cases[] = {{"", 0},
                        {"abc", 0x6783},
                        {"ABC", 0x6783},
                        {"Sam Sysop", 0x7F7B7A70},
                        {"Bartholomew Maximilian", 0x0100BF7E}};
  for (const Case& c : cases) EXPECT_EQ(SquishHash(c.text), c.hash) << c.text;
  EXPECT_EQ(SquishHash("SysOp"), SquishHash("SYSOP"));
  for (const Case& c : cases) EXPECT_EQ(SquishHash(c.text) & 0x80000000u, 0u);
}

TEST(SquishRecordsTest, BaseHeaderFieldsLieAtTheirOffsetsAndKeepReservedBytes) {
  std::array<uint8_t, 356> bytes{};
  bytes[200] = 0xEE;  // reserved, another program's
  bytes[300] = 0xDD;  // the tail of a longer header
  SquishBaseHeader h;
  h.BaseHeaderSize = 300;
  h.NumMessages = 0x01020304;
  h.HighMessage = 0x05;
  h.SkipMessages = 0x06;
  h.HighWater = 0x07;
  h.NextUid = 0x0A0B0C0D;
  h.BaseName = std::string(90, 'x');
  h.FirstFrame = 0x11111111;
  h.LastFrame = 0x12;
  h.FirstFreeFrame = 0x13;
  h.LastFreeFrame = 0x14;
  h.EndFrame = 0x22222222;
  h.MaxMessages = 0x33;
  h.KeepDays = 0x44;
  h.FrameHeaderSize = 28;
  EncodeSquishBaseHeader(h, std::span(bytes).first<SquishBaseHeader::kSize>());
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 300);
  EXPECT_EQ(bytes[4], 0x04);
  EXPECT_EQ(bytes[8], 0x05);
  EXPECT_EQ(bytes[12], 0x06);
  EXPECT_EQ(bytes[16], 0x07);
  EXPECT_EQ(bytes[20], 0x0D);
  EXPECT_EQ(bytes[24 + 76], 'x');  // 77 characters of the name, then its NUL
  EXPECT_EQ(bytes[24 + 77], 0);
  EXPECT_EQ(bytes[104], 0x11);
  EXPECT_EQ(bytes[108], 0x12);
  EXPECT_EQ(bytes[112], 0x13);
  EXPECT_EQ(bytes[116], 0x14);
  EXPECT_EQ(bytes[120], 0x22);
  EXPECT_EQ(bytes[124], 0x33);
  EXPECT_EQ(bytes[128], 0x44);
  EXPECT_EQ(bytes[130], 28);
  EXPECT_EQ(bytes[200], 0xEE);
  EXPECT_EQ(bytes[300], 0xDD);
  SquishBaseHeader back;
  ASSERT_TRUE(DecodeSquishBaseHeader(bytes, back));
  EXPECT_EQ(back.BaseHeaderSize, 300);
  EXPECT_EQ(back.NumMessages, h.NumMessages);
  EXPECT_EQ(back.HighMessage, 0x05u);
  EXPECT_EQ(back.SkipMessages, 0x06u);
  EXPECT_EQ(back.HighWater, 0x07u);
  EXPECT_EQ(back.NextUid, h.NextUid);
  EXPECT_EQ(back.BaseName, std::string(77, 'x'));
  EXPECT_EQ(back.FirstFrame, h.FirstFrame);
  EXPECT_EQ(back.LastFrame, 0x12u);
  EXPECT_EQ(back.FirstFreeFrame, 0x13u);
  EXPECT_EQ(back.LastFreeFrame, 0x14u);
  EXPECT_EQ(back.EndFrame, h.EndFrame);
  EXPECT_EQ(back.MaxMessages, 0x33u);
  EXPECT_EQ(back.KeepDays, 0x44);
  EXPECT_EQ(back.FrameHeaderSize, 28);
  EXPECT_FALSE(DecodeSquishBaseHeader(std::span<const uint8_t>(bytes).first(255), back));
}

// Fields are read and written whole: other writers fill a name to 35 characters and a
// subject to all 72 bytes, and what was read goes back unchanged.
TEST(SquishRecordsTest, MessageHeaderFieldsAreReadAndWrittenWhole) {
  std::array<uint8_t, 238> bytes{};
  bytes[0] = 0x01;
  bytes[2] = 0x01;
  std::fill(bytes.begin() + 4, bytes.begin() + 4 + 35, 'f');  // 35 and a NUL
  std::fill(bytes.begin() + 40, bytes.begin() + 40 + 35, 't');
  std::fill(bytes.begin() + 76, bytes.begin() + 76 + 72, 's');  // no NUL at all
  bytes[148] = 2;
  bytes[154] = 5;
  bytes[156] = 3;  // the destination: zone 3, net 0x10, node 0x11, point 0x12
  bytes[158] = 0x10;
  bytes[160] = 0x11;
  bytes[162] = 0x12;
  bytes[164] = 0x78;
  bytes[168] = 0x79;
  bytes[172] = 0x0C;
  bytes[174] = 7;
  for (std::size_t i = 0; i < 9; ++i) bytes[178 + 4 * i] = static_cast<uint8_t>(0x20 + i);
  bytes[214] = 0x0E;
  const char ftsc[] = "07 Oct 96  11:02:00";
  std::copy(ftsc, ftsc + 19, bytes.begin() + 218);
  SquishMessageHeader h;
  DecodeSquishMessageHeader(bytes, h);
  EXPECT_EQ(h.Attributes, 0x00010001u);
  EXPECT_EQ(h.FromName, std::string(35, 'f'));
  EXPECT_EQ(h.ToName, std::string(35, 't'));
  EXPECT_EQ(h.Subject, std::string(72, 's'));
  EXPECT_EQ(h.OrigAddress, (FidoAddress{2, 0, 0, 5}));
  EXPECT_EQ(h.DestAddress, (FidoAddress{3, 0x10, 0x11, 0x12}));
  EXPECT_EQ(h.WrittenStamp, 0x78u);
  EXPECT_EQ(h.ArrivedStamp, 0x79u);
  EXPECT_EQ(h.UtcOffset, 0x0C);
  EXPECT_EQ(h.ParentRef, 7u);
  EXPECT_EQ(h.ChildRefs[0], 0x20u);
  EXPECT_EQ(h.ChildRefs[8], 0x28u);
  EXPECT_EQ(h.HeaderUid, 0x0Eu);
  EXPECT_EQ(h.FtscDate, ftsc);
  std::array<uint8_t, 238> again{};
  EncodeSquishMessageHeader(h, again);
  EXPECT_EQ(again, bytes);
  // A field filled to its last byte is read to its end, never past it.
  std::fill(bytes.begin() + 4, bytes.begin() + 40, 'n');
  DecodeSquishMessageHeader(bytes, h);
  EXPECT_EQ(h.FromName, std::string(36, 'n'));
  EXPECT_EQ(h.ToName, std::string(35, 't'));
}

TEST(SquishRecordsTest, FrameHeaderAndIndexRecordRoundTrip) {
  SquishFrameHeader f{kSquishFrameId, 1, 2, 3, 4, 5, kSquishFreeFrame, 0};
  std::array<uint8_t, 28> fb{};
  EncodeSquishFrameHeader(f, fb);
  EXPECT_EQ(fb[0], 0x53);
  EXPECT_EQ(fb[3], 0xAF);
  EXPECT_EQ(fb[24], 1);
  SquishFrameHeader fback;
  DecodeSquishFrameHeader(fb, fback);
  EXPECT_EQ(fback, f);
  SquishIndexRecord r{256, 1, 0x6783};
  std::array<uint8_t, 12> rb{};
  EncodeSquishIndexRecord(r, rb);
  EXPECT_EQ(rb[1], 1);
  EXPECT_EQ(rb[4], 1);
  EXPECT_EQ(rb[8], 0x83);
  SquishIndexRecord rback;
  DecodeSquishIndexRecord(rb, rback);
  EXPECT_EQ(rback, r);
}

// Bytes short of a whole record decode to nothing: the record keeps what it held.
TEST(SquishRecordsTest, ShortBytesLeaveTheRecordAsItWas) {
  const std::array<uint8_t, SquishMessageHeader::kSize> bytes{0xFF, 0xFF, 0xFF, 0xFF, 'x'};
  const std::span<const uint8_t> all(bytes);
  SquishFrameHeader f{kSquishFrameId, 1, 2, 3, 4, 5, kSquishFreeFrame, 0};
  EXPECT_FALSE(DecodeSquishFrameHeader(all.first(SquishFrameHeader::kSize - 1), f));
  EXPECT_EQ(f.FrameId, kSquishFrameId);
  SquishIndexRecord r{256, 1, 0x6783};
  EXPECT_FALSE(DecodeSquishIndexRecord(all.first(SquishIndexRecord::kSize - 1), r));
  EXPECT_EQ(r, (SquishIndexRecord{256, 1, 0x6783}));
  SquishMessageHeader h;
  h.FromName = "Kept";
  EXPECT_FALSE(DecodeSquishMessageHeader(all.first(SquishMessageHeader::kSize - 1), h));
  EXPECT_EQ(h.FromName, "Kept");
  EXPECT_EQ(h.Attributes, 0u);
  ASSERT_TRUE(DecodeSquishMessageHeader(all, h));
  EXPECT_EQ(h.Attributes, 0xFFFFFFFFu);
  EXPECT_EQ(h.FromName, "x");
}

}  // namespace
}  // namespace hnote
