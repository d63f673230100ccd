/*
 * Linux-only tests of how the launcher contains a process tree. Each of four LinuxContainment
 * settings, cgroups and a PID namespace each on or off, is applied through
 * SetLinuxContainmentForTesting, and under every one no process of a helper-built tree may outlive
 * KillTree or a root exit followed by Close. Further tests check that a memory or process ceiling
 * that cannot be enforced without cgroups fails at Start with a reason, that a memory ceiling
 * covers the whole tree, and that killing the supervising process takes the tree with it.
 * ContainmentScope applies an empty LinuxContainment on exit, so later tests run with full
 * containment.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "sandbox/launcher.h"
#include "unit/sandbox/process_support.h"

namespace qel::sandbox {
namespace {

using namespace std::chrono_literals;
using testing::HelperPath;
using testing::ScratchDir;
using testing::Survivors;
using testing::TreePids;

// Restores the full containment at the end of a test that narrowed it.
struct ContainmentScope {
  explicit ContainmentScope(LinuxContainment c) { SetLinuxContainmentForTesting(c); }
  ~ContainmentScope() { SetLinuxContainmentForTesting({}); }
};

struct Mode {
  const char* name;
  LinuxContainment containment;
};
// Fields are cgroups, then pid_namespace; the fourth mode relies only on a process group and a
// subreaper.
const Mode kModes[] = {
    {"cgroups and PID namespace", {true, true}},
    {"cgroups only", {true, false}},
    {"PID namespace only", {false, true}},
    {"process group and subreaper", {false, false}},
};

TEST(LinuxLauncher, NoDescendantSurvivesTheRunInAnyContainmentMode) {
  struct Shape {
    std::vector<std::string> flags;
    // A root that exits leaves its descendants running, so Close has to end them.
    bool kill;  // end with KillTree; otherwise the root exits and Close ends the rest
  };
  const Shape shapes[] = {
      {{}, true},
      {{"detach"}, true},
      {{"ignore-term"}, true},
      {{"chain", "detach", "root-exits"}, false},
      {{"detach", "ignore-term", "root-exits"}, false},
  };
  for (const Mode& mode : kModes) {
    ContainmentScope scope(mode.containment);
    for (const Shape& shape : shapes) {
      ScratchDir ws;
      launchSpec spec;
      spec.Command = HelperPath("tree");
      spec.Args = {ws.str(), "4"};
      spec.Args.insert(spec.Args.end(), shape.flags.begin(), shape.flags.end());
      spec.Workspace = ws.str();
      auto child = Child::Start(spec);
      ASSERT_TRUE(child.has_value()) << mode.name << ": " << child.error().text();
      // For 4 descendants five pids are expected, the root included.
      auto pids = TreePids(ws.path(), 4);
      ASSERT_EQ(pids.size(), 5u) << mode.name;
      if (shape.kill) (*child)->KillTree();
      auto waited = (*child)->Wait();
      ASSERT_TRUE(waited.has_value());
      // KillTree makes Wait report 1; a root that exits by itself reports 0.
      EXPECT_EQ(*waited, shape.kill ? 1 : 0) << mode.name;
      (*child)->Close();
      // A zero grace is enough because on Linux Wait and Close return only once the tree is gone.
      EXPECT_TRUE(Survivors(pids, 0ms).empty())
          << mode.name << ", flags " << ::testing::PrintToString(shape.flags);
    }
  }
}

TEST(LinuxLauncher, ACeilingThatCannotBeEnforcedFailsTheStartAndSaysWhy) {
  // With a PID namespace but no cgroups neither ceiling can be enforced, so Start must refuse each
  // one and name it.
  ContainmentScope scope({.cgroups = false, .pid_namespace = true});
  ScratchDir ws;
  launchSpec spec;
  spec.Command = HelperPath("exit");
  spec.Workspace = ws.str();
  spec.MaxMemory = 64 << 20;
  auto child = Child::Start(spec);
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().text().find("memory ceiling cannot be enforced"), std::string::npos)
      << child.error().text();
  // A MaxMemory of 0 sets no ceiling, so the second failure comes from MaxProcs alone.
  spec.MaxMemory = 0;
  spec.MaxProcs = 3;
  child = Child::Start(spec);
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().text().find("process ceiling cannot be enforced"), std::string::npos)
      << child.error().text();
}

TEST(LinuxLauncher, MaxMemoryHoldsForTheWholeTree) {
  // Two allocators of 40 MiB each fit a 64 MiB ceiling alone but not together.
  ScratchDir ws;
  std::string alloc = HelperPath("alloc");
  launchSpec spec;
  spec.Command = "/bin/sh";
  // The third element becomes $0, the alloc helper; one copy runs in the background and one in the
  // foreground, and the script exits 9 if either fails.
  spec.Args = {"-c",
               "\"$0\" 40 1500 & p=$!; \"$0\" 40 1500; b=$?; wait $p; a=$?; "
               "if [ $a -ne 0 ] || [ $b -ne 0 ]; then exit 9; fi; exit 0",
               alloc};
  spec.Workspace = ws.str();
  for (std::uint64_t limit : {std::uint64_t{64} << 20, std::uint64_t{512} << 20}) {
    spec.MaxMemory = limit;
    auto child = Child::Start(spec);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    auto waited = (*child)->Wait();
    ASSERT_TRUE(waited.has_value());
    // Under 64 MiB the two 40 MiB allocations together exceed the ceiling and give 9; under 512
    // MiB both succeed.
    EXPECT_EQ(*waited, limit == (std::uint64_t{64} << 20) ? 9 : 0) << "limit " << limit;
  }
}

TEST(LinuxLauncher, NoDescendantSurvivesTheDeathOfTheSupervisor) {
  ScratchDir ws;
  // The forked supervisor starts a detached tree and then pauses forever; the test process kills
  // it with SIGKILL, so Close never runs and only the containment can end the tree.
  pid_t supervisor = ::fork();
  ASSERT_GE(supervisor, 0);
  if (supervisor == 0) {
    launchSpec spec;
    spec.Command = HelperPath("tree");
    spec.Args = {ws.str(), "4", "detach"};
    spec.Workspace = ws.str();
    auto child = Child::Start(spec);
    // _exit skips the parent's atexit handlers and gtest teardown in the forked copy; exit code 3
    // marks a failed start.
    if (!child) ::_exit(3);
    for (;;) ::pause();
  }
  auto pids = TreePids(ws.path(), 4);
  ASSERT_EQ(pids.size(), 5u);
  ::kill(supervisor, SIGKILL);
  ::waitpid(supervisor, nullptr, 0);
  EXPECT_TRUE(Survivors(pids, 2000ms).empty()) << "the PID namespace dies with its init";
}

}  // namespace
}  // namespace qel::sandbox
