// The built `msgbase serve` on a free port of 127.0.0.1, over areas of all five formats
// named by an areas file, read and posted to by real clients: Python's nntplib and
// Debian's tin; a post beside another process saving into the same area; TLS with a
// certificate made here; sockets passed as systemd passes them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/forked_child.h"
#include "testing/listening_socket.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built server as a child process and compares what news clients get from it with what
// the msgbase command stores. The ServedAreas fixture fills a temporary folder with areas and
// their configuration. Each test adds its own files, starts a ServeProcess over that folder and
// learns the chosen port from the server's log. Tests through Python send a JSON plan and get back
// a JSON array whose entries line up by index with the plan's steps, so they check its size before
// indexing. Files such as the configuration and users are written before the server starts, and
// the log is complete only after Stop().
const std::string kClient = NNTP_SOURCE_DIR "/news_client.py";

// A client's plan: its steps, each [COMMAND, ARGUMENTS...], over TLS or not.
json Plan(const std::vector<json>& steps, bool tls = false) {
  // The steps start as an explicit empty array, so a plan filled in later by push_back is well
  // formed even when it was made from no steps.
  json plan = {{"tls", tls}, {"steps", json::array()}};
  for (const json& step : steps) plan["steps"].push_back(step);
  return plan;
}

bool HaveNntplib() {
  // Python is started once per test process and the answer kept. The import can fail on a working
  // Python, since newer releases dropped nntplib from the standard library; tests then skip.
  static const bool have =
      RunProgram("/usr/bin/python3", {"-W", "ignore", "-c", "import nntplib"}).exit_code == 0;
  return have;
}

// `msgbase serve` run in the background, its standard error read until it says where
// it listens, then kept for the test to look at once it has stopped.
class ServeProcess {
 public:
  // fd3: a listening socket handed over as systemd does (LISTEN_FDS), or -1.
  ServeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
               int fd3 = -1) {
    std::vector<std::string> all = {MSGBASE_BINARY, "serve"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> environment = env;
    // The child's own pid, written in after the fork without allocating.
    char listen_pid[32] = "LISTEN_PID=";
    // Every string must be in place before the pointers below are taken: another push_back could
    // move the strings and leave envp pointing at freed memory.
    if (fd3 >= 0) environment.push_back("LISTEN_FDS=1");
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    if (fd3 >= 0) envp.push_back(listen_pid);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int err[2];
    // Close-on-exec keeps the pipe's own descriptors out of the server; only its copy on
    // descriptor 2 survives exec, so the end of the output means the server has gone. If the pipe
    // fails, port_ stays 0 and pid_ stays -1, which makes Stop() do nothing.
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      // This comes after standard error is in place, because descriptor 3 may itself be an end of
      // the pipe, which the dup2 onto 3 would close.
      if (fd3 >= 0) {
        // dup2 onto itself would keep close-on-exec.
        if (fd3 == 3) ::fcntl(3, F_SETFD, 0);
        ::dup2(fd3, 3);
        // The offset 11 is the length of "LISTEN_PID=". The number can only be written here, since
        // the pid exists only after the fork; execve keeps it, so it still names the server when
        // the server compares it with its own.
        std::snprintf(listen_pid + 11, sizeof listen_pid - 11, "%d", static_cast<int>(::getpid()));
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err[1]);
    // The parent has just closed its writing end; with that open, the end of the output would
    // never be read after the server exits.
    err_ = err[0];
    // Up to 30 s for the first lines: a sanitizer build starts slowly.
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch found;
    // 300 rounds of at most 100 ms make the 30 s. A server that exits early sets ended_ and breaks
    // the wait at once, leaving port_ at 0 for the test's assertion to catch.
    for (int i = 0; i < 300 && port_ == 0 && !ended_; ++i) {
      ReadSome(100);
      // The whole log is searched each time, so a line that arrives in two reads is still found.
      // The match points into log_, so the port is taken out before the next read can move the
      // text.
      if (std::regex_search(log_, found, listening)) port_ = std::stoi(found[1]);
    }
  }
  ~ServeProcess() { Stop(); }

  int port() const { return port_; }
  // The port of a line "listening on 127.0.0.1:PORT" + suffix, read for up to 30 s; 0
  // when none came.
  int AwaitPort(const std::string& suffix) {
    // The suffix is part of the regular expression, not plain text, so a caller must escape
    // parentheses, as in " \\(TLS\\)".
    const std::regex line("listening on 127\\.0\\.0\\.1:([0-9]+)" + suffix);
    std::smatch found;
    for (int i = 0; i < 300 && !ended_; ++i) {
      // The search comes before the read because the constructor may already have read the wanted
      // line along with the first one.
      if (std::regex_search(log_, found, line)) return std::stoi(found[1]);
      ReadSome(100);
    }
    // One last look covers text that came with the final read, or a server that had already ended
    // before the loop began.
    return std::regex_search(log_, found, line) ? std::stoi(found[1]) : 0;
  }
  // What it wrote to standard error so far.
  const std::string& log() {
    // A zero timeout takes what is waiting in the pipe without blocking. After Stop() the
    // descriptor is gone and the kept text is returned as it is.
    while (ReadSome(0)) {
    }
    return log_;
  }

  // SIGTERM, then its exit code (-1 when a signal ended it).
  int Stop() {
    // The guard lets the destructor call Stop() again after a test did, returning the saved code.
    // It also keeps -1 from reaching kill, where it would mean every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      // Output written just before the exit is still in the pipe, so it is read to its end here;
      // log() can then show the server's last lines.
      while (ReadSome(1000)) {
      }
      ::close(err_);
      err_ = -1;
    }
    return exit_code_;
  }

 private:
  // False at the end of the output or when nothing came in the time.
  bool ReadSome(int milliseconds) {
    if (err_ < 0) return false;
    pollfd ready{err_, POLLIN, 0};
    // A timeout and a failed poll both return false without setting ended_, so the waiting loops
    // try again.
    if (::poll(&ready, 1, milliseconds) <= 0) return false;
    char chunk[4096];
    const long got = ::read(err_, chunk, sizeof chunk);
    // Zero is the end of the output and a negative count an error; either one ends the waiting for
    // good.
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    log_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int pid_ = -1;
  int err_ = -1;
  int port_ = 0;
  // Remains -1 until Stop() has collected the child, and also when a signal killed it.
  int exit_code_ = -1;
  bool ended_ = false;  // the end of its standard error was read
  std::string log_;
};

// Quoted-printable of UTF-8 text, as a mail program writes it: every byte outside
// printable ASCII as =XX, lines kept.
std::string QuotedPrintable(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; without the cast a UTF-8 byte would be negative, fail the test
    // against 0x80 and give a wrong index into the digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\r\n";
    } else if (byte >= 0x80 || c == '=') {
      // The high four bits come first: the letter "П" is the bytes D0 9F and becomes "=D0=9F". The
      // equals sign must be escaped too, as "=3D", or a reader would take it for the start of an
      // escape.
      out += '=';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes form 24 bits, read out as four groups of six. The two bytes D0 9F of "П" give
    // 0xD09F00, whose groups are 52, 9, 60 and 0; the last has no byte behind it and becomes
    // padding, so the result is "0J8=".
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

// Five areas, one of each format, with two messages each, and an areas file naming
// them; the server's users file beside it.
class ServedAreas : public ::testing::Test {
 protected:
  // The name is the newsgroup, the id is what the msgbase command takes, and the kind decides
  // which extra checks a posted message gets.
  struct AreaSpec {
    std::string name;
    std::string id;
    std::string kind;
  };

  ServedAreas() {
    for (const char* folder : {"jam", "squish", "netmail", "hudson", "ezycom"}) {
      dir_.MakeDirectory(folder);
    }
    // The order matters: tests take areas_[0] for JAM and areas_[1] for Squish, and the server's
    // group list is compared index by index. The slash binds tighter than the plus, so the path is
    // joined first and the format letter put before it.
    areas_ = {{"fido.jam", "J" + dir_ / "jam/chainik", "echo"},
              {"fido.squish", "S" + dir_ / "squish/linux", "echo"},
              {"netmail", "F" + dir_ / "netmail", "net"},
              {"local.hudson", "H001" + dir_ / "hudson", "local"},
              {"local.ezycom", "E0001" + dir_ / "ezycom", "local"}};
    // Tests depend on these values: the address and origin appear in the Origin line of echo
    // posts, CP866 is the charset expected of stored posts, and the open post list yields the "y"
    // flag in the group list. The relative file names are found beside this file, where tests
    // write "users" and read "echotoss.log".
    std::string file =
        "[defaults]\naddress = \"2:5020/1.4\"\norigin = \"Hangnote test point\"\n"
        "charset = \"CP866\"\npost = [\"*\"]\n\n"
        "[server]\nusers_file = \"users\"\nserver_name = \"news.test\"\n"
        "echotoss_file = \"echotoss.log\"\n";
    for (const AreaSpec& area : areas_) {
      // The netmail area gets no create call; its folder was made above.
      if (area.id[0] != 'F') Msgbase({"create", area.id});
      // Every area thus starts with messages 1 and 2, and the first article a test posts becomes
      // number 3. The Cyrillic subject exercises charset conversion, and the fixed date can be
      // looked for in the overview.
      for (const char* subject : {"Первое", "Second"}) {
        Msgbase({"post", area.id, "--from", "Jane Doe", "--to", "All", "--subject", subject,
                 "--charset", "CP866", "--date", "2026-12-20T10:00"},
                "Привет из " + area.name + "\n");
      }
      file += "\n[[area]]\nname = \"" + area.name + "\"\nid = \"" + area.id + "\"\nkind = \"" +
              area.kind + "\"\ndescription = \"The " + area.name + " area\"\n";
    }
    dir_.WriteFile("areas.toml", file);
  }

  ProgramRun Msgbase(const std::vector<std::string>& args, const std::string& input = "") {
    const ProgramRun run = RunProgram(MSGBASE_BINARY, args, {.stdin_text = input, .env = Env()});
    // A non-fatal check, since the method must return a value. It also makes a bare call an
    // assertion, as with "check" after the concurrent posts.
    EXPECT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
    return run;
  }

  std::vector<std::string> Env() const {
    // HOME points into the temporary folder, so programs do not pick up settings from the home of
    // whoever runs the tests.
    return {"LC_ALL=C.UTF-8", "HOME=" + dir_.path(), "PATH=/usr/bin:/bin"};
  }

  std::unique_ptr<ServeProcess> Serve(std::vector<std::string> more = {}) {
    // Port 0 lets the system choose a free port, so tests can run side by side; the real number
    // comes from the server's log.
    std::vector<std::string> args = {"--areas", dir_ / "areas.toml", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<ServeProcess>(args, Env());
  }

  // Runs the client's plan; its results, one per step.
  json Client(int port, const json& plan) {
    const ProgramRun run =
        RunProgram("/usr/bin/python3", {kClient, "127.0.0.1", std::to_string(port), plan.dump()},
                   {.env = Env()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The output of a failed client is not parsed; the empty array makes the caller's size
    // assertion stop the test instead of a parse exception.
    if (run.exit_code != 0) return json::array();
    return json::parse(run.out);
  }

  TempDir dir_;
  std::vector<AreaSpec> areas_;
};

TEST_F(ServedAreas, NntplibReadsEveryFormat) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  const auto server = Serve();
  ASSERT_GT(server->port(), 0) << server->log();
  json plan = Plan({{"welcome"}, {"list"}, {"descriptions", "*"}, {"group", "no.such.group"}});
  for (const AreaSpec& area : areas_) {
    plan["steps"].push_back({"group", area.name});
    plan["steps"].push_back({"over", 1, 100});
    plan["steps"].push_back({"decoded_subjects", 1, 100});
    plan["steps"].push_back({"article", 1});
    // Moves from the current article, which the step before set to 1, so the answer must be number
    // 2.
    plan["steps"].push_back({"next"});
    plan["steps"].push_back({"article", 99});
  }
  plan["steps"].push_back({"article", "<no.such@article>"});
  plan["steps"].push_back({"quit"});
  const json got = Client(server->port(), plan);
  ASSERT_EQ(got.size(), plan["steps"].size()) << got.dump(1);

  EXPECT_THAT(got[0].get<std::string>(), ::testing::StartsWith("200"));
  ASSERT_EQ(got[1].size(), areas_.size()) << got[1].dump();
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    EXPECT_EQ(got[1][i][0], areas_[i].name);
    EXPECT_EQ(got[1][i][3], "y");  // anyone may post
    EXPECT_EQ(got[2][areas_[i].name], "The " + areas_[i].name + " area");
  }
  EXPECT_THAT(got[3]["error"].get<std::string>(), ::testing::StartsWith("411"));
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    // Four general steps come first and each area adds six, so the third area (i = 2) starts at
    // 16. The pointer can be indexed like an array because JSON array elements lie next to each
    // other.
    const json* step = &got[4 + i * 6];
    const AreaSpec& area = areas_[i];
    // The reply of GROUP: two articles, the first number 1, the last number 2, then the name.
    EXPECT_EQ(step[0], json({2, 1, 2, area.name})) << area.name;
    ASSERT_EQ(step[1].size(), 2u) << area.name << step[1].dump();
    EXPECT_EQ(step[1][0][0], 1);
    EXPECT_THAT(step[1][0][1]["from"].get<std::string>(), HasSubstr("Jane Doe"));
    EXPECT_THAT(step[1][0][1]["date"].get<std::string>(), HasSubstr("20 Dec 2026 10:00"));
    EXPECT_EQ(step[2], json({"Первое", "Second"})) << area.name;
    const json& article = step[3];
    EXPECT_EQ(article["number"], 1);
    const std::string lines = article["lines"].dump();
    EXPECT_THAT(lines, HasSubstr("Newsgroups: " + area.name)) << area.name;
    EXPECT_THAT(lines, HasSubstr("Привет из " + area.name)) << area.name;
    EXPECT_EQ(step[4][0], 2) << area.name;
    EXPECT_THAT(step[5]["error"].get<std::string>(), ::testing::StartsWith("423")) << area.name;
  }
  // The last step but one asked for an unknown message id, which has its own code, 430, apart from
  // the 423 for an unknown number.
  EXPECT_THAT(got[got.size() - 2]["error"].get<std::string>(), ::testing::StartsWith("430"));
  EXPECT_THAT(got.back().get<std::string>(), ::testing::StartsWith("205"));
  EXPECT_EQ(server->Stop(), 0) << server->log();
  EXPECT_THAT(server->log(), HasSubstr("127.0.0.1:"));
}

TEST_F(ServedAreas, PostsAUtf8MimeArticleIntoEachFormatAsTheAreaKeepsIt) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  const auto server = Serve();
  ASSERT_GT(server->port(), 0) << server->log();
  json plan = Plan({});
  for (const AreaSpec& area : areas_) {
    // Netmail goes to one addressee, so the article carries a network address as well as a name;
    // both are checked in the stored message.
    const std::string to = area.kind == "net" ? "To: Sam Sysop <2:5020/2.3>\r\n" : "";
    // The second body line starts with a dot, which NNTP doubles in transit and the receiver must
    // undo; the check for "\n.точка" below would fail if a dot were added or lost.
    dir_.WriteFile("post-" + area.name,
                   "From: =?UTF-8?B?" + Base64("Пётр Иванов") +
                       "?= <petr@example.org>\r\n"
                       "Newsgroups: " +
                       area.name + "\r\n" + to + "Subject: =?UTF-8?B?" + Base64("Привет, мир") +
                       "?=\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=UTF-8\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                       QuotedPrintable("Здравствуйте, " + area.name + "!\n.точка в начале\n"));
    plan["steps"].push_back({"post", dir_ / ("post-" + area.name)});
  }
  const json got = Client(server->port(), plan);
  ASSERT_EQ(got.size(), areas_.size()) << got.dump(1) << server->log();
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    const AreaSpec& area = areas_[i];
    // A step that failed is an object with an "error" field, not a string; checking first avoids
    // an exception from the conversion on the next line.
    ASSERT_TRUE(got[i].is_string()) << area.name << ": " << got[i].dump() << server->log();
    EXPECT_THAT(got[i].get<std::string>(), ::testing::StartsWith("240")) << area.name;
    const ProgramRun read = Msgbase({"read", area.id, "3", "--json", "--kludges"});
    const json message = json::parse(read.out)["message"];
    EXPECT_EQ(message["from"], "Пётр Иванов") << area.name;
    EXPECT_EQ(message["subject"], "Привет, мир") << area.name;
    const std::string text = message["text"];
    EXPECT_THAT(text, HasSubstr("Здравствуйте, " + area.name + "!")) << area.name;
    EXPECT_THAT(text, HasSubstr("\n.точка в начале")) << area.name;
    EXPECT_EQ(message["charset"], "CP866") << area.name;
    // Local areas are exempt from this check; echo and netmail posts must be marked for export.
    EXPECT_TRUE(message["export_mark"].get<bool>() || area.kind == "local") << area.name;
    if (area.kind == "echo") {
      EXPECT_THAT(text, HasSubstr(" * Origin: Hangnote test point (2:5020/1.4)")) << area.name;
    }
    if (area.kind == "net") {
      EXPECT_EQ(message["to"], "Sam Sysop");
      EXPECT_EQ(message["dest"], "2:5020/2.3");
    }
  }
  EXPECT_EQ(server->Stop(), 0) << server->log();
  EXPECT_THAT(dir_.ReadFile("echotoss.log"),
              AllOf(HasSubstr("fido.jam"), HasSubstr("fido.squish")));
}

TEST_F(ServedAreas, APostBesideAnotherProcessSavingIntoTheSameAreaLosesNothing) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  const auto server = Serve();
  ASSERT_GT(server->port(), 0) << server->log();
  constexpr int kEach = 12;
  json plan = Plan({});
  for (int i = 0; i < kEach; ++i) {
    const std::string name = "net-post-" + std::to_string(i);
    dir_.WriteFile(name,
                   "From: Poster <p@example.org>\r\nNewsgroups: fido.jam\r\nSubject: "
                   "over nntp " +
                       std::to_string(i) + "\r\n\r\nbody\r\n");
    // All articles are written before the other process starts, so posting is not held up by file
    // writing while the two compete for the area.
    plan["steps"].push_back({"post", dir_ / name});
  }
  const std::string id = areas_[0].id;
  ForkedChild saver([&] {
    for (int i = 0; i < kEach; ++i) {
      const ProgramRun run = RunProgram(MSGBASE_BINARY,
                                        {"post", id, "--from", "Tosser", "--to", "All", "--subject",
                                         "tossed " + std::to_string(i)},
                                        {.stdin_text = "tossed\n", .env = Env()});
      // The child reports through its exit code, because a failed expectation recorded in a
      // separate process would not reach this one.
      if (run.exit_code != 0) return 1;
    }
    return 0;
  });
  const json got = Client(server->port(), plan);
  EXPECT_EQ(saver.Wait().exit_code, 0);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kEach)) << got.dump(1);
  for (const json& reply : got) EXPECT_THAT(reply.dump(), HasSubstr("240")) << server->log();
  const json list = json::parse(Msgbase({"list", id, "--json"}).out);
  // Two messages from the fixture and twelve from each side make 26; a smaller count means one
  // save overwrote another.
  EXPECT_EQ(list["messages"].size(), static_cast<std::size_t>(2 + 2 * kEach)) << list.dump(1);
  Msgbase({"check", id});
}

TEST_F(ServedAreas, AuthinfoRefusesAWrongPasswordAndNeverLogsOne) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  Msgbase({"user", "add", "alice", "--users", dir_ / "users"}, "correct horse\n");
  // The more talkative log makes the later search for passwords in it a stricter one.
  const auto server = Serve({"-v"});
  ASSERT_GT(server->port(), 0) << server->log();
  const json got = Client(server->port(), Plan({{"login", "alice", "battery staple"},
                                                {"login", "alice", "correct horse"},
                                                {"group", "fido.jam"}}));
  ASSERT_EQ(got.size(), 3u) << got.dump(1);
  EXPECT_THAT(got[0]["error"].get<std::string>(), ::testing::StartsWith("481"));
  EXPECT_EQ(got[1], "ok");
  EXPECT_EQ(got[2][0], 2);
  EXPECT_EQ(server->Stop(), 0);
  // Finding the user name shows that the logins were logged at all; without that, the missing
  // password words would prove little.
  EXPECT_THAT(server->log(), HasSubstr("alice"));
  EXPECT_THAT(server->log(), AllOf(Not(HasSubstr("battery")), Not(HasSubstr("horse"))));
}

// A self-signed certificate made for the test by the openssl command.
bool MakeCertificate(const TempDir& dir) {
  // With -nodes the key is stored without a passphrase, so the server can load it unattended.
  return RunProgram("/usr/bin/openssl",
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", dir / "key.pem", "-out", dir / "cert.pem", "-days", "2",
                     "-subj", "/CN=localhost"},
                    {.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"}})
             .exit_code == 0;
}

TEST_F(ServedAreas, ServesTlsOnItsPortAndAfterStartTlsWhereLoginIsThenTaken) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  if (!MakeCertificate(dir_)) GTEST_SKIP() << "the openssl command cannot make a certificate";
  Msgbase({"user", "add", "alice", "--users", dir_ / "users"}, "correct horse\n");
  const auto server = Serve(
      {"--cert", dir_ / "cert.pem", "--key", dir_ / "key.pem", "--tls-listen", "127.0.0.1:0"});
  ASSERT_GT(server->port(), 0) << server->log();
  // The plain listener is bound and announced before the TLS one, so port() holds the plain port
  // and this one must be picked out by its suffix.
  const int tls_port = server->AwaitPort(" \\(TLS\\)");
  ASSERT_GT(tls_port, 0) << server->log();

  const json secure = Client(
      tls_port,
      Plan({{"login", "alice", "correct horse"}, {"group", "fido.squish"}, {"article", 2}}, true));
  ASSERT_EQ(secure.size(), 3u) << secure.dump(1);
  EXPECT_EQ(secure[0], "ok");
  EXPECT_EQ(secure[1][0], 2);
  EXPECT_THAT(secure[2]["lines"].dump(), HasSubstr("Привет из fido.squish"));

  // In the clear no password is taken; after STARTTLS it is.
  const json plain = Client(server->port(), Plan({{"login", "alice", "correct horse"},
                                                  {"starttls"},
                                                  {"login", "alice", "correct horse"},
                                                  {"group", "netmail"}}));
  ASSERT_EQ(plain.size(), 4u) << plain.dump(1);
  // The code 483 asks for encryption first. The same login in the clear succeeds in the test
  // above, where the server has no certificate.
  EXPECT_THAT(plain[0].dump(), HasSubstr("483"));
  EXPECT_EQ(plain[1], "ok");
  EXPECT_EQ(plain[2], "ok");
  EXPECT_EQ(plain[3][0], 2);
  EXPECT_EQ(server->Stop(), 0) << server->log();
}

TEST_F(ServedAreas, TakesTheSocketSystemdPasses) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  int port = 0;
  const int fd = testing::ListeningSocket(port);
  ASSERT_GE(fd, 0);
  // The listen address given would not bind: the passed socket is taken instead.
  ServeProcess server({"--areas", dir_ / "areas.toml", "--listen", "192.0.2.1:1"}, Env(), fd);
  ::close(fd);
  // Equal ports prove that the server answers on the passed socket. Closing our descriptor after
  // the fork does not disturb it, since the child holds its own copy.
  ASSERT_EQ(server.port(), port) << server.log();
  const json got = Client(port, Plan({{"group", "local.ezycom"}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], json({2, 1, 2, "local.ezycom"}));
  EXPECT_EQ(server.Stop(), 0) << server.log();
}

TEST_F(ServedAreas, TinCountsAndSavesTheArticlesInBatchMode) {
  if (::access("/usr/bin/tin", X_OK) != 0) GTEST_SKIP() << "tin is not installed";
  const auto server = Serve();
  ASSERT_GT(server->port(), 0) << server->log();
  // A group name with a colon and no numbers after it means subscribed with nothing read, so both
  // messages of each group count as unread.
  dir_.WriteFile("newsrc", "fido.jam:\nlocal.hudson:\n");
  const std::vector<std::string> common = {
      "-r", "-g", "127.0.0.1", "-p", std::to_string(server->port()), "-f", dir_ / "newsrc"};
  const ProgramInput input{.env = {"LC_ALL=C.UTF-8", "HOME=" + dir_.path(), "PATH=/usr/bin:/bin"}};
  // -Z: whether there is unread news (exit 2), and how much in each group.
  std::vector<std::string> count = common;
  count.insert(count.end(), {"-Z", "-v"});
  const ProgramRun counted = RunProgram("/usr/bin/tin", count, input);
  EXPECT_EQ(counted.exit_code, 2) << counted.out << counted.err;
  EXPECT_THAT(counted.out + counted.err,
              AllOf(HasSubstr("2 unread (   0 hot) articles in fido.jam"),
                    HasSubstr("2 unread (   0 hot) articles in local.hudson")));
  // -S: every new article saved to a file, as tin read it.
  std::vector<std::string> save = common;
  save.insert(save.end(), {"-S", "-s", dir_ / "saved"});
  const ProgramRun saved = RunProgram("/usr/bin/tin", save, input);
  EXPECT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  // The group's dots become folders and the file is named by the article number: fido.jam, article
  // 1, is saved as fido/jam/1.
  ASSERT_TRUE(dir_.Exists("saved/fido/jam/1")) << saved.out << saved.err;
  EXPECT_THAT(dir_.ReadFile("saved/fido/jam/1"),
              AllOf(HasSubstr("Newsgroups: fido.jam"), HasSubstr("Привет из fido.jam")));
  EXPECT_THAT(dir_.ReadFile("saved/local/hudson/2"), HasSubstr("Привет из local.hudson"));
  EXPECT_EQ(server->Stop(), 0) << server->log();
}

TEST_F(ServedAreas, ServesTheAreasOfAFidoconfigWithIncludes) {
  if (!HaveNntplib()) GTEST_SKIP() << "python3 has no nntplib";
  // The include is a bare name, so it has to be found beside the including file, not in the
  // server's working directory.
  dir_.WriteFile("husky/config", "Address 2:5020/1.4\ninclude areas.cfg\n");
  // This format gives the base type with -b and a plain path, so substr(1) drops the leading "J"
  // or "S" of the msgbase id.
  dir_.WriteFile("husky/areas.cfg", "EchoArea fido.jam " + areas_[0].id.substr(1) +
                                        " -b Jam -d \"JAM by fidoconfig\"\n"
                                        "EchoArea fido.squish " +
                                        areas_[1].id.substr(1) + " -b Squish\n");
  ServeProcess server({"--areas", dir_ / "husky/config", "--listen", "127.0.0.1:0"}, Env());
  ASSERT_GT(server.port(), 0) << server.log();
  const json got =
      Client(server.port(), Plan({{"list"}, {"descriptions", "*"}, {"group", "fido.squish"}}));
  ASSERT_EQ(got.size(), 3u) << got.dump(1);
  // Only the two areas named here may appear, although the folder holds all five and an
  // areas.toml.
  ASSERT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[0][0][0], "fido.jam");
  EXPECT_EQ(got[0][1][0], "fido.squish");
  EXPECT_EQ(got[1]["fido.jam"], "JAM by fidoconfig");
  EXPECT_EQ(got[2], json({2, 1, 2, "fido.squish"}));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ServedAreas, SaysWhatIsWrongBeforeServing) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string error;
  };
  dir_.WriteFile("bad.toml", "[server]\nmax_connections = \"many\"\n");
  // A malformed address on the command line exits with 2; problems with the configuration or its
  // files exit with 1. The bad setting is on the second line of its file, hence ":2:" in the
  // expected text.
  const std::vector<Case> cases = {
      {{"--listen", "localhost:119"}, 2, "\"localhost\" is not an IP address"},
      {{"--areas", dir_ / "bad.toml"}, 1, dir_ / "bad.toml:2: max_connections must be"},
      {{"--areas", dir_ / "absent.toml"}, 1, dir_ / "absent.toml"},
      {{"--areas", dir_ / "areas.toml", "--tls-listen", "127.0.0.1:0"}, 1, "need a certificate"},
      {{"--areas", dir_ / "areas.toml", "--cert", dir_ / "none.pem", "--key", dir_ / "none.pem"},
       1,
       "cannot use the"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The call returns an exit code, so each case must make the server give up by itself before it
    // starts to serve.
    const ProgramRun run = RunProgram(MSGBASE_BINARY, args, {.env = Env()});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.error << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.error));
  }
  // An address already taken is named.
  const auto first = Serve();
  ASSERT_GT(first->port(), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(first->port());
  const ProgramRun second = RunProgram(
      MSGBASE_BINARY, {"serve", "--areas", dir_ / "areas.toml", "--listen", taken}, {.env = Env()});
  // The server sets the address reuse option, yet binding must still fail here, because the first
  // server is listening on that port.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_THAT(second.err, HasSubstr("cannot listen on " + taken));
}

}  // namespace
}  // namespace hnote::testing
