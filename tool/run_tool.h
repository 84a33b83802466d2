// Runs the built msgbase program as a user would: arguments, environment, standard
// input, and what it writes and returns.
#pragma once

#include <string>
#include <vector>

namespace hnote::testing {

struct ToolRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct ToolInput {
  std::string stdin_text;
  // The whole environment of the program.
  std::vector<std::string> env = {"LC_ALL=C"};
  // Standard error on a pseudo-terminal instead of a file.
  bool stderr_on_terminal = false;
};

ToolRun RunTool(const std::vector<std::string>& args, const ToolInput& input = {});

}  // namespace hnote::testing
