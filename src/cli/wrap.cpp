// qel-d wrap: one command run to its end inside the sandbox, under a fresh containment-ladder run
// whose kill seal goes to an in-memory audit chain, with an optional flight journal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/hex.h"
#include "base/path.h"
#include "cli/commands.h"
#include "cli/exit.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "ladder/run.h"
#include "recorder/flight_recorder.h"
#include "sandbox/run.h"

namespace qel::cli {

namespace {

constexpr const char* kAuditKeyId = "kid-qel-d-wrap";
constexpr const char* kJournalName = "flight.jsonl";

// Executables outside the workspace that may be started; the command as given is appended.
const char* const kTrustedBinaries[] = {"python", "python3", "node",       "go",
                                        "bash",   "sh",      "cmd",        "powershell"};

int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void fail(const char* format, const Error& err) {
  std::fprintf(stderr, format, err.text().c_str());
  Exit(1);
}

ladder::Policy wrapPolicy() {
  ladder::Policy p;
  p.S1Limit = 3;
  p.VelocityWindow = std::chrono::seconds(60);
  p.VelocityLimit = 30;
  p.TierBudget = 3;
  return p;
}

// The journal in the record directory, with the start entry written; null without a directory.
std::unique_ptr<recorder::FlightRecorder> openJournal(const std::string& dir,
                                                      const JsonValue& start) {
  if (dir.empty()) return nullptr;
  if (Status made = path::MkdirAll(dir, 0700); !made) {
    fail("error creating record dir: %s\n", made.error());
  }
  auto journal = recorder::NewFlightRecorder(path::host::Join(dir, kJournalName));
  if (!journal) fail("error initializing flight recorder: %s\n", journal.error());
  (void)(*journal)->Append(unixNanos(), "process.wrap_start", start);
  return std::move(*journal);
}

}  // namespace

void runWrap(const Args& args) {
  // Options end at the first "--", even where an option value is expected.
  const auto split = std::find(args.begin(), args.end(), "--");
  WrapOptions o;
  const Args positional = WrapFlags(o).ParseOrExit(Args(args.begin(), split));
  Args command(split == args.end() ? split : split + 1, args.end());
  if (command.empty()) command = positional;
  if (command.empty()) {
    std::fputs("error: command to run is required (e.g. qel-d wrap -- <cmd> [args...])\n", stderr);
    Exit(1);
  }

  auto workspace = path::Abs(o.workspace);
  if (!workspace) fail("error resolving workspace: %s\n", workspace.error());

  auto chain = NewAuditChain(crypto::RandomBytes(32), kAuditKeyId);
  const std::string run_id = "run-" + HexEncode(crypto::RandomBytes(8));
  auto run = ladder::NewRun(run_id, chain, wrapPolicy());
  if (!run) fail("error creating ladder run: %s\n", run.error());

  auto journal = openJournal(o.record_dir, JsonValue::MakeObject({{"run_id", run_id},
                                                                  {"command", command[0]},
                                                                  {"workspace", *workspace}}));

  WatchShutdownSignals([ladder_run = *run](std::string_view name) {
    (void)ladder_run->Kill(ladder::kManualSwitch, "received " + std::string(name));
  });

  sandbox::RunConfig config;
  config.Command = command[0];
  config.Args.assign(command.begin() + 1, command.end());
  config.Workspace = *workspace;
  config.Env = o.env.values();
  config.MaxMemory = o.max_mem;
  config.MaxProcs = o.max_procs;
  config.Timeout = o.timeout;
  config.Rollback = o.rollback;
  config.TrustedBinaries.assign(std::begin(kTrustedBinaries), std::end(kTrustedBinaries));
  config.TrustedBinaries.push_back(command[0]);
  config.RelayStdio = true;

  auto result = sandbox::Run(run->get(), config);
  if (!result) fail("sandbox execution failed: %s\n", result.error());

  if (journal) {
    (void)journal->Append(unixNanos(), "process.wrap_exit",
                          JsonValue::MakeObject({{"run_id", run_id},
                                                 {"exit_code", result->ExitCode},
                                                 {"killed", result->Killed},
                                                 {"timed_out", result->TimedOut},
                                                 {"rolled_back", result->RolledBack}}));
    (void)journal->Sync();
  }
  if (result->Killed) {
    std::fprintf(stderr, "qel-d: process terminated by ladder containment (path: %s)\n",
                 result->KillPath.str().c_str());
  }
  if (result->RolledBack) {
    std::fputs("qel-d: workspace rolled back to pre-execution state\n", stderr);
  }
  // The exit code is the 32-bit status; -1 (no code could be had) becomes all bits set.
  Exit(static_cast<int>(static_cast<uint32_t>(result->ExitCode)));
}

}  // namespace qel::cli
