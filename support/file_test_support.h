// Helpers for the file access tests: a host whose current directory, variables and
// pause the test controls, faults injected through the system-call table, and a count
// of the process's open descriptors.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dos_clock.h"
#include "platform/syscalls.h"

namespace hnote::testing {

class TestHost : public HostEnvironment {
 public:
  // delay_divisor shortens every pause (1: real length) so that tests of long waits
  // stay quick; the pauses are counted either way.
  explicit TestHost(std::string current_directory = {}, unsigned delay_divisor = 1)
      : current_directory_(std::move(current_directory)), delay_divisor_(delay_divisor) {}

  void SetVariable(std::string name, std::string value) { variables_[name] = value; }
  int delays() const { return delays_; }

  DateTime LocalNow() override { return RealHost().LocalNow(); }
  std::optional<std::string> Variable(std::string_view name) override {
    auto it = variables_.find(std::string(name));
    if (it != variables_.end()) return it->second;
    return std::nullopt;
  }
  std::string CurrentDirectory() override { return current_directory_; }
  void DelayMs(unsigned ms) override {
    ++delays_;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / delay_divisor_));
  }

 private:
  std::string current_directory_;
  unsigned delay_divisor_;
  std::map<std::string, std::string> variables_;
  int delays_ = 0;
};

// Lets `skip` calls through, fails the next `fail` ones with `err`, and lets the rest
// through again; counts every call it sees.
struct CallFault {
  int skip = 0;
  int fail = 0;
  int err = 0;
  int calls = 0;
  bool Hit() {
    ++calls;
    if (calls > skip && calls <= skip + fail) {
      errno = err;
      return true;
    }
    return false;
  }
};

inline constexpr int kAlways = 1 << 30;

inline CallFault g_open_fault, g_read_fault, g_write_fault, g_lock_fault;
inline std::string g_open_suffix;  // only opens of paths ending so are counted

inline bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

inline int FaultyOpen(const char* path, int flags, unsigned mode) {
  if (EndsWith(path, g_open_suffix) && g_open_fault.Hit()) return -1;
  return RealSyscalls().open(path, flags, mode);
}
inline long FaultyRead(int fd, void* buffer, unsigned long count) {
  if (g_read_fault.Hit()) return -1;
  return RealSyscalls().read(fd, buffer, count);
}
inline long FaultyWrite(int fd, const void* buffer, unsigned long count) {
  if (g_write_fault.Hit()) return -1;
  return RealSyscalls().write(fd, buffer, count);
}
inline int FaultyLock(int fd, int command, struct flock* lock) {
  if (g_lock_fault.Hit()) return -1;
  return RealSyscalls().fcntl_lock(fd, command, lock);
}

// Routes open, read, write and the lock call through the faults above, reset to
// let everything through; the table is put back when the object goes.
class ScopedFaults {
 public:
  explicit ScopedFaults(std::string open_suffix = {}) {
    g_open_fault = g_read_fault = g_write_fault = g_lock_fault = CallFault{};
    g_open_suffix = std::move(open_suffix);
    Syscalls().open = FaultyOpen;
    Syscalls().read = FaultyRead;
    Syscalls().write = FaultyWrite;
    Syscalls().fcntl_lock = FaultyLock;
  }

 private:
  ScopedSyscalls saved_;
};

// Entries of /proc/self/fd, less the one the listing itself holds open.
inline int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;
}

}  // namespace hnote::testing
