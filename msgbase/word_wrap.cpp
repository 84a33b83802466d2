#include "msgbase/word_wrap.h"

#include <algorithm>

#include "support/bounded_text.h"

namespace hnote {

// A line of no characters could never move the text on, so the least maximum is 1.
WrapLineBuilder::WrapLineBuilder(std::size_t max_length, bool previous_wrapped)
    : max_length_(std::clamp<std::size_t>(max_length, 1, kMaxText)),
      drop_leading_blank_(previous_wrapped) {
  line_.reserve(max_length_);
}

bool WrapLineBuilder::Take(char c, int32_t position_after) {
  switch (c) {
    case '\0':
    case '\n':
    case kSoftReturn:
      return false;
    case '\r':
      return true;
    case ' ':
      // The blank that ended the previous, wrapped line's last word would otherwise
      // indent its continuation; drop it, but only once.
      if (line_.empty() && drop_leading_blank_) {
        drop_leading_blank_ = false;
        return false;
      }
      if (Full()) return false;
      line_.push_back(c);
      blank_length_ = line_.size();
      position_after_blank_ = position_after;
      return false;
    default:
      if (!Full()) line_.push_back(c);
      return false;
  }
}

void WrapLineBuilder::CutAtBlank() {
  if (blank_length_ > 0) line_.resize(blank_length_);
}

}  // namespace hnote
