// Whole-program runs on a BBS directory: the example RA.LOG and notice template
// copied into a fresh temporary directory, hnote run there as a sysop's batch file
// runs it, and the msgbase tool beside it. For test programs made with
// hnote_add_program_tests, which name the built programs and the examples.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

// No locale and no colour, so that what the programs write can be compared.
inline const std::vector<std::string> kPlainEnvironment = {"LC_ALL=C", "NO_COLOR=1"};

inline ProgramRun RunMsgbase(const std::vector<std::string>& args,
                             const ProgramInput& input = {.env = kPlainEnvironment}) {
  return RunProgram(MSGBASE_BINARY, args, input);
}

class BbsDirectory : public TempDir {
 public:
  // `extra_env`: variables beyond RA and the plain ones, for every run.
  explicit BbsDirectory(std::vector<std::string> extra_env = {})
      : extra_env_(std::move(extra_env)) {
    for (const char* name : {"RA.LOG", "Hnote.Msg"}) WriteFile(name, ReadExample(name));
  }

  // RA names this directory, where hnote finds its log.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"RA=" + path()};
    env.insert(env.end(), kPlainEnvironment.begin(), kPlainEnvironment.end());
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    return env;
  }

  // hnote posting its notices into the area, started in this directory.
  ProgramRun RunHnote(const std::string& area_id) const {
    return RunProgram(HNOTE_BINARY, {area_id}, {.env = Environment(), .cwd = path()});
  }

 private:
  static std::string ReadExample(const char* name) {
    std::string bytes;
    std::FILE* f = std::fopen((std::string(HNOTE_EXAMPLES_DIR) + "/" + name).c_str(), "rb");
    if (f == nullptr) {
      ADD_FAILURE() << "no example " << name;
      return bytes;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }

  std::vector<std::string> extra_env_;
};

}  // namespace hnote::testing
