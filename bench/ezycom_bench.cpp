// The Ezycom base: saving 10,000 notices the way the notifier does (open the area,
// begin, append the template lines, set the header, save, close), with the cost of the
// first and of the 10,000th; listing every message of a 10,000-message area as
// `msgbase list` does; and loading and reading every message of it. Each result gives
// the time and the system calls per message, counted through the platform's table.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "msgbase/area_id.h"
#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/message_area.h"
#include "platform/syscalls.h"

namespace hnote {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;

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

// A base directory with area 1's directory in it, removed again at the end.
class ScratchBase {
 public:
  ScratchBase() {
    std::string pattern = (fs::temp_directory_path() / "hnote-ezybench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    fs::create_directory(path_ + "/area1");
  }
  ~ScratchBase() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Id() const { return "E0001" + path_; }

  // Fills area 1 with messages of a typical size, written directly.
  void Fill(int count) const {
    const std::string text = "Hello,\r\rIt looks like your last call was cut off.\rSam\r";
    std::ofstream headers(path_ + "/area1/msgh001.bbs", std::ios::binary);
    std::ofstream texts(path_ + "/area1/msgt001.bbs", std::ios::binary);
    for (int n = 0; n < count; ++n) {
      EzycomHeader h;
      h.TextOffset = n * static_cast<int32_t>(text.size() + 1);
      h.TextLength = static_cast<int32_t>(text.size() + 1);
      h.FromName = "Sam Sysop";
      h.ToName = "John Smith";
      h.Subject = "\"Carrier Lost on Mon 07 Oct 96 at 11:02:10\"";
      h.Attributes = kEzyLocal | kEzyPrivate;
      h.WrittenTime = h.WrittenTimeCopy = 0x21475840;
      std::array<uint8_t, EzycomHeader::kSize> bytes{};
      EncodeEzycomHeader(h, bytes);
      headers.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      texts << text << '\0';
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

double Microseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// 10,000 notices into an empty area, each in a run of its own as the notifier posts
// them.
void BM_SaveTenThousandNotices(benchmark::State& state) {
  double first_us = 0, last_us = 0;
  long first_calls = 0, last_calls = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto base = std::make_unique<ScratchBase>();
    CountedSyscalls counted;
    g_calls = 0;
    state.ResumeTiming();
    for (int i = 1; i <= kMessages; ++i) {
      const long calls_before = g_calls;
      const auto start = std::chrono::steady_clock::now();
      PostNotice(base->Id(), i);
      if (i == 1 || i == kMessages) {
        const double us = Microseconds(std::chrono::steady_clock::now() - start);
        (i == 1 ? first_us : last_us) = us;
        (i == 1 ? first_calls : last_calls) = g_calls - calls_before;
      }
    }
    calls = g_calls;
    state.PauseTiming();
    base.reset();
    state.ResumeTiming();
  }
  state.counters["per_message"] = benchmark::Counter(
      kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls_per_message"] = static_cast<double>(calls) / kMessages;
  state.counters["first_us"] = first_us;
  state.counters["first_calls"] = static_cast<double>(first_calls);
  state.counters["last_us"] = last_us;
  state.counters["last_calls"] = static_cast<double>(last_calls);
}
BENCHMARK(BM_SaveTenThousandNotices)->Unit(benchmark::kMillisecond)->Iterations(1);

std::size_t ListLoaded(MessageArea& area) {
  std::size_t chars = area.FetchSender().size() + area.FetchRecipient().size() +
                      area.FetchTopic().size() + area.FetchDateText().size() +
                      area.FetchTimeText().size();
  const bool flags[] = {area.HasPrivate(),      area.HasCrash(),       area.HasReceived(),
                        area.HasSent(),         area.HasFileAttach(),  area.HasKillSent(),
                        area.HasLocal(),        area.HasFileRequest(), area.HasReceiptRequest(),
                        area.HasAuditRequest(), area.HasIsReceipt(),   area.HasDeleted()};
  for (bool flag : flags) chars += flag ? 1 : 0;
  return chars + static_cast<std::size_t>(area.MessageNumber());
}

std::size_t ReadLoaded(MessageArea& area) {
  std::size_t chars = area.FetchSender().size() + area.FetchRecipient().size() +
                      area.FetchTopic().size() + area.FetchDateText().size();
  chars += area.HasPrivate() ? 1 : 0;
  area.RewindText();
  while (!area.TextEnded()) chars += area.NextTextLine(79).size();
  return chars;
}

// Arguments: 0 lists (header fields and flags), 1 reads every line as well.
void BM_WalkTenThousandMessages(benchmark::State& state) {
  const bool read_text = state.range(0) != 0;
  ScratchBase base;
  base.Fill(kMessages);
  std::size_t chars = 0;
  long calls = 0;
  for (auto _ : state) {
    CountedSyscalls counted;
    g_calls = 0;
    std::unique_ptr<MessageArea> area;
    if (!OpenAreaById(area, base.Id())) std::abort();
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      chars += read_text ? ReadLoaded(*area) : ListLoaded(*area);
    }
    CloseAreaObject(area);
    calls = g_calls;
  }
  benchmark::DoNotOptimize(chars);
  state.counters["per_message"] = benchmark::Counter(
      kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["calls_per_message"] = static_cast<double>(calls) / kMessages;
}
BENCHMARK(BM_WalkTenThousandMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote

BENCHMARK_MAIN();
