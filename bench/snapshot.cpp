// Snapshot capture and restore throughput on a generated workspace of 2,000 files and 200 MiB,
// beside `cp -a` of the same tree (the plain copy a snapshot must stay near).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/path.h"
#include "sandbox/snapshot.h"

namespace {

using namespace qel;
namespace host = path::host;

constexpr int kFiles = 2000;
constexpr int kFolders = 20;
constexpr size_t kTotalBytes = size_t{200} << 20;
// Integer division: 200 MiB / 2000 truncates to 104857 bytes per file.
constexpr size_t kFileBytes = kTotalBytes / kFiles;

struct Workspace {
  std::string scratch;
  std::string root;
  // root sits inside scratch, so the cp -a copy (scratch/copy) is a sibling of it and the
  // destructor's single RemoveAll removes both.
  Workspace() {
    scratch = *path::MkdirTemp(path::TempDir(), "qel-bench-");
    root = host::Join(scratch, "ws");
    std::string data(kFileBytes, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull;
    // The xorshift content is generated once and reused for every file.
    for (char& c : data) {  // incompressible-looking content
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    for (int i = 0; i < kFiles; ++i) {
      std::string folder = "d";
      // i % 20 spreads the files evenly, 100 per folder.
      folder.append(std::to_string(i % kFolders));
      std::string dir = host::Join(root, folder);
      (void)path::MkdirAll(dir, 0755);
      // Only the first byte varies. Files whose indices differ by a multiple of 256 are identical.
      data[0] = static_cast<char>(i);
      std::string name = "f";
      name.append(std::to_string(i)).append(".bin");
      (void)WriteFile(host::Join(dir, name), data, 0644);
    }
  }
  // This runs at static destruction, after all benchmarks have finished.
  ~Workspace() { (void)path::RemoveAll(scratch); }
};

Workspace& Shared() {
  // The workspace is built lazily on the first benchmark's call, before its timed loop, and then
  // shared by the other benchmarks.
  static Workspace ws;
  return ws;
}

void Report(benchmark::State& state) {
  // Every benchmark credits each iteration with the whole tree: kTotalBytes bytes and kFiles
  // files.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotalBytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

void BM_Capture(benchmark::State& state) {
  Workspace& ws = Shared();
  for (auto _ : state) {
    auto snap = sandbox::captureWorkspace(ws.root);
    if (!snap) state.SkipWithError(snap.error().text().c_str());
    state.PauseTiming();
    // Closing the snapshot is excluded from the capture time.
    if (snap) snap->close();
    state.ResumeTiming();
  }
  Report(state);
}

void BM_Restore(benchmark::State& state) {
  Workspace& ws = Shared();
  // The snapshot is captured once. Each iteration then restores it over the live tree at the same
  // root.
  auto snap = sandbox::captureWorkspace(ws.root);
  if (!snap) {
    state.SkipWithError(snap.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto st = snap->restore(ws.root);
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  snap->close();
  Report(state);
}

void BM_CpA(benchmark::State& state) {
  Workspace& ws = Shared();
  const std::string copy = host::Join(ws.scratch, "copy");
  std::string cmd = "cp -a '";
  cmd.append(ws.root).append("' '").append(copy).append("'");
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -a failed");
    // Removing the copy is excluded, so each timed cp -a writes into an absent target.
    state.PauseTiming();
    (void)path::RemoveAll(copy);
    state.ResumeTiming();
  }
  Report(state);
}

// Wall-clock time is used because the work is I/O, and in BM_CpA it happens in a child process,
// which this process's CPU time would not show.
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
