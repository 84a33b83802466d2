// A directory made read-only the way a sysop's read-only mount is: bound onto itself
// and remounted read-only, so that every write below it fails with EROFS whoever
// runs the test. Undone when it goes out of scope. Mounting needs privileges; where
// it cannot be done, ok() is false and the test should skip.
#pragma once

#include <string>

namespace hnote::testing {

class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::string directory);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  bool ok() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

}  // namespace hnote::testing
