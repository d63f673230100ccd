// One contained agent run: its ladder engine, the capability-token nonces issued for it, and the
// audit chain its kill seal goes to. Kill halts the run through one of four named paths exactly
// once: it revokes every token, drives the engine to S3 and writes the one seal entry.
//
// Every method is safe to call from any thread. Locks are taken in the order run, engine, audit
// chain, and nothing calls back up that order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/audit.h"
#include "ladder/engine.h"

namespace qel::ladder {

inline constexpr Sentinel ErrNoAuditChain("run requires an audit chain");
inline constexpr Sentinel ErrUnknownKillPath("unknown kill path");
inline constexpr Sentinel ErrAlreadyHalted("run already halted");
inline constexpr Sentinel ErrTokenRevoked("run halted: token revoked");
inline constexpr Sentinel ErrTokenNotIssued("token not issued for this run");

// A kill path name. Any text can be held; Valid is true for exactly "BUDGET_EXHAUSTED",
// "POLICY_CRITICAL", "DEADMAN_LEASE" and "MANUAL_SWITCH".
class KillPath {
 public:
  KillPath() = default;
  KillPath(std::string text) : text_(std::move(text)) {}  // NOLINT: a path is its text
  KillPath(const char* text) : text_(text) {}             // NOLINT
  KillPath(std::string_view text) : text_(text) {}        // NOLINT

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool Valid() const;

  friend bool operator==(const KillPath&, const KillPath&) = default;
  friend std::ostream& operator<<(std::ostream& os, const KillPath& p) { return os << p.text_; }

 private:
  std::string text_;
};

inline const KillPath kBudgetExhausted{"BUDGET_EXHAUSTED"};
inline const KillPath kPolicyCritical{"POLICY_CRITICAL"};
inline const KillPath kDeadmanLease{"DEADMAN_LEASE"};
inline const KillPath kManualSwitch{"MANUAL_SWITCH"};

// What Kill did. On success seal is the new audit entry and error is empty. On ErrAlreadyHalted,
// seal is the first kill's seal (a zero entry when that kill's audit append failed).
struct KillOutcome {
  AuditEntry seal;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

class Run;
// A live run with its own engine. Fails with ErrNoAuditChain when audit is null (checked first),
// else with the engine's error ("ladder requires a run id").
Result<std::shared_ptr<Run>> NewRun(std::string id, std::shared_ptr<AuditChain> audit,
                                    const Policy& policy);

class Run {
 public:
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const std::string& ID() const { return id_; }
  // The engine's level (the engine's lock only).
  ladder::Level Level() const { return engine_->Level(); }
  // Straight to the engine; after a kill it answers with its halt decision.
  Decision Evaluate(const Event& event) { return engine_->Evaluate(event); }

  // True once a Kill has halted the run. An engine that reached S3 through Evaluate alone does not
  // make it true.
  bool Halted() const;
  // The path that halted the run; empty before.
  ladder::KillPath KillPath() const;
  // The entry the kill wrote; a zero entry before, or when the kill's audit append failed.
  AuditEntry Seal() const;

  // Lets a supervisor sleep until the halt instead of waiting for its next poll: wake runs once,
  // under the run's lock, when a Kill halts the run (at once when it is halted already), so it
  // must be quick and must not call back into this run. After UnwatchHalt returns, wake is never
  // called. Watching changes nothing of the run itself.
  using HaltWatchId = std::uint64_t;
  HaltWatchId WatchHalt(std::function<void()> wake) const;
  void UnwatchHalt(HaltWatchId id) const;

  // Adds a nonce (adding a present one changes nothing). Fails for an empty nonce, and with
  // ErrTokenRevoked once the run is halted.
  Status RegisterToken(std::string_view nonce);
  // ErrTokenRevoked once halted; ErrTokenNotIssued for a nonce not registered (or revoked).
  Status Authorize(std::string_view nonce) const;
  size_t ActiveTokens() const;
  // Empties the nonce set and returns how many it held; does not halt the run.
  size_t RevokeAll();

  // Halts the run: every token revoked, the engine at S3 with rule "KILL_PATH" and cause
  // "<path>: <reason>", and one audit entry "kill.<path in lower case>" with the members run_id,
  // path and reason, stamped with now (the zero time means the current time). Only the first valid
  // kill acts; later ones get ErrAlreadyHalted. An invalid path changes nothing.
  KillOutcome Kill(const ladder::KillPath& path, std::string_view reason, Time now = {});

 private:
  friend Result<std::shared_ptr<Run>> NewRun(std::string id, std::shared_ptr<AuditChain> audit,
                                             const Policy& policy);
  Run(std::string id, std::unique_ptr<Engine> engine, std::shared_ptr<AuditChain> audit);

  const std::string id_;
  const std::unique_ptr<Engine> engine_;
  const std::shared_ptr<AuditChain> audit_;

  mutable std::mutex mu_;
  mutable std::map<HaltWatchId, std::function<void()>> halt_watchers_;
  mutable HaltWatchId next_watch_id_ = 0;
  std::set<std::string, std::less<>> tokens_;
  bool halted_ = false;
  ladder::KillPath path_;
  AuditEntry seal_;
};

}  // namespace qel::ladder
