// The msgbase tool run in a forked child, for the tests that kill a writer at each of its
// calls in turn (a kill at the nth write, unlink or rename) or fail one of them. Header
// only: the tests that use it link the tool already, the helper library does not.
#pragma once

#include <signal.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "testing/forked_child.h"
#include "testing/temp_dir.h"
#include "tool/cli.h"

namespace hnote::testing {

// The calls the child may still make; the one that would make it zero is never made.
inline int g_calls_left = 0;

inline long KillingWrite(int fd, const void* buffer, unsigned long count) {
  if (--g_calls_left == 0) ::raise(SIGKILL);
  return RealSyscalls().write(fd, buffer, count);
}
inline int KillingUnlink(const char* path) {
  if (--g_calls_left == 0) ::raise(SIGKILL);
  return RealSyscalls().unlink(path);
}
inline int KillingRename(const char* from, const char* to) {
  if (--g_calls_left == 0) ::raise(SIGKILL);
  return RealSyscalls().rename_noreplace(from, to);
}

// In the child: the nth write, unlink or rename (counted together) kills it.
inline void KillAtNthCall(int nth) {
  g_calls_left = nth;
  Syscalls().write = KillingWrite;
  Syscalls().unlink = KillingUnlink;
  Syscalls().rename_noreplace = KillingRename;
}

// Runs `msgbase args` in a forked child, its standard output in dir's out.txt, after
// arm() has readied the child's system-call table; the child's exit code (128 + 9 when
// it was killed).
inline int RunToolInChild(const TempDir& dir, std::vector<std::string> args,
                          const std::function<void()>& arm) {
  return RunForked([&] {
    if (std::freopen((dir / "out.txt").c_str(), "w", stdout) == nullptr) return 100;
    arm();
    args.insert(args.begin(), "msgbase");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return tool::RunMsgbase(static_cast<int>(argv.size()), argv.data());
  });
}

}  // namespace hnote::testing
