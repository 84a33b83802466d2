// The JAM base: saving 10,000 notices into one area the way the notifier does (open,
// begin, template lines, header, save, close), with the cost of the first saves and of
// the last ones, and listing and reading every message of a 10,000-message area. Each
// result gives the time and the system calls per message, counted through the
// platform's system-call table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "msgbase/area_id.h"
#include "msgbase/jam/jam_area.h"
#include "testing/temp_dir.h"

namespace hnote::bench {
namespace {

constexpr int kMessages = 10000;
constexpr int kWindow = 100;  // saves timed together at the start and at the end

// A scratch directory holding one new area "general", removed again at the end.
class ScratchArea {
 public:
  ScratchArea() {
    JamArea area;
    area.AssignLocation(Location());
    if (area.CreateArea(0, 0) != kStatusOk) std::abort();
  }
  std::string Location() const { return dir_ / "general"; }
  std::string Id() const { return "J" + dir_.path() + "/general"; }

 private:
  testing::TempDir dir_;
};

// 10,000 notices into one area: JAM appends, so the last saves cost what the first did.
void BM_SaveTenThousandNotices(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    ScratchArea scratch;
    CountedSyscalls counted;
    double first_us = 0, last_us = 0;
    long first_calls = 0, last_calls = 0;
    for (int i = 0; i < kMessages; ++i) {
      const bool timed = i < kWindow || i >= kMessages - kWindow;
      const auto start = Clock::now();
      const long calls = Counted().calls;
      PostNotice(scratch.Id(), i);
      if (!timed) continue;
      const double us = MicrosecondsSince(start);
      (i < kWindow ? first_us : last_us) += us;
      (i < kWindow ? first_calls : last_calls) += Counted().calls - calls;
    }
    state.counters["first_us_per_save"] = first_us / kWindow;
    state.counters["last_us_per_save"] = last_us / kWindow;
    state.counters["last_to_first"] = last_us / first_us;
    state.counters["first_calls_per_save"] = static_cast<double>(first_calls) / kWindow;
    state.counters["last_calls_per_save"] = static_cast<double>(last_calls) / kWindow;
  }
}
BENCHMARK(BM_SaveTenThousandNotices)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0 lists (header fields only), 1 also reads every text line.
void BM_WalkTenThousand(benchmark::State& state) {
  const bool read_text = state.range(0) != 0;
  ScratchArea scratch;
  {
    JamArea area;
    area.AssignLocation(scratch.Location());
    if (area.OpenArea() != kStatusOk) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      BuildNotice(area, i);
      if (area.SaveMessage() != kStatusOk) std::abort();
    }
  }
  std::size_t chars = 0;
  long calls = 0;
  for (auto _ : state) {
    CountedSyscalls counted;
    const long before = Counted().calls;
    std::unique_ptr<MessageArea> area;
    if (!OpenAreaById(area, scratch.Id())) std::abort();
    int seen = 0;
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      chars += area->FetchSender().size() + area->FetchRecipient().size() +
               area->FetchTopic().size() + area->FetchDateText().size() +
               area->FetchTimeText().size() + (area->HasPrivate() ? 1 : 0);
      if (read_text) {
        while (!area->TextEnded()) chars += area->NextTextLine(79).size();
      }
      ++seen;
    }
    if (seen != kMessages) std::abort();
    CloseAreaObject(area);
    calls += Counted().calls - before;
  }
  benchmark::DoNotOptimize(chars);
  ReportPerMessage(
      state, kMessages,
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kMessages));
}
BENCHMARK(BM_WalkTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote::bench

BENCHMARK_MAIN();
