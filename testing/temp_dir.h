// A fresh temporary directory per test, removed again at the end, with small helpers
// to lay out fixture files and read back what the code under test wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hnote::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(std::string_view name) const;

  // Writes (replacing) a file below the directory, making parent directories.
  void WriteFile(std::string_view name, std::string_view bytes) const;
  std::string ReadFile(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeDirectory(std::string_view name) const;
  // Names in the directory (or a subdirectory), sorted.
  std::vector<std::string> List(std::string_view subdirectory = "") const;

 private:
  std::string path_;
};

}  // namespace hnote::testing
