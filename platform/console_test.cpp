/*
 * Checks Console by what arrives at the other end of its descriptor: a pseudo-terminal shows the
 * escapes, while a file or a broken pipe shows plain text and error numbers. The fixture puts a
 * fake host in force and holds the locale at "C", so the variables and character set of the
 * machine running the tests do not decide the outcome. Cp437ToUtf8 is checked apart from that,
 * against iconv.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/dos_clock.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::Call;
using hnote::testing::FakeHost;
using hnote::testing::SyscallFaults;
using hnote::testing::TempDir;

// Sets the character type locale (and LC_ALL, which the console's own choice would
// read) for one test.
class ScopedLocale {
 public:
  // setlocale returns a pointer into storage that a later call may overwrite, so the name is
  // copied before the locale changes.
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    const char* all = std::getenv("LC_ALL");
    if (all != nullptr) saved_all_ = all;
    had_all_ = all != nullptr;
    setenv("LC_ALL", name, 1);
    // A locale that is not installed gives null and leaves the old one in force; a test that
    // depends on the new one has to check ok().
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~ScopedLocale() {
    std::setlocale(LC_CTYPE, saved_.c_str());
    // An LC_ALL that was unset is removed again rather than set to an empty string.
    if (had_all_) {
      setenv("LC_ALL", saved_all_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  std::string saved_all_;
  bool had_all_ = false;
  bool ok_ = false;
};

// A pseudo-terminal pair: the console writes to the slave side, and Drain reads from the master
// what a screen would have received.
class Terminal {
 public:
  Terminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave_, &raw);
    // Raw mode turns off output processing; without it "\n" would reach the master as "\r\n" and
    // no expected string would match.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  ~Terminal() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  int fd() const { return slave_; }
  // Waits up to 1000 ms for the first bytes, then ends after 20 ms of silence. Output that comes
  // later than that falls into the next call.
  std::string Drain() {
    std::string out;
    char buffer[256];
    pollfd p{master_, POLLIN, 0};
    // The first bytes may take a moment to cross the terminal; the rest follow at once.
    while (poll(&p, 1, out.empty() ? 1000 : 20) == 1) {
      long n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// One sequence for every kind of output; each call must report 0 even where colours and clearing
// leave no trace, and the text alone is "Hangnote ok\n".
void WriteSample(Console& console) {
  EXPECT_EQ(console.ClearScreen(), 0);
  EXPECT_EQ(console.SetAttribute(14), 0);
  EXPECT_EQ(console.Write("Hangnote"), 0);
  EXPECT_EQ(console.SetAttribute(7), 0);
  EXPECT_EQ(console.WriteLine(" ok"), 0);
}

class ConsoleTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FakeHost host_;
  // Declared after host_, so it is destroyed first and the fake host is out of force before it
  // goes away.
  ScopedHost scoped_{host_};
  ScopedLocale locale_{"C"};
};

TEST_F(ConsoleTest, ColoursAndClearingBecomeEscapesOnATerminal) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  Console console(terminal.fd());
  WriteSample(console);
  EXPECT_EQ(terminal.Drain(), "\x1b[H\x1b[2J\x1b[0;93mHangnote\x1b[0m ok\n");

  struct Case {
    uint8_t attribute;
    const char* escape;
  };
  // The low four bits are the foreground and the next ones the background, with red and blue
  // swapped between DOS and ANSI numbering. 0x1F is foreground 15, bright white (97), on
  // background 1, blue (44); 4 is red (31).
  const Case cases[] = {
      {7, "\x1b[0m"},     {10, "\x1b[0;92m"},      {11, "\x1b[0;96m"},   {14, "\x1b[0;93m"},
      {15, "\x1b[0;97m"}, {0x1F, "\x1b[0;97;44m"}, {0x04, "\x1b[0;31m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console.SetAttribute(c.attribute), 0);
    EXPECT_EQ(terminal.Drain(), c.escape) << int(c.attribute);
  }
}

TEST_F(ConsoleTest, PlainWithNoColorOnADumbTerminalOrWhenNotATerminal) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  for (const auto& [name, value] : {std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
    // Assigning the whole map drops the variable of the round before, so TERM=dumb is tried
    // without NO_COLOR.
    host_.variables = {{name, value}};
    Console plain(terminal.fd());
    WriteSample(plain);
    EXPECT_EQ(terminal.Drain(), "Hangnote ok\n") << name;
  }
  // The same terminal with an ordinary TERM does get escapes, so the plain text above came from
  // the variables.
  host_.variables = {{"TERM", "xterm"}};
  Console coloured(terminal.fd());
  WriteSample(coloured);
  EXPECT_NE(terminal.Drain().find('\x1b'), std::string::npos);

  host_.variables.clear();
  std::string path = dir_ / "out.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    Console to_file(fd);
    WriteSample(to_file);
  }
  close(fd);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "Hangnote ok\n");
}

// Control bytes never reach the terminal as they are (a caller's name comes from
// outside): C0 and DEL become caret pairs; without translation, so do 0x80 to 0x9F
// (0x9B is a one-byte CSI there), which under UTF-8 are letters of the code page.
TEST_F(ConsoleTest, CodePage437BecomesUtf8UnderAUtf8Locale) {
  std::string path = dir_ / "out.txt";
  // The literal is split after \x1b because a hex escape takes every hex digit that follows:
  // "\x1ba" would be one number.
  const std::string text =
      "\x01\x1b"
      "a\xFB\x80\xB0\xFF\x9B\x7F\n";
  {
    // Replaces the fixture's "C" until the brace closes, so the second half of the test runs under
    // "C" again.
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Console console(fd);
    // The locale is looked up when the first high byte comes, not before.
    EXPECT_EQ(console.Write("ok "), 0);
    EXPECT_EQ(console.Write(text), 0);
    close(fd);
  }
  EXPECT_EQ(dir_.ReadFile("out.txt"), "ok ^A^[a\u221A\u00C7\u2591\u00A0\u00A2^?\n");

  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Console console(fd);  // under "C": the bytes as they are, but for the controls
  EXPECT_EQ(console.Write(text), 0);
  close(fd);
  // Here 0x80 becomes M-^@ and 0x9B becomes M-^[, while 0xFB, 0xB0 and 0xFF lie above 0x9F and
  // pass unchanged.
  EXPECT_EQ(dir_.ReadFile("out.txt"), "^A^[a\xFBM-^@\xB0\xFFM-^[^?\n");
}

TEST(Cp437Test, AgreesWithTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in = static_cast<char>(byte);
    char out[8] = {};
    char* in_p = &in;
    char* out_p = out;
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1));
    // iconv moves out_p past what it wrote, so the range from out to out_p is exactly the
    // converted character.
    EXPECT_EQ(Cp437ToUtf8(std::string(1, in)), std::string(out, out_p)) << byte;
  }
  iconv_close(cd);
  EXPECT_EQ(Cp437ToUtf8("plain ASCII\r\n"), "plain ASCII\r\n");
}

// A write to a pipe without a reader raises SIGPIPE, which by default ends the process. Console
// has to come back with 101, the disk write error that EPIPE maps to.
TEST_F(ConsoleTest, AClosedPipeIsAnErrorNumberNotTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  Console console(fds[1]);
  EXPECT_EQ(console.WriteLine("nobody reads this"), 101);
  close(fds[1]);
}

TEST_F(ConsoleTest, PartialAndInterruptedWritesAreCompleted) {
  std::string path = dir_ / "out.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Console console(fd);
  {
    SyscallFaults faults;
    faults.ShortWrites(3);
    faults.FailNth(Call::kWrite, 2, EINTR);
    // All 13 bytes must arrive in order, although writes are cut short and one is interrupted.
    EXPECT_EQ(console.WriteLine("lost carrier"), 0);
    // A full disk is a real failure, not one to retry: the call gives 101 and no "x" appears in
    // the file.
    faults.FailNth(Call::kWrite, 1, ENOSPC);
    EXPECT_EQ(console.Write("x"), 101);
  }
  close(fd);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "lost carrier\n");
}

}  // namespace
}  // namespace hnote
