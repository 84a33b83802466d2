// The records field by field: where each header field lies, the MsgFast record, the
// name checksum, and the names and offsets that follow from an area number.
#include "msgbase/ezycom/ezycom_records.h"

#include <gtest/gtest.h>

#include <array>

#include "support/le_coding.h"

namespace hnote {
namespace {

TEST(EzycomRecordsTest, HeaderFieldsLieAtTheirOffsets) {
  EzycomHeader h;
  h.ParentRef = 0x0102;
  h.FirstChildRef = 0x0304;
  h.TextOffset = 0x05060708;
  h.TextLength = -1;
  h.DestAddress = {2, 250, 102, 5};
  h.OrigAddress = {1, 2, 3, 4};
  h.Cost = 77;
  h.Attributes = 0x48;
  h.NetAttributes = 0x81;
  h.Reserved = 9;
  h.WrittenTime = 0x21A0BF7D;
  h.WrittenTimeCopy = 0x11223344;
  h.ToName = "John Smith";
  h.FromName = std::string(40, 'F');  // cut to 35
  h.Subject = "Hello";
  std::array<uint8_t, EzycomHeader::kSize> b{};
  EncodeEzycomHeader(h, b);
  EXPECT_EQ(LoadLe16(&b[0]), 0x0102);
  EXPECT_EQ(LoadLe16(&b[2]), 0x0304);
  EXPECT_EQ(LoadLe32(&b[4]), 0x05060708u);
  EXPECT_EQ(LoadLe32(&b[8]), 0xFFFFFFFFu);
  EXPECT_EQ(LoadLe16(&b[12]), 2);
  EXPECT_EQ(LoadLe16(&b[18]), 5);
  EXPECT_EQ(LoadLe16(&b[20]), 1);
  EXPECT_EQ(LoadLe16(&b[26]), 4);
  EXPECT_EQ(LoadLe16(&b[28]), 77);
  EXPECT_EQ(b[30], 0x48);
  EXPECT_EQ(b[31], 0x81);
  EXPECT_EQ(b[32], 9);
  EXPECT_EQ(LoadLe32(&b[33]), 0x21A0BF7Du);
  EXPECT_EQ(LoadLe32(&b[37]), 0x11223344u);
  EXPECT_EQ(b[41], 10);
  EXPECT_EQ(std::string(b.begin() + 42, b.begin() + 52), "John Smith");
  EXPECT_EQ(b[77], 35);
  EXPECT_EQ(b[113], 5);
  EXPECT_EQ(std::string(b.begin() + 114, b.begin() + 119), "Hello");
  EXPECT_EQ(b[185], 0);

  EzycomHeader back;
  ASSERT_TRUE(DecodeEzycomHeader(b, back));
  EXPECT_EQ(back.TextLength, -1);
  EXPECT_EQ(back.DestAddress, h.DestAddress);
  EXPECT_EQ(back.OrigAddress, h.OrigAddress);
  EXPECT_EQ(back.Reserved, 9);
  EXPECT_EQ(back.FromName.str(), std::string(35, 'F'));
  EXPECT_EQ(back.Subject.str(), "Hello");
  // Bytes short of a record decode to nothing and leave the record as it was.
  const std::array<uint8_t, EzycomHeader::kSize - 1> short_zeros{};
  EXPECT_FALSE(DecodeEzycomHeader(short_zeros, back));
  EXPECT_EQ(back.Subject.str(), "Hello");
}

// Other programs leave garbage after a text's used length, and a damaged length byte
// may claim more than the field holds.
TEST(EzycomRecordsTest, TextFieldsTrustTheirLengthOnlyUpToTheField) {
  std::array<uint8_t, EzycomHeader::kSize> b{};
  b.fill('x');
  b[41] = 3;    // ToName "xxx", garbage after it
  b[77] = 200;  // FromName claims more than 35
  b[113] = 0;
  EzycomHeader h;
  ASSERT_TRUE(DecodeEzycomHeader(b, h));
  EXPECT_EQ(h.ToName.str(), "xxx");
  EXPECT_EQ(h.FromName.size(), 35u);
  EXPECT_EQ(h.Subject.str(), "");
}

TEST(EzycomRecordsTest, FastRecordAndNameChecksum) {
  EzycomFastRecord r{EzycomNameCrc("abc"), 42, 7};
  std::array<uint8_t, EzycomFastRecord::kSize> b{};
  EncodeEzycomFastRecord(r, b);
  // The CRC-32 of "ABC" is 0xA3830348; no final inversion.
  EXPECT_EQ(LoadLe32(&b[0]), 0x5C7CFCB7u);
  EXPECT_EQ(LoadLe16(&b[4]), 42);
  EXPECT_EQ(LoadLe16(&b[6]), 7);
  EzycomFastRecord back;
  ASSERT_TRUE(DecodeEzycomFastRecord(b, back));
  EXPECT_EQ(back.NameCrc, r.NameCrc);
  EXPECT_EQ(back.AreaNumber, 42);
  EXPECT_EQ(back.Number, 7);
  const std::array<uint8_t, EzycomFastRecord::kSize - 1> short_zeros{};
  EXPECT_FALSE(DecodeEzycomFastRecord(short_zeros, back));
  EXPECT_EQ(back.Number, 7);
  EXPECT_EQ(EzycomNameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(EzycomNameCrc("Sam Sysop"), EzycomNameCrc("SAM SYSOP"));
  EXPECT_NE(EzycomNameCrc("Sam Sysop"), EzycomNameCrc("Sam Sysap"));
}

TEST(EzycomRecordsTest, NamesAndLastReadOffsetsFollowTheAreaNumber) {
  struct Case {
    uint16_t area;
    const char* number;
    const char* dir;
    int32_t word;
  };
  const Case cases[] = {
      {1, "001", "area1", 2},     {16, "016", "area1", 32},   {17, "017", "area1", 36},
      {42, "042", "area1", 88},   {100, "100", "area1", 212}, {101, "101", "area2", 214},
      {200, "200", "area2", 424}, {201, "201", "area3", 426}, {999, "999", "area10", 2122},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EzycomFileNumber(c.area), c.number) << c.area;
    EXPECT_EQ(EzycomAreaDirName(c.area), c.dir) << c.area;
    EXPECT_EQ(EzycomLastReadWordOffset(c.area), c.word) << c.area;
  }
  // One user's record holds the word of the last area.
  EXPECT_EQ(EzycomLastReadWordOffset(999) + 2, kEzycomLastReadRecordDefault);
}

}  // namespace
}  // namespace hnote
