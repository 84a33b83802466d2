// A host whose clock, variables and current directory a test sets, and whose pauses
// are counted, without sleeping unless the test asks for a share of each one.
// Variables that are not set are absent: the process environment never leaks in.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dos_clock.h"

namespace hnote::testing {

class FakeHost : public HostEnvironment {
 public:
  DateTime now{1996, 5, 17, 13, 45, 30};
  // Readings handed out one per LocalNow call, each becoming `now`, so that the clock
  // then stays at the last one: a run that reads it twice can cross midnight.
  std::deque<DateTime> clock_readings;
  std::map<std::string, std::string, std::less<>> variables;
  std::string current_directory;
  unsigned delays = 0;
  unsigned delayed_ms = 0;
  // 0: pauses only count. N: each pause also really sleeps ms / N, for tests that wait
  // on another process (1: full length; 100 turns 100 ms into 1 ms).
  unsigned sleep_divisor = 0;

  DateTime LocalNow() override {
    if (!clock_readings.empty()) {
      now = clock_readings.front();
      clock_readings.pop_front();
    }
    return now;
  }
  std::optional<std::string> Variable(std::string_view name) override {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  std::string CurrentDirectory() override { return current_directory; }
  void DelayMs(unsigned ms) override {
    ++delays;
    delayed_ms += ms;
    if (sleep_divisor != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / sleep_divisor));
    }
  }
};

}  // namespace hnote::testing
