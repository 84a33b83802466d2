// The *.MSG base: saving notices the way the notifier does (open the area, begin,
// append the template lines, set the header, save, close), into an empty area and
// into one that already holds many messages, and loading and reading every message
// of a large area. Each result also gives the cost per message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "msgbase/area_id.h"
#include "msgbase/message_area.h"
#include "support/text.h"

namespace hnote {
namespace {

namespace fs = std::filesystem;

// A scratch area directory, removed again at the end.
class ScratchArea {
 public:
  ScratchArea() {
    std::string pattern = (fs::temp_directory_path() / "hnote-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchArea() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

  // Fills the area with numbered messages of a typical size, written directly.
  void Fill(int count) const {
    std::string bytes(190, '\0');
    bytes.replace(0, 9, "Sam Sysop");
    bytes.replace(36, 10, "John Smith");
    bytes.replace(72, 19, "\"Carrier Lost on...");
    bytes.replace(144, 19, "07 Oct 96  11:20:31");
    bytes += "Hello,\r\rIt looks like your last call was cut off.\rSam\r";
    bytes.push_back('\0');
    for (int n = 1; n <= count; ++n) {
      std::ofstream(path_ + "/" + std::to_string(n) + ".msg", std::ios::binary) << bytes;
    }
  }

 private:
  std::string path_;
};

void PostNotice(const std::string& id, int i) {
  std::unique_ptr<MessageArea> area;
  if (!OpenAreaById(area, id)) std::abort();
  area->BeginMessage();
  area->AppendLine("Hello,");
  area->AppendLine("");
  area->AppendLine("It looks like your last call was cut off before you could log off.");
  area->AppendKludge("\x01PID: Hangnote 1.0");
  area->AppendLine("Sam");
  area->PutSender("Sam Sysop");
  area->PutRecipient("Caller " + std::to_string(i));
  area->PutTopic("\"Carrier Lost on Mon 07 Oct 96 at 11:02:10\"");
  area->MarkPrivate(true);
  area->PutDateText("10-07-96");
  area->PutTimeText("11:20:31");
  area->MarkLocal(true);
  area->PutExportMark(false);
  area->PutOrigAddress({});
  area->PutDestAddress({});
  if (area->SaveMessage() != kStatusOk) std::abort();
  CloseAreaObject(area);
}

// Arguments: messages already in the area; 1 to pass the id upper-cased, as the
// notifier does, so that every path is found by a case-insensitive lookup.
void BM_SaveThousandNotices(benchmark::State& state) {
  const auto existing = static_cast<int>(state.range(0));
  const bool upper = state.range(1) != 0;
  constexpr int kNotices = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchArea>();
    dir->Fill(existing);
    const std::string id = "F" + (upper ? UpperText(dir->path()) : dir->path());
    state.ResumeTiming();
    for (int i = 0; i < kNotices; ++i) PostNotice(id, i);
    state.PauseTiming();
    dir.reset();  // removed outside the timing
    state.ResumeTiming();
  }
  state.counters["per_message"] = benchmark::Counter(
      kNotices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SaveThousandNotices)
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({0, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_LoadAndReadAll(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  ScratchArea dir;
  dir.Fill(count);
  std::size_t chars = 0;
  for (auto _ : state) {
    std::unique_ptr<MessageArea> area;
    if (!OpenAreaById(area, "F" + dir.path())) std::abort();
    area->SeekFrom(1);
    while (area->SeekSucceeded()) {
      area->LoadHeader();
      chars += area->FetchSender().size() + area->FetchRecipient().size() +
               area->FetchTopic().size() + area->FetchDateText().size();
      chars += area->HasPrivate() ? 1 : 0;
      while (!area->TextEnded()) chars += area->NextTextLine(79).size();
      area->SeekForward();
    }
    CloseAreaObject(area);
  }
  benchmark::DoNotOptimize(chars);
  state.counters["per_message"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadAndReadAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote

BENCHMARK_MAIN();
