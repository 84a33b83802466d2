// For tests only: puts a factory in place of the format letters, so that a test
// double is made, located and opened through MakeArea and OpenAreaById exactly as a
// real format is.
#pragma once

#include <functional>
#include <memory>

#include "msgbase/message_area.h"

namespace hnote {

// Gets the upper-cased format letter; an empty result means the letter is unknown.
using AreaFactory = std::function<std::unique_ptr<MessageArea>(char letter)>;

class ScopedAreaFactory {
 public:
  explicit ScopedAreaFactory(AreaFactory factory);
  ~ScopedAreaFactory();
  ScopedAreaFactory(const ScopedAreaFactory&) = delete;
  ScopedAreaFactory& operator=(const ScopedAreaFactory&) = delete;

 private:
  AreaFactory previous_;
};

}  // namespace hnote
