// Runs a built program as a user runs it: arguments, the whole environment, the
// current directory, standard input, and what it writes and returns.
#pragma once

#include <string>
#include <vector>

namespace hnote::testing {

enum class StdoutMode {
  kCaptured,    // written to a file and returned
  kClosed,      // descriptor 1 is not open
  kBrokenPipe,  // a pipe whose reading end is already closed
};

// Every member has its default, so that a test names only what it sets.
struct ProgramInput {
  std::string stdin_text{};
  // The whole environment of the program.
  std::vector<std::string> env = {"LC_ALL=C"};
  // Where the program starts; empty: where the test runs.
  std::string cwd{};
  StdoutMode stdout_mode = StdoutMode::kCaptured;
  // Standard error on a pseudo-terminal instead of a file.
  bool stderr_on_terminal = false;
  // More than 0: standard output on a pseudo-terminal this many columns wide, instead
  // of a file (what the program writes comes back with the terminal's CR LF line ends).
  int stdout_terminal_columns = 0;
  // Run as this user and group id (a test run by root playing an ordinary user, for
  // whom permissions count); -1: as the test.
  int user_id = -1;
};

struct ProgramRun {
  bool exited = false;  // false when a signal ended it
  int exit_code = -1;   // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Throws std::runtime_error when the run cannot be set up (fork, pipe, terminal).
ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const ProgramInput& input = {});

}  // namespace hnote::testing
