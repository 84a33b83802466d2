// The Squish base: saving 10,000 notices into one area the way the notifier does
// (open, begin, lines, header, save, close), with the cost of the 1st, 1,000th and
// 10,000th save (the whole index is rewritten at every save, so it grows with the
// area), and listing and reading every message of a 10,000-message area. Each result
// gives time, system calls and bytes written per message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "msgbase/area_id.h"
#include "msgbase/message_area.h"
#include "msgbase/squish/squish_area.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

namespace fs = std::filesystem;

long g_calls = 0;
long g_written = 0;
SyscallTable g_real;

// Counts every call of the platform layer and the bytes it writes.
class CountedSyscalls {
 public:
  CountedSyscalls() {
    g_real = Syscalls();
    SyscallTable& t = Syscalls();
    t.open = [](const char* p, int f, unsigned m) { return ++g_calls, g_real.open(p, f, m); };
    t.close = [](int fd) { return ++g_calls, g_real.close(fd); };
    t.read = [](int fd, void* b, unsigned long n) { return ++g_calls, g_real.read(fd, b, n); };
    t.write = [](int fd, const void* b, unsigned long n) {
      ++g_calls;
      const long done = g_real.write(fd, b, n);
      if (done > 0) g_written += done;
      return done;
    };
    t.lseek = [](int fd, int64_t o, int w) { return ++g_calls, g_real.lseek(fd, o, w); };
    t.ftruncate = [](int fd, int64_t l) { return ++g_calls, g_real.ftruncate(fd, l); };
    t.fstat = [](int fd, struct stat* st) { return ++g_calls, g_real.fstat(fd, st); };
    t.stat = [](const char* p, struct stat* st) { return ++g_calls, g_real.stat(p, st); };
    t.fcntl_lock = [](int fd, int c, struct flock* l) {
      return ++g_calls, g_real.fcntl_lock(fd, c, l);
    };
    t.list_directory = [](const char* p, std::vector<DirectoryEntry>* e) {
      return ++g_calls, g_real.list_directory(p, e);
    };
    t.current_directory = [](std::string* p) { return ++g_calls, g_real.current_directory(p); };
  }
  ~CountedSyscalls() { Syscalls() = g_real; }
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "hnote-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Id() const { return "S" + path_ + "/echo"; }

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
  if (area->SaveMessage() != kStatusOk) std::abort();
  CloseAreaObject(area);
}

void CreateArea(const std::string& id) {
  std::unique_ptr<MessageArea> area;
  if (!MakeArea(area, id) || area->CreateArea(0, 0) != kStatusOk) std::abort();
}

constexpr int kMessages = 10000;

void BM_SaveTenThousandNotices(benchmark::State& state) {
  double us[3] = {};
  long calls[3] = {};
  long bytes[3] = {};
  long total_calls = 0;
  long total_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>();
    CreateArea(dir->Id());
    CountedSyscalls counted;
    g_calls = g_written = 0;
    state.ResumeTiming();
    for (int i = 1; i <= kMessages; ++i) {
      const long calls_before = g_calls;
      const long bytes_before = g_written;
      const auto start = std::chrono::steady_clock::now();
      PostNotice(dir->Id(), i);
      const int slot = i == 1 ? 0 : i == 1000 ? 1 : i == kMessages ? 2 : -1;
      if (slot >= 0) {
        us[slot] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                             start)
                       .count();
        calls[slot] = g_calls - calls_before;
        bytes[slot] = g_written - bytes_before;
      }
    }
    total_calls = g_calls;
    total_bytes = g_written;
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["per_message"] = benchmark::Counter(
      kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls_per_message"] = static_cast<double>(total_calls) / kMessages;
  state.counters["bytes_per_message"] = static_cast<double>(total_bytes) / kMessages;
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
  g_calls = 0;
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
  state.counters["per_message"] = benchmark::Counter(
      kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls_per_message"] =
      static_cast<double>(g_calls) / (static_cast<double>(kMessages) * state.iterations());
}
BENCHMARK(BM_WalkTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote

BENCHMARK_MAIN();
