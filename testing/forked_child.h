// Test bodies run in forked processes: locks, permissions and mounts act on real
// processes. A child ends with _exit, so nothing of the parent's test runs twice,
// and its end is read as an exit code: 128 + the signal when one ended it, -1 when
// it could not be started.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hnote::testing {

// A child's channel back to the parent: each failed check as a line of text.
class ChildReport {
 public:
  explicit ChildReport(int fd) : fd_(fd) {}
  // Records a failure (the check's text) unless ok; the first few are kept.
  bool Check(bool ok, std::string_view what);
  // Ends the child: what the test needs cannot be had here (no privilege, no mount).
  [[noreturn]] void Skip(std::string_view why);
  static constexpr int kSkipped = 77;

 private:
  static constexpr int kMaxReported = 20;
  int fd_;
  int failures_ = 0;
};

struct ChildOutcome {
  int exit_code = -1;  // 128 + the signal when one ended it
  std::string report;  // the failed checks, one a line, or "skip: why"
  bool skipped() const { return exit_code == ChildReport::kSkipped; }
};

// Starts the body in a forked process at once; Wait collects its report and its end.
class ForkedChild {
 public:
  // The child ends with 0 after the body, unless the body skipped.
  explicit ForkedChild(const std::function<void(ChildReport&)>& body);
  // The child's exit code is what the body returns (0 to 255).
  explicit ForkedChild(const std::function<int()>& body);
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild() { Wait(); }

  int pid() const { return pid_; }
  ChildOutcome Wait();

 private:
  void Start(const std::function<int(ChildReport&)>& body);

  int pid_ = -1;
  int fd_ = -1;
  ChildOutcome outcome_;
};

inline ChildOutcome RunInChild(const std::function<void(ChildReport&)>& body) {
  return ForkedChild(body).Wait();
}

// Runs the body in a forked process and gives its exit code.
int RunForked(const std::function<int()>& body);

// Runs the body in `count` forked processes at once (the argument: which one) and
// gives each one's exit code.
std::vector<int> RunForked(int count, const std::function<int(int)>& body);

// A child that takes hold of something (a lock, an open file), tells the parent
// whether it could, and keeps it until the parent releases it. What `hold` opens must
// outlive it: leave it open (the child ends with _exit and takes nothing down).
class HeldChild {
 public:
  // The constructor returns once `hold` has run. With let_go_after_ms >= 0 the child
  // lets go by itself after that long, for a parent that waits on it meanwhile.
  explicit HeldChild(const std::function<bool()>& hold, int let_go_after_ms = -1);
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  ~HeldChild() { Release(); }

  int pid() const { return pid_; }
  // Whether `hold` said it took hold.
  bool held() const { return held_; }
  // Lets the child end and waits for it; its exit code: 0 when `hold` took hold,
  // 1 when it did not.
  int Release();

 private:
  int pid_ = -1;
  int release_ = -1;
  bool held_ = false;
  int exit_code_ = -1;
};

// In a child: goes on as the user nobody when running as root, so that permissions
// hold; an ordinary user stays who it is.
void BecomeUnprivileged(ChildReport& report);

}  // namespace hnote::testing
