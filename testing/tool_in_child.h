// The msgbase tool run in a forked child, for the tests that kill a writer at each of its
// calls in turn (a kill at the nth write, unlink or rename) or fail one of them. Header
// only: the tests that use it link the tool already, the helper library does not.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "testing/forked_child.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"
#include "tool/cli.h"

namespace hnote::testing {

// Which calls count towards the kill besides the writes to files (those to standard
// output and standard error never count: they change no base).
enum KilledCalls : unsigned {
  kKillAtWrites = 0,
  kKillAtRemovals = 1,           // unlink and rename
  kKillAtCutsAndLinks = 1 << 1,  // ftruncate and linkat
};

// The calls the child may still make; the one that would make it zero is never made.
inline int g_calls_left = 0;

inline void CountCallBeforeKill() {
  if (--g_calls_left == 0) ::raise(SIGKILL);
}
inline long KillingWrite(int fd, const void* buffer, unsigned long count) {
  if (fd > 2) CountCallBeforeKill();
  return RealSyscalls().write(fd, buffer, count);
}
inline int KillingUnlink(const char* path) {
  CountCallBeforeKill();
  return RealSyscalls().unlink(path);
}
inline int KillingRename(const char* from, const char* to) {
  CountCallBeforeKill();
  return RealSyscalls().rename_noreplace(from, to);
}
inline int KillingTruncate(int fd, int64_t length) {
  CountCallBeforeKill();
  return RealSyscalls().ftruncate(fd, length);
}
inline int KillingLink(int old_directory, const char* old_path, int new_directory,
                       const char* new_path, int flags) {
  CountCallBeforeKill();
  return RealSyscalls().linkat(old_directory, old_path, new_directory, new_path, flags);
}

// In the child: the nth of the counted calls (counted together) kills it; 0 never does.
inline void KillAtNthCall(int nth, unsigned counted = kKillAtRemovals) {
  g_calls_left = nth;
  Syscalls().write = KillingWrite;
  if ((counted & kKillAtRemovals) != 0) {
    Syscalls().unlink = KillingUnlink;
    Syscalls().rename_noreplace = KillingRename;
  }
  if ((counted & kKillAtCutsAndLinks) != 0) {
    Syscalls().ftruncate = KillingTruncate;
    Syscalls().linkat = KillingLink;
  }
}

inline void KillAtNthWrite(int nth) { KillAtNthCall(nth, kKillAtWrites); }

// Runs `msgbase args` in a forked child, its standard input read from `input`, its
// standard output in dir's out.txt and its standard error in err.txt, after arm() has
// readied the child's system-call table; the child's exit code (128 + 9 when it was
// killed).
inline int RunToolInChild(const TempDir& dir, std::vector<std::string> args,
                          const std::function<void()>& arm,
                          const std::string& input = "/dev/null") {
  return RunForked([&] {
    if (std::freopen(input.c_str(), "r", stdin) == nullptr ||
        std::freopen((dir / "out.txt").c_str(), "w", stdout) == nullptr ||
        std::freopen((dir / "err.txt").c_str(), "w", stderr) == nullptr) {
      return 100;
    }
    arm();
    args.insert(args.begin(), "msgbase");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return tool::RunMsgbase(static_cast<int>(args.size()), argv.data());
  });
}

// Every file below the directory ("sub/name") and its bytes, leaving out the tool's
// out.txt and err.txt.
inline std::map<std::string, std::string> FilesOf(const TempDir& dir, const std::string& sub = "") {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.List(sub)) {
    const std::string path = sub.empty() ? name : sub + "/" + name;
    if (std::filesystem::is_directory(dir / path)) {
      files.merge(FilesOf(dir, path));
    } else if (path != "out.txt" && path != "err.txt") {
      files[path] = dir.ReadFile(path);
    }
  }
  return files;
}

// One of the runs below: the tool stopped at its nth call.
struct StoppedRun {
  int nth = 0;
  int exit_code = -1;      // 0 once the run was not stopped
  bool untouched = false;  // every file as it was before, and no new one
};

using RunPreparation = std::function<std::vector<std::string>(const TempDir&)>;
using RunLook = std::function<void(const TempDir&, const StoppedRun&)>;
using ChildReadiness = std::function<void(const TempDir&)>;

// The preparation of `msgbase pack` (with --renumber or not) on the base that `make`
// lays down, giving its id.
inline RunPreparation PackPreparation(const std::function<std::string(const TempDir&)>& make,
                                      bool renumber) {
  return [make, renumber](const TempDir& dir) {
    std::vector<std::string> args = {"pack", make(dir)};
    if (renumber) args.push_back("--renumber");
    return args;
  };
}

// Runs the tool for nth = 1, 2, ... on a base that `prepare` makes in a fresh directory
// (giving the tool's arguments), `stop(nth)` readying the child after `arm`, until a run
// ends by itself (at most `most` runs). A stopped run must end with `stopped_code`;
// `look` sees the directory and what each run did. Gives the runs.
inline std::vector<StoppedRun> RunToolStoppedAtEachCall(
    const std::string& stopped_at, const std::function<void(int)>& stop, int stopped_code,
    const RunPreparation& prepare, const RunLook& look, const ChildReadiness& arm, int most) {
  std::vector<StoppedRun> runs;
  for (int nth = 1; nth <= most; ++nth) {
    SCOPED_TRACE(stopped_at + " " + std::to_string(nth));
    TempDir dir;
    const std::vector<std::string> args = prepare(dir);
    const std::map<std::string, std::string> before = FilesOf(dir);
    StoppedRun run{.nth = nth};
    run.exit_code = RunToolInChild(dir, args, [&] {
      if (arm) arm(dir);
      stop(nth);
    });
    run.untouched = FilesOf(dir) == before;
    runs.push_back(run);
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, stopped_code)
          << (dir.Exists("err.txt") ? dir.ReadFile("err.txt") : "");
    }
    look(dir, run);
    if (run.exit_code != stopped_code) return runs;
  }
  ADD_FAILURE() << "the tool never completed in " << most << " runs";
  return runs;
}

// The tool killed at its nth counted call (see KillAtNthCall), until it completes.
inline std::vector<StoppedRun> RunToolKilledAtEachCall(const RunPreparation& prepare,
                                                       const RunLook& look,
                                                       const ChildReadiness& arm = {},
                                                       unsigned counted = kKillAtRemovals,
                                                       int most = 60) {
  return RunToolStoppedAtEachCall(
      "killed at call", [counted](int nth) { KillAtNthCall(nth, counted); }, 128 + SIGKILL, prepare,
      look, arm, most);
}

// The tool with its nth write failing with ENOSPC, until the disk has room for every
// write; a failed run ends with 1.
inline std::vector<StoppedRun> RunToolUntilTheDiskHasRoom(const RunPreparation& prepare,
                                                          const RunLook& look,
                                                          const ChildReadiness& arm = {},
                                                          int most = 40) {
  return RunToolStoppedAtEachCall(
      "failed at write",
      [](int nth) {
        static SyscallFaults* faults = new SyscallFaults;
        faults->FailNth(Call::kWrite, nth, ENOSPC);
      },
      1, prepare, look, arm, most);
}

// As RunToolUntilTheDiskHasRoom, for a change that a full disk must leave undone:
// every failed run leaves the files as they were and no new one, and the run that
// completes is looked at by `completed`. Gives the runs.
inline std::vector<StoppedRun> ExpectAFullDiskToLeaveEverything(
    const RunPreparation& prepare, const std::function<void(const TempDir&)>& completed) {
  return RunToolUntilTheDiskHasRoom(prepare, [&](const TempDir& dir, const StoppedRun& run) {
    if (run.exit_code == 0) {
      completed(dir);
    } else {
      EXPECT_TRUE(run.untouched) << "the old files are as they were, and no new file is left";
    }
  });
}

}  // namespace hnote::testing
