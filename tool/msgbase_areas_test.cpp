// msgbase areas and @NAME, run as a user runs them, on areas in a temporary directory
// named by an areas file of each form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class MsgbaseAreas : public ::testing::Test {
 protected:
  MsgbaseAreas() {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("fido");
    Ok({"create", "J" + dir_ / "fido/chainik"});
    Ok({"create", "F" + dir_ / "fido/netmail"});
    for (const char* subject : {"first", "second"}) {
      Ok({"post", "J" + dir_ / "fido/chainik", "--from", "Jane", "--to", "All", "--subject",
          subject, "--date", "03-07-95", "--time", "14:05"},
         "Hello\n");
    }
    dir_.WriteFile("areas.toml",
                   "[defaults]\naddress = \"2:5020/1.4\"\n\n"
                   "[[area]]\nname = \"ru.linux.chainik\"\nid = \"J" +
                       dir_ / "fido/chainik" +
                       "\"\ndescription = \"Linux for beginners\"\n\n"
                       "[[area]]\nname = \"netmail\"\nkind = \"net\"\nid = \"F" +
                       dir_ / "fido/netmail" + "\"\n");
  }

  // The environment of a user without an areas file of their own.
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    more.push_back("LC_ALL=C");
    more.push_back("HOME=" + dir_ / "home");
    return more;
  }

  ProgramRun Run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                 const std::string& input = "") const {
    return RunProgram(MSGBASE_BINARY, args, {.stdin_text = input, .env = Env(std::move(env))});
  }

  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") const {
    const ProgramRun run = Run(args, {}, input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  // The id that @NAME stood for, as info shows it.
  std::string InfoArea(const std::vector<std::string>& args, std::vector<std::string> env) const {
    const ProgramRun run = Run(args, std::move(env));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out.substr(0, run.out.find('\n'));
  }

  TempDir dir_;
};

TEST_F(MsgbaseAreas, AreasListsEachAreaWithItsFormatMessagesAndDescription) {
  EXPECT_EQ(Ok({"areas", "--areas", dir_ / "areas.toml"}),
            "Name              Format  Messages  Description\n"
            "ru.linux.chainik  JAM            2  Linux for beginners\n"
            "netmail           *.MSG          0  \n");

  const nlohmann::json json =
      nlohmann::json::parse(Ok({"--areas", dir_ / "areas.toml", "areas", "--json"}));
  EXPECT_EQ(json["file"], dir_ / "areas.toml");
  ASSERT_EQ(json["areas"].size(), 2u);
  const nlohmann::json& first = json["areas"][0];
  EXPECT_EQ(first["name"], "ru.linux.chainik");
  EXPECT_EQ(first["id"], "J" + dir_ / "fido/chainik");
  EXPECT_EQ(first["format"], "JAM");
  EXPECT_EQ(first["kind"], "echo");
  EXPECT_EQ(first["messages"], 2);
  EXPECT_EQ(first["description"], "Linux for beginners");
  EXPECT_EQ(first["address"], "2:5020/1.4");
  EXPECT_EQ(first["read"], nlohmann::json::array({"*"}));
  EXPECT_EQ(json["areas"][1]["kind"], "net");
}

TEST_F(MsgbaseAreas, AnAreaNotThereIsShownWithoutACountAndMakesTheListingFail) {
  dir_.WriteFile("areas.toml", "[[area]]\nname = \"gone\"\nid = \"J" + dir_ / "fido/gone" + "\"\n");
  const ProgramRun run = Run({"areas", "--areas", dir_ / "areas.toml"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "Name  Format  Messages  Description\n"
            "gone  JAM            -  \n");
  EXPECT_THAT(run.err, HasSubstr("msgbase: area gone (J" + dir_ / "fido/gone" + "): cannot open"));
}

TEST_F(MsgbaseAreas, EveryIdArgumentTakesAnAreaName) {
  const std::string file = dir_ / "areas.toml";
  const std::string chainik = "J" + dir_ / "fido/chainik";
  EXPECT_EQ(Ok({"list", "@ru.linux.chainik", "--areas", file}), Ok({"list", chainik}));
  EXPECT_EQ(Ok({"--areas", file, "read", "@RU.LINUX.CHAINIK", "2"}), Ok({"read", chainik, "2"}));
  EXPECT_EQ(InfoArea({"info", "@netmail", "--areas", file}, {}),
            "Area:           F" + dir_ / "fido/netmail");
  // Both areas of a copy, and a post.
  EXPECT_EQ(Ok({"copy", "@ru.linux.chainik", "@netmail", "--areas", file}),
            "Copied 2 messages from " + chainik + " to F" + dir_ / "fido/netmail" + ".\n");
  EXPECT_EQ(Ok({"post", "@netmail", "--areas", file, "--from", "A", "--to", "B", "--subject", "S"},
               "text\n"),
            "3\n");
  EXPECT_EQ(Ok({"check", "@netmail", "--areas", file}),
            "Area F" + dir_ / "fido/netmail" + ": no inconsistencies found.\n");
}

// A message without MSGID has an id made of the area's name and its number, as the
// news server gives it, where the export knows the name.
TEST_F(MsgbaseAreas, TheExportOfAnAreaByNameGivesMessagesWithoutMsgidAStableId) {
  const std::string named =
      Ok({"export", "@ru.linux.chainik", "2", "--areas", dir_ / "areas.toml"});
  EXPECT_THAT(named, HasSubstr("\nMessage-ID: <2.ru.linux.chainik@hangnote.invalid>\n"));
  const std::string plain = Ok({"export", "J" + dir_ / "fido/chainik", "2"});
  EXPECT_THAT(plain, Not(HasSubstr("Message-ID:")));
  // Otherwise the same message.
  EXPECT_EQ(named.substr(0, named.find("Message-ID: ")) +
                named.substr(named.find('\n', named.find("Message-ID: ")) + 1),
            plain);
}

TEST_F(MsgbaseAreas, TheFileIsTheGivenOneThenTheSettingThenTheUsersOwn) {
  const auto areas_naming = [&](const std::string& where) {
    Ok({"create", "F" + dir_ / ("fido/" + where)});
    return "[[area]]\nname = \"x\"\nid = \"F" + dir_ / ("fido/" + where) + "\"\n";
  };
  dir_.WriteFile("home/.config/hangnote/areas.toml", areas_naming("home"));
  dir_.WriteFile("setting.toml", areas_naming("setting"));
  dir_.WriteFile("given.toml", areas_naming("given"));
  const std::string area = "Area:           F" + dir_ / "fido/";
  EXPECT_EQ(InfoArea({"info", "@x"}, {}), area + "home");
  EXPECT_EQ(InfoArea({"info", "@x"}, {"HNOTE_AREAS=" + dir_ / "setting.toml"}), area + "setting");
  EXPECT_EQ(InfoArea({"info", "@x", "--areas", dir_ / "given.toml"},
                     {"HNOTE_AREAS=" + dir_ / "setting.toml"}),
            area + "given");
}

TEST_F(MsgbaseAreas, TakesAFidoconfigOrACrashmailConfigurationDirectly) {
  dir_.WriteFile("husky/config", "Address 2:5020/1.4\ninclude areas\n");
  dir_.WriteFile("husky/areas", "EchoArea ru.linux.chainik " + dir_ / "fido/chainik" +
                                    " -b Jam -d \"Linux\"\nNetmailArea netmail " +
                                    dir_ / "fido/netmail" + "\n");
  dir_.WriteFile("crashmail.prefs", "AREA \"RU.LINUX.CHAINIK\" 2:5020/1.4 JAM \"" +
                                        dir_ / "fido/chainik" + "\"\nDESCRIPTION \"Linux\"\n");
  const std::string listing =
      "Name              Format  Messages  Description\n"
      "ru.linux.chainik  JAM            2  Linux\n";
  EXPECT_EQ(Ok({"areas", "--areas", dir_ / "husky/config"}),
            listing + "netmail           *.MSG          0  \n");
  EXPECT_EQ(Ok({"areas", "--areas", dir_ / "crashmail.prefs"}),
            "Name              Format  Messages  Description\n"
            "RU.LINUX.CHAINIK  JAM            2  Linux\n");
  EXPECT_EQ(Ok({"list", "@ru.linux.chainik", "--areas", dir_ / "crashmail.prefs"}),
            Ok({"list", "J" + dir_ / "fido/chainik"}));
}

TEST_F(MsgbaseAreas, ErrorsSayWhatWhereAndWhy) {
  const std::string file = dir_ / "areas.toml";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  dir_.WriteFile("broken.toml", "[[area]]\nname = \"x\"\nid = \"F/x\"\nkind = \"news\"\n");
  const std::vector<Case> cases = {
      {{"list", "@ru.linux.chaink", "--areas", file},
       {},
       "msgbase: the areas file " + file +
           " has no area ru.linux.chaink; did you mean ru.linux.chainik?\n"},
      {{"list", "@comp.lang.c", "--areas", file},
       {},
       "msgbase: the areas file " + file +
           " has no area comp.lang.c ('msgbase areas' lists them)\n"},
      {{"list", "@x", "--areas", dir_ / "broken.toml"},
       {},
       "msgbase: areas file " + dir_ / "broken.toml" + ": " + dir_ / "broken.toml" +
           ":4: kind must be echo, net or local\n"},
      {{"areas"},
       {"HNOTE_AREAS=" + dir_ / "typo.toml"},
       "msgbase: areas file " + dir_ / "typo.toml" + ": cannot read " + dir_ / "typo.toml" +
           ": find " + dir_ / "typo.toml" + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Run(c.args, c.env);
    EXPECT_EQ(run.exit_code, 1) << c.args[1];
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // Nowhere to look: the places looked at are named.
  const ProgramRun none = Run({"list", "@x"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, HasSubstr("msgbase: no areas file: --areas was not given, HNOTE_AREAS is "
                                  "not set, and none of " +
                                  dir_ / "home/.config/hangnote/areas.toml" + ", "));
  // An id without @ never reads an areas file.
  EXPECT_EQ(Run({"list", "F" + dir_ / "fido/netmail", "--areas", dir_ / "typo.toml"}).exit_code, 0);
}

// An area's character set in the file stands where --charset is not given: a CP866
// text without a CHRS line reads as Cyrillic.
TEST_F(MsgbaseAreas, AnAreasCharsetDecodesItsMessagesUnlessTheOptionSaysOtherwise) {
  dir_.MakeDirectory("fido/ru");
  dir_.WriteFile("fido/ru/1.msg", [] {
    std::string header(190, '\0');
    header.replace(0, 4, "Ivan");
    header.replace(36, 3, "All");
    header.replace(72, 2, "Hi");
    return header + "\x8F\xE0\xA8\xA2\xA5\xE2\r" + std::string(1, '\0');
  }());
  dir_.WriteFile("ru.toml", "[[area]]\nname = \"ru\"\ncharset = \"CP866\"\nid = \"F" +
                                dir_ / "fido/ru" + "\"\n");
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8", "HOME=" + dir_ / "home"};
  const auto read = [&](std::vector<std::string> args) {
    return RunProgram(MSGBASE_BINARY, args, {.env = utf8}).out;
  };
  EXPECT_THAT(read({"read", "@ru", "1", "--areas", dir_ / "ru.toml"}),
              HasSubstr("\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"));  // Привет
  EXPECT_THAT(read({"read", "@ru", "1", "--areas", dir_ / "ru.toml", "--charset", "CP437"}),
              HasSubstr("\n\xC3\x85\xCE\xB1\xC2\xBF"));  // the same bytes as CP437
}

// A copy from an area of one set into an area of another names the source's set in a
// message that names none, so that its characters stay what they were; a message that
// names its set, or holds only ASCII, is copied as it is. A message that tells no kind of
// mail is of its area's.
TEST_F(MsgbaseAreas, ACopyBetweenAreasOfTheFileKeepsTheSetAndTheKindOfTheSource) {
  dir_.MakeDirectory("fido/ru");
  dir_.MakeDirectory("fido/de");
  const auto message = [](const std::string& text) {
    std::string header(190, '\0');
    header.replace(0, 4, "Ivan");
    header.replace(36, 3, "All");
    header.replace(72, 2, "Hi");
    return header + text + std::string(1, '\0');
  };
  dir_.WriteFile("fido/ru/1.msg", message("\x8F\xE0\xA8\xA2\xA5\xE2\r"));  // Привет
  dir_.WriteFile("fido/ru/2.msg", message("\x01"
                                          "CHRS: CP850 2\rGr\x81\xE1"
                                          "e\r"));
  dir_.WriteFile("fido/ru/3.msg", message("plain\r"));
  dir_.WriteFile("areas.toml", "[[area]]\nname = \"ru\"\ncharset = \"CP866\"\nid = \"F" +
                                   dir_ / "fido/ru" + "\"\n[[area]]\nname = \"de\"\ncharset = " +
                                   "\"CP850\"\nid = \"F" + dir_ / "fido/de" + "\"\n");
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "HOME=" + dir_ / "home"};
  const ProgramRun copy = RunProgram(
      MSGBASE_BINARY, {"copy", "@ru", "@de", "--areas", dir_ / "areas.toml"}, {.env = env});
  ASSERT_EQ(copy.exit_code, 0) << copy.err;
  EXPECT_EQ(dir_.ReadFile("fido/de/1.msg").substr(190),
            "\x01"
            "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2\r" +
                std::string(1, '\0'));
  EXPECT_EQ(dir_.ReadFile("fido/de/2.msg").substr(190),
            "\x01"
            "CHRS: CP850 2\rGr\x81\xE1"
            "e\r" +
                std::string(1, '\0'));
  EXPECT_EQ(dir_.ReadFile("fido/de/3.msg").substr(190), "plain\r" + std::string(1, '\0'));
  const ProgramRun read = RunProgram(
      MSGBASE_BINARY, {"read", "@de", "1", "--areas", dir_ / "areas.toml"}, {.env = env});
  EXPECT_THAT(read.out, HasSubstr("\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"));

  // The messages of an echo area (the kind of an area the file gives no other) are echo
  // mail where nothing in them says otherwise: JAM keeps the kind in the header.
  dir_.MakeDirectory("jam");
  ASSERT_EQ(RunProgram(MSGBASE_BINARY, {"create", "J" + dir_ / "jam/echo"}).exit_code, 0);
  const ProgramRun to_jam = RunProgram(
      MSGBASE_BINARY, {"copy", "@ru", "J" + dir_ / "jam/echo", "--areas", dir_ / "areas.toml"},
      {.env = env});
  ASSERT_EQ(to_jam.exit_code, 0) << to_jam.err;
  // The attributes of the first header: after the 1024 bytes of the base header, at 52.
  const std::string jhr = dir_.ReadFile("jam/echo.jhr");
  ASSERT_GT(jhr.size(), 1080u);
  EXPECT_EQ(jhr.substr(1076, 4), std::string("\0\0\0\x01", 4));  // echo mail, nothing else
}

}  // namespace
}  // namespace hnote::testing
