// The check finds each kind of damage in a base, one finding each, and none in a base
// this system wrote.
#include "msgbase/ezycom/ezycom_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_fixtures.h"
#include "support/le_coding.h"

namespace hnote {
namespace {

using testing::EzyBase;
using testing::EzyFields;
using testing::TempDir;

// Lays out the eight bytes of one MsgFast record by hand: the name's checksum at 0, the area at 4
// and the message number at 6, low byte first.
std::string Fast(std::string_view to, uint16_t area, uint16_t number) {
  std::string b(8, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  StoreLe32(p, EzycomNameCrc(to));
  StoreLe16(p + 4, area);
  StoreLe16(p + 6, number);
  return b;
}

// Two messages of area 1 with their MsgFast records and counts, as a save leaves them.
void WholeBase(const TempDir& dir, EzyBase& base) {
  // The explicit length keeps the closing NUL, which a plain literal would lose. Ann's text takes
  // bytes 0 to 4 and Bob's 5 to 9, and the damage cases below are built on those offsets.
  base.Add(EzyFields{.to = "Ann"}, std::string("one\r\0", 5));
  base.Add(EzyFields{.to = "Bob"}, std::string("two\r\0", 5));
  dir.WriteFile("msgfast.bbs", Fast("Ann", 1, 1) + Fast("Bob", 1, 2) + Fast("Other", 2, 9));
  std::string counts(2048, '\0');
  // Area n has its word at byte 2 * (n - 1), so these are the low bytes for areas 1 and 2. Area
  // 2's count and its MsgFast record have no files behind them here and must not be reported when
  // area 1 is checked.
  counts[0] = 2;
  counts[2] = 9;
  dir.WriteFile("msgcount.bbs", counts);
}

std::vector<CheckFinding> Check(const EzyBase& base) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckEzycomArea(base.Location(), findings), kStatusOk);
  return findings;
}

TEST(EzycomCheckTest, ABaseWrittenWholeHasNoFindings) {
  TempDir dir;
  EzyBase base(dir);
  WholeBase(dir, base);
  EXPECT_TRUE(Check(base).empty());
}

TEST(EzycomCheckTest, EachDamageIsOneFinding) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&, EzyBase&)> damage;
    const char* problem;       // part of the finding expected
    std::size_t findings = 1;  // how many findings the damage makes in all
  };
  const auto header = [](EzyFields f) { return testing::EzyHeaderBytes(f); };
  const Case cases[] = {
      {"a header cut short", [](const TempDir&, EzyBase& b) { b.SetHeaders(b.headers() + "xx"); },
       "cut short"},
      {"a text past the end",
       [&](const TempDir&, EzyBase& b) {
         // The first 186 bytes are Ann's record, kept as it is. Bob's new record claims bytes 5 to
         // 54 of a text file that holds 10.
         b.SetHeaders(b.headers().substr(0, 186) +
                      header(EzyFields{.text_offset = 5, .text_length = 50, .to = "Bob"}));
       },
       "lies outside the text file", 2},  // and Bob's text belongs to no message
      {"two texts overlap",
       [&](const TempDir&, EzyBase& b) {
         // Offset 3 and length 7 still end at byte 10, so the overlap is the one thing wrong and
         // no unclaimed bytes add a second finding.
         b.SetHeaders(b.headers().substr(0, 186) +
                      header(EzyFields{.text_offset = 3, .text_length = 7, .to = "Bob"}));
       },
       "overlaps the text of message 1"},
      {"bytes after the last text",
       [](const TempDir& d, EzyBase&) {
         d.WriteFile("area1/msgt001.bbs", d.ReadFile("area1/msgt001.bbs") + "orphan");
       },
       "6 bytes at its end belong to no message"},
      {"a reply to nowhere",
       [&](const TempDir&, EzyBase& b) {
         // Bob's text fields stay right, so the parent, 3 in a base of two messages, is the only
         // damage.
         b.SetHeaders(
             b.headers().substr(0, 186) +
             header(EzyFields{.parent = 3, .text_offset = 5, .text_length = 5, .to = "Bob"}));
       },
       "replies to message 3"},
      {"a count that disagrees",
       [](const TempDir& d, EzyBase&) {
         std::string c = d.ReadFile("msgcount.bbs");
         c[0] = 5;
         d.WriteFile("msgcount.bbs", c);
       },
       "counts 5 messages"},
      {"a fast record of a message that is not there",
       [](const TempDir& d, EzyBase&) {
         d.WriteFile("msgfast.bbs", d.ReadFile("msgfast.bbs") + Fast("Cy", 1, 3));
       },
       "names message 3"},
      {"a fast record twice",
       [](const TempDir& d, EzyBase&) {
         d.WriteFile("msgfast.bbs", d.ReadFile("msgfast.bbs") + Fast("Bob", 1, 2));
       },
       "a second time"},
      {"a fast record of another name",
       [](const TempDir& d, EzyBase&) {
         d.WriteFile("msgfast.bbs", Fast("Ann", 1, 1) + Fast("Bill", 1, 2));
       },
       "checksum does not match"},
      {"export mail the table does not tell of",
       [&](const TempDir&, EzyBase& b) {
         // EzyBase wrote msgexprt.bbs as all zeros, so nothing in the table matches the attribute
         // set here.
         b.SetHeaders(b.headers().substr(0, 186) +
                      header(EzyFields{
                          .text_offset = 5, .text_length = 5, .attributes = 0x20, .to = "Bob"}));
       },
       "waits for export"},
      {"a record of zeros",
       [](const TempDir& d, EzyBase& b) {
         // The count is raised to 3 as well, because it covers header records of zeros too; left
         // at 2 it would be a finding of its own.
         b.SetHeaders(b.headers() + std::string(186, '\0'));
         std::string c = d.ReadFile("msgcount.bbs");
         c[0] = 3;
         d.WriteFile("msgcount.bbs", c);
       },
       "record 3 is all zeros and holds no message"},
      {"a count table cut short",
       [](const TempDir& d, EzyBase&) { d.WriteFile("msgcount.bbs", std::string(10, '\0')); },
       "holds 10 bytes", 2},  // and the area's count reads 0
  };
  // Each case damages a fresh base, so nothing carries over from the one before.
  for (const Case& c : cases) {
    TempDir dir;
    EzyBase base(dir);
    WholeBase(dir, base);
    c.damage(dir, base);
    const std::vector<CheckFinding> findings = Check(base);
    std::string all;
    for (const CheckFinding& f : findings) all += f.file + ": " + f.problem + "\n";
    bool found = false;
    for (const CheckFinding& f : findings)
      found = found || f.problem.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << c.what << "\n" << all;
    // The exact number matters as much as the text: one damage must not set off further findings
    // that the case does not name.
    EXPECT_EQ(findings.size(), c.findings) << c.what << "\n" << all;
  }
}

TEST(EzycomCheckTest, AnAreaThatIsNotThereCannotBeChecked) {
  TempDir dir;
  std::vector<CheckFinding> findings;
  // Area 1 has no files in this empty directory, and any failure will do; area number 0 has to
  // fail as a path not found.
  EXPECT_NE(CheckEzycomArea("0001" + dir.path(), findings), kStatusOk);
  EXPECT_EQ(CheckEzycomArea("0000" + dir.path(), findings), kDosPathNotFound);
  EXPECT_TRUE(findings.empty());
  EXPECT_TRUE(dir.List().empty()) << "checking makes nothing";
}

}  // namespace
}  // namespace hnote
