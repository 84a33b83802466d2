// Areas files of the three forms, written to a temporary directory and read back.
#include "areas/area_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_clock.h"
#include "support/text.h"
#include "testing/fake_host.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::areas {
namespace {

using ::testing::HasSubstr;

// One line per area: name id kind charset address origin description read post.
std::string Summary(const Area& a) {
  // A comma follows each name, so one reader shows as "*," and an empty list as nothing. The file
  // and line of an area are not in the summary; the error cases below check positions.
  std::string read, post;
  for (const std::string& r : a.read) read += r + ",";
  for (const std::string& p : a.post) post += p + ",";
  return a.name + "|" + a.id + "|" + KindName(a.kind) + "|" + a.charset + "|" + a.address + "|" +
         a.origin + "|" + a.description + "|" + read + "|" + post;
}

// Keeps the order of the list, so comparing summaries also checks the order in which areas were
// read.
std::vector<std::string> Summaries(const AreasLoad& load) {
  std::vector<std::string> lines;
  for (const Area& area : load.list.areas) lines.push_back(Summary(area));
  return lines;
}

// A case's name for the test list: its description, in letters, digits and _.
template <typename Info>
std::string CaseName(const Info& info) {
  // GoogleTest accepts only letters, digits and underscores here and wants names unique within a
  // suite, so two descriptions must differ in more than punctuation. "bad kind" becomes bad_kind.
  std::string name;
  // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (const char c : std::string(info.param.what))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// One configuration that must load, with the areas it must give. At least one file is needed,
// since the test opens files[0].
struct FormCase {
  const char* what;
  // Files to write: name, text; the first is the one read.
  std::vector<std::pair<std::string, std::string>> files;
  // One Summary line per area, in the order of the list.
  std::vector<std::string> expected;
};

class AreasForms : public ::testing::TestWithParam<FormCase> {};

// Writes a case's files, loads the first through LoadAreas, so that FormOf has to recognise it,
// and compares the summaries.
TEST_P(AreasForms, ReadsEveryArea) {
  testing::TempDir dir;
  // Every file is written before the load, so includes and imports find theirs beside the first
  // one.
  for (const auto& [name, text] : GetParam().files) dir.WriteFile(name, text);
  const AreasLoad load = LoadAreas(dir / GetParam().files[0].first);
  // Stops here and prints the reader's own message; going on would only show a comparison with an
  // empty list.
  ASSERT_TRUE(load.ok()) << load.error;
  std::vector<std::string> expected;
  // A copy, because the placeholder is replaced in it and the parameter is const.
  for (std::string line : GetParam().expected) {
    // @ stands for the temporary directory.
    for (std::size_t at; (at = line.find('@')) != std::string::npos;)
      line.replace(at, 1, dir.path());
    expected.push_back(line);
  }
  EXPECT_EQ(Summaries(load), expected);
}

// The import case shows who wins: the name keeps the fidoconfig's spelling, its address comes from
// the Address line, and the origin from [defaults]. In the long fidoconfig case the echo areas
// precede NetMail because the include is read where it stands, and the first of two Address lines
// is the one used. EchoAreaDefaults gives local.news its Squish letter S until "off", after which
// plain is F; the two pass-through areas vanish. In crashmail, DEFAULT_A, the area without a base
// and the UNCONFIRMED one are left out.
INSTANTIATE_TEST_SUITE_P(
    Forms, AreasForms,
    ::testing::Values(
        FormCase{"toml",
                 {{"areas.toml", R"(# the areas of this point
[defaults]
address = "2:5020/1.4"
charset = "CP866"
post = ["alice"]

[[area]]
name = "ru.linux.chainik"
id = "S/srv/fido/ru.linux.chainik"
kind = "echo"
description = "Линукс для чайников"
origin = "Hangnote at home"
read = ["*"]
post = ["alice", "bob"]

[[area]]
name = "netmail"
id = "F/srv/fido/netmail"
kind = "net"
charset = "LATIN-1"
address = "2:5020/1"
)"}},
                 {"ru.linux.chainik|S/srv/fido/ru.linux.chainik|echo|CP866|2:5020/1.4|Hangnote at "
                  "home|Линукс для чайников|*,|alice,bob,",
                  "netmail|F/srv/fido/netmail|net|LATIN-1|2:5020/1|||*,|alice,"}},
        FormCase{"a TOML file that imports a fidoconfig and completes its areas",
                 {{"areas.toml", R"([defaults]
origin = "Home point"
charset = "CP866"
[import]
fidoconfig = "husky/config"
[[area]]
name = "RU.LINUX.CHAINIK"
description = "for beginners"
post = ["*"]
[[area]]
name = "own"
id = "F/srv/own"
kind = "local"
)"},
                  {"husky/config",
                   "Address 2:5020/1.4\nEchoArea ru.linux.chainik /srv/sq/chainik -b Squish\n"}},
                 {"ru.linux.chainik|S/srv/sq/chainik|echo|CP866|2:5020/1.4|Home point|for "
                  "beginners|*,|*,",
                  "own|F/srv/own|local|CP866||Home point||*,|"}},
        FormCase{
            "fidoconfig with includes, variables, defaults and pass-through areas",
            {{"config", R"(# Husky
Sysop Jane Doe
ADDRESS 2:5020/1.4
address 2:5020/1
set BASE=/var/spool/fido
include areas/echo.cfg
NetmailArea NetMail [BASE]/netmail -d "Netmail"   # *.MSG without -b
localarea Bad [BASE]/bad -b jam
)"},
             {"areas/echo.cfg",
              "EchoAreaDefaults -b Squish -dupecheck move\n"
              "EchoArea ru.linux.chainik [BASE]/chainik -a 2:5020/1.4 -d \"Linux for beginners\" "
              "-p 30\n"
              "echoarea r50.sysop [BASE]/r50 -b Msg -g A\n"
              "EchoArea passed passthrough\n"
              "EchoArea passed2 [BASE]/x -pass\n"
              "\tEchoArea\tlocal.news\t[BASE]/news  # tabs\r\n"
              "EchoAreaDefaults off\n"
              "EchoArea plain [BASE]/plain\n"}},
            {"ru.linux.chainik|S/var/spool/fido/chainik|echo||2:5020/1.4||Linux for beginners|*,|",
             "r50.sysop|F/var/spool/fido/r50|echo||2:5020/1.4|||*,|",
             "local.news|S/var/spool/fido/news|echo||2:5020/1.4|||*,|",
             "plain|F/var/spool/fido/plain|echo||2:5020/1.4|||*,|",
             "NetMail|F/var/spool/fido/netmail|net||2:5020/1.4||Netmail|*,|",
             "Bad|J/var/spool/fido/bad|local||2:5020/1.4|||*,|"}},
        FormCase{"crashmail whose first area is a local one",
                 {{"crashmail.prefs", "LOCALAREA \"LOCAL\" 2:5020/1.4 JAM \"/srv/fido/local\"\n"}},
                 {"LOCAL|J/srv/fido/local|local||2:5020/1.4|||*,|"}},
        FormCase{"fidoconfig whose first area is a local one",
                 {{"config", "LocalArea LOCAL /srv/fido/local -b Jam\n"}},
                 {"LOCAL|J/srv/fido/local|local|||||*,|"}},
        FormCase{"crashmail",
                 {{"crashmail.prefs", R"(; CrashMail
SYSOP "Jane Doe"
AKA 2:5020/1.4
NETMAIL "NETMAIL" 2:5020/1.4 MSG "/srv/fido/netmail"
AREA "BAD" 2:5020/1.4 JAM "/srv/fido/bad"
AREA "DEFAULT_A" 2:5020/1.4 JAM "/srv/fido/%a"
AREA "RU.LINUX" 2:5020/1.4 JAM "/srv/fido/ru.linux"
EXPORT %2:5020/1
DESCRIPTION "Linux talk"
GROUP A
AREA "PASS.THRU" 2:5020/1.4
DESCRIPTION "no base"
AREA "NEW.ONE" 2:5020/1.4 JAM "/srv/fido/new"
UNCONFIRMED
area "r50.sysop" 2:5020/1 MSG:/srv/fido/r50
LOCALAREA "LOCAL" 2:5020/1.4 JAM "/srv/fido/local"
)"}},
                 {"NETMAIL|F/srv/fido/netmail|net||2:5020/1.4|||*,|",
                  "BAD|J/srv/fido/bad|echo||2:5020/1.4|||*,|",
                  "RU.LINUX|J/srv/fido/ru.linux|echo||2:5020/1.4||Linux talk|*,|",
                  "r50.sysop|F/srv/fido/r50|echo||2:5020/1|||*,|",
                  "LOCAL|J/srv/fido/local|local||2:5020/1.4|||*,|"}}),
    CaseName<::testing::TestParamInfo<FormCase>>);

// One configuration that must be refused, with a part of the message it must give.
struct ErrorCase {
  const char* what;
  // As in FormCase, the first is the one loaded; the others are there to be included.
  std::vector<std::pair<std::string, std::string>> files;
  std::string expected;  // @ is the temporary directory
};

// A fixture of its own, since TestWithParam is tied to one parameter type.
class AreasErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs the same path as the form cases, but looks at load.error and does not stop on it.
TEST_P(AreasErrors, SayWhereAndWhy) {
  testing::TempDir dir;
  for (const auto& [name, text] : GetParam().files) dir.WriteFile(name, text);
  const AreasLoad load = LoadAreas(dir / GetParam().files[0].first);
  std::string expected = GetParam().expected;
  for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
    expected.replace(at, 1, dir.path());
  EXPECT_THAT(load.error, HasSubstr(expected));
  // No half-read list may come back. In the "twice" case the first area was already read when the
  // second failed.
  EXPECT_TRUE(load.list.areas.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AreasErrors,
    ::testing::Values(
        ErrorCase{
            "toml syntax", {{"a.toml", "[[area]]\nname = \"x\"\nid = \"F/x\n"}}, "@/a.toml:3: "},
        ErrorCase{"unknown key",
                  {{"a.toml", "[[area]]\nname = \"x\"\nid = \"F/x\"\nkinds = \"echo\"\n"}},
                  "@/a.toml:4: unknown key kinds in an area"},
        ErrorCase{"bad kind",
                  {{"a.toml", "[[area]]\nname = \"x\"\nid = \"F/x\"\nkind = \"news\"\n"}},
                  "@/a.toml:4: kind must be echo, net or local"},
        ErrorCase{
            "no id", {{"a.toml", "\n[[area]]\nname = \"x\"\n"}}, "@/a.toml:2: area x has no id"},
        ErrorCase{"unknown letter",
                  {{"a.toml", "[[area]]\nname = \"x\"\nid = \"Q/x\"\n"}},
                  "@/a.toml:1: area x: id Q/x does not start with a format letter"},
        ErrorCase{"bad address",
                  {{"a.toml", "[defaults]\naddress = \"2:5020\"\n"}},
                  "@/a.toml:2: address 2:5020 is not a FidoNet address"},
        ErrorCase{
            "twice",
            {{"a.toml",
              "[[area]]\nname = \"x\"\nid = \"F/x\"\n[[area]]\nname = \"X\"\nid = \"F/y\"\n"}},
            "@/a.toml:4: area X is there twice (also at line 1)"},
        ErrorCase{"unknown table", {{"a.toml", "[areas]\n"}}, "@/a.toml:1: unknown table areas"},
        ErrorCase{"missing import",
                  {{"a.toml", "[import]\ncrashmail = \"none.prefs\"\n"}},
                  "cannot read @/none.prefs: "},
        ErrorCase{
            "include loop",
            {{"config", "Address 2:5020/1\ninclude b.cfg\n"}, {"b.cfg", "\ninclude ./config\n"}},
            "@/b.cfg:2: include @/./config would read it again (an include loop)"},
        ErrorCase{"missing include",
                  {{"config", "include gone.cfg\n"}},
                  "cannot read @/gone.cfg: find @/gone.cfg: No such file"},
        ErrorCase{"unknown base type",
                  {{"config", "EchoArea a /x -b Hudson\n"}},
                  "@/config:1: area a: message base type Hudson is none of Squish, Jam or Msg"},
        ErrorCase{"conditional",
                  {{"config", "Address 2:5020/1\nif \"[module]\"==\"hpt\"\n"}},
                  "@/config:2: if: conditional lines are not read"},
        ErrorCase{"backquotes",
                  {{"config", "EchoArea a `echo /x`\n"}},
                  "@/config:1: commands in backquotes are not run"},
        ErrorCase{"fidoconfig twice",
                  {{"config", "EchoArea a /x\nEchoArea A /y\n"}},
                  "@/config:2: area A is there twice (also at @/config:1)"},
        ErrorCase{"crashmail format",
                  {{"p.prefs", "; x\nAREA \"A\" 2:5020/1 HUDSON \"/x\"\n"}},
                  "@/p.prefs:2: area A: messagebase HUDSON is none of MSG, JAM or SQUISH"},
        ErrorCase{"crashmail aka",
                  {{"p.prefs", "AREA \"A\" nowhere JAM \"/x\"\n"}},
                  "@/p.prefs:1: area A: nowhere is not a FidoNet address"}),
    CaseName<::testing::TestParamInfo<ErrorCase>>);

TEST(Areas, AMissingFileSaysWhy) {
  testing::TempDir dir;
  // The open fails in ReadConfigFile, before any form is chosen, so the ending .toml plays no
  // part.
  const AreasLoad load = LoadAreas(dir / "none.toml");
  // The whole text is compared here. The path appears twice: once from ReadConfigFile and once
  // inside the system's reason, which begins at "find".
  EXPECT_EQ(load.error, "cannot read " + dir / "none.toml" + ": find " + dir / "none.toml" +
                            ": No such file or directory");
}

TEST(Areas, NamesAreFoundInAnyCaseAndNearOnesSuggested) {
  // Built by hand with names only, as the two lookups read nothing else of an area.
  AreaList list;
  for (const char* name : {"ru.linux.chainik", "ru.linux", "NETMAIL"}) {
    list.areas.emplace_back();
    list.areas.back().name = name;
  }
  // An ASSERT, because the next line follows the pointer.
  ASSERT_NE(FindArea(list, "RU.Linux.Chainik"), nullptr);
  // What comes back is the stored area with its own spelling, not the spelling asked for.
  EXPECT_EQ(FindArea(list, "RU.Linux.Chainik")->name, "ru.linux.chainik");
  EXPECT_EQ(FindArea(list, "netmail")->name, "NETMAIL");
  // One letter short is not a match; near names are left to NearestName.
  EXPECT_EQ(FindArea(list, "ru.linux.chaini"), nullptr);
  // Fifteen letters allow three edits and one missing letter needs one. ru.linux is seven letters
  // away and no rival.
  EXPECT_EQ(NearestName(list, "ru.linux.chaink"), "ru.linux.chainik");
  EXPECT_EQ(NearestName(list, "ru.linx"), "ru.linux");
  // Seven letters allow two edits, so this passes only if letter case costs nothing in the
  // distance.
  EXPECT_EQ(NearestName(list, "netmial"), "NETMAIL");
  // Eleven letters allow three edits, and the three names are all further off than that.
  EXPECT_EQ(NearestName(list, "comp.lang.c"), "");
}

TEST(Areas, TheFileIsLookedForInItsOrder) {
  testing::TempDir dir;
  testing::FakeHost host;
  // Declared after host, so it is destroyed first and does not outlive the host it was given.
  ScopedHost scoped(host);
  // Searches afresh at each call, so every check sees the variables and files as they are at that
  // moment. The steps build on each other and cannot be reordered freely.
  const auto found = [] { return FindAreasFile(std::nullopt); };
  // Nothing set and no file of the user's: the user's place, then the system's.
  host.variables["HOME"] = dir / "home";
  // The list of places is compared rather than the path: it is the same whether or not this
  // machine has the system's file, because a place is noted before it is tested.
  EXPECT_EQ(found().looked, (std::vector<std::string>{dir / "home/.config/hangnote/areas.toml",
                                                      SystemAreasFile()}));
  // Empty on purpose: the search asks whether the file exists, not what is in it.
  dir.WriteFile("home/.config/hangnote/areas.toml", "");
  EXPECT_EQ(found().path, dir / "home/.config/hangnote/areas.toml");
  host.variables["XDG_CONFIG_HOME"] = dir / "xdg";
  // The file under xdg is not written yet, but the place already leads the list and HOME's has
  // dropped out.
  EXPECT_EQ(found().looked.front(), dir / "xdg/hangnote/areas.toml");
  dir.WriteFile("xdg/hangnote/areas.toml", "");
  EXPECT_EQ(found().path, dir / "xdg/hangnote/areas.toml");
  // The setting wins over the user's file, and is taken even when it is not there,
  // so that a mistyped name is an error rather than another file.
  host.variables["HNOTE_AREAS"] = dir / "typo.toml";
  // typo.toml is not written in this test.
  EXPECT_EQ(found().path, dir / "typo.toml");
  // --areas wins over all.
  EXPECT_EQ(FindAreasFile(dir / "given").path, dir / "given");
  // An empty setting is no setting.
  host.variables["HNOTE_AREAS"] = "";
  // The file under xdg written above is still there, so the search falls back to it.
  EXPECT_EQ(found().path, dir / "xdg/hangnote/areas.toml");
}

// crashexport, crashmail's own program, writes the areas of a configuration as it
// reads them; we read them alike (skipped without it).
TEST(Areas, CrashmailAreasAreTheOnesCrashmailReads) {
  const char* const crashexport = "/usr/bin/crashexport";
  if (access(crashexport, X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
  testing::TempDir dir;
  // Five areas, one of them (PASS) without a message base, and two AKAs, so that an area's own
  // address can be told from the first AKA.
  dir.WriteFile("p.prefs", R"(AKA 2:5020/1.4
AKA 2:5020/2
NETMAIL "NETMAIL" 2:5020/1.4 MSG "/srv/fido/netmail"
AREA "RU.LINUX" 2:5020/1.4 JAM "/srv/fido/ru.linux"
DESCRIPTION "Linux talk"
AREA "PASS" 2:5020/1.4
AREA "R50.SYSOP" 2:5020/2 MSG "/srv/fido/r50"
LOCALAREA "LOC" 2:5020/1.4 JAM "/srv/loc"
)");
  const testing::ProgramRun run = testing::RunProgram(
      crashexport, {dir / "p.prefs", dir / "golded.cfg", "GOLDED"}, {.cwd = dir.path()});
  // Shows the program's output if it fails, since golded.cfg could not be relied on then.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // AREADEF tag "description" group kind format path aka (attributes)
  std::vector<std::string> theirs;
  std::istringstream golded(dir.ReadFile("golded.cfg"));
  for (std::string line; std::getline(golded, line);) {
    // Other lines of the export are passed over.
    if (!line.starts_with("AREADEF ")) continue;
    // 8 is the length of "AREADEF " with its blank.
    std::istringstream words(line.substr(8));
    std::string tag, description, group, kind, format, path, aka;
    // std::quoted keeps "Linux talk" together, where a plain >> would stop at the blank and shift
    // every later field. The attributes at the end are left unread.
    words >> tag >> std::quoted(description) >> group >> kind >> format >> path >> aka;
    // Puts their format names into our id letters: FTS1 is what MSG is written as, our F. An
    // unforeseen format gives "?", which makes the comparison fail visibly.
    const std::string letter = format == "JAM" ? "J" : format == "FTS1" ? "F" : "?";
    // Lower-cased to match what KindName gives.
    theirs.push_back(tag + "|" + letter + path + "|" + LowerText(kind) + "|" + aka + "|" +
                     description);
  }
  const AreasLoad load = LoadAreas(dir / "p.prefs");
  ASSERT_TRUE(load.ok()) << load.error;
  std::vector<std::string> ours;
  // Charset, origin and the read and post lists are left out, as the fields taken from the export
  // have no counterpart for them.
  for (const Area& a : load.list.areas)
    ours.push_back(a.name + "|" + a.id + "|" + KindName(a.kind) + "|" + a.address + "|" +
                   a.description);
  EXPECT_EQ(ours, theirs);
  // Guards against two empty lists agreeing: five areas were written and PASS drops out, which
  // leaves four.
  EXPECT_EQ(ours.size(), 4u);
}

}  // namespace
}  // namespace hnote::areas
