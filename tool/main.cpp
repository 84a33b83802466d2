#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/program_beside.h"
#include "tool/cli.h"
#include "tool/tool_failure.h"

namespace {

// The news server's subcommands live in msgbase-nntp beside this program: they need
// GMime and OpenSSL, shared libraries whose loading would slow every short msgbase
// run. main hands a command line naming them over whole; here they are only named,
// for the help and the list of subcommands.
void AddNewsServerCommands(CLI::App& app) {
  const std::pair<const char*, const char*> commands[] = {
      {"serve", "serve the areas of the areas file to newsreaders over NNTP, until stopped"},
      {"user", "add, delete or list the users who may log in to the news server"}};
  for (const auto& [name, description] : commands) {
    app.add_subcommand(name, description);
  }
}

// The subcommand a command line names: its first word that is no option, past the
// tool's own --areas FILE.
std::string_view SubcommandOf(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--areas") {
      ++i;
    } else if (!word.starts_with("-")) {
      return word;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view sub = SubcommandOf(argc, argv);
  if (sub == "serve" || sub == "user") {
    hnote::tool::Warn(hnote::RunProgramBeside("msgbase-nntp", argc, argv));
    return hnote::tool::kExitFailed;
  }
  return hnote::tool::RunMsgbase(
      argc, argv,
      [](CLI::App& app, std::function<int()>&, const std::function<std::optional<std::string>()>&) {
        AddNewsServerCommands(app);
      });
}
