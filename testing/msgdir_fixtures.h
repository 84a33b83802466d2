// Fixture builders for the *.MSG tests: message files laid out byte by byte as
// other programs write them, and an area opened on a test directory.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/msgdir/msg_header.h"
#include "msgbase/msgdir/msgdir_area.h"
#include "support/le_coding.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

struct HeaderFields {
  std::string from;
  std::string to;
  std::string subject;
  std::string date_stamp = "15 Jan 96  09:03:11";
  uint16_t dest_node = 0;
  uint16_t orig_node = 0;
  uint16_t cost = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  // DOS packed date-times (date word high), stored date word first as other programs do.
  uint32_t written = 0;
  uint32_t processed = 0;
  uint16_t parent = 0;
  uint16_t attributes = 0;
  uint16_t first_child = 0;
};

// The 190 header bytes.
inline std::string HeaderBytes(const HeaderFields& h) {
  std::string bytes(MsgHeader::kSize, '\0');
  LeWriter w({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  w.Fixed(h.from, 36);
  w.Fixed(h.to, 36);
  w.Fixed(h.subject, 72);
  w.Fixed(h.date_stamp, 20);
  w.Zeros(2);
  w.U16(h.dest_node);
  w.U16(h.orig_node);
  w.U16(h.cost);
  w.U16(h.orig_net);
  w.U16(h.dest_net);
  w.U16(static_cast<uint16_t>(h.written >> 16));
  w.U16(static_cast<uint16_t>(h.written));
  w.U16(static_cast<uint16_t>(h.processed >> 16));
  w.U16(static_cast<uint16_t>(h.processed));
  w.U16(h.parent);
  w.U16(h.attributes);
  w.U16(h.first_child);
  return bytes;
}

// A message file: the header, the text, and the NUL every writer appends.
inline void WriteMessageFile(const TempDir& dir, std::string_view name, const HeaderFields& h,
                             std::string_view text) {
  dir.WriteFile(name, HeaderBytes(h) + std::string(text) + std::string(1, '\0'));
}

inline std::string AreaLocation(const TempDir& dir) { return dir.path() + "/"; }

// An area located on the directory and opened; the open's status is checked by
// the caller where it matters.
inline std::unique_ptr<MsgDirArea> OpenMsgDir(const TempDir& dir, Status* status = nullptr) {
  auto area = std::make_unique<MsgDirArea>();
  area->AssignLocation(AreaLocation(dir));
  const Status s = area->OpenArea();
  if (status != nullptr) *status = s;
  return area;
}

// The area opened on the directory with message 1 current and its header loaded,
// where most reading tests start.
inline std::unique_ptr<MsgDirArea> OpenAndLoadFirst(const TempDir& dir) {
  auto area = OpenMsgDir(dir);
  area->SeekFrom(1);
  area->LoadHeader();
  return area;
}

// The lines of the loaded message, as a reader shows them.
inline std::string ReadAllLines(MessageArea& area, uint16_t width) {
  std::string out;
  area.RewindText();
  for (int guard = 0; guard < 100000; ++guard) {
    std::string line = area.NextTextLine(width);
    if (area.TextEnded() && line.empty()) break;
    out += line;
    out += area.LineWasWrapped() ? "~" : "|";
  }
  return out;
}

// A test body run in a forked process: locks, permissions and mounts act on real
// processes. The child reports each failed check through a pipe and ends with _exit,
// so nothing of the parent's test runs twice.
class ChildReport {
 public:
  explicit ChildReport(int fd) : fd_(fd) {}
  // Records a failure (the check's text) unless ok; the first few are kept.
  bool Check(bool ok, std::string_view what) {
    if (!ok && ++failures_ <= kMaxReported) {
      const std::string line = std::string(what) + "\n";
      [[maybe_unused]] auto n = ::write(fd_, line.data(), line.size());
    }
    return ok;
  }
  // Ends the child: what the test needs cannot be had here (no privilege, no mount).
  [[noreturn]] void Skip(std::string_view why) {
    const std::string line = "skip: " + std::string(why) + "\n";
    [[maybe_unused]] auto n = ::write(fd_, line.data(), line.size());
    ::_exit(kSkipped);
  }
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
  explicit ForkedChild(const std::function<void(ChildReport&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ChildReport report(fds[1]);
      body(report);
      ::_exit(0);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild() { Wait(); }

  pid_t pid() const { return pid_; }

  ChildOutcome Wait() {
    if (fd_ >= 0) {
      char buffer[512];
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        outcome_.report.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd_);
      fd_ = -1;
    }
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      outcome_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return outcome_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  ChildOutcome outcome_;
};

inline ChildOutcome RunInChild(const std::function<void(ChildReport&)>& body) {
  return ForkedChild(body).Wait();
}

// In a child: goes on as the user nobody when running as root, so that permissions
// hold; an ordinary user stays who it is.
inline void BecomeUnprivileged(ChildReport& report) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) return;
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) report.Skip("cannot become nobody");
}

}  // namespace hnote::testing
