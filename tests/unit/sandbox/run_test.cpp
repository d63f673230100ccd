/*
 * Runs sandbox::Run end to end with helper programs. Each test builds a RunConfig for a helper
 * inside a scratch workspace, runs it against a fresh ladder run, and compares the whole RunResult
 * with Want. Kills come from a second thread through KillWhen: it waits on a readiness check and
 * then calls Kill on the shared ladder run while Run blocks in the main thread. Afterwards the
 * tree helpers' pid files and Survivors confirm that every recorded process is gone within
 * kDeathGrace, and file contents in the workspace show whether a rollback happened.
 */
#include "sandbox/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/audit.h"
#include "sandbox/launcher.h"
#include "sandbox/vet.h"
#include "unit/sandbox/process_support.h"

namespace qel::sandbox {
namespace {

using namespace std::chrono_literals;
using testing::HelperPath;
using testing::ReadAll;
using testing::ScratchDir;
using testing::Survivors;
using testing::TreePids;

#ifdef _WIN32
// On Windows the survivors check keeps polling for up to two seconds, because processes in the job
// may still be ending after Run has returned.
constexpr auto kDeathGrace = 2000ms;  // job termination completes asynchronously
#else
// With zero grace Survivors checks exactly once, since its do-while makes the first pass before it
// tests the deadline.
constexpr auto kDeathGrace = 0ms;  // Run returns once the tree is gone
#endif

// Builds the expected RunResult field by field, so that a test can compare the whole result in one
// EXPECT_EQ. Any other field keeps RunResult's default.
RunResult Want(std::int64_t exit_code, bool timed_out, bool killed, ladder::KillPath path,
               bool rolled_back) {
  RunResult r;
  r.ExitCode = exit_code;
  r.TimedOut = timed_out;
  r.Killed = killed;
  r.KillPath = std::move(path);
  r.RolledBack = rolled_back;
  return r;
}

class SandboxRun : public ::testing::Test {
 protected:
  // Each test gets a fresh ladder run, so a Kill or Evaluate in one test never carries over into
  // the next.
  SandboxRun() {
    auto made = ladder::NewRun("run-0123456789abcdef", NewAuditChain(std::string(32, 'k'), "kid"),
                               ladder::Policy{3, 60s, 30, 3});
    run_ = std::move(*made);
  }

  // The helper's own path goes on the trusted list because helpers live outside the workspace.
  // Without that entry, command resolution refuses them as escaping, as
  // AFailedVettingLeavesNoSnapshotBehind relies on.
  RunConfig Config(const std::string& helper, std::vector<std::string> args) const {
    RunConfig c;
    c.Command = HelperPath(helper);
    c.Args = std::move(args);
    c.Workspace = ws_.str();
    c.TrustedBinaries = {HelperPath(helper)};
    return c;
  }

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(ws_.path() / name, std::ios::binary) << text;
  }

  // Kills the ladder run from another thread once ready() holds.
  template <class Ready>
  std::jthread KillWhen(Ready ready) {
    // Captures this and a copy of ready. The thread gives up waiting after 20 seconds and kills
    // anyway, so a check that never holds still ends the run instead of hanging the test. The
    // caller joins the returned jthread after Run so it can read what the check recorded.
    return std::jthread([this, ready] {
      auto until = std::chrono::steady_clock::now() + 20s;
      while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      run_->Kill(ladder::kManualSwitch, "received interrupt");
    });
  }

  ScratchDir ws_;
  std::shared_ptr<ladder::Run> run_;
};

// Rollback is requested, but the ladder is still at its starting level, so a normal exit keeps the
// child's changes and RolledBack stays false.
TEST_F(SandboxRun, AChildThatExitsByItselfGivesItsCodeAndNoRollbackAtS0) {
  WriteFile("keep.txt", "original");
  RunConfig config = Config("files", {"write:keep.txt:changed", "write:new.txt:x"});
  config.Rollback = true;
  auto result = sandbox::Run(run_.get(), config);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(0, false, false, {}, false));
  EXPECT_EQ(ReadAll(ws_.path() / "keep.txt"), "changed");

  config = Config("exit", {"3"});
  config.Rollback = true;
  result = sandbox::Run(run_.get(), config);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(3, false, false, {}, false));

  // The largest possible timeout must not turn into an already expired deadline: exit code 3 still
  // comes back, with TimedOut false.
  config.Timeout = std::chrono::nanoseconds::max();  // as far off as a limit can be
  result = sandbox::Run(run_.get(), config);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(3, false, false, {}, false));
}

// A null ladder run is a configuration error. A run that was killed beforehand is refused before
// launch, so the files helper never creates made.txt, even with rollback on.
TEST_F(SandboxRun, RefusesWithoutALadderRunOrWhenItIsAlreadyHalted) {
  auto result = sandbox::Run(nullptr, Config("exit", {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(Is(result.error(), ErrConfigRejected));
  EXPECT_EQ(result.error().text(), "sandbox configuration rejected: a ladder run is required");

  run_->Kill(ladder::kManualSwitch, "before");
  RunConfig config = Config("files", {"write:made.txt:x"});
  config.Rollback = true;
  result = sandbox::Run(run_.get(), config);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(Is(result.error(), ErrRunHalted));
  EXPECT_EQ(result.error().text(), "sandbox run is already halted");
  EXPECT_FALSE(std::filesystem::exists(ws_.path() / "made.txt")) << "nothing was launched";
}

// Clearing TrustedBinaries makes the helper, which lives outside the workspace, fail vetting.
// Counting qel-snapshot- folders in the temp directory before and after shows that no snapshot
// outlives the refusal.
TEST_F(SandboxRun, AFailedVettingLeavesNoSnapshotBehind) {
  auto snapshots = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      n += e.path().filename().string().rfind("qel-snapshot-", 0) == 0;
    }
    return n;
  };
  int before = snapshots();
  RunConfig config = Config("exit", {});
  config.TrustedBinaries.clear();
  config.Rollback = true;
  auto result = sandbox::Run(run_.get(), config);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(Is(result.error(), ErrPathEscapes)) << result.error().text();
  EXPECT_EQ(snapshots(), before);
}

// The tree helper records 0.pid to 3.pid in the workspace. After the 300 ms deadline Run reports
// exit code 1 with TimedOut set and Killed clear, and every recorded pid must be gone.
TEST_F(SandboxRun, TheDeadlineKillsTheTree) {
  RunConfig config = Config("tree", {ws_.str(), "3"});
  config.Timeout = 300ms;
  auto result = sandbox::Run(run_.get(), config);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(1, true, false, {}, false));
  auto pids = TreePids(ws_.path(), 3);
  EXPECT_TRUE(Survivors(pids, kDeathGrace).empty());
}

// Timeout is left at its default, so the 60-second sleep is cut at the 30-second default. The
// 45-second upper bound leaves room for teardown.
TEST_F(SandboxRun, AZeroTimeoutMeansThirtySeconds) {
  RunConfig config = Config("sleep", {"60000"});
  auto start = std::chrono::steady_clock::now();
  auto result = sandbox::Run(run_.get(), config);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(1, true, false, {}, false));
  EXPECT_GE(took, 30s);
  EXPECT_LT(took, 45s);
}

// The readiness check reads all six pid files (0.pid to 5.pid) before it returns true, so the kill
// lands only after the whole tree, detached members included, is recorded. The pids must be read
// first because rollback deletes those files, and rollback must also restore keep.txt.
TEST_F(SandboxRun, AKillFromAnotherThreadEndsTheWholeTreeAndRollsBack) {
  WriteFile("keep.txt", "original");
  RunConfig config = Config("tree", {ws_.str(), "5", "detach"});
  config.Rollback = true;
  std::vector<std::int64_t> pids;
  // pids is written by the killer thread and read only after killer.join(), so the two threads
  // never touch it at the same time.
  auto killer = KillWhen([&] {
    if (pids.empty()) pids = TreePids(ws_.path(), 5);
    return true;
  });
  auto result = sandbox::Run(run_.get(), config);
  killer.join();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(1, false, true, ladder::kManualSwitch, true));
  ASSERT_EQ(pids.size(), 6u);
  EXPECT_TRUE(Survivors(pids, kDeathGrace).empty());
  EXPECT_FALSE(std::filesystem::exists(ws_.path() / "0.pid")) << "files made by the child are gone";
  EXPECT_EQ(ReadAll(ws_.path() / "keep.txt"), "original");
}

// The kill waits until new.txt holds "x", so both writes have happened and the helper is in its
// long sleep. Rollback must then undo the change to keep.txt and remove new.txt.
TEST_F(SandboxRun, AKillRestoresChangedFiles) {
  WriteFile("keep.txt", "original");
  RunConfig config =
      Config("files", {"write:keep.txt:changed", "write:new.txt:x", "sleep:60000"});
  config.Rollback = true;
  auto killer = KillWhen([&] { return ReadAll(ws_.path() / "new.txt") == "x"; });
  auto result = sandbox::Run(run_.get(), config);
  killer.join();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(result->Killed);
  EXPECT_TRUE(result->RolledBack);
  EXPECT_EQ(ReadAll(ws_.path() / "keep.txt"), "original");
  EXPECT_FALSE(std::filesystem::exists(ws_.path() / "new.txt"));
}

// A tainted-sink event raises the ladder to S2 before launch. The child then exits normally with
// code 0, yet the run is rolled back because of that level.
TEST_F(SandboxRun, ALadderAtS2RollsBackARunThatEndedNormally) {
  ladder::Event tainted;
  tainted.Kind = ladder::EventKind::kTaintedSink;
  ASSERT_EQ(run_->Evaluate(tainted).Level, ladder::Level::S2);
  WriteFile("keep.txt", "original");
  RunConfig config = Config("files", {"write:keep.txt:changed", "write:new.txt:x"});
  config.Rollback = true;
  auto result = sandbox::Run(run_.get(), config);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(0, false, false, {}, true));
  EXPECT_EQ(ReadAll(ws_.path() / "keep.txt"), "original");
  EXPECT_FALSE(std::filesystem::exists(ws_.path() / "new.txt"));
}

// After 100 ms a token-tampered event is evaluated without any explicit Kill. Run ends the
// sleeping child with exit code 1, Killed set and an empty kill path, and RolledBack stays false
// because no rollback was requested.
TEST_F(SandboxRun, ALadderAtS3WithoutAKillEndsTheRunWithAnEmptyKillPath) {
  RunConfig config = Config("sleep", {"60000"});
  std::jthread hostile([this] {
    std::this_thread::sleep_for(100ms);
    ladder::Event e;
    e.Kind = ladder::EventKind::kTokenTampered;
    run_->Evaluate(e);
  });
  auto result = sandbox::Run(run_.get(), config);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(1, false, true, {}, false));
}

// The child has exited, but a descendant keeps the output pipe open, so the wait is still draining
// when the halt arrives: the child's own exit code stands, the run counts as killed, and the
// descendant is ended.
TEST_F(SandboxRun, AHaltAfterTheChildExitedKeepsItsExitCode) {
#ifndef _WIN32
  // As the init of a PID namespace the child would take the descendant along at once.
  SetLinuxContainmentForTesting({.cgroups = true, .pid_namespace = false});
#endif
  // Starts one descendant that keeps the output open while the root exits. RelayStdio gives the
  // child an output pipe for that descendant to hold, which keeps Run waiting after the root is
  // gone.
  RunConfig config = Config("tree", {ws_.str(), "1", "keep-output", "root-exits"});
  config.RelayStdio = true;
  std::vector<std::int64_t> pids;
  auto killer = KillWhen([&] {
    pids = TreePids(ws_.path(), 1);
    // The root exits once its descendant is recorded; give it that moment.
    std::this_thread::sleep_for(300ms);
    return true;
  });
  auto result = sandbox::Run(run_.get(), config);
  killer.join();
#ifndef _WIN32
  // Containment is reset before any ASSERT can return early, so a failure here cannot leave the
  // changed setting in place for later tests.
  SetLinuxContainmentForTesting({});
#endif
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Want(0, false, true, ladder::kManualSwitch, false));
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(Survivors(pids, kDeathGrace).empty());
}

// exitCode passes a real code through, even one above INT32_MAX such as 0xC0000005, which comes
// back unchanged rather than negative. A failed wait maps to -1.
TEST(ExitCode, IsTheCodeOrMinusOneForAFailedWait) {
  EXPECT_EQ(exitCode(0), 0);
  EXPECT_EQ(exitCode(std::int64_t{0xC0000005}), 0xC0000005);
  EXPECT_EQ(exitCode(Fail(Error("wait failed"))), -1);
}

}  // namespace
}  // namespace qel::sandbox
