// Damaged areas, each a small fixture: what a reader gets is bounded, the statuses say
// what was wrong, and the check names each fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_fixtures.h"
#include "testing/area_walk.h"
#include "testing/forked_child.h"

namespace hnote {
namespace {

using testing::JamBaseBytes;
using testing::JamHeaderBytes;
using testing::JamHeaderFields;
using testing::JamIndexBytes;
using testing::JamSubfieldBytes;
using testing::Le32;
using testing::OpenJam;
using testing::TempDir;

const testing::FieldLimits kJamLimits{.name = 65, .subject = 100, .date = 8, .time = 5};

// One message whose header is given; its text file holds `jdt`.
void WriteOne(const TempDir& dir, const JamHeaderFields& h, const std::string& jdt,
              const std::string& extra_index = "") {
  // The header follows the base header directly, at offset 1024, which is where the index record
  // below points.
  dir.WriteFile("general.jhr", JamBaseBytes(1, 1) + JamHeaderBytes(h));
  dir.WriteFile("general.jdt", jdt);
  dir.WriteFile("general.jdx", JamIndexBytes(JamNameCrc("Sam"), 1024) + extra_index);
}

// A header that is sound apart from the text extent given: recipient Sam, sender Ann, and number 1
// to match the first index record. Tests that place it elsewhere set the number themselves.
JamHeaderFields Message(uint32_t text_offset, uint32_t text_length) {
  JamHeaderFields h;
  h.number = 1;
  h.text_offset = text_offset;
  h.text_length = text_length;
  h.subfields = JamSubfieldBytes(3, "Sam") + JamSubfieldBytes(2, "Ann");
  return h;
}

// Runs the check and gives the problem texts in the order they were found. Damage must not turn
// into a failing status, so kStatusOk is expected here for every fixture.
std::vector<std::string> Problems(const TempDir& dir) {
  std::vector<CheckFinding> findings;
  EXPECT_EQ(CheckJamArea(dir / "general", findings), kStatusOk);
  std::vector<std::string> problems;
  for (const CheckFinding& f : findings) problems.push_back(f.problem);
  return problems;
}

// Looks for a part of a problem text, so that a test need not repeat offsets and numbers.
bool Mentions(const std::vector<std::string>& problems, std::string_view words) {
  for (const std::string& p : problems) {
    if (p.find(words) != std::string::npos) return true;
  }
  return false;
}

TEST(JamDamagedTest, TextsOutsideTheTextFileAreCutAndReported) {
  struct Case {
    const char* what;
    uint32_t offset, length;
    std::string text;  // what reading gives
  };
  // Twelve bytes, with "there\r" starting at offset 6: a text from there can give at most 6
  // characters, whatever length its header claims.
  const std::string jdt = "Hello there\r";
  const Case cases[] = {
      {"whole", 0, 12, "Hello there\r"},
      {"length past the end", 6, 1000, "there\r"},
      {"offset past the end", 500, 10, ""},
      {"offset at 2 GB", 0x80000000u, 10, ""},
      {"offset and length wrapping", 6, 0xFFFFFFFF, "there\r"},
      {"offset at 4 GB less one", 0xFFFFFFFF, 0xFFFFFFFF, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteOne(dir, Message(c.offset, c.length), jdt);
    auto area = OpenJam(dir, "general", false);
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk) << c.what;
    EXPECT_EQ(area->FetchRecipient(), "Sam");
    // Only the undamaged case gives back all 12 characters, so the length of the expected text
    // tells the cases apart, here and for the check below.
    const Status damaged = c.text.size() == 12 ? kStatusOk : kJamTextDamaged;
    // Asked before any text is read: loading the header is enough to find the damage.
    EXPECT_EQ(area->LastStatus(), damaged) << c.what;
    EXPECT_EQ(testing::JamTextOf(*area), c.text) << c.what;
    // Reading the text refills the buffer: what the load found stays known.
    EXPECT_EQ(area->LastStatus(), damaged) << c.what;
    EXPECT_EQ(area->TextStatus(), damaged) << c.what;
    // Goes through the whole area as a reader would, to see that bad extents do not make the
    // output grow without limit.
    EXPECT_TRUE(testing::WalkArea(*area, 79, 2000, kJamLimits).bounded);
    EXPECT_EQ(Mentions(Problems(dir), "runs past the end"), c.text.size() != 12) << c.what;
  }
}

// A text file cut short after the header was loaded: the read that finds it so says so.
TEST(JamDamagedTest, ATextFileCutShortWhileReadingIsReported) {
  TempDir dir;
  // The header is loaded while the text is whole, so nothing is wrong yet; the file shrinks to 5
  // bytes only afterwards.
  WriteOne(dir, Message(0, 12), "Hello there\r");
  auto area = OpenJam(dir, "general", false);
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(area->TextStatus(), kStatusOk);
  dir.WriteFile("general.jdt", "Hello");
  const std::string text = testing::JamTextOf(*area);
  // Only the 5 characters that are still in the file are pinned; what may follow them is left
  // open.
  EXPECT_EQ(text.substr(0, 5), "Hello");
  EXPECT_EQ(area->TextStatus(), kJamTextDamaged);
  area->LoadHeader();
  EXPECT_EQ(area->TextStatus(), kJamTextDamaged) << "the next load sees it at once";
  dir.WriteFile("general.jdt", "Hello there\r");
  // The status belongs to one load: once the file is whole again, loading clears it.
  area->LoadHeader();
  EXPECT_EQ(area->TextStatus(), kStatusOk);
}

// Texts that overlap are reported; a save after a text that runs past the end of the
// text file cuts that text to the file first, so the new text never becomes its end.
TEST(JamDamagedTest, TextsThatOverlapAreFoundAndNeverMadeByASave) {
  {
    TempDir dir;
    // The texts cover 0-6, 0-6, 3-8 and 8-12. The second equals the first, the third overlaps
    // both, and the fourth starts just where the third ends, which is no overlap.
    JamHeaderFields first = Message(0, 6), second = Message(0, 6), third = Message(3, 5),
                    fourth = Message(8, 4);
    second.number = 2;
    third.number = 3;
    fourth.number = 4;
    std::string jhr = JamBaseBytes(4, 4), jdx;
    for (const JamHeaderFields* h : {&first, &second, &third, &fourth}) {
      // The index record is made before the header is appended, while the size of jhr is still the
      // offset that header will get: 1024 for the first.
      jdx += JamIndexBytes(JamNameCrc("Sam"), static_cast<uint32_t>(jhr.size()));
      jhr += JamHeaderBytes(*h);
    }
    dir.WriteFile("general.jhr", jhr);
    dir.WriteFile("general.jdt", "Hello there\r");
    dir.WriteFile("general.jdx", jdx);
    // The whole list is compared, so the fourth text must go unreported. The third is told against
    // message 1, although message 2 reaches as far, because an equal end does not take over.
    EXPECT_EQ(Problems(dir),
              (std::vector<std::string>{"the text of message 2 lies in the text of message 1",
                                        "the text of message 3 lies in the text of message 1"}));
  }
  TempDir dir;
  // The text claims 6 to 1006 in a file of 12 bytes. Left so, it would take in whatever the next
  // save appends.
  WriteOne(dir, Message(6, 1000), "Hello there\r");
  EXPECT_EQ(Problems(dir),
            std::vector<std::string>{"the text of message 1 runs past the end of the file"});
  auto area = OpenJam(dir, "general", false);
  ASSERT_EQ(testing::SaveJamNote(*area, "Ann", "Newer"), kStatusOk);
  // The text length in the first message's header: 12 bytes in the file less offset 6 leave 6.
  EXPECT_EQ(dir.ReadFile("general.jhr").substr(1024 + 64, 4), Le32(6)) << "cut to the file";
  area->SeekFrom(1);
  area->LoadHeader();
  EXPECT_EQ(testing::JamTextOf(*area), "there\r");
  area->SeekForward();
  area->LoadHeader();
  EXPECT_EQ(testing::JamTextOf(*area), "Newer\r");
  // The cut also mends the overrun that was reported before the save.
  EXPECT_EQ(Problems(dir), std::vector<std::string>{});
}

// An index of millions of records, sparse and zero-filled: every record points at the
// base header. The check reads it in bounded memory and tells the first breaks only.
TEST(JamDamagedTest, AHugeBrokenIndexIsCheckedInBoundedMemory) {
  TempDir dir;
  WriteOne(dir, Message(0, 3), "Hi\r");
  // At 8 bytes a record this is a 16 MB index, which the check walks in 250 blocks of 8000
  // records.
  constexpr int64_t kRecords = 2'000'000;
  const testing::ChildOutcome outcome = testing::RunInChild([&](testing::ChildReport& report) {
    const int fd = ::open((dir / "general.jdx").c_str(), O_WRONLY);
    report.Check(fd >= 0 && ::ftruncate(fd, kRecords * 8) == 0 && ::close(fd) == 0, "sparse");
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    std::vector<CheckFinding> findings;
    report.Check(CheckJamArea(dir / "general", findings) == kStatusOk, "checked");
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Every record has a finding; a few dozen are told.
    report.Check(findings.size() > 20 && findings.size() < 50, std::to_string(findings.size()));
    report.Check(findings[20].problem == "and " + std::to_string(kRecords - 20) +
                                             " more like: index record 0 (message 1) points at "
                                             "offset 0, where no header can be",
                 findings[20].problem);
    // ru_maxrss is the highest use so far and not the present one, so the difference also catches
    // memory that was freed before the check returned.
    const long grown_kb = after.ru_maxrss - before.ru_maxrss;
    report.Check(grown_kb < 32 * 1024, "grew by " + std::to_string(grown_kb) + " kB");
  });
  EXPECT_EQ(outcome.exit_code, 0) << outcome.report;

  // A text file of 2 GB and more: what lies past 2 GB is out of reach, and said so.
  WriteOne(dir, Message(0, 3), "Hi\r");
  const int fd = ::open((dir / "general.jdt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Grows the file to 3 GB without writing the space, and "Hi\r" stays at its start. The shift is
  // done in 64 bits because 3 << 30 does not fit an int.
  ASSERT_EQ(::ftruncate(fd, int64_t{3} << 30), 0);
  ::close(fd);
  // The size is the only finding: the one text lies at 0 to 3, well within reach.
  EXPECT_EQ(Problems(dir), std::vector<std::string>{
                               "the file is 2 GB or larger: what lies beyond cannot be reached"});
}

TEST(JamDamagedTest, SubfieldsNeverStepPastTheirHeader) {
  struct Case {
    const char* what;
    std::string subfields;
    uint32_t declared;  // 0: their length
    std::string sender, recipient;
    const char* problem;  // what the check says, empty: nothing
  };
  // A subfield starts with 8 bytes, the id and the length. 8 + 0xFFFFFFF8 is 0 in 32 bits, so a
  // walk that added them up so would stay on this subfield for ever. The explicit count of 4 keeps
  // the zero bytes that a plain literal would end at.
  const std::string wrap = std::string("\x02\0\0\0", 4) + Le32(0xFFFFFFF8) + "Bob";
  // The subfield for "Sam" takes 8 + 3 = 11 bytes. A declared length of 15 leaves 4 for the next
  // one, less than its first 8 bytes, so the sender stays empty. With 5000 declared, the file ends
  // first, and both names that are in it are still read.
  const Case cases[] = {
      {"a length that would step by nothing", JamSubfieldBytes(3, "Sam") + wrap, 0, "", "Sam",
       "runs past its header's subfield length"},
      {"a length past the declared one", JamSubfieldBytes(3, "Sam") + JamSubfieldBytes(2, "Bob"),
       15, "", "Sam", "runs past its header's subfield length"},
      {"declared past the file", JamSubfieldBytes(3, "Sam") + JamSubfieldBytes(2, "Bob"), 5000,
       "Bob", "Sam", "run past the end of the file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    JamHeaderFields h = Message(0, 3);
    h.subfields = c.subfields;
    // Zero lets the fixture put in the true length of the subfields.
    h.subfield_length = c.declared;
    WriteOne(dir, h, "Hi\r");
    auto area = OpenJam(dir, "general", false);
    area->SeekFrom(1);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kStatusOk) << c.what;
    EXPECT_EQ(area->FetchSender(), c.sender) << c.what;
    EXPECT_EQ(area->FetchRecipient(), c.recipient) << c.what;
    EXPECT_EQ(testing::JamTextOf(*area), "Hi\r") << c.what;
    EXPECT_TRUE(Mentions(Problems(dir), c.problem)) << c.what;
  }
}

// Index records of deleted messages, offsets outside .jhr, a header without its
// signature, a wrong number and a torn last record: the seeks land only on messages.
TEST(JamDamagedTest, SeeksPassOverIndexRecordsThatPointAtNoHeader) {
  TempDir dir;
  JamHeaderFields first = Message(0, 3);
  JamHeaderFields second = Message(3, 3);
  // The index makes this message 7, so the header contradicts it.
  second.number = 99;
  JamHeaderFields unsigned_header = Message(0, 3);
  unsigned_header.number = 8;
  // Four bytes, the last one zero as in a real signature, so only the letters are wrong.
  unsigned_header.signature = std::string("MAJ", 4);
  const std::string h1 = JamHeaderBytes(first);
  const std::string h2 = JamHeaderBytes(second);
  const std::string h3 = JamHeaderBytes(unsigned_header);
  // The headers lie one behind the other from 1024 on; the index offsets below are built from
  // their sizes.
  const std::string jhr = JamBaseBytes(1, 1) + h1 + h2 + h3;
  const uint32_t crc = JamNameCrc("Sam");
  dir.WriteFile("general.jhr", jhr);
  dir.WriteFile("general.jdt", "Hi\rYo\r");
  dir.WriteFile("general.jdx",
                JamIndexBytes(crc, 1024) +                                        // 1
                    JamIndexBytes(0xFFFFFFFF, 0xFFFFFFFF) +                       // 2: deleted
                    JamIndexBytes(crc, static_cast<uint32_t>(jhr.size())) +       // 3: past the end
                    JamIndexBytes(crc, static_cast<uint32_t>(jhr.size() - 40)) +  // 4: cut short
                    JamIndexBytes(crc, 0) +           // 5: the base header
                    JamIndexBytes(crc, 0x80000000) +  // 6: negative
                    JamIndexBytes(crc, static_cast<uint32_t>(1024 + h1.size())) +              // 7
                    JamIndexBytes(crc, static_cast<uint32_t>(1024 + h1.size() + h2.size())) +  // 8
                    JamIndexBytes(0x12345678, 1024) +  // 9: the header of 1
                    "torn");
  auto area = OpenJam(dir, "general", false);
  // The index is 9 * 8 + 4 = 76 bytes, which holds 9 whole records.
  EXPECT_EQ(area->HighestNumber(), 9) << "the torn record is no message";
  std::vector<int32_t> landed;
  for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
    landed.push_back(area->MessageNumber());
  }
  // Seeking goes by the index record and the room for a header, not by what the header contains.
  // So 8 is landed on despite its bad signature, and 9 although it shares the header of 1.
  EXPECT_EQ(landed, (std::vector<int32_t>{1, 7, 8, 9}));
  landed.clear();
  for (area->SeekFrom(9); area->SeekSucceeded(); area->SeekBackward()) {
    landed.push_back(area->MessageNumber());
  }
  // Going back must meet the same messages in reverse.
  EXPECT_EQ(landed, (std::vector<int32_t>{9, 8, 7, 1}));

  area->SeekFrom(7);
  area->LoadHeader();
  EXPECT_EQ(area->HeaderStatus(), kStatusOk);
  EXPECT_EQ(area->MessageNumber(), 7) << "numbered by the index, whatever the header says";
  EXPECT_EQ(testing::JamTextOf(*area), "Yo\r");
  area->SeekFrom(8);
  area->LoadHeader();
  EXPECT_EQ(area->HeaderStatus(), kJamBadHeader);
  EXPECT_EQ(area->FetchRecipient(), "");
  EXPECT_EQ(testing::JamTextOf(*area), "") << "an unreadable header has no text";
  // With no readable header there is nothing to delete; the comparison of general.jhr further down
  // shows that nothing was marked either.
  area->DeleteMessage();
  EXPECT_EQ(area->LastStatus(), kJamNotLoaded);
  // Forced onto a record that points at no whole header: an error, not the bytes there.
  for (int32_t number : {3, 4, 5, 6}) {
    // SetPosition goes to a number without passing over bad records as the seeks do, so LoadHeader
    // has to refuse them itself.
    area->SetPosition(number);
    area->LoadHeader();
    EXPECT_EQ(area->HeaderStatus(), kJamBadHeader) << number;
  }
  EXPECT_TRUE(testing::WalkArea(*area, 79, 4000, kJamLimits).bounded);
  EXPECT_EQ(dir.ReadFile("general.jhr"), jhr) << "reading changes nothing";

  const std::vector<std::string> problems = Problems(dir);
  // The index counts 2 active messages, 1 and 7: message 8 has no signature, and 9 only repeats
  // the header of 1.
  for (const char* p :
       {"not a multiple of 8", "index record 2 (message 3) points at offset",
        "index record 3 (message 4)", "index record 4 (message 5)", "index record 5 (message 6)",
        "says message 99", "no \"JAM\\0\" header at offset",
        "points at the header of index record 0", "counts 1 active messages, the index 2"}) {
    EXPECT_TRUE(Mentions(problems, p)) << p;
  }
  // Nine and no more: the wrong checksum of record 9 is not told, as the check leaves a record
  // once its header is found to be shared.
  EXPECT_EQ(problems.size(), 9u);
}

// Base numbers near and past the top of the signed range: the seeks end at once and
// land only on numbers that can be reached.
TEST(JamDamagedTest, BaseNumbersOfEveryRangeEndTheSeeks) {
  struct Case {
    uint32_t base;
    // The numbers a forward seek stops at, in rising order; the backward seek must give the same
    // ones reversed.
    std::vector<int32_t> landed;
  };
  const Case cases[] = {
      {0, {0, 2}},
      {1, {1, 3}},
      {0x7FFFFFF0, {0x7FFFFFF0, 0x7FFFFFF2}},
      {0x7FFFFFFD, {0x7FFFFFFD}},  // 0x7FFFFFFF would stand for the end
      {0x7FFFFFFF, {}},
      {0xFFFFFFF0, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    JamHeaderFields h = Message(0, 3);
    const std::string empty = JamIndexBytes(0xFFFFFFFF, 0xFFFFFFFF);
    const std::string full = JamIndexBytes(JamNameCrc("Sam"), 1024);
    dir.WriteFile("general.jhr", JamBaseBytes(2, 2, c.base) + JamHeaderBytes(h));
    dir.WriteFile("general.jdt", "Hi\r");
    // Five records with the first and third in use, so a base of 1 gives messages 1 and 3. The two
    // empty ones at the end make the seeks run on past the last message.
    dir.WriteFile("general.jdx", full + empty + full + empty + empty);
    auto area = OpenJam(dir, "general", false);
    std::vector<int32_t> landed;
    // Starts from the lowest number there is, so that a message numbered 0 is not passed over.
    for (area->SeekFrom(std::numeric_limits<int32_t>::min()); area->SeekSucceeded();
         area->SeekForward()) {
      landed.push_back(area->MessageNumber());
      // Breaks off a seek that never ends, so that the comparison fails and the test does not
      // hang.
      if (landed.size() > 5) break;
    }
    EXPECT_EQ(landed, c.landed) << c.base;
    std::vector<int32_t> back;
    // The first step back is taken before the loop, since the start lies above every number that
    // can be reached.
    for (area->SeekFrom(std::numeric_limits<int32_t>::max()), area->SeekBackward();
         area->SeekSucceeded(); area->SeekBackward()) {
      back.push_back(area->MessageNumber());
      if (back.size() > 5) break;
    }
    EXPECT_EQ(back, std::vector<int32_t>(c.landed.rbegin(), c.landed.rend())) << c.base;
    std::vector<int32_t> found;
    // The search must stop at the same messages, and it finds "Sam" under a name in lower case.
    for (area->FindAddressedFirst("sam", ""); area->FindAddressedSucceeded();
         area->FindAddressedNext()) {
      found.push_back(area->MessageNumber());
      if (found.size() > 5) break;
    }
    EXPECT_EQ(found, c.landed) << c.base;
    EXPECT_TRUE(testing::WalkArea(*area, 79, 2000, kJamLimits).bounded);
    // A save takes the next number only while one is left.
    const Status saved = testing::SaveJamNote(*area, "Ann");
    EXPECT_EQ(saved, int64_t{c.base} + 5 <= kJamHighestNumber ? kStatusOk : kJamAreaFull) << c.base;
  }
}

// Counters that a save could not raise without wrapping refuse it before anything is
// written.
TEST(JamDamagedTest, ASaveIsRefusedWhenTheCountCannotGrow) {
  TempDir dir;
  WriteOne(dir, Message(0, 3), "Hi\r");
  std::string jhr = dir.ReadFile("general.jhr");
  // The four bytes at offset 12 of the base header are the count of active messages, set here to
  // the largest signed 32-bit value: one more would overflow.
  jhr.replace(12, 4, Le32(0x7FFFFFFF));
  dir.WriteFile("general.jhr", jhr);
  auto area = OpenJam(dir, "general", false);
  EXPECT_EQ(testing::SaveJamNote(*area, "Ann"), kJamAreaFull);
  // All three files are compared, as a save that gave up halfway could leave a text without a
  // header or a header without an index record.
  EXPECT_EQ(dir.ReadFile("general.jhr"), jhr);
  EXPECT_EQ(dir.ReadFile("general.jdt"), "Hi\r");
  EXPECT_EQ(dir.ReadFile("general.jdx").size(), 8u);
}

TEST(JamDamagedTest, TheCheckNamesWrongCountsChecksumsAndSizes) {
  TempDir dir;
  testing::WriteJamArea(dir, "general", {{"Sam", "1\r"}, {"Ann", "2\r"}}, /*active=*/5);
  std::string jdx = dir.ReadFile("general.jdx");
  // Byte 8 starts the second index record, whose first four bytes are the checksum of the name;
  // the offset behind them stays good.
  jdx.replace(8, 4, Le32(JamNameCrc("Someone else")));
  dir.WriteFile("general.jdx", jdx);
  // One record of 16 bytes and 4 bytes over.
  dir.WriteFile("general.jlr", std::string(20, '\0'));
  const std::vector<std::string> problems = Problems(dir);
  // Compared in order: file sizes come first, then the walk through the index, then the count,
  // which is the order Checker::Run works in.
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "the size 20 is not a multiple of 16",
                "index record 1 (message 2) has the checksum of another name than the recipient's",
                "the base header counts 5 active messages, the index 2"}));

  std::vector<CheckFinding> findings;
  // No header file at all is a failing status and not a finding; the size of 1 expected below
  // shows that this call added nothing to the list.
  EXPECT_EQ(CheckJamArea(dir / "missing", findings), kDosFileNotFound);
  // Three bytes are too few for a base header. The check ends there, so the index and text files,
  // which do not exist here, are not mentioned.
  dir.WriteFile("short.jhr", "JAM");
  EXPECT_EQ(CheckJamArea(dir / "short", findings), kStatusOk);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].problem, "the base header is cut short (3 bytes)");
}

}  // namespace
}  // namespace hnote
