// A host whose clock, variables and current directory a test sets, and whose pauses
// are counted without sleeping.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_clock.h"

namespace hnote::testing {

class FakeHost : public HostEnvironment {
 public:
  DateTime now{1996, 5, 17, 13, 45, 30};
  std::map<std::string, std::string, std::less<>> variables;
  std::string current_directory;
  unsigned delays = 0;
  unsigned delayed_ms = 0;

  DateTime LocalNow() override { return now; }
  std::optional<std::string> Variable(std::string_view name) override {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  std::string CurrentDirectory() override { return current_directory; }
  void DelayMs(unsigned ms) override {
    ++delays;
    delayed_ms += ms;
  }
};

}  // namespace hnote::testing
