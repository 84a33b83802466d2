/*
 * Forks children that run a test body, and brings their results back through pipes and exit codes.
 * ForkedChild's pipe carries report lines, while HeldChild uses one pipe for the child's answer
 * and another whose closing lets the child go. Both classes fork through Fork(), which keeps that
 * closing visible to a held child.
 */
#include "testing/forked_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace hnote::testing {
namespace {

// The parent's ends of the pipes that keep held children waiting. A child forked
// later closes its copies, or a held child would not see its release while that
// sibling lives.
std::vector<int>& ReleaseEnds() {
  static std::vector<int> ends;
  return ends;
}

pid_t Fork() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd : ReleaseEnds()) ::close(fd);
  }
  return pid;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int Reap(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return got == pid ? ExitCodeOf(status) : -1;
}

void WriteLine(int fd, const std::string& line) {
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

}  // namespace

bool ChildReport::Check(bool ok, std::string_view what) {
  if (!ok && ++failures_ <= kMaxReported) WriteLine(fd_, std::string(what) + "\n");
  return ok;
}

void ChildReport::Skip(std::string_view why) {
  WriteLine(fd_, "skip: " + std::string(why) + "\n");
  ::_exit(kSkipped);
}

ForkedChild::ForkedChild(const std::function<void(ChildReport&)>& body) {
  Start([&](ChildReport& report) {
    body(report);
    // A failed check does not change the exit code: it shows in the report alone.
    return 0;
  });
}

ForkedChild::ForkedChild(const std::function<int()>& body) {
  Start([&](ChildReport&) { return body(); });
}

void ForkedChild::Start(const std::function<int(ChildReport&)>& body) {
  int fds[2];
  // On failure pid_ and fd_ stay -1, so Wait skips both its steps and gives exit code -1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = Fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    ChildReport report(fds[1]);
    ::_exit(body(report));
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  fd_ = fds[0];
}

ChildOutcome ForkedChild::Wait() {
  if (fd_ >= 0) {
    char buffer[512];
    // Draining comes before reaping: a child blocked on a full pipe would never exit, and waitpid
    // would wait forever. The read gives 0 once the child's write end is closed, the parent having
    // closed its own.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      outcome_.report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ > 0) {
    outcome_.exit_code = Reap(pid_);
    pid_ = -1;
  }
  return outcome_;
}

int RunForked(const std::function<int()>& body) { return ForkedChild(body).Wait().exit_code; }

std::vector<int> RunForked(int count, const std::function<int(int)>& body) {
  // Every child is started before the first Wait, so they run side by side; the codes follow the
  // starting order.
  std::vector<std::unique_ptr<ForkedChild>> children;
  for (int i = 0; i < count; ++i) {
    children.push_back(std::make_unique<ForkedChild>([&, i] { return body(i); }));
  }
  std::vector<int> codes;
  for (auto& child : children) codes.push_back(child->Wait().exit_code);
  return codes;
}

HeldChild::HeldChild(const std::function<bool()>& hold, int let_go_after_ms) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = Fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const bool ok = hold();
    const char byte = ok ? '1' : '0';
    [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
    // Until the parent closes its end (or the time is up).
    pollfd released{.fd = release[0], .events = POLLIN, .revents = 0};
    // No byte is sent: closing the parent's end wakes poll with a hangup. A negative timeout waits
    // without limit.
    while (::poll(&released, 1, let_go_after_ms) < 0 && errno == EINTR) {
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(release[0]);
  if (pid_ < 0) {
    ::close(ready[0]);
    ::close(release[1]);
    return;
  }
  release_ = release[1];
  ReleaseEnds().push_back(release_);
  char byte = 0;
  ssize_t n;
  // A child that dies in hold closes the pipe unanswered, so the read gives 0 and held_ stays
  // false.
  while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  held_ = n == 1 && byte == '1';
  ::close(ready[0]);
}

int HeldChild::Release() {
  if (release_ >= 0) {
    std::vector<int>& ends = ReleaseEnds();
    // Taken off the list before closing: the system may reuse the number, and a later child would
    // then close an unrelated file.
    ends.erase(std::remove(ends.begin(), ends.end(), release_), ends.end());
    ::close(release_);
    release_ = -1;
  }
  if (pid_ > 0) {
    exit_code_ = Reap(pid_);
    pid_ = -1;
  }
  return exit_code_;
}

void BecomeUnprivileged(ChildReport& report) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) return;
  // The group goes first, as after setuid the process may no longer change it.
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) report.Skip("cannot become nobody");
}

}  // namespace hnote::testing
