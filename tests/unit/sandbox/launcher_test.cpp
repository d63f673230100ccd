/*
 * Cross-platform tests of Child, the launcher that starts a helper program in a workspace and
 * contains its process tree. The tests cover exit codes, start failures, KillTree from another
 * thread, Close ending leftover descendants, exact argument and environment passing, the output
 * relay's cut-off for a pipe held open, and process and memory ceilings. Spec builds a launchSpec
 * for a named helper, and MustStart returns null after a non-fatal failure, so callers ASSERT_NE
 * before using the child. kDeathGrace is how long Survivors waits for processes to vanish.
 */
#include "sandbox/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "unit/sandbox/process_support.h"

namespace qel::sandbox {
namespace {

using namespace std::chrono_literals;
using testing::HelperPath;
using testing::OutputFile;
using testing::ScratchDir;
using testing::Survivors;
using testing::TreePids;

#ifdef _WIN32
// TerminateJobObject and kill-on-close end processes asynchronously.
constexpr auto kDeathGrace = 2000ms;
#else
// Wait and Close return only once the tree is gone.
constexpr auto kDeathGrace = 0ms;
#endif

launchSpec Spec(const std::string& helper, std::vector<std::string> args, const ScratchDir& ws) {
  launchSpec spec;
  spec.Command = HelperPath(helper);
  spec.Args = std::move(args);
  spec.Workspace = ws.str();
  return spec;
}

// EXPECT is used instead of ASSERT because this function returns a value.
std::unique_ptr<Child> MustStart(const launchSpec& spec) {
  auto child = Child::Start(spec);
  EXPECT_TRUE(child.has_value()) << child.error().text();
  return child ? std::move(*child) : nullptr;
}

TEST(Launcher, ReportsTheChildsOwnExitCode) {
  ScratchDir ws;
  for (std::string code : {"0", "3", "255"}) {
    auto child = MustStart(Spec("exit", {code}, ws));
    ASSERT_NE(child, nullptr);
    auto waited = child->Wait();
    ASSERT_TRUE(waited.has_value()) << waited.error().text();
    // 255 checks that the child's own code comes back unchanged at the top of the byte range.
    EXPECT_EQ(*waited, std::stoll(code));
    EXPECT_TRUE(child->Close().has_value());
    EXPECT_TRUE(child->Close().has_value()) << "a second Close is harmless";
  }
}

TEST(Launcher, StartFailsCleanlyForAMissingProgram) {
  ScratchDir ws;
  launchSpec spec = Spec("exit", {}, ws);
  spec.Command = (ws.path() / "no-such-program").string();
  // Both with and without relayed stdio, Start reports the failure with a non-empty message.
  for (bool relay : {false, true}) {
    spec.RelayStdio = relay;
    auto child = Child::Start(spec);
    ASSERT_FALSE(child.has_value());
    EXPECT_FALSE(child.error().text().empty());
  }
}

TEST(Launcher, KillTreeFromAnotherThreadEndsEveryProcessWithExitCodeOne) {
  ScratchDir ws;
  auto child = MustStart(Spec("tree", {ws.str(), "5"}, ws));
  ASSERT_NE(child, nullptr);
  auto pids = TreePids(ws.path(), 5);
  ASSERT_EQ(pids.size(), 6u);
  // KillTree runs while Wait blocks on the main thread, and Wait must then return 1.
  std::thread killer([&] { EXPECT_TRUE(child->KillTree().has_value()); });
  auto waited = child->Wait();
  killer.join();
  ASSERT_TRUE(waited.has_value()) << waited.error().text();
  EXPECT_EQ(*waited, 1);
  EXPECT_TRUE(child->Close().has_value());
  EXPECT_TRUE(Survivors(pids, kDeathGrace).empty());
}

TEST(Launcher, CloseEndsDescendantsLeftBehindByAChildThatExited) {
  ScratchDir ws;
  auto child = MustStart(Spec("tree", {ws.str(), "3", "detach", "root-exits"}, ws));
  ASSERT_NE(child, nullptr);
  auto pids = TreePids(ws.path(), 3);
  ASSERT_EQ(pids.size(), 4u);
  auto waited = child->Wait();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(*waited, 0);
  EXPECT_TRUE(child->Close().has_value());
  EXPECT_TRUE(Survivors(pids, kDeathGrace).empty());
}

// Each element reaches a child that parses its command line by the C runtime's rules unchanged.
TEST(Launcher, ArgumentsReachTheChildExactly) {
  const std::vector<std::string> elements = {
      "", R"(C:\dir\x.exe)", "a b", R"(a"b)", R"(a\"b)", R"(x\)", R"(C:\my dir\)",
      "tab\there", R"(say "hi" now)", "-v", "--port=8080"};
  ScratchDir ws;
  OutputFile out(ws.path() / "out.txt");
  launchSpec spec = Spec("args", elements, ws);
  spec.RelayStdio = true;
  // out.targets() makes the relayed output land in the file.
  auto child = Child::Start(spec, out.targets());
  ASSERT_TRUE(child.has_value()) << child.error().text();
  ASSERT_TRUE((*child)->Wait().has_value());
  ASSERT_TRUE((*child)->Close().has_value());

  std::istringstream lines(out.text());
  std::string line;
  for (const std::string& want : elements) {
    ASSERT_TRUE(std::getline(lines, line)) << "missing argument " << want;
    // Strips the carriage return of Windows text-mode output.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string got;
    // Each line is read as hex pairs, one byte per pair, so empty elements and elements with
    // spaces or tabs come back intact through line splitting.
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      got.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(got, want);
  }
  // The child must print no more arguments than it was given.
  EXPECT_FALSE(std::getline(lines, line)) << "extra argument " << line;
}

TEST(Launcher, TheChildSeesOnlyTheGivenEnvironment) {
  ScratchDir ws;
  // Both an empty environment and two entries, one holding a space, are passed.
  for (std::vector<std::string> env : {std::vector<std::string>{},
                                       std::vector<std::string>{"A=1", "QEL_X=two words"}}) {
    OutputFile out(ws.path() / "env.txt");
    launchSpec spec = Spec("env", {}, ws);
    spec.Env = env;
    spec.RelayStdio = true;
    auto child = Child::Start(spec, out.targets());
    ASSERT_TRUE(child.has_value()) << child.error().text();
    auto waited = (*child)->Wait();
    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(*waited, 0);
    (*child)->Close();
    std::string text;
    for (char ch : out.text()) {
      if (ch != '\r') text.push_back(ch);  // text-mode output on Windows
    }
    // Every given entry must appear as a whole line.
    for (const auto& e : env) EXPECT_NE(text.find(e + "\n"), std::string::npos) << text;
#ifndef _WIN32
    // (Wine adds variables of its own to every process.)
    std::string want;
    for (const auto& e : env) want += e + "\n";
    EXPECT_EQ(text, want);
#endif
    // No PATH appears, even with an empty Env, so nothing is inherited from the test process.
    EXPECT_EQ(text.find("PATH="), std::string::npos) << "nothing of this process leaks: " << text;
  }
}

TEST(Launcher, ADescendantHoldingTheOutputPipeIsCutAfterTwoSecondsAndEndedByClose) {
#ifndef _WIN32
  // As the init of a PID namespace the child would take the descendant with it; without one the
  // descendant outlives the child as it does in a job.
  SetLinuxContainmentForTesting({.cgroups = true, .pid_namespace = false});
#endif
  ScratchDir ws;
  OutputFile out(ws.path() / "out.txt");
  // The tree helper with keep-output leaves one descendant holding the output pipe after the root
  // exits.
  launchSpec spec = Spec("tree", {ws.str(), "1", "keep-output", "root-exits"}, ws);
  spec.RelayStdio = true;
  auto child = Child::Start(spec, out.targets());
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto pids = TreePids(ws.path(), 1);
  ASSERT_EQ(pids.size(), 2u);
  auto start = std::chrono::steady_clock::now();
  auto waited = (*child)->Wait();
  auto waited_for = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(*waited, 0);
  // The lower bound is below 2 s to allow for timer slack; the upper bound shows the relay gave up
  // on the pipe.
  EXPECT_GE(waited_for, 1900ms) << "the relay waits for the pipe's writers";
  EXPECT_LT(waited_for, 10s) << "and then cuts it";
  EXPECT_TRUE(testing::Alive(pids[1])) << "the descendant lives until Close";
  EXPECT_TRUE((*child)->Close().has_value());
  EXPECT_TRUE((*child)->Close().has_value());
  EXPECT_TRUE(Survivors({pids[1]}, kDeathGrace).empty());
  EXPECT_NE(out.text().find("node 1"), std::string::npos) << "output before the cut is kept";
#ifndef _WIN32
  // Restores full containment for the following tests.
  SetLinuxContainmentForTesting({});
#endif
}

TEST(LauncherLimits, MaxProcsOneRefusesAnyFurtherProcess) {
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine accepts JOB_OBJECT_LIMIT_ACTIVE_PROCESS but does not enforce it";
  }
  ScratchDir ws;
  struct Case {
    std::int64_t max_procs;
    int descendants;
    std::int64_t want;
  };
  // The tree helper exits with 4 when a process could not be created.
  for (Case c : {Case{1, 1, 4}, Case{2, 2, 4}, Case{0, 2, 0}, Case{-1, 2, 0}}) {
    launchSpec spec = Spec("tree", {ws.str(), std::to_string(c.descendants), "root-exits"}, ws);
    spec.MaxProcs = c.max_procs;
    auto child = MustStart(spec);
    ASSERT_NE(child, nullptr);
    auto waited = child->Wait();
    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(*waited, c.want) << "MaxProcs " << c.max_procs << ", " << c.descendants
                               << " descendants";
    child->Close();
  }
}

TEST(LauncherLimits, MaxMemoryStopsAnAllocationPastIt) {
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine accepts JOB_OBJECT_LIMIT_JOB_MEMORY but does not enforce it";
  }
  ScratchDir ws;
  for (std::uint64_t limit : {std::uint64_t{64} << 20, std::uint64_t{0}}) {
    // The alloc helper asks for 256 MiB; a 64 MiB ceiling must make it fail, and a limit of 0 sets
    // no ceiling.
    launchSpec spec = Spec("alloc", {"256"}, ws);
    spec.MaxMemory = limit;
    auto child = MustStart(spec);
    ASSERT_NE(child, nullptr);
    auto waited = child->Wait();
    ASSERT_TRUE(waited.has_value());
    if (limit == 0) {
      EXPECT_EQ(*waited, 0) << "no ceiling";
    } else {
      EXPECT_NE(*waited, 0) << "256 MiB under a 64 MiB ceiling";
    }
    child->Close();
  }
}

}  // namespace
}  // namespace qel::sandbox
