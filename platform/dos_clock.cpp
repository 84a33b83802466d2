/*
 * Converts calendar records to and from the DOS packed form, struct tm and time_t, and keeps the
 * host in force. Host() reads one process-wide pointer that ScopedHost swaps, and falls back to
 * the real host while it is null. The pointer has no lock, so a host is to be installed while no
 * other thread asks for one.
 */
#include "platform/dos_clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/dos_internal.h"

namespace hnote {

// 1996-05-17 13:45:30 gives the date 16<<9 | 5<<5 | 17 = 0x20B1 and the time 13<<11 | 45<<5 | 15 =
// 0x6DAF, together 0x20B16DAF. The year wraps in seven bits, so 1979 packs as 2107.
uint32_t PackDosDateTime(const DateTime& dt) {
  // Plain bit packing, as DOS does it; out-of-range fields are cut to their bits.
  uint32_t date = ((static_cast<uint32_t>(dt.Year - 1980) & 0x7F) << 9) |
                  ((dt.Month & 0x0Fu) << 5) | (dt.Day & 0x1Fu);
  uint32_t time =
      ((dt.Hour & 0x1Fu) << 11) | ((dt.Minute & 0x3Fu) << 5) | ((dt.Second / 2) & 0x1Fu);
  return (date << 16) | time;
}

DateTime UnpackDosDateTime(uint32_t packed) {
  uint32_t date = packed >> 16;
  uint32_t time = packed & 0xFFFF;
  DateTime dt;
  dt.Year = static_cast<uint16_t>(1980 + (date >> 9));
  dt.Month = static_cast<uint16_t>((date >> 5) & 0x0F);
  dt.Day = static_cast<uint16_t>(date & 0x1F);
  dt.Hour = static_cast<uint16_t>(time >> 11);
  dt.Minute = static_cast<uint16_t>((time >> 5) & 0x3F);
  dt.Second = static_cast<uint16_t>((time & 0x1F) * 2);
  return dt;
}

DateTime DateTimeOf(const struct tm& local) {
  DateTime dt;
  dt.Year = static_cast<uint16_t>(local.tm_year + 1900);
  dt.Month = static_cast<uint16_t>(local.tm_mon + 1);
  dt.Day = static_cast<uint16_t>(local.tm_mday);
  dt.Hour = static_cast<uint16_t>(local.tm_hour);
  dt.Minute = static_cast<uint16_t>(local.tm_min);
  // A leap second can come as 60, which LocalMoment would refuse.
  dt.Second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  return dt;
}

namespace {

class RealHostEnvironment : public HostEnvironment {
 public:
  DateTime LocalNow() override {
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return DateTimeOf(local);
  }

  std::optional<std::string> Variable(std::string_view name) override {
    // A string_view need not end in a zero byte, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string CurrentDirectory() override { return {}; }

  void DelayMs(unsigned ms) override {
    // nanosleep refuses a nanosecond part of a full second or more, so 1500 ms is split into 1 s
    // and 500,000,000 ns.
    struct timespec wait {
      static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
    };
    // When a signal interrupts it, nanosleep stores the time left in wait, so the next round
    // sleeps only the remainder.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

HostEnvironment* current_host = nullptr;

}  // namespace

HostEnvironment& RealHost() {
  static RealHostEnvironment host;
  return host;
}

HostEnvironment& Host() { return current_host != nullptr ? *current_host : RealHost(); }

// The previous host is saved before the pointer moves, so scopes nest as long as they close in
// reverse order.
ScopedHost::ScopedHost(HostEnvironment& host) : previous_(current_host) { current_host = &host; }

ScopedHost::~ScopedHost() { current_host = previous_; }

std::optional<std::time_t> LocalMoment(const DateTime& t) {
  // mktime would roll month 13 into the next January instead of failing, so the ranges are checked
  // first.
  if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 ||
      t.Second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  // A negative value makes mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  const std::time_t moment = std::mktime(&tm);
  if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
  return moment;
}

}  // namespace hnote
