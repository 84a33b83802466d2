// The byte step of the standard CRC-32 (reflected 0xEDB88320) and the JAM name checksum.
#pragma once

#include <cstdint>
#include <string_view>

namespace hnote {

// No initial value and no final inversion: callers do that.
uint32_t UpdateCrc32(uint8_t byte, uint32_t crc);
// CRC-32 of the lowered text from 0xFFFFFFFF, without the final inversion.
uint32_t JamNameCrc(std::string_view text);

}  // namespace hnote
