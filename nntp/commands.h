// The subcommands of msgbase that the news server brings: the tool's command line
// calls these to add them.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace hnote::nntp {

// `msgbase user add|delete|list`: the users file of the news server. The chosen
// subcommand sets run, which gives the exit code.
void AddUserCommands(CLI::App& app, std::function<int()>& run);

}  // namespace hnote::nntp
