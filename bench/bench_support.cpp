#include "bench/bench_support.h"

#include <cstdlib>
#include <memory>

#include "msgbase/area_id.h"
#include "testing/wrapped_syscalls.h"

namespace hnote::bench {

namespace {

SyscallCounts g_counts;

// Counts every call, then passes it to the real one. A listing is one open, a few
// getdents and a close; counted as one.
struct Counter {
  static bool Enter(testing::Call call, const char*, const char*) {
    ++g_counts.calls;
    if (call == testing::Call::kStat || call == testing::Call::kFstat) ++g_counts.stat_calls;
    if (call == testing::Call::kListDirectory) ++g_counts.listings;
    return false;
  }
  static const SyscallTable& Below() { return RealSyscalls(); }
  static unsigned long WriteSize(unsigned long count) { return count; }
  static void Wrote(long done) {
    if (done > 0) g_counts.bytes_written += done;
  }
};

}  // namespace

SyscallCounts& Counted() { return g_counts; }

CountedSyscalls::CountedSyscalls() {
  g_counts = SyscallCounts{};
  Syscalls() = testing::WrappedSyscalls<Counter>();
}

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
  area.PutExportMark(false);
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

void WalkArea(benchmark::State& state, int messages, const std::string& id, bool read_text) {
  std::size_t chars = 0;
  long calls = 0;
  for (auto _ : state) {
    CountedSyscalls counted;
    std::unique_ptr<MessageArea> area;
    if (!OpenAreaById(area, id)) std::abort();
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      chars += read_text ? ReadLoaded(*area) : ListLoaded(*area);
    }
    CloseAreaObject(area);
    calls = Counted().calls;
  }
  benchmark::DoNotOptimize(chars);
  ReportPerMessage(state, messages, static_cast<double>(calls) / messages);
}

}  // namespace hnote::bench
