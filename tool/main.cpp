#include <functional>
#include <optional>
#include <string>

#include "nntp/commands.h"
#include "tool/cli.h"

int main(int argc, char** argv) {
  return hnote::tool::RunMsgbase(argc, argv,
                                 [](CLI::App& app, std::function<int()>& run,
                                    const std::function<std::optional<std::string>()>& areas_file) {
                                   hnote::nntp::AddServeCommand(app, run, areas_file);
                                   hnote::nntp::AddUserCommands(app, run);
                                 });
}
