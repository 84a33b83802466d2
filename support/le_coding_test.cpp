/*
 * Checks the little-endian cursors against exact byte images, then against spans that are too
 * short. One test writes a record with the writer, compares every byte and reads it back with the
 * reader, so that a mistake made alike on both sides still shows in the image. The failure tests
 * run a table of calls, each on a fresh cursor placed so that the call needs more than is left,
 * and check the result, the failed state and the unmoved offset.
 */
#include "support/le_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace hnote {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LeCodingTest, LoadsAndStores) {
  const Bytes b = {0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(LoadLe16(b.data()), 0x1234);
  EXPECT_EQ(LoadLe32(b.data()), 0x56781234u);
  Bytes out(4);
  StoreLe32(out.data(), 0xDEADBEEFu);
  EXPECT_EQ(out, (Bytes{0xEF, 0xBE, 0xAD, 0xDE}));
  // Storing at offset 1 shows that an odd address works and that the bytes on either side, EF and
  // DE, are left alone.
  StoreLe16(out.data() + 1, 0xA55A);
  EXPECT_EQ(out, (Bytes{0xEF, 0x5A, 0xA5, 0xDE}));
}

TEST(LeCodingTest, RecordRoundTrip) {
  // The terms are the field sizes in the order of writing, 31 bytes in all. The 0xEE fill makes a
  // byte that no field wrote stand out.
  Bytes buffer(1 + 2 + 4 + 2 + 4 + 3 + 6 + 5 + 2 + 2, 0xEE);
  LeWriter w(buffer);
  w.U8(0xAB);
  w.U16(0x1234);
  w.U32(0x89ABCDEFu);
  w.I16(-2);
  // -100000 is 0xFFFE7960, so the image holds 60 79 FE FF.
  w.I32(-100000);
  w.Bytes(Bytes{1, 2, 3});
  w.Fixed("SysOpXYZ", 6);  // cut to 5 and a NUL
  w.Pascal("Hello", 4);    // cut to the capacity
  w.Zeros(2);
  w.Fixed("A", 2);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.Offset(), buffer.size());
  const Bytes expected = {0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0x60, 0x79,
                          0xFE, 0xFF, 1,    2,    3,    'S',  'y',  's',  'O',  'p',  0,
                          4,    'H',  'e',  'l',  'l',  0,    0,    'A',  0};
  EXPECT_EQ(buffer, expected);

  LeReader r(buffer);
  EXPECT_EQ(r.U8(), 0xAB);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0x89ABCDEFu);
  EXPECT_EQ(r.I16(), -2);
  EXPECT_EQ(r.I32(), -100000);
  Bytes three(3);
  r.Bytes(three);
  EXPECT_EQ(three, (Bytes{1, 2, 3}));
  EXPECT_EQ(r.Fixed(6), "SysOp");
  EXPECT_EQ(r.Pascal(4), "Hell");
  r.Skip(2);
  EXPECT_EQ(r.Remaining(), 2u);
  EXPECT_EQ(r.Fixed(2), "A");
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(LeCodingTest, TextFields) {
  // A field without a NUL is all text; the length byte is trusted up to the capacity.
  const Bytes fixed = {'a', 'b', 'c'};
  EXPECT_EQ(LeReader(fixed).Fixed(3), "abc");
  // The length byte claims 200 characters where the field has 3, and the read must stop at 3.
  const Bytes pascal = {200, 'a', 'b', 'c'};
  EXPECT_EQ(LeReader(pascal).Pascal(3), "abc");
  const Bytes short_length = {1, 'a', 'b', 'c'};
  EXPECT_EQ(LeReader(short_length).Pascal(3), "a");

  // The writer's length byte cannot count past 255, even for a larger capacity.
  Bytes wide(301, 0xEE);
  LeWriter w(wide);
  // 280 characters in a capacity of 300 are cut to 255: the length goes to index 0, the text to 1
  // through 255, and NULs to 256 through 300.
  w.Pascal(std::string(280, 'x'), 300);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(wide[0], 255);
  EXPECT_EQ(wide[255], 'x');
  EXPECT_EQ(wide[256], 0);
  EXPECT_EQ(wide[300], 0);
}

TEST(LeCodingTest, ReadPastTheEndFailsAndStaysFailed) {
  const Bytes three = {1, 2, 3};  // exactly sized, so any over-read shows under ASan
  LeReader r(three);
  EXPECT_EQ(r.U16(), 0x0201);
  // One byte is left and four are wanted, so nothing is consumed and the offset stays at 2.
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Offset(), 2u);
  // The fields after a failed one would be misplaced, so they read nothing either.
  EXPECT_EQ(r.U8(), 0);
  EXPECT_EQ(r.Offset(), 2u);

  struct Case {
    const char* name;
    std::function<void(LeReader&)> read;
  };
  const Case cases[] = {
      {"U8", [](LeReader& x) { EXPECT_EQ(x.U8(), 0); }},
      {"U16", [](LeReader& x) { EXPECT_EQ(x.U16(), 0); }},
      {"U32", [](LeReader& x) { EXPECT_EQ(x.U32(), 0u); }},
      {"Fixed", [](LeReader& x) { EXPECT_EQ(x.Fixed(2), ""); }},
      {"Pascal", [](LeReader& x) { EXPECT_EQ(x.Pascal(2), ""); }},
      {"Pascal huge",
       [](LeReader& x) { EXPECT_EQ(x.Pascal(std::numeric_limits<std::size_t>::max()), ""); }},
      {"Skip", [](LeReader& x) { x.Skip(std::numeric_limits<std::size_t>::max()); }},
      {"Bytes",
       [](LeReader& x) {
         // Filled with 0xEE first, so that the zeros can only come from the failed read clearing
         // its output.
         Bytes out(2, 0xEE);
         x.Bytes(out);
         EXPECT_EQ(out, (Bytes{0, 0}));
       }},
  };
  const Bytes one = {7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeReader x(one);
    // Uses up the only byte, which leaves a good cursor at the end; the failure checked below is
    // then due to the call under test.
    x.Skip(1);
    c.read(x);
    EXPECT_FALSE(x.Ok());
    EXPECT_EQ(x.Offset(), 1u);
  }
  // Taking no bytes from an empty span is not a failure.
  LeReader empty{std::span<const uint8_t>()};
  EXPECT_EQ(empty.Fixed(0), "");
  EXPECT_TRUE(empty.Ok());
}

TEST(LeCodingTest, WritePastTheEndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(LeWriter&)> write;
  };
  const Case cases[] = {
      {"U16", [](LeWriter& w) { w.U16(0xFFFF); }},
      {"U32", [](LeWriter& w) { w.U32(0xFFFFFFFF); }},
      {"Bytes",
       [](LeWriter& w) {
         w.Bytes(Bytes{9, 9, 9});
       }},
      {"Fixed", [](LeWriter& w) { w.Fixed("abc", 3); }},
      {"Pascal", [](LeWriter& w) { w.Pascal("a", 2); }},
      {"Pascal huge", [](LeWriter& w) { w.Pascal("a", std::numeric_limits<std::size_t>::max()); }},
      {"Zeros", [](LeWriter& w) { w.Zeros(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(3, 0xEE);
    LeWriter w(std::span<uint8_t>(buffer).first(2));  // the byte after the span is a guard
    // Leaves one byte of room, less than any call in the table needs.
    w.U8(1);
    c.write(w);
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(w.Offset(), 1u);
    w.U8(2);  // a failed writer writes nothing more, even where it would fit
    EXPECT_EQ(buffer, (Bytes{1, 0xEE, 0xEE}));
  }
}

}  // namespace
}  // namespace hnote
