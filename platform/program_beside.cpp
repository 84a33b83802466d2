/*
 * Swaps the last part of this program's own path for the given name and hands the process over
 * with execv.
 */
#include "platform/program_beside.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hnote {

std::string RunProgramBeside(std::string_view name, int argc, char** argv) {
  // /proc/self/exe names the file this process runs, whatever argv[0] or PATH say.
  std::vector<char> self(4096);
  const ssize_t got = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (got <= 0) return std::string("cannot find this program's own file: ") + std::strerror(errno);
  // readlink adds no terminating null, so the length comes from got.
  std::string path(self.data(), static_cast<std::size_t>(got));
  path.erase(path.rfind('/') + 1);
  path += name;
  std::vector<char*> args(argv, argv + argc);
  // Needs argc of at least 1, and path must stay unchanged until execv.
  args[0] = path.data();
  args.push_back(nullptr);
  ::execv(path.c_str(), args.data());
  return "cannot run " + path + ": " + std::strerror(errno);
}

}  // namespace hnote
