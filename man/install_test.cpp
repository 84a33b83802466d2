// `cmake --install` into a temporary prefix: both programs and their manual pages are
// there, the installed programs run and give one version, and the manual of msgbase
// covers every subcommand and option its help lists, every setting and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {
namespace {

using ::testing::HasSubstr;

// How a manual page writes a word: its hyphens as \-.
std::string InManual(std::string_view word) {
  std::string escaped;
  // Both arms build a std::string so that the conditional has one type. For example, "no-name"
  // becomes "no\-name", while a word without hyphens comes back unchanged.
  for (const char c : word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

// Installs once for the whole suite, and the tests then share the prefix and the result of the
// install run. They only read from the prefix, so they can run in any order.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    // The child gets a fixed locale and a short PATH, so neither is taken from the shell that
    // starts the tests.
    const ProgramRun run = RunProgram(
        HNOTE_CMAKE_COMMAND, {"--install", HNOTE_INSTALL_BUILD_DIR, "--prefix", prefix_->path()},
        {.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"}});
    // The result is stored rather than checked here. Each test asserts the exit code first, so a
    // failed install stops that test before it looks for installed files.
    install_ = new ProgramRun(run);
  }
  static void TearDownTestSuite() {
    delete install_;
    delete prefix_;
  }

  // Static because the suite-level set-up and tear-down are static functions, while each test runs
  // on a fixture object of its own.
  static TempDir* prefix_;
  static ProgramRun* install_;
};

TempDir* Installed::prefix_ = nullptr;
ProgramRun* Installed::install_ = nullptr;

TEST_F(Installed, BothProgramsAndTheirManualPagesAreInThePrefix) {
  ASSERT_EQ(install_->exit_code, 0) << install_->out << install_->err;
  for (const char* name : {"bin/hnote", "bin/msgbase", "bin/msgbase-nntp", "share/man/man1/hnote.1",
                           "share/man/man1/msgbase.1", "share/man/man1/msgbase-serve.1"}) {
    EXPECT_TRUE(prefix_->Exists(name)) << name;
  }
  const ProgramRun hnote = RunProgram(*prefix_ / "bin/hnote", {"--version"});
  const ProgramRun msgbase = RunProgram(*prefix_ / "bin/msgbase", {"--version"});
  EXPECT_EQ(hnote.exit_code, 0);
  EXPECT_EQ(msgbase.exit_code, 0);
  EXPECT_EQ(hnote.out, "hnote (Hangnote) " HNOTE_VERSION "\n");
  EXPECT_EQ(msgbase.out, "msgbase (Hangnote) " HNOTE_VERSION "\n");
  // The news server's subcommands come from msgbase-nntp, installed beside msgbase.
  const ProgramRun serve = RunProgram(*prefix_ / "bin/msgbase", {"serve", "--help"});
  EXPECT_EQ(serve.exit_code, 0) << serve.err;
  EXPECT_THAT(serve.out, HasSubstr("--listen"));
  EXPECT_THAT(prefix_->ReadFile("share/man/man1/hnote.1"),
              HasSubstr("\"Hangnote " HNOTE_VERSION "\""));
  EXPECT_THAT(prefix_->ReadFile("share/man/man1/msgbase.1"),
              HasSubstr("\"Hangnote " HNOTE_VERSION "\""));
}

TEST_F(Installed, TheManualOfMsgbaseCoversItsHelp) {
  ASSERT_EQ(install_->exit_code, 0) << install_->err;
  const std::string manual = prefix_->ReadFile("share/man/man1/msgbase.1");
  const std::string help = RunProgram(*prefix_ / "bin/msgbase", {"--help"}).out;
  const std::size_t start = help.find("Subcommands:");
  // Cuts out the block from the heading up to the first blank line, so that indented lines in
  // later sections of the help are not taken for subcommands.
  const std::string listed = help.substr(start, help.find("\n\n", start) - start);
  // Exactly two spaces must precede the name: a line indented further has a space where the first
  // letter is due, and is skipped.
  const std::regex subcommand_line("\n  ([a-z]+) ");
  std::vector<std::string> subcommands;
  for (std::sregex_iterator it(listed.begin(), listed.end(), subcommand_line), end; it != end;
       ++it) {
    subcommands.push_back((*it)[1]);
  }
  // With an empty list the loop below would check nothing and the test would pass.
  ASSERT_FALSE(subcommands.empty()) << help;

  // The capture leaves out the leading hyphens: "--no-name" gives "no-name".
  const std::regex option("--([a-z][a-z-]*)");
  for (const std::string& sub : subcommands) {
    // The space after the name makes it match as a whole word, so a longer name with the same
    // beginning does not count.
    EXPECT_THAT(manual, HasSubstr("\n.BI \"" + sub + " ")) << sub;
    const std::string sub_help = RunProgram(*prefix_ / "bin/msgbase", {sub, "--help"}).out;
    for (std::sregex_iterator it(sub_help.begin(), sub_help.end(), option), end; it != end; ++it) {
      std::string name = (*it)[1];
      if (name == "help") continue;
      if (sub == "mark") {
        // The attributes are listed by name, each with --name and --no-name.
        if (name.starts_with("no-")) name = name.substr(3);
        EXPECT_THAT(manual, HasSubstr(InManual(name))) << sub << " --" << name;
      } else {
        // The leading hyphens are escaped like the inner ones: "no-name" is sought as
        // "\-\-no\-name".
        EXPECT_THAT(manual, HasSubstr("\\-\\-" + InManual(name))) << sub << " --" << name;
      }
    }
  }
  for (const char* setting :
       {"HNOTE_AREAS", "HNOTE_CHARSET", "HNOTE_DRIVE_", "HNOTE_EZYCOM_SYSTEM_DIR",
        "HNOTE_EZYCOM_LASTREAD_SIZE", "HNOTE_HUDSON_LASTREAD_DIR", "HNOTE_HUDSON_EXPORT_DIR",
        "HNOTE_HUDSON_COMMIT", "LC_ALL"}) {
    EXPECT_THAT(manual, HasSubstr(setting)) << setting;
  }
  // Searching from this heading on keeps a similar line earlier in the page from counting as an
  // exit code.
  const std::string exits = manual.substr(manual.find(".SH EXIT STATUS"));
  for (const char* code : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n"}) EXPECT_THAT(exits, HasSubstr(code));
}

TEST_F(Installed, TheManualOfHnoteCoversItsSettingsAndExitCodes) {
  ASSERT_EQ(install_->exit_code, 0) << install_->err;
  const std::string manual = prefix_->ReadFile("share/man/man1/hnote.1");
  // RA is sought as a whole bold line, since the bare letters would already be found in RA.LOG.
  // HNOTE_DRIVE_ is only the beginning of a name, so any ending satisfies it.
  for (const char* word :
       {"RA.LOG", "Hnote.Msg", "HNOTE.DAT", "HNOTE.LOG", "\n.B RA\n", "HNOTE_DRIVE_", "NO_COLOR",
        "HNOTE_EZYCOM_SYSTEM_DIR", "HNOTE_HUDSON_COMMIT", "TERM", "\\-\\-version", "\\-\\-help"}) {
    EXPECT_THAT(manual, HasSubstr(word)) << word;
  }
  const std::string exits = manual.substr(manual.find(".SH EXIT STATUS"));
  for (const char* code : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n", "\n.I other\n"}) {
    EXPECT_THAT(exits, HasSubstr(code));
  }
}

}  // namespace
}  // namespace hnote::testing
