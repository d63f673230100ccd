// The cost of supervision: a trivial child run through the sandbox beside a bare spawn-and-wait of
// the same program, and the time from a ladder kill to the last process of a 20-process tree being
// gone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

// Prefix for helper programs; the helper's name is appended, as in kHelpers + "exit".
const std::string kHelpers = std::string(QEL_BINARY_DIR) + "/helpers/qel-helper-";

fs::path scratch() {
  // A random_device suffix keeps runs from colliding. Every caller removes the directory itself.
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("qel-bench-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

std::shared_ptr<qel::ladder::Run> newRun() {
  // The run is dereferenced without a check, and every benchmark that calls this gets a fresh run.
  return *qel::ladder::NewRun("run-00000000000000aa",
                              qel::NewAuditChain(std::string(32, 'k'), "kid-bench"),
                              qel::ladder::Policy{3, 60s, 30, 3});
}

qel::sandbox::RunConfig trivialConfig(const fs::path& ws) {
  qel::sandbox::RunConfig c;
  c.Command = kHelpers + "exit";
  c.Workspace = ws.string();
  // The command must also appear in TrustedBinaries. A caller that changes Command has to update
  // this list too, as BM_HaltToLastProcessGone does.
  c.TrustedBinaries = {c.Command};
  return c;
}

void BM_BareSpawnAndWait(benchmark::State& state) {
  std::string path = kHelpers + "exit";
  char* argv[] = {path.data(), nullptr};
  char* envp[] = {nullptr};
  // This is the baseline with no supervision: an empty environment and no file actions. waitpid
  // reaps each child before the next spawn.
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

// Arg: 0 every mechanism, 1 cgroups only, 2 PID namespace only, 3 process group and subreaper.
void BM_LauncherStartWaitClose(benchmark::State& state) {
  const qel::sandbox::LinuxContainment modes[] = {{true, true}, {true, false}, {false, true},
                                                  {false, false}};
  // Containment is set process-wide. The reset to {} after the loop also runs when an error breaks
  // out of it, so later benchmarks get the default.
  qel::sandbox::SetLinuxContainmentForTesting(modes[state.range(0)]);
  fs::path ws = scratch();
  qel::sandbox::launchSpec spec;
  spec.Command = kHelpers + "exit";
  spec.Workspace = ws.string();
  for (auto _ : state) {
    // There is one child at a time: start, wait, then close within each iteration.
    auto child = qel::sandbox::Child::Start(spec);
    if (!child) {
      state.SkipWithError(child.error().text().c_str());
      break;
    }
    (*child)->Wait();
    (*child)->Close();
  }
  qel::sandbox::SetLinuxContainmentForTesting({});
  fs::remove_all(ws);
}
BENCHMARK(BM_LauncherStartWaitClose)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Arg: 1 relays the standard streams, as wrap does; 0 gives the child none.
void BM_SandboxRunTrivialChild(benchmark::State& state) {
  fs::path ws = scratch();
  auto run = newRun();
  auto config = trivialConfig(ws);
  config.RelayStdio = state.range(0) != 0;
  for (auto _ : state) {
    // Each iteration is a complete supervised run on the same ladder run object and workspace.
    auto result = qel::sandbox::Run(run.get(), config);
    if (!result || result->ExitCode != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
  fs::remove_all(ws);
}
BENCHMARK(BM_SandboxRunTrivialChild)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Alive and not a zombie.
bool alive(long pid) {
  // kill with signal 0 only tests existence, and a zombie still exists until it is reaped. So the
  // state letter in /proc/<pid>/stat decides.
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  std::string stat(buf, static_cast<size_t>(n));
  // The state follows the last ')', since the command name in parentheses may itself contain one.
  // In "1234 (qel-helper-tree) Z ...", stat[paren + 2] is 'Z', so the answer is false.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::vector<long> treePids(const fs::path& dir, int count) {
  std::vector<long> pids;
  // One 20-second deadline covers all count + 1 files (0.pid to count.pid), not each file. A file
  // still missing at the deadline simply leaves its pid out, and callers detect that from the
  // size.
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

// Kill on the ladder run, then poll until none of the 20 processes is alive. 300 samples, so that
// the p99 is not simply the slowest one.
// Arg: containment mode as for BM_LauncherStartWaitClose.
void BM_HaltToLastProcessGone(benchmark::State& state) {
  const qel::sandbox::LinuxContainment modes[] = {{true, true}, {true, false}, {false, true},
                                                  {false, false}};
  qel::sandbox::SetLinuxContainmentForTesting(modes[state.range(0)]);
  constexpr int kDescendants = 19;  // plus the root: 20 processes
  std::vector<double> samples;
  for (auto _ : state) {
    // Workspace, run and tree setup are excluded from the benchmark's own timing.
    state.PauseTiming();
    fs::path ws = scratch();
    auto run = newRun();
    auto config = trivialConfig(ws);
    config.Command = kHelpers + "tree";
    config.TrustedBinaries = {config.Command};
    config.Args = {ws.string(), std::to_string(kDescendants)};
    // Run blocks until the tree is torn down, so it runs on its own thread while this thread
    // measures. Its result is ignored.
    std::thread supervisor([&] { qel::sandbox::Run(run.get(), config); });
    auto pids = treePids(ws, kDescendants);
    if (pids.size() != kDescendants + 1) {
      state.SkipWithError("tree did not start");
      // The kill and join must come before break: a std::thread destroyed while still joinable
      // calls std::terminate.
      run->Kill(qel::ladder::kManualSwitch, "bench");
      supervisor.join();
      break;
    }
    state.ResumeTiming();
    // The sample uses its own clock around just the kill and the polling, independent of the
    // benchmark's timer.
    auto t0 = Clock::now();
    run->Kill(qel::ladder::kManualSwitch, "bench");
    // Polling with short sleeps leaves the processor to the processes being torn down.
    while (std::any_of(pids.begin(), pids.end(), alive)) std::this_thread::sleep_for(50us);
    auto t1 = Clock::now();
    state.PauseTiming();
    samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    // Joining, the cleanup, and the next setup all stay outside the timed region.
    supervisor.join();
    fs::remove_all(ws);
    state.ResumeTiming();
  }
  qel::sandbox::SetLinuxContainmentForTesting({});
  // Samples are empty when the first iteration was skipped.
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto pct = [&](double p) {
    // The index is p * n, capped at n - 1. With 300 samples, p99 picks index 297, leaving three
    // samples above it, and p50 picks index 150.
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
  };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = samples.back();
}
// The floor for the figure above: the same tree, spawned bare in its own process group and killed
// with one signal to the group (no supervision, no containment).
void BM_BareGroupKillToLastProcessGone(benchmark::State& state) {
  constexpr int kDescendants = 19;
  std::vector<double> samples;
  std::string path = kHelpers + "tree";
  for (auto _ : state) {
    state.PauseTiming();
    fs::path ws = scratch();
    std::string dir = ws.string(), count = std::to_string(kDescendants);
    char* argv[] = {path.data(), dir.data(), count.data(), nullptr};
    char* envp[] = {nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its pid, so kill(-pid) below
    // signals every member that stays in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    auto pids = treePids(ws, kDescendants);
    state.ResumeTiming();
    auto t0 = Clock::now();
    kill(-pid, SIGKILL);
    // This reaps the root, which is our child. The descendants are not our children, so only
    // alive() can tell when they are gone.
    waitpid(pid, nullptr, 0);
    while (std::any_of(pids.begin(), pids.end(), alive)) std::this_thread::sleep_for(50us);
    auto t1 = Clock::now();
    state.PauseTiming();
    samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    fs::remove_all(ws);
    state.ResumeTiming();
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  // With 300 samples, these are indices 150 and 297, the same as pct in BM_HaltToLastProcessGone.
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_BareGroupKillToLastProcessGone)->Unit(benchmark::kMillisecond)->Iterations(300);

// Four containment modes times 300 fixed iterations, each one building and killing a 20-process
// tree.
BENCHMARK(BM_HaltToLastProcessGone)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
