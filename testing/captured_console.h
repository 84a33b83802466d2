// Test helpers for the notifier: a console that writes to a file the test reads back,
// and what the console makes of a code page 437 text.
#pragma once

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

// A Console over a file in its own temporary directory; Text() gives what was written.
class CapturedConsole {
 public:
  CapturedConsole() : fd_(Open(dir_ / "console")), console_(fd_) {}
  ~CapturedConsole() { ::close(fd_); }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  Console& console() { return console_; }
  std::string Text() const { return dir_.ReadFile("console"); }

 private:
  static int Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
  }
  TempDir dir_;
  int fd_;
  Console console_;
};

// What a console writes for a code page 437 text: UTF-8 under a UTF-8 locale (the
// Console takes the user's locale), the bytes themselves otherwise.
inline std::string ConsoleBytes(std::string_view cp437) {
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  return utf8 ? Cp437ToUtf8(cp437) : std::string(cp437);
}

}  // namespace hnote::testing
