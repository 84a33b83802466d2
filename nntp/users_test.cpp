/*
 * Exercises user logins from the password hash up to the command line: hashing and matching, the
 * rules for names, changes to the users file, the gatekeeper that reads it, and `msgbase user` run
 * in a child process. The file tests share a fixture whose temporary directory holds no users file
 * until a test writes one or StoreUser creates it. Results are judged by reading the file back,
 * byte for byte or through ReadUsersFile, and then by matching the stored hashes. The command
 * tests feed a child through a pipe or a pseudo-terminal and also look at its exit code.
 */
#include "nntp/users.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nntp/commands.h"
#include "platform/own_files.h"
#include "testing/forked_child.h"
#include "testing/run_program.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote::nntp {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// A hash from crypt_blowfish's published test vectors, and two made by Debian's
// mkpasswd (of the whois package): none of them made by the code under test.
constexpr char kBcryptVector[] = "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
constexpr char kBcryptVectorPassword[] = "U*U";
constexpr char kMkpasswdYescrypt[] =
    "$y$j9T$ToQ8EmMhsc/pgvQK58/971$mQBBcsDiRfeCLxf8pFfcjsjCXbIkCfd3.4mw4UPw4A2";
constexpr char kMkpasswdBcrypt[] = "$2b$05$2hsLhJsr3BUW4BJA1nXEKu3ud95MH3fK5vFOzuMS98799hkzFUz9i";
// The password of both mkpasswd hashes, whatever their method.
constexpr char kMkpasswdPassword[] = "correct horse";

TEST(Passwords, MatchHashesMadeElsewhereAndTheirOwn) {
  EXPECT_TRUE(PasswordMatches(kBcryptVectorPassword, kBcryptVector));
  EXPECT_FALSE(PasswordMatches("U*V", kBcryptVector));
  EXPECT_TRUE(PasswordMatches(kMkpasswdPassword, kMkpasswdYescrypt));
  // The wrong passwords differ from the right one in a single character, so a match that ignored
  // case or stopped before the end would show here.
  EXPECT_FALSE(PasswordMatches("correct horsE", kMkpasswdYescrypt));
  EXPECT_TRUE(PasswordMatches(kMkpasswdPassword, kMkpasswdBcrypt));
  EXPECT_FALSE(PasswordMatches("", kMkpasswdBcrypt));
  // What follows a NUL would not count in crypt(3); such a password matches nothing.
  EXPECT_FALSE(PasswordMatches(std::string(kBcryptVectorPassword) + std::string(1, '\0') + "x",
                               kBcryptVector));

  // With hashes made here, the prefix shows that the method asked for was used, and the shorter
  // password shows that the last character counts.
  for (const HashMethod method : {HashMethod::kYescrypt, HashMethod::kBcrypt}) {
    const std::optional<std::string> hash = HashPassword("s3cret pass", method);
    ASSERT_TRUE(hash);
    EXPECT_THAT(*hash, ::testing::StartsWith(method == HashMethod::kBcrypt ? "$2b$" : "$y$"));
    EXPECT_TRUE(PasswordMatches("s3cret pass", *hash));
    EXPECT_FALSE(PasswordMatches("s3cret pas", *hash));
    // A fresh salt each time.
    EXPECT_NE(*HashPassword("s3cret pass", method), *hash);
    // Nor is such a password hashed: the hash would be of "a" alone, which would then
    // let in whoever typed "a".
    std::string problem;
    const std::optional<std::string> cut =
        HashPassword(std::string("a") + std::string(1, '\0') + "bcdef", method, &problem);
    // Tested before the plain check that there is no hash, so that a failure tells whether "a"
    // would really have been let in.
    EXPECT_FALSE(cut && PasswordMatches("a", *cut));
    EXPECT_FALSE(cut);
    EXPECT_THAT(problem, ::testing::HasSubstr("NUL"));
  }
}

TEST(Passwords, HashesOfOtherMethodsNeverMatch) {
  // What the password gives under MD5-crypt, and a password in the clear.
  EXPECT_FALSE(PasswordMatches("correct horse", "$1$saltsalt$NuzA7WTAelpl95xgBGWN60"));
  // A hash field equal to the password must not count as a match, or a password left in the clear
  // in the file would work.
  EXPECT_FALSE(PasswordMatches("plain", "plain"));
  EXPECT_FALSE(PasswordMatches("", ""));
  // The traditional DES form: "ab" is its salt.
  EXPECT_FALSE(PasswordMatches("x", "abJnggxhB/yWI"));
}

TEST(Passwords, MatchWhatTheMkpasswdOfThisSystemMakes) {
  // The hash Debian's mkpasswd makes now, with its own salt, where it is installed.
  if (access("/usr/bin/mkpasswd", X_OK) != 0) GTEST_SKIP() << "no mkpasswd (package whois)";
  for (const char* method : {"yescrypt", "bcrypt"}) {
    // The newline ends the password for mkpasswd and is not part of it, which is why the matches
    // below are made without one.
    const testing::ProgramRun run = testing::RunProgram(
        "/usr/bin/mkpasswd", {"-m", method, "--stdin"}, {.stdin_text = "open sesame\n"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string hash = run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(PasswordMatches("open sesame", hash)) << method << " " << hash;
    EXPECT_FALSE(PasswordMatches("open sesamE", hash)) << method;
  }
}

TEST(UserNames, RefusesWhatTheFileCannotHold) {
  // A colon would end the name early, a line break would split the entry in two, and a leading "#"
  // would turn it into a comment. Blanks at either end are refused too, while one inside a name is
  // fine, as in "Sam Sysop".
  for (const char* bad :
       {"", "a:b", "tab\there", "line\nbreak", " lead", "trail ", "#comment", "bad\xFFutf8"}) {
    // UserNameProblem gives a text saying what is wrong, and an empty one for a usable name.
    EXPECT_NE(UserNameProblem(bad), "") << bad;
  }
  for (const char* good : {"ann", "Sam Sysop", "J\xC3\xBCrgen", "a.b-c_d@x"}) {
    EXPECT_EQ(UserNameProblem(good), "") << good;
  }
}

// Gives each test its own directory, the path of a users file in it that does not exist yet, and a
// log kept in memory.
class UsersFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "users"; }
  ServerConfig Config() const {
    ServerConfig config;
    config.users_file = Path();
    return config;
  }
  std::vector<std::string> log_;
  // The callback holds a pointer to the fixture, so a gatekeeper given it must not outlive the
  // test. The number passed with each text is dropped; only the texts are compared.
  UsersGatekeeper::Log Log() {
    return [this](int, const std::string& text) { log_.push_back(text); };
  }
  TempDir dir_;
};

TEST_F(UsersFileTest, StoreReplaceAndDeleteKeepTheOtherLines) {
  dir_.WriteFile("users", "# the news server's users\nann:" + std::string(kMkpasswdYescrypt) +
                              "\n\nbob:" + kBcryptVector + "\n");
  chmod(Path().c_str(), 0600);
  const std::string hash = *HashPassword("new", HashMethod::kYescrypt);
  // Names are compared without regard to letter case: "ANN" replaces the line of "ann" where it
  // stands and brings its own spelling, rather than adding a second user.
  ASSERT_EQ(StoreUser(Path(), "ANN", hash), "");
  ASSERT_EQ(StoreUser(Path(), "carol", kMkpasswdBcrypt), "");
  // The whole text is compared, so the comment, the blank line and bob's entry must come through
  // unchanged, with the new user after them.
  EXPECT_EQ(dir_.ReadFile("users"), "# the news server's users\nANN:" + hash + "\n\nbob:" +
                                        kBcryptVector + "\ncarol:" + kMkpasswdBcrypt + "\n");
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left of the new copy beside it.
  EXPECT_THAT(dir_.List(), ElementsAre("users"));

  ASSERT_EQ(DeleteUser(Path(), "Bob"), "");
  EXPECT_THAT(DeleteUser(Path(), "bob"), HasSubstr("has no user bob"));
  const UsersFile file = ReadUsersFile(Path());
  ASSERT_EQ(file.users.size(), 2u);
  EXPECT_EQ(file.users[0].name, "ANN");
  EXPECT_EQ(file.users[1].name, "carol");
  EXPECT_EQ(file.users[1].line, 4);

  // StoreUser checks the name and the hash itself, so a caller that skipped UserNameProblem still
  // cannot write a line the reader would refuse.
  EXPECT_THAT(StoreUser(Path(), "a:b", hash), HasSubstr("colon"));
  EXPECT_THAT(StoreUser(Path(), "dave", "$1$saltsalt$NuzA7WTAelpl95xgBGWN60"),
              HasSubstr("no yescrypt or bcrypt"));
}

// Two sysops adding users at once: each change is made to the file as the other left
// it, so that no user added is lost while both were told it was done.
TEST_F(UsersFileTest, UsersAddedByProcessesAtOnceAreAllKept) {
  // Separate processes, not threads, since the changes must be kept apart between programs. The
  // file does not exist at the start, so its creation is contested as well.
  std::vector<std::unique_ptr<testing::ForkedChild>> children;
  for (int child = 0; child < 6; ++child) {
    children.push_back(
        std::make_unique<testing::ForkedChild>([this, child](testing::ChildReport& report) {
          for (int i = 0; i < 5; ++i) {
            const std::string name = "user" + std::to_string(child) + "-" + std::to_string(i);
            // Each store must also report success: a user refused openly would be a different
            // failure from one lost silently.
            report.Check(StoreUser(Path(), name, kMkpasswdBcrypt).empty(), name);
          }
        }));
  }
  for (auto& child : children) {
    const testing::ChildOutcome outcome = child->Wait();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.report;
  }
  // Six children with five users each make 30 different names; a smaller number means that one
  // change overwrote another.
  EXPECT_EQ(ReadUsersFile(Path()).users.size(), 30u);
  EXPECT_THAT(dir_.List(), ElementsAre("users"));
}

TEST_F(UsersFileTest, ANewUsersFileIsTheOwnersAloneAnOldOneKeepsOwnerAndGroup) {
  ASSERT_EQ(StoreUser(Path(), "ann", kMkpasswdBcrypt), "");
  EXPECT_EQ(PermissionBits(Path()), 0600u);
  // A sysop let the server's group read it, and anyone: the group keeps it, the others
  // lose it.
  chmod(Path().c_str(), 0644);
  // Giving a file to another owner takes root, so without it only the permission bits are checked.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(StoreUser(Path(), "bob", kMkpasswdBcrypt), "");
  // 0644 without the bits for others is 0640: the group's read permission outlives the rewrite.
  // Deleting a user, below, must keep the same mode.
  EXPECT_EQ(PermissionBits(Path()), 0640u);
  ASSERT_EQ(DeleteUser(Path(), "ann"), "");
  EXPECT_EQ(PermissionBits(Path()), 0640u);
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(ReadUsersFile(Path()).users.size(), 1u);
}

TEST_F(UsersFileTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string before = std::string("ann:") + kMkpasswdYescrypt + "\n";
  dir_.WriteFile("users", before);
  // The two calls fail at different moments: a write that fails leaves the new copy incomplete,
  // and a failed fsync leaves it written but not known to be on the disk. In both cases the old
  // file must stay in place.
  for (const testing::Call call : {testing::Call::kWrite, testing::Call::kFsync}) {
    // Made anew in each round, so that the count of calls starts again and the first call of the
    // kind is the one that fails.
    testing::SyscallFaults faults;
    faults.FailNth(call, 1, ENOSPC);
    EXPECT_THAT(StoreUser(Path(), "bob", kMkpasswdBcrypt),
                AllOf(HasSubstr("cannot write the users file"), HasSubstr("No space left")));
  }
  // Compared after both failures: bob is not in the file, and no half-made copy lies beside it.
  EXPECT_EQ(dir_.ReadFile("users"), before);
  EXPECT_THAT(dir_.List(), ElementsAre("users"));
}

TEST_F(UsersFileTest, GatekeeperChecksPasswordsAndTellsWhatIsWrongWithTheFile) {
  dir_.WriteFile("users", std::string("ann:") + kMkpasswdYescrypt + "\nold:$1$saltsalt$x\n" +
                              "no colon here\r\nBob:" + kBcryptVector + "  \r\n");
  chmod(Path().c_str(), 0644);
  UsersGatekeeper gate(Config(), Log());
  // The configuration leaves login_required at its default, and the presence of a users file alone
  // does not make a login necessary.
  EXPECT_FALSE(gate.LoginRequired());
  EXPECT_TRUE(gate.CheckPassword("ann", kMkpasswdPassword));
  EXPECT_TRUE(gate.CheckPassword("ANN", kMkpasswdPassword));
  // This matches only if the blanks and the CR after Bob's hash are not taken as part of it.
  EXPECT_TRUE(gate.CheckPassword("bob", kBcryptVectorPassword));
  EXPECT_FALSE(gate.CheckPassword("ann", "Tr0ub4dor"));
  EXPECT_FALSE(gate.CheckPassword("old", "x"));
  EXPECT_FALSE(gate.CheckPassword("nobody", kMkpasswdPassword));
  EXPECT_THAT(log_, Contains(HasSubstr("may be read by anyone (mode 0644)")));
  EXPECT_THAT(log_, Contains(HasSubstr("users:2: the password of old is no yescrypt")));
  EXPECT_THAT(log_, Contains(HasSubstr("users:3: a line is NAME:HASH")));
  // Without HasSubstr this must be the entire message, so nothing about the password tried can
  // follow the name.
  EXPECT_THAT(log_, Contains("login refused: wrong password for ann"));
  // Neither the passwords tried nor a name that may have been one are written down.
  for (const std::string& line : log_) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("Tr0ub4dor"))) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr(kMkpasswdPassword)));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("nobody")));
  }
}

TEST_F(UsersFileTest, AMissingFileLetsNobodyInAndSaysSo) {
  ServerConfig config = Config();
  config.login_required = true;
  // Building the gatekeeper without a file is no error: it refuses logins until a file appears.
  UsersGatekeeper gate(config, Log());
  EXPECT_TRUE(gate.LoginRequired());
  EXPECT_FALSE(gate.CheckPassword("ann", "x"));
  EXPECT_THAT(log_, Contains("no users file at " + Path() + ": nobody can log in"));
  // Added while the server runs, the user can log in at once.
  ASSERT_EQ(StoreUser(Path(), "ann", *HashPassword("x", HashMethod::kBcrypt)), "");
  EXPECT_TRUE(gate.CheckPassword("ann", "x"));
}

// `msgbase user ...` as the tool's command line runs it, in a child whose standard
// input is the given text.
int RunUserCommand(const std::vector<std::string>& args, const std::string& input) {
  // The number returned in here becomes the child's exit code. 96 to 99 stand for trouble in the
  // helper itself, so that they are not taken for the command's own 0 or 1.
  return testing::RunForked([&] {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 99;
    // Everything is written before anybody reads, so the input must fit in the pipe's buffer or
    // this would block for good. The tests send a few bytes.
    if (write(pipe_fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      return 98;
    }
    // The reader sees the end of input only when no write end is open. The child holds this one
    // itself and would otherwise wait forever for more.
    close(pipe_fds[1]);
    dup2(pipe_fds[0], 0);
    std::vector<std::string> argv_text = {"msgbase"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of argv_text, which must not change or grow from here on.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    CLI::App app;
    // Parsing only chooses the command by filling in `run`; the work is done when it is called
    // afterwards. It stays empty if no command was chosen.
    std::function<int()> run;
    AddUserCommands(app, run);
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
      // CLI11 also throws for a help request, with exit code 0. That becomes 97, so that help
      // shown by mistake does not pass for success; real parse errors give 2.
      return app.exit(e) == 0 ? 97 : 2;
    }
    const int code = run ? run() : 96;
    std::fflush(stdout);
    return code;
  });
}

TEST_F(UsersFileTest, UserAddTakesThePasswordFromStandardInput) {
  // Both the CR and the LF are taken off the password, as the match without them below shows.
  EXPECT_EQ(RunUserCommand({"user", "add", "ann", "--users", Path()}, "first pass\r\n"), 0);
  // The option may also stand before "add", and a password without a line end is ended by the end
  // of input.
  EXPECT_EQ(RunUserCommand({"user", "--users", Path(), "add", "bob", "--bcrypt"}, "bobs"), 0);
  UsersFile file = ReadUsersFile(Path());
  ASSERT_EQ(file.users.size(), 2u);
  EXPECT_TRUE(PasswordMatches("first pass", file.users[0].hash));
  EXPECT_THAT(file.users[1].hash, ::testing::StartsWith("$2b$"));
  EXPECT_TRUE(PasswordMatches("bobs", file.users[1].hash));

  // A new password for ann; a refused name or an empty password changes nothing.
  EXPECT_EQ(RunUserCommand({"user", "add", "Ann", "--users", Path()}, "second\n"), 0);
  // Taken after ann's password was changed, so the comparison below covers just the refused
  // commands.
  const std::string before = dir_.ReadFile("users");
  // A bad or missing name gives 2, while an empty password gives 1, whether it came as an empty
  // line or as no input at all.
  EXPECT_EQ(RunUserCommand({"user", "add", "c:d", "--users", Path()}, "x\n"), 2);
  EXPECT_EQ(RunUserCommand({"user", "add", "carol", "--users", Path()}, "\n"), 1);
  EXPECT_EQ(RunUserCommand({"user", "add", "carol", "--users", Path()}, ""), 1);
  EXPECT_EQ(RunUserCommand({"user", "add", "--users", Path()}, "x\n"), 2);
  EXPECT_EQ(dir_.ReadFile("users"), before);
  file = ReadUsersFile(Path());
  ASSERT_EQ(file.users.size(), 2u);
  EXPECT_EQ(file.users[0].name, "Ann");
  EXPECT_TRUE(PasswordMatches("second", file.users[0].hash));

  EXPECT_EQ(RunUserCommand({"user", "delete", "ANN", "--users", Path()}, ""), 0);
  // The user is gone by now, so the same deletion in another letter case fails.
  EXPECT_EQ(RunUserCommand({"user", "delete", "ann", "--users", Path()}, ""), 1);
  EXPECT_EQ(RunUserCommand({"user", "list", "--users", Path()}, ""), 0);
  EXPECT_EQ(RunUserCommand({"user", "list", "--users", dir_ / "none"}, ""), 1);
  file = ReadUsersFile(Path());
  ASSERT_EQ(file.users.size(), 1u);
  EXPECT_EQ(file.users[0].name, "bob");
}

// Reads what the terminal shows until it holds `wanted`, and gives all of it.
std::string ShownUntil(int master, std::string_view wanted) {
  std::string shown;
  // Gives up after 500 rounds, about five seconds if nothing arrives, and returns what it has; the
  // caller's checks then fail instead of the test hanging. This needs a master that does not
  // block.
  for (int i = 0; i < 500 && shown.find(wanted) == std::string::npos; ++i) {
    char buffer[256];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      shown.append(buffer, static_cast<std::size_t>(got));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return shown;
}

// Types a line once the child has turned echo off. Typed any earlier, the terminal itself would
// show the password and the test would fail for a reason that is not the command's.
void TypeWithoutEcho(int master, int slave, std::string_view line) {
  for (int i = 0; i < 500; ++i) {
    termios now{};
    tcgetattr(slave, &now);
    // The settings belong to the terminal, not to a process, so the change made by the child can
    // be seen through the parent's descriptor.
    if ((now.c_lflag & ECHO) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

TEST_F(UsersFileTest, UserAddOnATerminalAsksTwiceWithoutEcho) {
  // Both rounds need to start without a users file, since the second one checks that none was
  // made.
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same twice" : "two passwords");
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
    // Reads from the master return at once when nothing is there, which ShownUntil and the last
    // reading loop rely on to end.
    fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string users = Path();
    testing::ForkedChild child([&]() {
      // Standard input and standard error become the terminal, so the prompts are looked for in
      // what goes to standard error.
      dup2(slave, 0);
      dup2(slave, 2);
      CLI::App app;
      std::function<int()> run;
      AddUserCommands(app, run);
      std::vector<std::string> args = {"msgbase", "user", "add", "ann", "--users", users};
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      app.parse(static_cast<int>(argv.size()), argv.data());
      return run();
    });
    std::string shown = ShownUntil(master, "Password for ann: ");
    TypeWithoutEcho(master, slave, "s3cret\n");
    // Waiting for the second prompt keeps the two lines apart: each is typed only after it was
    // asked for.
    shown += ShownUntil(master, "The same again: ");
    TypeWithoutEcho(master, slave, same ? "s3cret\n" : "other\n");
    const testing::ChildOutcome outcome = child.Wait();
    // What the child wrote before it ended.
    char rest[1024];
    // Stops when nothing more is waiting. The slave is still open here, so the child's end does
    // not hang up the terminal before its last words are read.
    for (ssize_t got; (got = read(master, rest, sizeof rest)) > 0;) {
      shown.append(rest, static_cast<std::size_t>(got));
    }
    close(master);
    close(slave);
    EXPECT_EQ(outcome.exit_code, same ? 0 : 1);
    EXPECT_THAT(shown, HasSubstr("The same again: "));
    EXPECT_THAT(shown, ::testing::Not(HasSubstr("s3cret")));
    const UsersFile file = ReadUsersFile(Path());
    if (same) {
      ASSERT_EQ(file.users.size(), 1u);
      EXPECT_TRUE(PasswordMatches("s3cret", file.users[0].hash));
    } else {
      EXPECT_THAT(shown, HasSubstr("the two passwords differ"));
      EXPECT_TRUE(file.missing);
    }
    // Removes what the first round stored; otherwise the second would find ann's entry and
    // `missing` would be false.
    std::remove(Path().c_str());
  }
}

}  // namespace
}  // namespace hnote::nntp
