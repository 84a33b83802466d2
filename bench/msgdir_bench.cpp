// The *.MSG base: saving 10,000 notices the way the notifier does (open the area,
// begin, append the template lines, set the header, save, close), with the cost of the
// first and of the 10,000th; listing every message of a 10,000-message area as
// `msgbase list` does; and loading and reading every message of it. Each result gives
// the time and the system calls per message, counted through the platform's table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "support/text.h"
#include "testing/temp_dir.h"

namespace hnote::bench {
namespace {

constexpr int kMessages = 10000;

// A scratch area directory, removed again at the end.
class ScratchArea {
 public:
  const std::string& path() const { return dir_.path(); }

  // Fills the area with numbered messages of a typical size, written directly.
  void Fill(int count) const {
    std::string bytes(190, '\0');
    bytes.replace(0, 9, "Sam Sysop");
    bytes.replace(36, 10, "John Smith");
    bytes.replace(72, 19, "\"Carrier Lost on...");
    bytes.replace(144, 19, "07 Oct 96  11:20:31");
    bytes += "Hello,\r\rIt looks like your last call was cut off.\rSam\r";
    bytes.push_back('\0');
    for (int n = 1; n <= count; ++n) dir_.WriteFile(std::to_string(n) + ".msg", bytes);
  }

 private:
  testing::TempDir dir_;
};

// 10,000 notices into an empty area, each in a run of its own as the notifier posts
// them. Argument: 1 to pass the id upper-cased, as the notifier does, so that every
// path is found by a case-insensitive lookup.
void BM_SaveTenThousandNotices(benchmark::State& state) {
  const bool upper = state.range(0) != 0;
  SaveNoticesOneByOne(state, kMessages, [upper] {
    auto dir = std::make_unique<ScratchArea>();
    std::string id = "F" + (upper ? UpperText(dir->path()) : dir->path());
    return std::pair(std::move(dir), std::move(id));
  });
}
BENCHMARK(BM_SaveTenThousandNotices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arguments: 0 lists (header fields and flags), 1 reads every line as well.
void BM_WalkTenThousandMessages(benchmark::State& state) {
  ScratchArea dir;
  dir.Fill(kMessages);
  WalkArea(state, kMessages, "F" + dir.path(), state.range(0) != 0);
}
BENCHMARK(BM_WalkTenThousandMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote::bench

BENCHMARK_MAIN();
