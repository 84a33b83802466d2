// The JSON `arrived` date of every format, from headers laid out byte by byte as other
// programs write them: the stored arrival where the format keeps one, null where the
// header's stamp is empty or the format keeps none.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "msgbase/ezycom/ezycom_fixtures.h"
#include "msgbase/hudson/hudson_fixtures.h"
#include "msgbase/jam/jam_fixtures.h"
#include "msgbase/msgdir/msgdir_fixtures.h"
#include "msgbase/squish/squish_fixtures.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {
namespace {

using nlohmann::json;

// 1996-10-11 09:30:44 as DOS words: the date 0x214B, the time 0x4BD6.
constexpr uint16_t kDosDate = 0x214B;
constexpr uint16_t kDosTime = 0x4BD6;
constexpr uint32_t kDosPacked = (uint32_t{kDosDate} << 16) | kDosTime;
constexpr const char* kDosIso = "1996-10-11T09:30:44";

// Writes one message whose arrival stamp is `stamp` (0: none) and gives the area's id.
using AreaWriter = std::function<std::string(const TempDir& dir, uint32_t stamp)>;

std::string WithPrefix(const char* prefix, const std::string& rest) {
  std::string id = prefix;
  return id.append(rest);
}

std::string WriteJam(const TempDir& dir, uint32_t processed) {
  JamHeaderFields h;
  h.number = 1;
  h.written = 845019044;  // 1996-10-11 07:30:44
  h.processed = processed;
  h.text_length = 3;
  h.subfields = JamSubfieldBytes(3, "Sysop") + JamSubfieldBytes(2, "Caller");
  dir.WriteFile("area.jhr", JamBaseBytes(1, 1) + JamHeaderBytes(h));
  dir.WriteFile("area.jdt", "Hi\r");
  dir.WriteFile("area.jdx", JamIndexBytes(JamNameCrc("Sysop"), 1024));
  return WithPrefix("J", dir / "area");
}

std::string WriteSquish(const TempDir& dir, uint32_t stamp) {
  WriteSquishArea(dir, {FrameSpec{}}, "area");
  // The first frame's header follows the base header (256) and the frame header (28);
  // its arrival stamp lies at 168 in it, the date word first.
  std::string bytes = dir.ReadFile("area.sqd");
  std::string field;
  PutLe(field, ((stamp & 0xFFFF) << 16) | (stamp >> 16), 4);
  bytes.replace(256 + 28 + 168, 4, field);
  dir.WriteFile("area.sqd", bytes);
  return WithPrefix("S", dir / "area");
}

std::string WriteMsgDir(const TempDir& dir, uint32_t processed) {
  HeaderFields h;
  h.from = "Caller";
  h.to = "Sysop";
  h.subject = "Hello";
  h.processed = processed;
  WriteMessageFile(dir, "1.msg", h, "Hi\r");
  return WithPrefix("F", dir.path());
}

std::string WriteHudson(const TempDir& dir, uint32_t) {
  WriteBase(dir, {RawMessage{}});
  return WithPrefix("H001", dir.path());
}

std::string WriteEzycom(const TempDir& dir, uint32_t) {
  EzyBase base(dir);
  EzyFields f;
  f.written = kDosPacked;
  f.to = "Sysop";
  f.from = "Caller";
  f.subject = "Hello";
  base.Add(f, "Hi\r");
  return WithPrefix("E", base.Location());
}

struct ArrivalCase {
  const char* format;
  AreaWriter write;
  uint32_t stamp;  // JAM: unix seconds; the others: DOS packed, the date word high
  json expected;   // `arrived` of message 1
};

TEST(ArrivedJson, EachFormatGivesTheStoredArrivalOrNull) {
  const ArrivalCase cases[] = {
      // Past 2038: the stored seconds are unsigned.
      {"JAM", WriteJam, 2182827967u, "2039-03-04T05:06:07"},
      {"JAM", WriteJam, 0, nullptr},
      {"Squish", WriteSquish, kDosPacked, kDosIso},
      {"Squish", WriteSquish, 0, nullptr},
      {"*.MSG", WriteMsgDir, kDosPacked, kDosIso},
      {"*.MSG", WriteMsgDir, 0, nullptr},
      // A stamp whose month is 0 is no moment at all.
      {"*.MSG", WriteMsgDir, 0x20004005u, nullptr},
      // Neither keeps a date of arrival: Ezycom's second stamp is a copy of the written one.
      {"Hudson", WriteHudson, 0, nullptr},
      {"Ezycom", WriteEzycom, 0, nullptr},
  };
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " stamp " + std::to_string(c.stamp));
    TempDir dir;
    const std::string id = c.write(dir, c.stamp);
    const ProgramRun read = RunProgram(MSGBASE_BINARY, {"read", id, "1", "--json"});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(json::parse(read.out)["message"]["arrived"], c.expected);
    const ProgramRun list = RunProgram(MSGBASE_BINARY, {"list", id, "--json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(json::parse(list.out)["messages"][0]["arrived"], c.expected);
  }
}

}  // namespace
}  // namespace hnote::testing
