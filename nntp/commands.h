// The subcommands of msgbase that the news server brings: the tool's command line
// calls these to add them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace hnote::nntp {

// `msgbase user add|delete|list`: the users file of the news server. The chosen
// subcommand sets run, which gives the exit code.
void AddUserCommands(CLI::App& app, std::function<int()>& run);

// `msgbase serve`: the areas file's areas to newsreaders over NNTP until SIGTERM or
// SIGINT. areas_file gives the --areas argument, if there was one, once the command
// line is parsed.
void AddServeCommand(CLI::App& app, std::function<int()>& run,
                     const std::function<std::optional<std::string>()>& areas_file);

}  // namespace hnote::nntp
