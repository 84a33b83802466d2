/*
 * Measures what message-base work costs in system calls, and holds the work that the benchmarks
 * time. Wrappers put into the platform's call table add to one shared set of counters and then
 * pass the call on. Creating a CountedSyscalls clears those counters, so figures must be copied
 * out before the next one is made. The posting and walking functions reach a base only through its
 * area id and the MessageArea interface, which lets different bases be measured by the same steps.
 * They abort when an area does not open or a save fails, so a broken run gives no figures.
 */
#include "bench/bench_support.h"

#include <cstdlib>
#include <memory>

#include "msgbase/area_id.h"

namespace hnote::bench {

namespace {

// Plain numbers without a lock, so the counts are exact only while one thread makes calls.
SyscallCounts g_counts;

// Each wrapper counts, then calls the real entry.
const SyscallTable& Real() { return RealSyscalls(); }

// The comma counts first and then returns the real result, so failed calls count too. The wrappers
// must go through Real(): Syscalls() holds these same wrappers while counting is on, and would
// call them without end.
int Open(const char* p, int f, unsigned m) { return ++g_counts.calls, Real().open(p, f, m); }
int Close(int fd) { return ++g_counts.calls, Real().close(fd); }
long Read(int fd, void* b, unsigned long n) { return ++g_counts.calls, Real().read(fd, b, n); }
long Write(int fd, const void* b, unsigned long n) {
  ++g_counts.calls;
  const long done = Real().write(fd, b, n);
  // A failed write returns a negative number, which must not lower the sum; a short write adds
  // only what it wrote.
  if (done > 0) g_counts.bytes_written += done;
  return done;
}
int64_t Lseek(int fd, int64_t o, int w) { return ++g_counts.calls, Real().lseek(fd, o, w); }
int Ftruncate(int fd, int64_t l) { return ++g_counts.calls, Real().ftruncate(fd, l); }
int Fstat(int fd, struct stat* st) {
  // Counted in both, so `calls` stays the total and `stat_calls` is a part of it.
  return ++g_counts.calls, ++g_counts.stat_calls, Real().fstat(fd, st);
}
int Stat(const char* p, struct stat* st) {
  return ++g_counts.calls, ++g_counts.stat_calls, Real().stat(p, st);
}
int FcntlLock(int fd, int c, struct flock* l) {
  return ++g_counts.calls, Real().fcntl_lock(fd, c, l);
}
int Fsync(int fd) { return ++g_counts.calls, Real().fsync(fd); }
int Futimens(int fd, const struct timespec* ts) {
  return ++g_counts.calls, Real().futimens(fd, ts);
}
int Unlink(const char* p) { return ++g_counts.calls, Real().unlink(p); }
int RenameNoreplace(const char* a, const char* b) {
  return ++g_counts.calls, Real().rename_noreplace(a, b);
}
int Mkdir(const char* p, unsigned m) { return ++g_counts.calls, Real().mkdir(p, m); }
// A listing is one open, a few getdents and a close; counted as one.
int ReadDirectory(const char* p, const std::function<bool(std::string_view, EntryKind)>& each) {
  return ++g_counts.calls, ++g_counts.listings, Real().read_directory(p, each);
}
int CurrentDirectory(std::string* p) { return ++g_counts.calls, Real().current_directory(p); }
int IsTerminal(int fd) { return ++g_counts.calls, Real().is_terminal(fd); }
int Linkat(int od, const char* op, int nd, const char* np, int f) {
  return ++g_counts.calls, Real().linkat(od, op, nd, np, f);
}

}  // namespace

SyscallCounts& Counted() { return g_counts; }

// The member restore_ is built before this body runs, and so before the table is replaced.
CountedSyscalls::CountedSyscalls() {
  g_counts = SyscallCounts{};
  // An entry added to SyscallTable has to be named here as well, or it gets only its default
  // value. terminal_columns goes in as the real entry and is not counted.
  Syscalls() = SyscallTable{
      .open = Open,
      .close = Close,
      .read = Read,
      .write = Write,
      .lseek = Lseek,
      .ftruncate = Ftruncate,
      .fstat = Fstat,
      .stat = Stat,
      .fcntl_lock = FcntlLock,
      .fsync = Fsync,
      .futimens = Futimens,
      .unlink = Unlink,
      .rename_noreplace = RenameNoreplace,
      .mkdir = Mkdir,
      .read_directory = ReadDirectory,
      .current_directory = CurrentDirectory,
      .is_terminal = IsTerminal,
      .linkat = Linkat,
      .terminal_columns = RealSyscalls().terminal_columns,
  };
}

// Only the recipient changes with `i`, so the notices differ in size by no more than the digits of
// the number. The caller must still save the message.
void BuildNotice(MessageArea& area, int i) {
  area.BeginMessage();
  area.AppendLine("Hello,");
  area.AppendLine("");
  area.AppendLine("It looks like your last call was cut off before you could log off.");
  // The \x escape takes in all hex digits that follow. It ends here because P is not one; a kludge
  // starting with A to F would need the string split after \x01.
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

// The sum has no meaning of its own: it makes the result depend on each value fetched, so that the
// compiler cannot drop the work.
std::size_t ListLoaded(MessageArea& area) {
  std::size_t chars = area.FetchSender().size() + area.FetchRecipient().size() +
                      area.FetchTopic().size() + area.FetchDateText().size() +
                      area.FetchTimeText().size();
  // Filling an array asks for every flag; a chain of || would stop at the first one set.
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
    // Made anew in each pass, so `calls` ends up as the count of the last pass alone. Opening and
    // closing the area are part of both the time and the count.
    CountedSyscalls counted;
    std::unique_ptr<MessageArea> area;
    if (!OpenAreaById(area, id)) std::abort();
    for (area->SeekFrom(1); area->SeekSucceeded(); area->SeekForward()) {
      area->LoadHeader();
      chars += read_text ? ReadLoaded(*area) : ListLoaded(*area);
    }
    CloseAreaObject(area);
    // Read after the area is closed, to include the calls of closing, and before `counted` goes
    // out of scope.
    calls = Counted().calls;
  }
  benchmark::DoNotOptimize(chars);
  // The cast keeps the fraction: 25,000 calls over 10,000 messages give 2.5, not 2.
  ReportPerMessage(state, messages, static_cast<double>(calls) / messages);
}

}  // namespace hnote::bench
