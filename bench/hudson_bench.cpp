// The Hudson base: saving 10,000 notices the way the notifier does (open the board,
// begin, append the template lines, set the header, save, close), with the cost of the
// first and of the last thousand; and listing and reading every message of one board
// in a 10,000-message base spread over 20 boards. Each result gives time and system
// calls per message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "msgbase/area_id.h"
#include "msgbase/message_area.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

namespace fs = std::filesystem;

long g_calls = 0;
SyscallTable g_real;

// Every entry of the system-call table that a base touches, counted.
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
    t.list_directory = [](const char* p, std::vector<DirectoryEntry>* e) {
      return ++g_calls, g_real.list_directory(p, e);
    };
    t.linkat = [](int od, const char* op, int nd, const char* np, int f) {
      return ++g_calls, g_real.linkat(od, op, nd, np, f);
    };
  }

 private:
  ScopedSyscalls restore_;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "hnote-hb-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string BoardId(const std::string& dir, int board) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", board);
  return "H" + std::string(number) + dir + "/";
}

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

// 10,000 notices into one board of a new base, commits off so that the disk's flush
// time does not hide the base's own cost; the first and the last thousand are timed.
void BM_SaveTenThousandNotices(benchmark::State& state) {
  setenv("HNOTE_HUDSON_COMMIT", "0", 1);
  for (auto _ : state) {
    ScratchDir dir;
    const std::string id = BoardId(dir.path(), 1);
    CountedSyscalls counted;
    double first = 0, last = 0;
    long first_calls = 0, last_calls = 0;
    for (int i = 0; i < 10000; ++i) {
      const long calls_before = g_calls;
      const auto start = std::chrono::steady_clock::now();
      PostNotice(id, i);
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      if (i < 1000) first += us, first_calls += g_calls - calls_before;
      if (i >= 9000) last += us, last_calls += g_calls - calls_before;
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
  ScratchDir dir;
  const std::string id = BoardId(dir.path(), 1);
  int i = 0;
  for (auto _ : state) PostNotice(id, i++);
}
BENCHMARK(BM_SaveCommitted)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Lists (loads every header) or reads (header and every line) board 7 of 20 in a base of
// 10,000 messages.
void ListOrRead(benchmark::State& state, bool read_text) {
  setenv("HNOTE_HUDSON_COMMIT", "0", 1);
  ScratchDir dir;
  for (int i = 0; i < 10000; ++i) PostNotice(BoardId(dir.path(), 1 + i % 20), i);
  unsetenv("HNOTE_HUDSON_COMMIT");
  std::unique_ptr<MessageArea> area;
  if (!OpenAreaById(area, BoardId(dir.path(), 7))) std::abort();
  long messages = 0;
  CountedSyscalls counted;
  g_calls = 0;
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
  state.counters["calls_per_msg"] = static_cast<double>(g_calls) / static_cast<double>(messages);
  CloseAreaObject(area);
}
void BM_ListBoard(benchmark::State& state) { ListOrRead(state, false); }
void BM_ReadBoard(benchmark::State& state) { ListOrRead(state, true); }
BENCHMARK(BM_ListBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBoard)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote

BENCHMARK_MAIN();
