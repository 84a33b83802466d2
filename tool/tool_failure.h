// How a subcommand gives up: the message for standard error and the exit code,
// caught once in RunMsgbase.
#pragma once

#include <string>
#include <utility>

namespace hnote::tool {

inline constexpr int kExitFailed = 1;  // the area could not be opened or an operation failed
inline constexpr int kExitUsage = 2;   // the command line was wrong

struct ToolFailure {
  ToolFailure(int code, std::string text) : exit_code(code), message(std::move(text)) {}
  int exit_code;
  std::string message;  // without the "msgbase: " in front
};

[[noreturn]] inline void Fail(std::string message) {
  throw ToolFailure(kExitFailed, std::move(message));
}
[[noreturn]] inline void UsageError(std::string message) {
  throw ToolFailure(kExitUsage, std::move(message));
}

// A failure that does not end the subcommand, told on standard error as it happens:
// "msgbase: " and the text, its control characters shown as caret pairs, since it may
// repeat what a user typed or a file holds.
void Warn(const std::string& text);

}  // namespace hnote::tool
