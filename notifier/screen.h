// The console as the notifier uses it: every write is guarded, so a failed write
// (a closed pipe included) ends the run with its error number.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace hnote {

// PC text colours.
inline constexpr uint8_t kLightGrey = 7;
inline constexpr uint8_t kLightGreen = 10;
inline constexpr uint8_t kLightCyan = 11;
inline constexpr uint8_t kYellow = 14;
inline constexpr uint8_t kWhite = 15;

class Screen {
 public:
  explicit Screen(Console& console) : console_(console) {}
  void Colour(uint8_t attribute);
  void Clear();
  void Line(std::string_view text);

 private:
  Console& console_;
};

}  // namespace hnote
