// msgbase-nntp: msgbase with the news server's subcommands (serve, user), which link GMime
// and OpenSSL as shared libraries; msgbase runs it for those two, so that its own
// start stays that of a static program.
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
