// The cost of supervision: a trivial child run through the sandbox beside a bare spawn-and-wait of
// the same program, and the time from a ladder kill to the last process of a 20-process tree being
// gone.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "core/audit.h"
#include "ladder/run.h"
#include "sandbox/launcher.h"
#include "sandbox/run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kHelpers = std::string(QEL_BINARY_DIR) + "/helpers/qel-helper-";

fs::path scratch() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("qel-bench-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

std::shared_ptr<qel::ladder::Run> newRun() {
  return *qel::ladder::NewRun("run-00000000000000aa",
                              qel::NewAuditChain(std::string(32, 'k'), "kid-bench"),
                              qel::ladder::Policy{3, 60s, 30, 3});
}

qel::sandbox::RunConfig trivialConfig(const fs::path& ws) {
  qel::sandbox::RunConfig c;
  c.Command = kHelpers + "exit";
  c.Workspace = ws.string();
  c.TrustedBinaries = {c.Command};
  return c;
}

void BM_BareSpawnAndWait(benchmark::State& state) {
  std::string path = kHelpers + "exit";
  char* argv[] = {path.data(), nullptr};
  char* envp[] = {nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_LauncherStartWaitClose(benchmark::State& state) {
  fs::path ws = scratch();
  qel::sandbox::launchSpec spec;
  spec.Command = kHelpers + "exit";
  spec.Workspace = ws.string();
  for (auto _ : state) {
    auto child = qel::sandbox::Child::Start(spec);
    if (!child) {
      state.SkipWithError(child.error().text().c_str());
      break;
    }
    (*child)->Wait();
    (*child)->Close();
  }
  fs::remove_all(ws);
}
BENCHMARK(BM_LauncherStartWaitClose)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SandboxRunTrivialChild(benchmark::State& state) {
  fs::path ws = scratch();
  auto run = newRun();
  auto config = trivialConfig(ws);
  for (auto _ : state) {
    auto result = qel::sandbox::Run(run.get(), config);
    if (!result || result->ExitCode != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
  fs::remove_all(ws);
}
BENCHMARK(BM_SandboxRunTrivialChild)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

bool alive(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::vector<long> treePids(const fs::path& dir, int count) {
  std::vector<long> pids;
  auto until = Clock::now() + 20s;
  for (int i = 0; i <= count; ++i) {
    fs::path file = dir / (std::to_string(i) + ".pid");
    while (!fs::exists(file) && Clock::now() < until) std::this_thread::sleep_for(200us);
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid) pids.push_back(pid);
  }
  return pids;
}

// Kill on the ladder run, then spin until none of the 20 processes is alive.
void BM_HaltToLastProcessGone(benchmark::State& state) {
  constexpr int kDescendants = 19;  // plus the root: 20 processes
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path ws = scratch();
    auto run = newRun();
    auto config = trivialConfig(ws);
    config.Command = kHelpers + "tree";
    config.TrustedBinaries = {config.Command};
    config.Args = {ws.string(), std::to_string(kDescendants)};
    std::thread supervisor([&] { qel::sandbox::Run(run.get(), config); });
    auto pids = treePids(ws, kDescendants);
    if (pids.size() != kDescendants + 1) {
      state.SkipWithError("tree did not start");
      run->Kill(qel::ladder::kManualSwitch, "bench");
      supervisor.join();
      break;
    }
    state.ResumeTiming();
    auto t0 = Clock::now();
    run->Kill(qel::ladder::kManualSwitch, "bench");
    while (std::any_of(pids.begin(), pids.end(), alive)) {
    }
    auto t1 = Clock::now();
    state.PauseTiming();
    samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    supervisor.join();
    fs::remove_all(ws);
    state.ResumeTiming();
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto pct = [&](double p) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
  };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_HaltToLastProcessGone)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
