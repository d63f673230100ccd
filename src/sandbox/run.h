// The sandbox's single entry point: runs one command to its end under containment and reports how
// it ended. Vets the configuration, optionally snapshots the workspace, launches the child in its
// containment and supervises it until the child exits, the time limit passes, or the ladder run
// halts (or reaches S3); in the last two cases the whole process tree is killed. After a contained
// run (killed, timed out, or the ladder at S2 or higher) the workspace is rolled back when asked.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "ladder/run.h"
#include "sandbox/config.h"

namespace qel::sandbox {

inline constexpr Sentinel ErrRunHalted{"sandbox run is already halted"};

struct RunResult {
  // The child's exit code as a non-negative number; -1 when none could be obtained. 1 when the
  // tree was killed (timeout or ladder) before the child ended by itself.
  std::int64_t ExitCode = 0;
  bool TimedOut = false;  // the time limit ended the run
  bool Killed = false;    // the ladder ended the run
  // The ladder run's kill path when the kill was decided; empty when the ladder reached S3
  // without a kill.
  ladder::KillPath KillPath;
  bool RolledBack = false;  // the workspace was restored from the snapshot

  friend bool operator==(const RunResult&, const RunResult&) = default;
};

// Blocks until the run is over. The ladder run is only read (Halted, KillPath, Level), every
// 2 milliseconds and at once when a Kill from another thread wakes the supervision. Fails with ErrRunHalted when the run is
// halted before anything is launched, with the vetting, snapshot or launch error unchanged, or
// with a rollback failure; after a rollback failure *partial (when given) holds the result as it
// stood, with RolledBack false. On Linux, call it from a thread that outlives the run: the child
// is bound to that thread so that even this process's death ends the tree.
Result<RunResult> Run(const ladder::Run* run, const RunConfig& config,
                      RunResult* partial = nullptr);

// What a wait reports as an exit code: the code itself, or -1 when the wait failed.
std::int64_t exitCode(const Result<std::int64_t>& waited);

}  // namespace qel::sandbox
