/*
 * Steps a CRC-32 byte by byte through a table built at compile time, and runs whole names through
 * it with their letters lowered, so that spellings differing only in case share a checksum.
 */
#include "support/crc32.h"

#include <array>

#include "support/text.h"

namespace hnote {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> Crc32Table = MakeCrc32Table();
static_assert(Crc32Table[1] == 0x77073096u && Crc32Table[255] == 0x2D02EF8Du);

}  // namespace

uint32_t UpdateCrc32(uint8_t byte, uint32_t crc) {
  // The low byte picks the entry that stands for eight single-bit steps.
  return Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint32_t JamNameCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) crc = UpdateCrc32(static_cast<uint8_t>(LowerChar(c)), crc);
  return crc;
}

}  // namespace hnote
