// The msgbase command line: parses it, runs the subcommand and gives the exit code
// (0 done, 1 an area not opened or an operation failed, 2 bad usage).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace hnote::tool {

// Subcommands made outside this library (the news server's serve and user, which
// link this library and so cannot be called from it). Given the app before the command
// line is parsed, they add theirs; the one chosen sets run, whose result is the exit
// code. areas_file gives, once the line is parsed, the --areas argument if there was
// one.
using MoreSubcommands =
    std::function<void(CLI::App& app, std::function<int()>& run,
                       const std::function<std::optional<std::string>()>& areas_file)>;

int RunMsgbase(int argc, char** argv, const MoreSubcommands& more = {});

}  // namespace hnote::tool
