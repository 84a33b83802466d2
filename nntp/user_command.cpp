// msgbase user add|delete|list: the users file of the news server.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "nntp/commands.h"
#include "nntp/users.h"
#include "platform/own_files.h"
#include "platform/syscalls.h"
#include "tool/tool_failure.h"

namespace hnote::nntp {

namespace {

// A password is a line; this bounds what is read of standard input for one.
constexpr std::size_t kMaxPassword = 4096;

// Values the command line fills in for add, delete and list alike. One name field serves both add
// and delete because a single command line runs just one of them.
struct UserInput {
  std::string users_file = kDefaultUsersFile;
  std::string name;
  bool bcrypt = false;
};

int Failed(const std::string& text, int code = tool::kExitFailed) {
  tool::Warn(text);
  return code;
}

// The first line of standard input, for scripts: no prompt, no second asking.
std::optional<std::string> PasswordFromInput() {
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
    line += static_cast<char>(c);
    // Checked after the append, so 4096 bytes still pass and the 4097th gives nullopt; an overlong
    // line is refused, not cut short.
    if (line.size() > kMaxPassword) return std::nullopt;
  }
  // Text that ends without a newline still counts as a line. A bare newline gives an empty string,
  // not nullopt, and RunAdd turns that down with its own message.
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Each nullopt return sets problem first, replacing the caller's default text. The prompts go to
// stderr, which keeps them out of redirected standard output.
std::optional<std::string> PasswordFromTerminal(const std::string& name, std::string& problem) {
  std::fprintf(stderr, "Password for %s: ", name.c_str());
  std::fflush(stderr);
  std::optional<std::string> first = ReadHiddenLine(0);
  if (!first) {
    problem = "no password was given";
    return std::nullopt;
  }
  std::fputs("The same again: ", stderr);
  std::fflush(stderr);
  const std::optional<std::string> second = ReadHiddenLine(0);
  if (!second || *second != *first) {
    problem = "the two passwords differ; nothing was changed";
    return std::nullopt;
  }
  return first;
}

int RunAdd(const UserInput& in) {
  // Checked before the password is asked for, so that a bad name fails at once, with the usage
  // exit code. StoreUser checks the name again.
  if (const std::string problem = UserNameProblem(in.name); !problem.empty()) {
    return Failed(problem, tool::kExitUsage);
  }
  std::string problem = "no password on standard input";
  std::optional<std::string> password =
      Syscalls().is_terminal(0) == 1 ? PasswordFromTerminal(in.name, problem) : PasswordFromInput();
  if (!password) return Failed(problem);
  if (password->empty()) return Failed("an empty password is no password; nothing was changed");
  const std::optional<std::string> hash =
      HashPassword(*password, in.bcrypt ? HashMethod::kBcrypt : HashMethod::kYescrypt, &problem);
  password->assign(password->size(), '\0');
  if (!hash) return Failed(problem);
  // Has to come before StoreUser, after which the name would be there either way. It only picks
  // the wording below: StoreUser reads the file again under its lock and decides itself whether to
  // replace or append.
  const bool known = FindUser(ReadUsersFile(in.users_file), in.name) != nullptr;
  if (const std::string failure = StoreUser(in.users_file, in.name, *hash); !failure.empty()) {
    return Failed(failure);
  }
  std::printf("%s %s in %s\n", known ? "changed the password of" : "added", in.name.c_str(),
              in.users_file.c_str());
  return 0;
}

int RunDelete(const UserInput& in) {
  // DeleteUser goes through the raw lines, so it also removes repeated entries of the name and
  // ones that list leaves out for an unaccepted hash.
  if (const std::string failure = DeleteUser(in.users_file, in.name); !failure.empty()) {
    return Failed(failure);
  }
  std::printf("deleted %s from %s\n", in.name.c_str(), in.users_file.c_str());
  return 0;
}

int RunList(const UserInput& in) {
  const UsersFile file = ReadUsersFile(in.users_file);
  // A missing file ends here too, since ReadUsersFile sets problem along with missing; StoreUser,
  // by contrast, goes on and creates the file.
  if (!file.problem.empty()) return Failed(file.problem);
  for (const std::string& warning : file.warnings) tool::Warn("warning: " + warning);
  for (const UserEntry& user : file.users) std::printf("%s\n", user.name.c_str());
  return 0;
}

}  // namespace

void AddUserCommands(CLI::App& app, std::function<int()>& run) {
  // The options write into this object during parsing, after this function has returned; the
  // copies held by the callbacks keep it alive until then.
  auto in = std::make_shared<UserInput>();
  CLI::App* user =
      app.add_subcommand("user", "add, delete or list the users who may log in to the news server");
  user->require_subcommand(1);
  // Set before the subcommands are added, because CLI11 hands the setting down to a subcommand
  // when it is created.
  user->fallthrough();  // --users after add, delete or list too
  user->add_option("--users", in->users_file, "the users file (default /etc/hangnote/users)")
      ->type_name("FILE");

  CLI::App* add = user->add_subcommand(
      "add",
      "add a user or change a password: asked twice on the terminal, else the first "
      "line of standard input");
  add->add_option("NAME", in->name, "the user's name, as AUTHINFO USER gives it")->required();
  add->add_flag("--bcrypt", in->bcrypt, "hash with bcrypt instead of yescrypt");
  add->footer("Example: msgbase user add ann --users /etc/hangnote/users");
  // Parsing only stores the work in run, for the caller to start and take the exit code from. run
  // is captured by reference and must outlive the parsing.
  add->callback([in, &run] { run = [in] { return RunAdd(*in); }; });

  CLI::App* remove = user->add_subcommand("delete", "take a user out of the users file");
  remove->add_option("NAME", in->name, "the user's name (any letter case)")->required();
  remove->callback([in, &run] { run = [in] { return RunDelete(*in); }; });

  CLI::App* list = user->add_subcommand("list", "the names of the users, one a line");
  list->callback([in, &run] { run = [in] { return RunList(*in); }; });
}

}  // namespace hnote::nntp
