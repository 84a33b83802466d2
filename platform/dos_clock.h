// Date-time records, the DOS packed date-time, and the host services (clock,
// environment, current directory, pause) that tests replace in-process.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace hnote {

// The calendar record the DOS date-time pack and unpack operations take and give.
struct DateTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  bool operator==(const DateTime&) const = default;
};

// High word the date (year-1980, month, day), low word the time (hour, minute, second/2).
uint32_t PackDosDateTime(const DateTime& dt);
DateTime UnpackDosDateTime(uint32_t packed);

// A calendar record read as this machine's local time; nullopt when it names no moment.
std::optional<std::time_t> LocalMoment(const DateTime& t);

// Everything the program asks of its host besides files and the console.
class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;
  virtual DateTime LocalNow() = 0;
  virtual std::optional<std::string> Variable(std::string_view name) = 0;
  // Directory that relative paths start from; empty means the process's own.
  virtual std::string CurrentDirectory() = 0;
  virtual void DelayMs(unsigned ms) = 0;
};

// The real host: localtime_r, getenv, the process directory, nanosleep.
HostEnvironment& RealHost();

// The host in force; RealHost() unless a test installed another.
HostEnvironment& Host();

// Installs another host for the lifetime of the object (tests).
class ScopedHost {
 public:
  explicit ScopedHost(HostEnvironment& host);
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  HostEnvironment* previous_;
};

}  // namespace hnote
