#include "support/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace hnote {
namespace {

// The CRC step worked out bit by bit, to check the table-driven one against.
uint32_t BitwiseStep(uint8_t byte, uint32_t crc) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

TEST(Crc32Test, UpdateCrc32) {
  EXPECT_EQ(UpdateCrc32(0, 0), 0u);
  EXPECT_EQ(UpdateCrc32(1, 0), 0x77073096u);
  EXPECT_EQ(UpdateCrc32(255, 0), 0x2D02EF8Du);
  for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u}) {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      ASSERT_EQ(UpdateCrc32(byte, crc), BitwiseStep(byte, crc)) << b << " " << crc;
    }
  }
}

TEST(Crc32Test, JamNameCrc) {
  EXPECT_EQ(JamNameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(JamNameCrc("abc"), 0xCADBBE3Du);  // standard 0x352441C2, not inverted
  EXPECT_EQ(JamNameCrc("ABC"), 0xCADBBE3Du);
  EXPECT_EQ(JamNameCrc("123456789"), ~0xCBF43926u);
  EXPECT_EQ(JamNameCrc("SysOp"), JamNameCrc("sysop"));
  EXPECT_NE(JamNameCrc("SysOp"), JamNameCrc("Sysop2"));
  // Only A-Z are lowered; other bytes, the code page 437 letters among them, go in as they are.
  for (const char c : {'@', '[', '`', '{', '\x8E', '\x80', '\xFF', '\0'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(c)));
    EXPECT_EQ(JamNameCrc(std::string(1, c)), BitwiseStep(static_cast<uint8_t>(c), 0xFFFFFFFFu));
  }
}

}  // namespace
}  // namespace hnote
