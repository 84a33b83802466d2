// The one little-endian codec of the on-disk records. Every record is read and
// written field by field through these cursors; a read or write past the span's
// end moves nothing, reads 0 and marks the cursor as failed, never touching memory
// outside the span. A failed cursor stays failed: it reads 0 and writes nothing after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hnote {

uint16_t LoadLe16(const uint8_t* p);
uint32_t LoadLe32(const uint8_t* p);
void StoreLe16(uint8_t* p, uint16_t value);
void StoreLe32(uint8_t* p, uint32_t value);

class LeReader {
 public:
  explicit LeReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  void Bytes(std::span<uint8_t> out);
  // A NUL-padded character field of n bytes, cut before its first NUL.
  std::string Fixed(std::size_t n);
  // A length-prefixed text with capacity n: one length byte, then n bytes. The length
  // is trusted only up to n.
  std::string Pascal(std::size_t capacity);
  void Skip(std::size_t n);
  std::size_t Offset() const { return offset_; }
  // Bytes left after the cursor, for records whose tail has a variable length.
  std::size_t Remaining() const { return bytes_.size() - offset_; }
  bool Ok() const { return ok_; }

 private:
  bool Take(std::size_t n, const uint8_t** p);
  std::span<const uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

class LeWriter {
 public:
  explicit LeWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(std::span<const uint8_t> in);
  // The text cut to n-1 bytes, then NUL fill to n bytes.
  void Fixed(std::string_view text, std::size_t n);
  // One length byte (the text cut to capacity), the text, NUL fill to capacity.
  void Pascal(std::string_view text, std::size_t capacity);
  void Zeros(std::size_t n);
  std::size_t Offset() const { return offset_; }
  bool Ok() const { return ok_; }

 private:
  uint8_t* Take(std::size_t n);
  std::span<uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace hnote
