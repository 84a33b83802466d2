// What the benchmarks share: a system-call table that counts what a run asks of the
// platform layer, the notifier's notice, what a listing and a reading ask of a loaded
// message, and the per-message counters they print.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "msgbase/message_area.h"
#include "platform/syscalls.h"

namespace hnote::bench {

// What the counted table has seen since it was put in force.
struct SyscallCounts {
  long calls = 0;          // every entry; a directory listing counts as one
  long bytes_written = 0;  // as the writes reported them
  long stat_calls = 0;     // stat and fstat
  long listings = 0;       // list_directory
};

// The counts of the CountedSyscalls in force.
SyscallCounts& Counted();

// While it lives, every entry of the system-call table is counted and then passed to
// the real call; the counts start again at zero, and the table is put back at the end.
class CountedSyscalls {
 public:
  CountedSyscalls();

 private:
  ScopedSyscalls restore_;
};

// The notice the notifier leaves for caller `i`, built but not saved.
void BuildNotice(MessageArea& area, int i);

// Opens the area by its id, builds caller `i`'s notice, saves and closes it: one run of
// the notifier. Aborts where the area does not open or the save fails.
void PostNotice(const std::string& id, int i);

// What `msgbase list` asks of every loaded message: its header fields and flags.
std::size_t ListLoaded(MessageArea& area);

// What `msgbase read` asks: the header fields and every line of text.
std::size_t ReadLoaded(MessageArea& area);

inline double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// The time per message of an iteration that handles `messages`, and the calls each made.
inline void ReportPerMessage(benchmark::State& state, int messages, double calls_per_message) {
  state.counters["per_message"] = benchmark::Counter(
      messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls_per_message"] = calls_per_message;
}

// Saves `messages` notices into a new area, each in a run of its own as the notifier
// posts them, and reports the time and calls per message and those of the first and of
// the last save. `new_area()` gives the area's scratch directory (made and removed
// outside the timing) and the area's id.
template <typename NewArea>
void SaveNoticesOneByOne(benchmark::State& state, int messages, NewArea new_area) {
  double first_us = 0, last_us = 0;
  long first_calls = 0, last_calls = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto [scratch, id] = new_area();
    CountedSyscalls counted;
    state.ResumeTiming();
    for (int i = 1; i <= messages; ++i) {
      const long calls_before = Counted().calls;
      const auto start = std::chrono::steady_clock::now();
      PostNotice(id, i);
      if (i == 1 || i == messages) {
        (i == 1 ? first_us : last_us) = MicrosecondsSince(start);
        (i == 1 ? first_calls : last_calls) = Counted().calls - calls_before;
      }
    }
    calls = Counted().calls;
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
  ReportPerMessage(state, messages, static_cast<double>(calls) / messages);
  state.counters["first_us"] = first_us;
  state.counters["first_calls"] = static_cast<double>(first_calls);
  state.counters["last_us"] = last_us;
  state.counters["last_calls"] = static_cast<double>(last_calls);
}

// Opens the area of `messages` messages by its id and loads every message, listing it
// (ListLoaded) or reading it (ReadLoaded), as `msgbase list` and `msgbase read` do;
// reports the time and calls per message.
void WalkArea(benchmark::State& state, int messages, const std::string& id, bool read_text);

}  // namespace hnote::bench
