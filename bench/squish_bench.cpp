// The Squish base: saving 10,000 notices into one area the way the notifier does
// (open, begin, lines, header, save, close), with the cost of the 1st, 1,000th and
// 10,000th save, and the median of the first and of the last 50 saves with their ratio
// (a save appends its own index record, so the last should cost what the first did);
// and listing and reading every message of a 10,000-message area. Each result gives
// time, system calls and bytes written per message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "msgbase/area_id.h"
#include "msgbase/message_area.h"
#include "testing/temp_dir.h"

namespace hnote::bench {
namespace {

// A scratch directory for the area "echo", removed again at the end.
class ScratchDir {
 public:
  std::string Id() const { return "S" + dir_.path() + "/echo"; }

 private:
  testing::TempDir dir_;
};

void CreateArea(const std::string& id) {
  std::unique_ptr<MessageArea> area;
  if (!MakeArea(area, id) || area->CreateArea(0, 0) != kStatusOk) std::abort();
}

constexpr int kMessages = 10000;
constexpr int kEnds = 50;  // saves at each end whose median is reported

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_SaveTenThousandNotices(benchmark::State& state) {
  double us[3] = {};
  long calls[3] = {};
  long bytes[3] = {};
  long total_calls = 0;
  long total_bytes = 0;
  std::vector<double> first, last;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>();
    CreateArea(dir->Id());
    CountedSyscalls counted;
    state.ResumeTiming();
    for (int i = 1; i <= kMessages; ++i) {
      const long calls_before = Counted().calls;
      const long bytes_before = Counted().bytes_written;
      const auto start = std::chrono::steady_clock::now();
      PostNotice(dir->Id(), i);
      const double took = MicrosecondsSince(start);
      if (i <= kEnds) first.push_back(took);
      if (i > kMessages - kEnds) last.push_back(took);
      const int slot = i == 1 ? 0 : i == 1000 ? 1 : i == kMessages ? 2 : -1;
      if (slot >= 0) {
        us[slot] = took;
        calls[slot] = Counted().calls - calls_before;
        bytes[slot] = Counted().bytes_written - bytes_before;
      }
    }
    total_calls = Counted().calls;
    total_bytes = Counted().bytes_written;
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  ReportPerMessage(state, kMessages, static_cast<double>(total_calls) / kMessages);
  state.counters["bytes_per_message"] = static_cast<double>(total_bytes) / kMessages;
  state.counters["first50_median_us"] = Median(first);
  state.counters["last50_median_us"] = Median(last);
  state.counters["last_to_first"] = Median(last) / Median(first);
  const char* names[3] = {"1st", "1000th", "10000th"};
  for (int s = 0; s < 3; ++s) {
    state.counters[std::string(names[s]) + "_us"] = us[s];
    state.counters[std::string(names[s]) + "_calls"] = static_cast<double>(calls[s]);
    state.counters[std::string(names[s]) + "_bytes"] = static_cast<double>(bytes[s]);
  }
}
BENCHMARK(BM_SaveTenThousandNotices)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg 0: list (load every header); 1: read (every header and every line of text).
void BM_WalkTenThousand(benchmark::State& state) {
  ScratchDir dir;
  CreateArea(dir.Id());
  for (int i = 1; i <= kMessages; ++i) PostNotice(dir.Id(), i);
  const bool read_text = state.range(0) == 1;
  CountedSyscalls counted;
  long chars = 0;
  for (auto _ : state) {
    std::unique_ptr<MessageArea> area;
    if (!OpenAreaById(area, dir.Id())) std::abort();
    int seen = 0;
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      chars += static_cast<long>(area->FetchSender().size() + area->FetchRecipient().size() +
                                 area->FetchTopic().size() + area->FetchDateText().size());
      if (read_text) {
        for (area->RewindText(); !area->TextEnded();) chars += area->NextTextLine(79).size();
      }
      ++seen;
    }
    if (seen != kMessages) std::abort();
    CloseAreaObject(area);
  }
  benchmark::DoNotOptimize(chars);
  ReportPerMessage(
      state, kMessages,
      static_cast<double>(Counted().calls) / (static_cast<double>(kMessages) * state.iterations()));
}
BENCHMARK(BM_WalkTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote::bench

BENCHMARK_MAIN();
