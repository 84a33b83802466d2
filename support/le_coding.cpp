/*
 * Turns integers, byte runs and text into little-endian record fields and back, over a span that
 * the caller owns. Both cursors pass each field through their own Take, which checks the room,
 * hands out a pointer into the span and moves on, so a field is taken whole or not at all. A
 * failure is kept, so a caller can run through a whole record and test Ok once at the end.
 */
#include "support/le_coding.h"

#include <algorithm>
#include <cstring>

namespace hnote {

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened before its shift: a plain int shifted by 24 would push a top byte of 0x80
  // or more into the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void StoreLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Once a read has failed the cursor stays failed: the fields after a short one
// would come from the wrong offsets.
bool LeReader::Take(std::size_t n, const uint8_t** p) {
  // offset_ never passes the size, so the subtraction cannot wrap, while offset_ + n could for a
  // huge n. With 3 bytes and offset_ 2, a request for 4 fails because 4 > 1.
  if (!ok_ || n > bytes_.size() - offset_) {
    ok_ = false;
    return false;
  }
  *p = bytes_.data() + offset_;
  offset_ += n;
  return true;
}

uint8_t LeReader::U8() {
  const uint8_t* p = nullptr;
  return Take(1, &p) ? p[0] : 0;
}

uint16_t LeReader::U16() {
  const uint8_t* p = nullptr;
  return Take(2, &p) ? LoadLe16(p) : 0;
}

uint32_t LeReader::U32() {
  const uint8_t* p = nullptr;
  return Take(4, &p) ? LoadLe32(p) : 0;
}

void LeReader::Bytes(std::span<uint8_t> out) {
  const uint8_t* p = nullptr;
  if (!Take(out.size(), &p)) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    return;
  }
  if (!out.empty()) std::memcpy(out.data(), p, out.size());
}

std::string LeReader::Fixed(std::size_t n) {
  const uint8_t* p = nullptr;
  // A take of no bytes from an empty span can leave p null, so memchr must not be reached with it.
  if (!Take(n, &p) || n == 0) return std::string();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, n));
  const std::size_t length = nul == nullptr ? n : static_cast<std::size_t>(nul - p);
  return std::string(reinterpret_cast<const char*>(p), length);
}

std::string LeReader::Pascal(std::size_t capacity) {
  const uint8_t* p = nullptr;
  // Tested first so that 1 + capacity cannot wrap; such a field would not fit anyway.
  if (capacity >= bytes_.size()) ok_ = false;
  if (!Take(1 + capacity, &p)) return std::string();
  const std::size_t length = std::min<std::size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), length);
}

void LeReader::Skip(std::size_t n) {
  const uint8_t* p = nullptr;
  Take(n, &p);
}

uint8_t* LeWriter::Take(std::size_t n) {
  if (!ok_ || n > bytes_.size() - offset_) {
    ok_ = false;
    return nullptr;
  }
  uint8_t* p = bytes_.data() + offset_;
  offset_ += n;
  return p;
}

void LeWriter::U8(uint8_t v) {
  if (uint8_t* p = Take(1)) p[0] = v;
}

void LeWriter::U16(uint16_t v) {
  if (uint8_t* p = Take(2)) StoreLe16(p, v);
}

void LeWriter::U32(uint32_t v) {
  if (uint8_t* p = Take(4)) StoreLe32(p, v);
}

void LeWriter::Bytes(std::span<const uint8_t> in) {
  uint8_t* p = Take(in.size());
  if (p != nullptr && !in.empty()) std::memcpy(p, in.data(), in.size());
}

void LeWriter::Fixed(std::string_view text, std::size_t n) {
  uint8_t* p = Take(n);
  if (p == nullptr || n == 0) return;
  // One byte is kept for the NUL: "abc" in a field of 3 is stored as "ab" and a NUL.
  const std::size_t length = std::min(text.size(), n - 1);
  if (length > 0) std::memcpy(p, text.data(), length);
  std::fill(p + length, p + n, uint8_t{0});
}

void LeWriter::Pascal(std::string_view text, std::size_t capacity) {
  if (capacity >= bytes_.size()) ok_ = false;  // as in LeReader::Pascal
  uint8_t* p = Take(1 + capacity);
  if (p == nullptr) return;
  // One length byte cannot count past 255.
  const std::size_t length = std::min({text.size(), capacity, std::size_t{255}});
  p[0] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(p + 1, text.data(), length);
  // The unused capacity is cleared so that old buffer contents do not end up in the record.
  std::fill(p + 1 + length, p + 1 + capacity, uint8_t{0});
}

void LeWriter::Zeros(std::size_t n) {
  if (uint8_t* p = Take(n)) std::fill(p, p + n, uint8_t{0});
}

}  // namespace hnote
