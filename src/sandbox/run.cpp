#include "sandbox/run.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sandbox/launcher.h"
#include "sandbox/snapshot.h"
#include "sandbox/vet.h"

namespace qel::sandbox {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(2);
constexpr auto kDefaultTimeout = std::chrono::seconds(30);

// The waiter task: blocks in Wait and hands over exactly one result. It also carries the wake-up
// of a halt, so that the supervision loop sleeps on one condition for both.
class Waiter {
 public:
  enum class Event { kExited, kHaltWoke, kTimedOut };

  explicit Waiter(Child& child) : thread_([this, &child] {
    auto waited = child.Wait();
    std::lock_guard lock(mu_);
    result_ = std::move(waited);
    ready_.notify_all();
  }) {}

  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `until` for the child's end or a halt's wake-up; a wake-up is reported once.
  Event WaitUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    ready_.wait_until(lock, until, [this] { return result_.has_value() || halt_woke_; });
    if (result_.has_value()) return Event::kExited;
    if (std::exchange(halt_woke_, false)) return Event::kHaltWoke;
    return Event::kTimedOut;
  }

  void WakeForHalt() {
    std::lock_guard lock(mu_);
    halt_woke_ = true;
    ready_.notify_all();
  }

  Result<std::int64_t> Take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return result_.has_value(); });
    thread_.join();
    return std::move(*result_);
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<Result<std::int64_t>> result_;
  bool halt_woke_ = false;
  std::thread thread_;
};

// Wakes the waiter as soon as a kill halts the run, for as long as it lives.
class HaltWake {
 public:
  HaltWake(const ladder::Run& run, Waiter& waiter)
      : run_(run), id_(run.WatchHalt([&waiter] { waiter.WakeForHalt(); })) {}
  ~HaltWake() { run_.UnwatchHalt(id_); }
  HaltWake(const HaltWake&) = delete;
  HaltWake& operator=(const HaltWake&) = delete;

 private:
  const ladder::Run& run_;
  const ladder::Run::HaltWatchId id_;
};

bool haltedOrAtS3(const ladder::Run& run) {
  return run.Halted() || run.Level() >= ladder::Level::S3;
}

// The time limit counted from now; 30 seconds when it is zero or less. A limit too far away to be
// represented means no limit in practice, never an overflow.
Clock::time_point deadlineFrom(Clock::time_point now, std::chrono::nanoseconds timeout) {
  auto limit = timeout.count() > 0 ? std::chrono::duration_cast<Clock::duration>(timeout)
                                   : std::chrono::duration_cast<Clock::duration>(kDefaultTimeout);
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

}  // namespace

std::int64_t exitCode(const Result<std::int64_t>& waited) { return waited ? *waited : -1; }

Result<RunResult> Run(const ladder::Run* run, const RunConfig& config, RunResult* partial) {
  if (run == nullptr) return Fail(ErrConfigRejected, "a ladder run is required");
  if (run->Halted()) return Fail(ErrRunHalted);
  auto spec = prepare(config);
  if (!spec) return Fail(spec.error());

  std::optional<workspaceSnapshot> snapshot;
  if (config.Rollback) {
    auto captured = captureWorkspace(spec->Workspace);
    if (!captured) return Fail(captured.error());
    snapshot.emplace(std::move(*captured));  // its private copy goes on every way out
  }
  if (run->Halted()) return Fail(ErrRunHalted);

  auto started = Child::Start(*spec);
  if (!started) return Fail(started.error());
  std::unique_ptr<Child> child = std::move(*started);  // closed on every way out

  RunResult result;
  Result<std::int64_t> waited = Fail(Error("no process to wait for"));
  {
    Waiter waiter(*child);
    // The tick still catches a ladder that reaches S3 without a kill; a kill wakes the loop at once.
    HaltWake wake(*run, waiter);
    auto deadline = deadlineFrom(Clock::now(), config.Timeout);
    auto next_tick = Clock::now() + kTick;
    for (;;) {
      const Waiter::Event event = waiter.WaitUntil(std::min(next_tick, deadline));
      if (event == Waiter::Event::kExited) break;
      auto now = Clock::now();
      if (now >= deadline) {
        result.TimedOut = true;
        child->KillTree();
        break;
      }
      if (event == Waiter::Event::kHaltWoke || now >= next_tick) {
        if (haltedOrAtS3(*run)) {
          result.Killed = true;
          result.KillPath = run->KillPath();
          child->KillTree();
          break;
        }
        next_tick = now + kTick;
      }
    }
    waited = waiter.Take();
  }
  if (run->Halted() && !result.Killed) {
    // The halt came after the last tick: end any descendant still alive.
    result.Killed = true;
    result.KillPath = run->KillPath();
    child->KillTree();
  }
  result.ExitCode = exitCode(waited);
  child->Close();

  if (config.Rollback &&
      (result.Killed || result.TimedOut || run->Level() >= ladder::Level::S2)) {
    if (auto restored = snapshot->restore(spec->Workspace); !restored) {
      if (partial != nullptr) *partial = result;
      return Fail(restored.error());
    }
    result.RolledBack = true;
  }
  return result;
}

}  // namespace qel::sandbox
