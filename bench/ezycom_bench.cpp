// The Ezycom base: saving 10,000 notices the way the notifier does (open the area,
// begin, append the template lines, set the header, save, close), with the cost of the
// first and of the 10,000th; listing every message of a 10,000-message area as
// `msgbase list` does; and loading and reading every message of it. Each result gives
// the time and the system calls per message, counted through the platform's table.
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "msgbase/ezycom/ezycom_records.h"
#include "testing/temp_dir.h"

namespace hnote::bench {
namespace {

constexpr int kMessages = 10000;

// A base directory with area 1's directory in it, removed again at the end.
class ScratchBase {
 public:
  ScratchBase() { dir_.MakeDirectory("area1"); }
  std::string Id() const { return "E0001" + dir_.path(); }

  // Fills area 1 with messages of a typical size, written directly.
  void Fill(int count) const {
    const std::string text = "Hello,\r\rIt looks like your last call was cut off.\rSam\r";
    std::ofstream headers(dir_ / "area1/msgh001.bbs", std::ios::binary);
    std::ofstream texts(dir_ / "area1/msgt001.bbs", std::ios::binary);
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
  testing::TempDir dir_;
};

// 10,000 notices into an empty area, each in a run of its own as the notifier posts
// them.
void BM_SaveTenThousandNotices(benchmark::State& state) {
  SaveNoticesOneByOne(state, kMessages, [] {
    auto base = std::make_unique<ScratchBase>();
    std::string id = base->Id();
    return std::pair(std::move(base), std::move(id));
  });
}
BENCHMARK(BM_SaveTenThousandNotices)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arguments: 0 lists (header fields and flags), 1 reads every line as well.
void BM_WalkTenThousandMessages(benchmark::State& state) {
  ScratchBase base;
  base.Fill(kMessages);
  WalkArea(state, kMessages, base.Id(), state.range(0) != 0);
}
BENCHMARK(BM_WalkTenThousandMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hnote::bench

BENCHMARK_MAIN();
