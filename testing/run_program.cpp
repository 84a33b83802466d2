/*
 * Runs a program in a forked child whose standard streams are redirected to files in a temporary
 * directory, with at most one output on a pseudo-terminal instead. Arguments, environment, paths
 * and terminal are prepared before the fork; the child then only redirects, changes its ids and
 * calls execve. The parent waits, draining the terminal meanwhile if there is one, and then reads
 * the files back.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace hnote::testing {

namespace {

// The result points into the strings of `texts`, which must stay alive and unchanged until execve;
// the null at the end is the terminator execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

void WaitFor(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
}

// Drains the terminal while the program runs, so that it never blocks on a full one.
std::string ReadTerminalUntilExit(int master, pid_t pid, int& status) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 20 ms limit lets the loop notice an exit even when the program writes nothing.
    if (poll(&p, 1, 20) > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        // While output keeps coming the exit check is put off; it runs only after a round that
        // brought no data.
        continue;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // Output written just before the exit can still sit in the terminal's buffer; read returns an
  // error once that is empty and no slave end is open.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// In the child: puts descriptor `from` at `to`; false when that fails.
bool MoveTo(int from, int to) { return from >= 0 && dup2(from, to) >= 0; }

}  // namespace

ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const ProgramInput& input) {
  TempDir io;
  io.WriteFile("stdin", input.stdin_text);
  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = input.env;
  std::vector<char*> argv = Pointers(argv_text);
  std::vector<char*> envp = Pointers(env_text);

  int master = -1;
  std::string slave_name;
  const bool stdout_on_terminal = input.stdout_terminal_columns > 0;
  if (input.stderr_on_terminal && stdout_on_terminal) {
    throw std::runtime_error("one pseudo-terminal per run");
  }
  if (input.stderr_on_terminal || stdout_on_terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_name = ptsname(master);
    winsize size{};
    size.ws_row = 24;
    size.ws_col =
        static_cast<unsigned short>(stdout_on_terminal ? input.stdout_terminal_columns : 80);
    // Set before the fork, so the program sees the right width from its first query.
    if (ioctl(master, TIOCSWINSZ, &size) != 0) throw std::runtime_error("no terminal size");
  }
  int broken[2] = {-1, -1};
  if (input.stdout_mode == StdoutMode::kBrokenPipe) {
    if (pipe(broken) != 0) throw std::runtime_error("pipe failed");
    close(broken[0]);  // nobody will ever read
  }

  const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // A failing step ends the child with 127 through _exit, which skips exit handlers and the stdio
  // buffers inherited from the test. The group changes before the user, because setgid would be
  // refused once root is given up.
  if (pid == 0) {
    if (!input.cwd.empty() && chdir(input.cwd.c_str()) != 0) _exit(127);
    const int err = input.stderr_on_terminal
                        ? open(slave_name.c_str(), O_RDWR | O_NOCTTY)
                        : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!MoveTo(open(in_path.c_str(), O_RDONLY), 0) || !MoveTo(err, 2)) _exit(127);
    switch (input.stdout_mode) {
      case StdoutMode::kCaptured:
        if (!MoveTo(stdout_on_terminal ? open(slave_name.c_str(), O_RDWR | O_NOCTTY)
                                       : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                    1)) {
          _exit(127);
        }
        break;
      case StdoutMode::kClosed:
        close(1);
        break;
      case StdoutMode::kBrokenPipe:
        if (!MoveTo(broken[1], 1)) _exit(127);
        break;
    }
    // Everything is open and in place: from here on the program is that user.
    if (input.user_id >= 0 && (setgid(static_cast<gid_t>(input.user_id)) != 0 ||
                               setuid(static_cast<uid_t>(input.user_id)) != 0)) {
      _exit(127);
    }
    // Does no PATH search, and a relative `binary` is resolved from `cwd`, since chdir came first.
    // It returns only on failure.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (broken[1] >= 0) close(broken[1]);

  ProgramRun run;
  int status = 0;
  if (input.stderr_on_terminal || stdout_on_terminal) {
    (stdout_on_terminal ? run.out : run.err) = ReadTerminalUntilExit(master, pid, status);
    close(master);
  }
  if (!input.stderr_on_terminal) {
    // With standard output on the terminal the child has already been reaped, and a second waitpid
    // would fail.
    if (!stdout_on_terminal) WaitFor(pid, status);
    if (io.Exists("stderr")) run.err = io.ReadFile("stderr");
  }
  // The file exists only in captured mode without a terminal, so text read from the terminal is
  // not overwritten here.
  if (io.Exists("stdout")) run.out = io.ReadFile("stdout");
  run.exited = WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace hnote::testing
