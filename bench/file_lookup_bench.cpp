// FileExists, OpenShared and ReadFileBlock in a directory of 30,000 message files: by
// the exact name, by a case-variant of an existing name, and for a missing name. Besides the time,
// each case reports per call the stat-class calls and directory listings it made,
// counted by wrapping the entries of the system-call table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "support/file_access.h"
#include "testing/temp_dir.h"

namespace hnote::bench {
namespace {

constexpr int kFiles = 30000;

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%05d.msg", i);
  return name;
}

struct MessageFiles {
  MessageFiles() {
    for (int i = 0; i < kFiles; ++i) std::ofstream(dir / FileName(i)) << "x";
  }
  testing::TempDir dir;
};

// The directory of message files, made once for the whole run and removed at its end.
const std::string& Directory() {
  static const MessageFiles files;
  return files.dir.path();
}

enum Lookup { kExact, kCaseVariant, kMissing };

std::string PathFor(Lookup lookup) {
  switch (lookup) {
    case kExact:
      return Directory() + "/" + FileName(kFiles / 2);
    case kCaseVariant:
      return Directory() + "/" + FileName(kFiles / 2).substr(0, 5) + ".MSG";
    case kMissing:
      break;
  }
  return Directory() + "/missing.msg";
}

template <typename Call>
void Measure(benchmark::State& state, Lookup lookup, Call call) {
  const std::string path = PathFor(lookup);
  CountedSyscalls counted;
  for (auto _ : state) call(path);
  state.counters["stat_calls"] = benchmark::Counter(static_cast<double>(Counted().stat_calls),
                                                    benchmark::Counter::kAvgIterations);
  state.counters["listings"] = benchmark::Counter(static_cast<double>(Counted().listings),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_FileExists(benchmark::State& state, Lookup lookup) {
  Measure(state, lookup,
          [](const std::string& path) { benchmark::DoNotOptimize(FileExists(path)); });
}

void BM_OpenShared(benchmark::State& state, Lookup lookup) {
  FileVar file;
  Measure(state, lookup, [&file](const std::string& path) {
    AssignFile(file, path);
    SetOpenMode(kOpenReadDenyNone);
    benchmark::DoNotOptimize(OpenShared(file, 1));
    if (file.IsOpen()) CloseFile(file);
  });
}

// A by-path operation tests for the file and then opens it: still one listing at most.
void BM_ReadFileBlock(benchmark::State& state, Lookup lookup) {
  Measure(state, lookup, [](const std::string& path) {
    char byte;
    benchmark::DoNotOptimize(ReadFileBlock(path, &byte, 1, 0));
  });
}

BENCHMARK_CAPTURE(BM_FileExists, exact, kExact);
BENCHMARK_CAPTURE(BM_FileExists, case_variant, kCaseVariant);
BENCHMARK_CAPTURE(BM_FileExists, missing, kMissing);
BENCHMARK_CAPTURE(BM_OpenShared, exact, kExact);
BENCHMARK_CAPTURE(BM_OpenShared, case_variant, kCaseVariant);
BENCHMARK_CAPTURE(BM_OpenShared, missing, kMissing);
BENCHMARK_CAPTURE(BM_ReadFileBlock, exact, kExact);
BENCHMARK_CAPTURE(BM_ReadFileBlock, case_variant, kCaseVariant);
BENCHMARK_CAPTURE(BM_ReadFileBlock, missing, kMissing);

}  // namespace
}  // namespace hnote::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hnote::bench::Directory();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
