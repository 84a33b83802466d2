// The JAM base: saving 10,000 notices into one area the way the notifier does (open,
// begin, template lines, header, save, close), with the cost of the first saves and of
// the last ones, and listing and reading every message of a 10,000-message area. Each
// result gives the time and the system calls per message, counted through the
// platform's system-call table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "msgbase/area_id.h"
#include "msgbase/jam/jam_area.h"
#include "msgbase/message_area.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kWindow = 100;  // saves timed together at the start and at the end

long g_calls = 0;
SyscallTable g_real;

// Every entry of the system-call table, counted.
class CountedSyscalls {
 public:
  CountedSyscalls() {
    g_real = Syscalls();
    SyscallTable& t = Syscalls();
    t.open = [](const char* p, int f, unsigned m) { return ++g_calls, g_real.open(p, f, m); };
    t.close = [](int fd) { return ++g_calls, g_real.close(fd); };
    t.read = [](int fd, void* b, unsigned long n) { return ++g_calls, g_real.read(fd, b, n); };
    t.write = [](int fd, const void* b, unsigned long n) {
      return ++g_calls, g_real.write(fd, b, n);
    };
    t.lseek = [](int fd, int64_t o, int w) { return ++g_calls, g_real.lseek(fd, o, w); };
    t.ftruncate = [](int fd, int64_t l) { return ++g_calls, g_real.ftruncate(fd, l); };
    t.fstat = [](int fd, struct stat* st) { return ++g_calls, g_real.fstat(fd, st); };
    t.stat = [](const char* p, struct stat* st) { return ++g_calls, g_real.stat(p, st); };
    t.fcntl_lock = [](int fd, int c, struct flock* l) {
      return ++g_calls, g_real.fcntl_lock(fd, c, l);
    };
    t.fsync = [](int fd) { return ++g_calls, g_real.fsync(fd); };
    t.futimens = [](int fd, const struct timespec* ts) {
      return ++g_calls, g_real.futimens(fd, ts);
    };
    t.unlink = [](const char* p) { return ++g_calls, g_real.unlink(p); };
    t.rename_noreplace = [](const char* a, const char* b) {
      return ++g_calls, g_real.rename_noreplace(a, b);
    };
    t.mkdir = [](const char* p, unsigned m) { return ++g_calls, g_real.mkdir(p, m); };
    t.list_directory = [](const char* p, std::vector<DirectoryEntry>* e) {
      return ++g_calls, g_real.list_directory(p, e);
    };
    t.current_directory = [](std::string* p) { return ++g_calls, g_real.current_directory(p); };
    t.is_terminal = [](int fd) { return ++g_calls, g_real.is_terminal(fd); };
    t.linkat = [](int od, const char* op, int nd, const char* np, int f) {
      return ++g_calls, g_real.linkat(od, op, nd, np, f);
    };
  }

 private:
  ScopedSyscalls restore_;
};

// A scratch directory holding one new area "general", removed again at the end.
class ScratchArea {
 public:
  ScratchArea() {
    std::string pattern = (fs::temp_directory_path() / "hnote-jam-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    JamArea area;
    area.AssignLocation(Location());
    if (area.CreateArea(0, 0) != kStatusOk) std::abort();
  }
  ~ScratchArea() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Location() const { return dir_ + "/general"; }
  std::string Id() const { return "J" + Location(); }

 private:
  std::string dir_;
};

void BuildNotice(MessageArea& area, int i) {
  area.BeginMessage();
  area.AppendLine("Hello,");
  area.AppendLine("");
  area.AppendLine("It looks like your last call was cut off before you could log off.");
  area.AppendKludge("\x01PID: Hangnote 1.0");
  area.AppendLine("Sam");
  area.PutSender("Sam Sysop");
  area.PutRecipient("Caller " + std::to_string(i));
  area.PutTopic("\"Carrier Lost on Mon 07 Oct 96 at 11:02:10\"");
  area.MarkPrivate(true);
  area.PutDateText("10-07-96");
  area.PutTimeText("11:20:31");
  area.MarkLocal(true);
  area.PutOrigAddress({});
  area.PutDestAddress({});
}

void PostNotice(const std::string& id, int i) {
  std::unique_ptr<MessageArea> area;
  if (!OpenAreaById(area, id)) std::abort();
  BuildNotice(*area, i);
  if (area->SaveMessage() != kStatusOk) std::abort();
  CloseAreaObject(area);
}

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
      const long calls = g_calls;
      PostNotice(scratch.Id(), i);
      if (!timed) continue;
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      (i < kWindow ? first_us : last_us) += us;
      (i < kWindow ? first_calls : last_calls) += g_calls - calls;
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
    const long before = g_calls;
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
    calls += g_calls - before;
  }
  benchmark::DoNotOptimize(chars);
  state.counters["per_message"] = benchmark::Counter(
      kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls_per_message"] =
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kMessages);
}
BENCHMARK(BM_WalkTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote

BENCHMARK_MAIN();
