// The nightly maintenance on large areas: `msgbase pack` of a JAM area and of a Squish
// area (100,000 messages), of a full Ezycom area (65,535 messages, its most) and of a full
// Hudson base (65,000 messages in 200 boards: its numbers and text blocks are 16-bit), each
// with every tenth message deleted and set against copying its files; `msgbase export` of
// a JAM area and of a full *.MSG area (31,999 messages, its most) as mbox and as JSON
// lines, and of the Squish area, a Hudson board and the Ezycom area as mbox; `msgbase
// pack` of a *.MSG area, which has nothing to reclaim. Each result gives
// the time and the system calls per message, counted through the platform's system-call
// table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "msgbase/ezycom/ezycom_area.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "msgbase/hudson/hudson_pack.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/msgdir/msgdir_area.h"
#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_pack.h"
#include "support/le_coding.h"
#include "testing/temp_dir.h"
#include "tool/cli.h"

namespace hnote::bench {
namespace {

constexpr int kMessages = 100000;
// A *.MSG area holds no number above 31999.
constexpr int kMsgDirMessages = kMsgDirHighestNumber;
// A Hudson base holds fewer than 65,280 messages of one text block each.
constexpr int kHudsonMessages = 65000;

// One area of each format, filled once for every benchmark of the run.
class Areas {
 public:
  static Areas& Get() {
    static Areas* areas = new Areas;
    return *areas;
  }
  std::string JamBase() const { return dir_ / "jam/general"; }
  std::string MsgDir() const { return dir_ / "msg/"; }
  std::string JamId() const { return std::string("J").append(JamBase()); }
  std::string MsgDirId() const { return std::string("F").append(MsgDir()); }
  std::string HudsonDir() const { return dir_ / "hudson/base/"; }
  const testing::TempDir& dir() const { return dir_; }

 private:
  Areas() {
    dir_.MakeDirectory("jam");
    dir_.MakeDirectory("msg");
    JamArea jam;
    jam.AssignLocation(JamBase());
    if (jam.CreateArea(0, 0) != kStatusOk || jam.OpenArea() != kStatusOk) std::abort();
    MsgDirArea msg;
    msg.AssignLocation(MsgDir());
    if (msg.OpenArea() != kStatusOk) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      BuildNotice(jam, i);
      if (jam.SaveMessage() != kStatusOk) std::abort();
      if (i >= kMsgDirMessages) continue;
      BuildNotice(msg, i);
      if (msg.SaveMessage() != kStatusOk) std::abort();
    }
    // Every tenth message deleted: what a pack reclaims.
    for (int32_t number = 10; number <= kMessages; number += 10) {
      jam.SeekFrom(number);
      jam.LoadHeader();
      jam.DeleteMessage();
    }
    jam.CloseArea();
    msg.CloseArea();
    WriteHudsonBase();
  }

  // Written record by record, as a tosser leaves a full base: a save through the area
  // reads the whole number index under each lock, which would take this long to fill.
  void WriteHudsonBase() {
    dir_.MakeDirectory("hudson");
    dir_.MakeDirectory("hudson/base");
    std::string hdr, idx, toidx, txt;
    HudsonInfoRecord info;
    for (int i = 0; i < kHudsonMessages; ++i) {
      HudsonHeader h;
      h.Number = static_cast<uint16_t>(i + 1);
      h.Board = static_cast<uint8_t>(1 + i % kHudsonBoards);
      h.FirstBlock = static_cast<uint16_t>(i);
      h.BlockCount = 1;
      h.Attributes = kHudsonAttrLocal;
      h.ToName = "All";
      h.FromName = "Sysop " + std::to_string(i % 97);
      h.Subject = "Notice " + std::to_string(i);
      h.DateText = "12-25-26";
      h.TimeText = "10:00";
      const bool deleted = (i + 1) % 10 == 0;
      if (deleted) h.Attributes |= kHudsonAttrDeleted;
      std::array<uint8_t, HudsonHeader::kSize> header{};
      EncodeHudsonHeader(h, header);
      hdr.append(reinterpret_cast<const char*>(header.data()), header.size());
      std::array<uint8_t, HudsonIndexRecord::kSize> index{};
      EncodeHudsonIndexRecord({deleted ? kHudsonDeletedNumber : h.Number, h.Board}, index);
      idx.append(reinterpret_cast<const char*>(index.data()), index.size());
      std::array<uint8_t, HudsonToIndexRecord::kSize> to{};
      HudsonToIndexRecord to_record;
      to_record.ToName = deleted ? "* Deleted *" : "All";
      EncodeHudsonToIndexRecord(to_record, to);
      toidx.append(reinterpret_cast<const char*>(to.data()), to.size());
      std::string block(kHudsonBlockSize, '\0');
      const std::string text = "Notice number " + std::to_string(i) + " of the nightly run.\r";
      block[0] = static_cast<char>(text.size());
      block.replace(1, text.size(), text);
      txt += block;
      if (!deleted) {
        ++info.ActiveTotal;
        ++info.BoardActive[h.Board - 1];
      }
      info.HighNumber = h.Number;
    }
    std::array<uint8_t, HudsonInfoRecord::kSize> info_bytes{};
    EncodeHudsonInfoRecord(info, info_bytes);
    dir_.WriteFile(
        "hudson/base/msginfo.bbs",
        std::string(reinterpret_cast<const char*>(info_bytes.data()), info_bytes.size()));
    dir_.WriteFile("hudson/base/msghdr.bbs", hdr);
    dir_.WriteFile("hudson/base/msgidx.bbs", idx);
    dir_.WriteFile("hudson/base/msgtoidx.bbs", toidx);
    dir_.WriteFile("hudson/base/msgtxt.bbs", txt);
  }
  testing::TempDir dir_;
};

namespace fs = std::filesystem;

void CopyJamFiles(const std::string& from, const std::string& to) {
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
  }
}

// Runs the tool in this process, standard output thrown away.
int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), "msgbase");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0 || ::dup2(null, 1) < 0) std::abort();
  const int code = tool::RunMsgbase(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
  return code;
}

// A pack of a fresh copy of the JAM area, and a copy of its files timed beside it.
void BM_JamPack(benchmark::State& state) {
  Areas& areas = Areas::Get();
  const std::string work = areas.dir() / "jam/work";
  const std::string copy = areas.dir() / "jam/copy";
  long calls = 0;
  double pack_us = 0, copy_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyJamFiles(areas.JamBase(), work);
    state.ResumeTiming();
    CountedSyscalls counted;
    auto start = std::chrono::steady_clock::now();
    PackReport report;
    if (PackJamArea(work, PackOptions{}, report) != kStatusOk) std::abort();
    pack_us += MicrosecondsSince(start);
    calls += Counted().calls;
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    CopyJamFiles(areas.JamBase(), copy);
    copy_us += MicrosecondsSince(start);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  ReportPerMessage(state, kMessages, static_cast<double>(calls) / (n * kMessages));
  state.counters["pack_to_copy"] = pack_us / copy_us;
}
BENCHMARK(BM_JamPack)->Unit(benchmark::kMillisecond)->Iterations(3);

void CopyHudsonFiles(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const char* name :
       {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"}) {
    fs::copy_file(from + name, to + name, fs::copy_options::overwrite_existing);
  }
}

// A pack of a fresh copy of the Hudson base, and a copy of its files timed beside it.
void BM_HudsonPack(benchmark::State& state) {
  Areas& areas = Areas::Get();
  const std::string work = areas.dir() / "hudson/work/";
  const std::string copy = areas.dir() / "hudson/copy/";
  long calls = 0;
  double pack_us = 0, copy_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyHudsonFiles(areas.HudsonDir(), work);
    state.ResumeTiming();
    CountedSyscalls counted;
    auto start = std::chrono::steady_clock::now();
    PackReport report;
    if (PackHudsonArea("001" + work, PackOptions{}, report) != kStatusOk ||
        report.kept != kHudsonMessages - kHudsonMessages / 10) {
      std::abort();
    }
    pack_us += MicrosecondsSince(start);
    calls += Counted().calls;
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    CopyHudsonFiles(areas.HudsonDir(), copy);
    copy_us += MicrosecondsSince(start);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  ReportPerMessage(state, kHudsonMessages, static_cast<double>(calls) / (n * kHudsonMessages));
  state.counters["pack_to_copy"] = pack_us / copy_us;
}
BENCHMARK(BM_HudsonPack)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full Ezycom area, made once on first use: its base directory holds the tables.
class EzycomBase {
 public:
  static constexpr int kMessages = kEzycomHighestNumber;
  static EzycomBase& Get() {
    static EzycomBase* base = new EzycomBase;
    return *base;
  }
  std::string Dir() const { return dir_ / "base"; }

 private:
  EzycomBase() {
    dir_.MakeDirectory("base");
    EzycomArea area;
    area.AssignLocation("0001" + Dir());
    if (area.CreateArea(0, 0) != kStatusOk || area.OpenArea() != kStatusOk) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      BuildNotice(area, i);
      if (area.SaveMessage() != kStatusOk) std::abort();
    }
    for (int32_t number = 10; number <= kMessages; number += 10) {
      area.SeekFrom(number);
      area.LoadHeader();
      area.DeleteMessage();
    }
    area.CloseArea();
  }
  testing::TempDir dir_;
};

// A pack (keeping every number) of a fresh copy of the Ezycom base, and a copy of the
// area's two files timed beside it.
void BM_EzycomPack(benchmark::State& state) {
  EzycomBase& base = EzycomBase::Get();
  const std::string work = base.Dir() + "-work";
  const std::string copy = base.Dir() + "-copy";
  fs::create_directories(copy + "/area1");
  long calls = 0;
  double pack_us = 0, copy_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::copy(base.Dir(), work, fs::copy_options::recursive);
    state.ResumeTiming();
    CountedSyscalls counted;
    auto start = std::chrono::steady_clock::now();
    PackReport report;
    if (PackEzycomArea("0001" + work, PackOptions{}, report) != kStatusOk) std::abort();
    pack_us += MicrosecondsSince(start);
    calls += Counted().calls;
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    for (const char* name : {"/area1/msgh001.bbs", "/area1/msgt001.bbs"}) {
      fs::copy_file(base.Dir() + name, copy + name, fs::copy_options::overwrite_existing);
    }
    copy_us += MicrosecondsSince(start);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  ReportPerMessage(state, EzycomBase::kMessages,
                   static_cast<double>(calls) / (n * EzycomBase::kMessages));
  state.counters["pack_to_copy"] = pack_us / copy_us;
}
BENCHMARK(BM_EzycomPack)->Unit(benchmark::kMillisecond)->Iterations(3);

// A Squish area of its own, made only when its benchmark runs: every tenth message
// deleted, so that a pack drops 10,000 free frames.
class SquishAreaFiles {
 public:
  static SquishAreaFiles& Get() {
    static SquishAreaFiles* files = new SquishAreaFiles;
    return *files;
  }
  std::string Base() const { return dir_ / "echo"; }
  const testing::TempDir& dir() const { return dir_; }

 private:
  SquishAreaFiles() {
    SquishArea squish;
    squish.AssignLocation(Base());
    if (squish.CreateArea(0, 0) != kStatusOk || squish.OpenArea() != kStatusOk) std::abort();
    // One lock for the whole build: the index and counters are written once, at the end.
    if (!squish.LockArea()) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      BuildNotice(squish, i);
      if (squish.SaveMessage() != kStatusOk) std::abort();
    }
    for (int32_t number = 10; number <= kMessages; number += 10) {
      squish.SeekFrom(number);
      squish.LoadHeader();
      squish.DeleteMessage();
    }
    if (!squish.UnlockArea()) std::abort();
    squish.CloseArea();
  }
  testing::TempDir dir_;
};

void CopySquishFiles(const std::string& from, const std::string& to) {
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    if (fs::exists(from + ext)) {
      fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
    }
  }
}

// A pack of a fresh copy of the Squish area, and a copy of its files timed beside it.
void BM_SquishPack(benchmark::State& state) {
  SquishAreaFiles& area = SquishAreaFiles::Get();
  const std::string work = area.dir() / "work";
  const std::string copy = area.dir() / "copy";
  long calls = 0;
  double pack_us = 0, copy_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopySquishFiles(area.Base(), work);
    state.ResumeTiming();
    CountedSyscalls counted;
    auto start = std::chrono::steady_clock::now();
    PackReport report;
    if (PackSquishArea(work, PackOptions{}, report) != kStatusOk || report.dropped == 0) {
      std::abort();
    }
    pack_us += MicrosecondsSince(start);
    calls += Counted().calls;
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    CopySquishFiles(area.Base(), copy);
    copy_us += MicrosecondsSince(start);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  ReportPerMessage(state, kMessages, static_cast<double>(calls) / (n * kMessages));
  state.counters["pack_to_copy"] = pack_us / copy_us;
}
BENCHMARK(BM_SquishPack)->Unit(benchmark::kMillisecond)->Iterations(3);

// Export as mbox of the other formats. Arg 0: the Squish area, 1: board 1 of the Hudson base
// (one board is one area), 2: the Ezycom area; each with every tenth message deleted.
void BM_FormatExport(benchmark::State& state) {
  std::string id;
  int messages = 0;
  if (state.range(0) == 0) {
    id = "S";  // appended, not added: g++ 12 warns of a false overlap for "S" + string
    id += SquishAreaFiles::Get().Base();
    messages = kMessages - kMessages / 10;
  } else if (state.range(0) == 1) {
    id = "H001";
    id += Areas::Get().HudsonDir();
    messages = kHudsonMessages / kHudsonBoards - kHudsonMessages / kHudsonBoards / 10;
  } else {
    id = "E0001";
    id += EzycomBase::Get().Dir();
    messages = EzycomBase::kMessages - EzycomBase::kMessages / 10;
  }
  long calls = 0;
  for (auto _ : state) {
    CountedSyscalls counted;
    if (RunTool({"export", id}) != 0) std::abort();
    calls += Counted().calls;
  }
  ReportPerMessage(
      state, messages,
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * messages));
}
BENCHMARK(BM_FormatExport)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0: JAM, 1: *.MSG; the second arg 0 mbox, 1 jsonl.
void BM_Export(benchmark::State& state) {
  Areas& areas = Areas::Get();
  const std::string id = state.range(0) == 0 ? areas.JamId() : areas.MsgDirId();
  const int messages = state.range(0) == 0 ? kMessages - kMessages / 10 : kMsgDirMessages;
  long calls = 0;
  for (auto _ : state) {
    CountedSyscalls counted;
    std::vector<std::string> args = {"export", id};
    if (state.range(1) == 1) args.insert(args.end(), {"--format", "jsonl"});
    if (RunTool(args) != 0) std::abort();
    calls += Counted().calls;
  }
  ReportPerMessage(
      state, messages,
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * messages));
}
BENCHMARK(BM_Export)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// *.MSG: a pack finds nothing to reclaim; what it costs is the look at the area.
void BM_MsgDirPack(benchmark::State& state) {
  Areas& areas = Areas::Get();
  long calls = 0;
  for (auto _ : state) {
    CountedSyscalls counted;
    if (RunTool({"pack", areas.MsgDirId()}) != 0) std::abort();
    calls += Counted().calls;
  }
  ReportPerMessage(
      state, kMsgDirMessages,
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kMsgDirMessages));
}
BENCHMARK(BM_MsgDirPack)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hnote::bench

BENCHMARK_MAIN();
