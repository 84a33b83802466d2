/*
 * Runs the program in a forked child whose standard streams are redirected to files in a temporary
 * directory, then gathers its output and exit status. The output files are read back only after
 * waitpid has reaped the child, so they hold all it wrote. Standard error can go to a
 * pseudo-terminal instead, which the parent reads while the child runs.
 */
#include "tool/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/temp_dir.h"

namespace hnote::testing {

namespace {

// The pointers lead into texts, which must stay alive and unchanged until execve; the closing
// nullptr marks the end of the list for it.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Drains the terminal while the program runs, so that it never blocks on a full one.
std::string ReadTerminalUntilExit(int master, pid_t pid, int& status) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Waits at most 20 ms, so that a silent program's exit is still noticed by waitpid below.
    if (poll(&p, 1, 20) > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // What was written between the last poll and the exit may still be waiting in the terminal.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const ToolInput& input) {
  TempDir io;
  io.WriteFile("stdin", input.stdin_text);
  std::vector<std::string> argv_text = {MSGBASE_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = input.env;
  std::vector<char*> argv = Pointers(argv_text);
  std::vector<char*> envp = Pointers(env_text);

  int master = -1;
  std::string slave_name;
  if (input.stderr_on_terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_name = ptsname(master);
  }

  const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = input.stderr_on_terminal
                        ? open(slave_name.c_str(), O_RDWR | O_NOCTTY)
                        : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      // _exit skips the exit handlers and stdio buffers inherited from the parent.
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  ToolRun run;
  int status = 0;
  if (input.stderr_on_terminal) {
    run.err = ReadTerminalUntilExit(master, pid, status);
    close(master);
  } else {
    waitpid(pid, &status, 0);
    run.err = io.ReadFile("stderr");
  }
  run.out = io.ReadFile("stdout");
  // Death by a signal gives -1; 127 can also mean that redirection or execve failed in the child.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace hnote::testing
