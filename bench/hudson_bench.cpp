// The Hudson base: saving 10,000 notices the way the notifier does (open the board,
// begin, append the template lines, set the header, save, close), with the cost of the
// first and of the last thousand; and listing and reading every message of one board
// in a 10,000-message base spread over 20 boards. Each result gives time and system
// calls per message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "msgbase/area_id.h"
#include "msgbase/message_area.h"
#include "testing/temp_dir.h"

namespace hnote::bench {
namespace {

using testing::TempDir;

std::string BoardId(const std::string& dir, int board) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", board);
  return std::string("H").append(number).append(dir).append("/");
}

// 10,000 notices into one board of a new base, commits off so that the disk's flush
// time does not hide the base's own cost; the first and the last thousand are timed.
void BM_SaveTenThousandNotices(benchmark::State& state) {
  setenv("HNOTE_HUDSON_COMMIT", "0", 1);
  for (auto _ : state) {
    TempDir dir;
    const std::string id = BoardId(dir.path(), 1);
    CountedSyscalls counted;
    double first = 0, last = 0;
    long first_calls = 0, last_calls = 0;
    for (int i = 0; i < 10000; ++i) {
      const long calls_before = Counted().calls;
      const auto start = std::chrono::steady_clock::now();
      PostNotice(id, i);
      const double us = MicrosecondsSince(start);
      if (i < 1000) first += us, first_calls += Counted().calls - calls_before;
      if (i >= 9000) last += us, last_calls += Counted().calls - calls_before;
    }
    state.counters["first_1000_us_per_msg"] = first / 1000;
    state.counters["last_1000_us_per_msg"] = last / 1000;
    state.counters["last_over_first"] = last / first;
    state.counters["first_calls_per_msg"] = first_calls / 1000.0;
    state.counters["last_calls_per_msg"] = last_calls / 1000.0;
  }
  unsetenv("HNOTE_HUDSON_COMMIT");
}
BENCHMARK(BM_SaveTenThousandNotices)->Unit(benchmark::kMillisecond)->Iterations(1);

// One save with the commits on, as the notifier runs by default.
void BM_SaveCommitted(benchmark::State& state) {
  TempDir dir;
  const std::string id = BoardId(dir.path(), 1);
  int i = 0;
  for (auto _ : state) PostNotice(id, i++);
}
BENCHMARK(BM_SaveCommitted)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Lists (loads every header) or reads (header and every line) board 7 of 20 in a base of
// 10,000 messages.
void ListOrRead(benchmark::State& state, bool read_text) {
  setenv("HNOTE_HUDSON_COMMIT", "0", 1);
  TempDir dir;
  for (int i = 0; i < 10000; ++i) PostNotice(BoardId(dir.path(), 1 + i % 20), i);
  unsetenv("HNOTE_HUDSON_COMMIT");
  std::unique_ptr<MessageArea> area;
  if (!OpenAreaById(area, BoardId(dir.path(), 7))) std::abort();
  long messages = 0;
  CountedSyscalls counted;
  for (auto _ : state) {
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      benchmark::DoNotOptimize(area->FetchRecipient());
      if (read_text) {
        area->RewindText();
        while (!area->TextEnded()) benchmark::DoNotOptimize(area->NextTextLine(79));
      }
      ++messages;
    }
  }
  state.counters["us_per_msg"] = benchmark::Counter(
      static_cast<double>(messages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["calls_per_msg"] =
      static_cast<double>(Counted().calls) / static_cast<double>(messages);
  CloseAreaObject(area);
}
void BM_ListBoard(benchmark::State& state) { ListOrRead(state, false); }
void BM_ReadBoard(benchmark::State& state) { ListOrRead(state, true); }
BENCHMARK(BM_ListBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBoard)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote::bench

BENCHMARK_MAIN();
