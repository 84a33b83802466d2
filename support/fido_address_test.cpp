/*
 * Checks the address text forms in both directions: formatting, the reading of single numbers, and
 * whole addresses with parts missing, malformed or out of range. The tables give the expected
 * value for failures too, because a failed parse still writes its result. The last tests parse
 * into the default record itself and read formatted addresses back.
 */
#include "support/fido_address.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace hnote {
namespace {

TEST(FidoAddressTest, Formats) {
  const FidoAddress node{2, 250, 102, 0};
  const FidoAddress point{2, 250, 102, 5};
  EXPECT_EQ(FormatAddress(node), "2:250/102");
  EXPECT_EQ(FormatAddress(point), "2:250/102.5");
  EXPECT_EQ(FormatNodeAddress(point), "2:250/102");
  EXPECT_EQ(FormatAddress(FidoAddress{}), "0:0/0");
  // Unsigned, whatever the high bit.
  EXPECT_EQ(FormatAddress({65535, 32768, 40000, 65535}), "65535:32768/40000.65535");
}

TEST(FidoAddressTest, ReadAddressNumberKeepsTheWhole32Bits) {
  struct Case {
    const char* text;
    bool valid;
    int32_t value;
  };
  // The limits are tried on both sides: 2147483648 fits only with a minus sign, and "$100000000"
  // needs a 33rd bit. "42 " fails because only leading blanks are skipped here; ParseAddress trims
  // its parts before reading them.
  const Case cases[] = {
      {"42", true, 42},         {"  42", true, 42},     {"+5", true, 5},
      {"-7", true, -7},         {"$1F", true, 31},      {"$ffffffff", true, -1},
      {"-$10", true, -16},      {"65537", true, 65537}, {"-2147483648", true, INT32_MIN},
      {"42 ", false, 0},        {"4x", false, 0},       {"", false, 0},
      {"-", false, 0},          {"$", false, 0},        {"2147483648", false, 0},
      {"$100000000", false, 0}, {"1.5", false, 0},      {"$1G", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that a failed read really stores 0 and does not just leave the
    // variable alone.
    int32_t value = 99;
    EXPECT_EQ(ReadAddressNumber(c.text, value), c.valid) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(FidoAddressTest, ParseFillsMissingPartsFromTheDefault) {
  // All four default numbers differ from 0, so a part filled from the default can be told from one
  // that failed and became 0. Point 7 must not turn up in any result.
  const FidoAddress fallback{2, 280, 1, 7};
  struct Case {
    const char* text;
    FidoAddress expected;
    bool ok;
  };
  // A wrong part costs only itself: "2:x/102" gives net 0 but keeps zone 2 and node 102. Validity
  // is judged on 32 bits, so 2147483647 passes and is stored as 65535, while 2147483648 fails and
  // leaves 0.
  const Case cases[] = {
      {"2:250/102.5", {2, 250, 102, 5}, true},
      {"250/102", {2, 250, 102, 0}, true},  // the default's point is never used
      {"102", {2, 280, 102, 0}, true},
      {"", {2, 280, 1, 0}, true},
      {"    ", {2, 280, 1, 0}, true},
      {" 2 : 250 / 102 . 5 ", {2, 250, 102, 5}, true},
      {"2:250/102@fidonet", {2, 250, 102, 0}, true},
      {"2:250/102.5@fidonet.org", {2, 250, 102, 5}, true},
      {"3:", {3, 280, 1, 0}, true},
      {".9", {2, 280, 1, 9}, true},
      {"2:x/102", {2, 0, 102, 0}, false},
      {":250/102", {0, 250, 102, 0}, false},    // an empty zone text is no number
      {"2:250/102.x", {2, 250, 102, 0}, true},  // a bad point only loses the point
      {"2:250/x.5", {2, 250, 0, 5}, false},
      {"2.1:250/102", {0, 250, 102, 0}, false},  // a dot before the colon is in the zone
      {"2:250/102\t", {2, 250, 0, 0}, false},    // a TAB is no blank here
      {"2:$FA/$66", {2, 250, 102, 0}, true},
      {"2:$fa/102", {2, 250, 102, 0}, true},    // hexadecimal digits in either case
      {"-1:+5/102", {65535, 5, 102, 0}, true},  // the low 16 bits are kept
      {"65536:250/102", {0, 250, 102, 0}, true},
      {"2:250/2147483647", {2, 250, 65535, 0}, true},
      {"2:250/2147483648", {2, 250, 0, 0}, false},  // outside 32 bits
      {"-2147483648:1/1", {0, 1, 1, 0}, true},
      {"2:$FFFFFFFF/1", {2, 65535, 1, 0}, true},
      {"2:$100000000/1", {2, 0, 1, 0}, false},
      {"2:$/1", {2, 0, 1, 0}, false},
      {"2:-/1", {2, 0, 1, 0}, false},
      {"2:1 2/1", {2, 0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The nines match no expected record, so a field left unwritten would show.
    FidoAddress result{9, 9, 9, 9};
    EXPECT_EQ(ParseAddress(c.text, fallback, result), c.ok);
    EXPECT_EQ(result, c.expected);
  }
}

TEST(FidoAddressTest, ParseIntoTheDefaultRecordItself) {
  FidoAddress address{2, 280, 1, 7};
  EXPECT_TRUE(ParseAddress("5", address, address));
  EXPECT_EQ(address, (FidoAddress{2, 280, 5, 0}));
  // This parse builds on the record the first one left: zone becomes 3, while net 280 and node 5
  // come from the record itself.
  EXPECT_TRUE(ParseAddress("3:", address, address));
  EXPECT_EQ(address, (FidoAddress{3, 280, 5, 0}));
}

TEST(FidoAddressTest, FormattedAddressesParseBack) {
  const FidoAddress addresses[] = {{1, 2, 3, 0}, {2, 250, 102, 5}, {65535, 65535, 65535, 65535}};
  for (const FidoAddress& address : addresses) {
    FidoAddress result;
    // With an all-zero default, a nonzero part lost on the way would come back as 0 and fail the
    // comparison.
    EXPECT_TRUE(ParseAddress(FormatAddress(address), FidoAddress{}, result));
    EXPECT_EQ(result, address);
  }
}

}  // namespace
}  // namespace hnote
