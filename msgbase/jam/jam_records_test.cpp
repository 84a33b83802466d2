// The record codecs and the subfield walk, on bytes laid out by hand.
#include "msgbase/jam/jam_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/jam/jam_fixtures.h"

namespace hnote {
namespace {

using testing::JamSubfieldBytes;
using testing::Le32;

// Views the string's bytes without copying them, zero bytes included. The span is good only while
// the string lives; a temporary passed inside a call lasts until that full expression ends.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Checks each decoded value as well as the round trip: a swap of two fields made alike in decoder
// and encoder would still give back the same bytes.
TEST(JamRecordsTest, RecordsDecodeFieldByFieldAndEncodeBackToTheSameBytes) {
  // Every field its own non-zero value, so that no two can be taken for each other.
  testing::JamHeaderFields f;
  // The two bytes differ, so a wrong byte order would show up as 0x0201.
  f.revision = 0x0102;
  f.reserved = 0x0304;
  f.subfield_length = 123;
  f.times_read = 0x05060708;
  f.msgid_crc = 0x11223344;
  f.reply_crc = 0x55667788;
  f.parent = 5;
  f.first_child = 6;
  f.next_sibling = 7;
  f.written = 0xFEDCBA98;
  f.received = 0x10203040;
  f.processed = 0x50607080;
  f.number = 42;
  f.attributes = kJamDeleted | kJamLocal;
  f.attributes2 = 0x0A0B0C0D;
  f.text_offset = 0x01020304;
  f.text_length = 77;
  f.password_crc = 0x99AABBCC;
  f.cost = 9;
  const std::string bytes = testing::JamHeaderBytes(f);
  JamMessageHeader h;
  ASSERT_TRUE(DecodeJamMessageHeader(Bytes(bytes), h));
  EXPECT_EQ(h.Signature, kJamSignature);
  EXPECT_EQ(h.Revision, 0x0102);
  EXPECT_EQ(h.ReservedWord, 0x0304);
  EXPECT_EQ(h.SubfieldLength, 123u);
  EXPECT_EQ(h.TimesRead, 0x05060708u);
  EXPECT_EQ(h.MsgIdCrc, 0x11223344u);
  EXPECT_EQ(h.ReplyIdCrc, 0x55667788u);
  EXPECT_EQ(h.ParentRef, 5u);
  EXPECT_EQ(h.FirstChildRef, 6u);
  EXPECT_EQ(h.NextSiblingRef, 7u);
  EXPECT_EQ(h.WrittenTime, 0xFEDCBA98u);
  EXPECT_EQ(h.ReceivedTime, 0x10203040u);
  EXPECT_EQ(h.ProcessedTime, 0x50607080u);
  EXPECT_EQ(h.Number, 42u);
  EXPECT_EQ(h.Attributes, kJamDeleted | kJamLocal);
  EXPECT_EQ(h.Attributes2, 0x0A0B0C0Du);
  EXPECT_EQ(h.TextOffset, 0x01020304u);
  EXPECT_EQ(h.TextLength, 77u);
  EXPECT_EQ(h.PasswordCrc, 0x99AABBCCu);
  EXPECT_EQ(h.Cost, 9u);
  std::array<uint8_t, JamMessageHeader::kSize> out{};
  EncodeJamMessageHeader(h, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), bytes);

  // The base header by hand, its reserved bytes too.
  std::string base =
      std::string("JAM", 4) + Le32(0xABCD) + Le32(7) + Le32(3) + Le32(0x1234) + Le32(100);
  // A pattern instead of zeros, so that lost or shifted reserved bytes are noticed. Values are cut
  // to a byte: the last is 999 * 7 + 1 = 6994, stored as 82.
  for (int i = 0; i < 1000; ++i) base.push_back(static_cast<char>(i * 7 + 1));
  JamBaseHeader b;
  ASSERT_TRUE(DecodeJamBaseHeader(Bytes(base), b));
  EXPECT_EQ(b.Signature, kJamSignature);
  EXPECT_EQ(b.CreatedTime, 0xABCDu);
  EXPECT_EQ(b.ModCounter, 7u);
  EXPECT_EQ(b.ActiveCount, 3u);
  EXPECT_EQ(b.PasswordCrc, 0x1234u);
  EXPECT_EQ(b.BaseNumber, 100u);
  EXPECT_EQ(b.Reserved[0], 1);
  EXPECT_EQ(b.Reserved[999], static_cast<uint8_t>(999 * 7 + 1));
  std::array<uint8_t, JamBaseHeader::kSize> base_out{};
  EncodeJamBaseHeader(b, base_out);
  EXPECT_EQ(std::string(base_out.begin(), base_out.end()), base);

  JamIndexRecord r;
  ASSERT_TRUE(DecodeJamIndexRecord(Bytes(Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF)), r));
  EXPECT_TRUE(r.Empty());
  // The checksum is an ordinary one here, so only the sign of the offset can make the record
  // empty.
  ASSERT_TRUE(DecodeJamIndexRecord(Bytes(Le32(7) + Le32(0x80000000)), r));
  EXPECT_TRUE(r.Empty()) << "a negative offset";
  // 1024 is the first offset behind the base header, the lowest at which a message header can lie.
  ASSERT_TRUE(DecodeJamIndexRecord(Bytes(Le32(7) + Le32(1024)), r));
  EXPECT_FALSE(r.Empty());
  EXPECT_EQ(r.NameCrc, 7u);
  EXPECT_EQ(r.HeaderOffset, 1024);

  JamLastReadRecord lr;
  ASSERT_TRUE(DecodeJamLastReadRecord(Bytes(Le32(1) + Le32(2) + Le32(3) + Le32(4)), lr));
  EXPECT_EQ(lr.NameCrc, 1u);
  EXPECT_EQ(lr.UserId, 2u);
  EXPECT_EQ(lr.LastRead, 3u);
  EXPECT_EQ(lr.HighRead, 4u);

  // A record read short is no record: nothing of it is taken.
  const std::string short_bytes(5, '\x55');
  // Five bytes would be enough for the first field but not the second. A decoder that read before
  // testing the length would already have overwritten NameCrc.
  JamIndexRecord kept{1, 2};
  EXPECT_FALSE(DecodeJamIndexRecord(Bytes(short_bytes), kept));
  EXPECT_EQ(kept.NameCrc, 1u);
  // One byte short of the 76 and 1024 that the records need.
  EXPECT_FALSE(DecodeJamMessageHeader(Bytes(bytes.substr(0, 75)), h));
  EXPECT_FALSE(DecodeJamBaseHeader(Bytes(base.substr(0, 1023)), b));
  EXPECT_FALSE(DecodeJamLastReadRecord(Bytes(short_bytes), lr));
}

// Runs a table of byte layouts through the walk and compares both what the visitor saw and how the
// walk ended.
TEST(JamRecordsTest, TheSubfieldWalkStaysInsideTheDeclaredLengthAndTheBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t declared;  // 0: the size of the bytes
    std::vector<std::string> seen;
    JamSubfieldWalk end;
  };
  // Each subfield takes 8 + 3 = 11 bytes, so the second head covers bytes 11 to 18 and the whole
  // is 22 long. Declared lengths of 12 and 15 therefore both end inside the second head.
  const std::string two = JamSubfieldBytes(2, "Ann") + JamSubfieldBytes(3, "Bob");
  // In 32 bits, 0xFFFFFFF8 plus the 8 bytes of the head is 0, and the walk would stand still. In
  // 64 bits the sum lies far past the declared length, and the subfield is refused before it is
  // visited.
  const std::string huge = std::string("\x02\0\0\0", 4) + Le32(0xFFFFFFF8) + "rest";
  const Case cases[] = {
      {"whole", two, 0, {"2=Ann", "3=Bob"}, JamSubfieldWalk::kWhole},
      {"empty data",
       JamSubfieldBytes(6, "") + JamSubfieldBytes(3, "x"),
       0,
       {"6=", "3=x"},
       JamSubfieldWalk::kWhole},
      {"declared shorter than the second", two, 15, {"2=Ann"}, JamSubfieldWalk::kOverrun},
      {"a length that would wrap",
       JamSubfieldBytes(2, "Ann") + huge,
       0,
       {"2=Ann"},
       JamSubfieldWalk::kOverrun},
      {"a head cut by the declared length", two, 12, {"2=Ann"}, JamSubfieldWalk::kOverrun},
      {"declared past the bytes",
       two + JamSubfieldBytes(6, "Subject"),
       200,
       {"2=Ann", "3=Bob", "6=Subject"},
       JamSubfieldWalk::kCutShort},
      {"data past the bytes",
       two + std::string("\x06\0\0\0", 4) + Le32(50) + "Subj",
       200,
       {"2=Ann", "3=Bob", "6=Subj"},
       JamSubfieldWalk::kCutShort},
      {"nothing declared", two, 0xFFFFFFFF, {"2=Ann", "3=Bob"}, JamSubfieldWalk::kCutShort},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    // A zero in the table stands for the real size, which saves counting bytes in the cases that
    // are not about the declared length.
    const uint32_t declared = c.declared != 0 ? c.declared : static_cast<uint32_t>(c.bytes.size());
    const JamSubfieldWalk end =
        WalkJamSubfields(Bytes(c.bytes), declared, [&](uint16_t id, std::string_view data) {
          // Copies the data into a string of the form "2=Ann", so that id and contents are
          // compared together.
          seen.push_back(std::to_string(id) + "=" + std::string(data));
        });
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(end, c.end) << c.what;
  }
}

// The area has 40 bytes and the used length has to stay below that, so 39 is the most it can
// reach.
TEST(JamRecordsTest, SubfieldsAreAddedOnlyWhileTheAreaStaysBelowItsSize) {
  std::array<uint8_t, 40> area{};
  uint32_t used = 0;
  EXPECT_TRUE(AddJamSubfield(area, used, 3, "Sam Sysop"));  // 17 bytes
  EXPECT_EQ(used, 17u);
  // 17 + 8 + 14 = 39, the last length that is accepted.
  EXPECT_TRUE(AddJamSubfield(area, used, 2, std::string(14, 'x')));  // to 39
  // Even without data the head alone needs 8 bytes, and 39 + 8 = 47 is past the limit.
  EXPECT_FALSE(AddJamSubfield(area, used, 6, "")) << "8 more would reach 40";
  // A refused subfield must leave the used length alone, or the caller would count bytes that were
  // never written.
  EXPECT_EQ(used, 39u);
  // The first subfield must still be intact after the second was added behind it.
  EXPECT_EQ(std::string(area.begin(), area.begin() + 17), JamSubfieldBytes(3, "Sam Sysop"));
}

}  // namespace
}  // namespace hnote
