// The one bounded-text rule: a text field with a declared capacity keeps at most that
// many bytes, and every assignment cuts to it. Texts are code page 437 byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hnote {

// The shared text type holds at most 255 characters.
inline constexpr std::size_t kMaxText = 255;

inline std::string CutText(std::string_view text, std::size_t capacity = kMaxText) {
  return std::string(text.substr(0, capacity));
}

template <std::size_t Capacity>
class BoundedText {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  BoundedText() = default;
  BoundedText(std::string_view text)
      : text_(CutText(text, Capacity)) {}  // NOLINT: cuts like an assignment
  BoundedText& operator=(std::string_view text) {
    text_ = CutText(text, Capacity);
    return *this;
  }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT: reads as a plain text
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](std::size_t i) const { return text_[i]; }
  bool operator==(const BoundedText&) const = default;
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  std::string text_;
};

}  // namespace hnote
