// The containment ladder of one run: four levels from S0 (allow) to S3 (safe halt), and an engine
// that turns each reported event into a decision. Scope violations spend a tier budget and escalate
// to quarantine (S2), a burst of evaluations within a sliding window or tainted data at a
// privileged sink quarantines at once, hostile events halt for good. Only a human sign-off lowers
// S2; nothing lowers S3. Every method is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/scope.h"

namespace qel::ladder {

using Clock = std::chrono::system_clock;
// A point in time. The zero value (the clock's epoch) means "now" wherever a caller supplies one.
using Time = Clock::time_point;

enum class Level : uint8_t { S0 = 0, S1 = 1, S2 = 2, S3 = 3 };

// "S0_ALLOW", "S1_EXPLAIN_NARROW", "S2_THROTTLE_QUARANTINE", "S3_SAFE_HALT"; any value above 3
// names the halt level too.
std::string_view String(Level level);

using RuleID = std::string;

// What an event reports. The engine sorts every value into one of four classes: 0 is an action
// within scope; 2 to 4 are tainted data at a privileged sink; 5 to 8 are hostile; 1 and every value
// above 8 are scope violations.
enum class EventKind : uint8_t {
  kInScope = 0,
  kScopeViolation = 1,
  kTaintedSink = 2,
  kTokenTampered = 5,
};

// True for the hostile kinds (5 to 8), which halt the run.
bool Hostile(EventKind kind);

struct Policy {
  int64_t S1Limit = 0;
  std::chrono::nanoseconds VelocityWindow{0};
  int64_t VelocityLimit = 0;
  int64_t TierBudget = 0;

  // Every field that is zero or negative replaced by its default: 3, 60 seconds, 30, 3.
  Policy Normalized() const;
};

struct Event {
  EventKind Kind = EventKind::kInScope;
  RuleID Rule;                 // empty: the engine's own rule
  std::string Reason;          // empty: the engine's own reason
  ActionScope RequestedScope;  // empty: "read_only"
  Time Now{};                  // zero: the current time
};

struct Decision {
  ladder::Level Level = ladder::Level::S0;
  ladder::RuleID RuleID;
  std::string Reason;          // never empty
  ActionScope PermittedScope;  // never empty
  int64_t RemainingTier = 0;
  bool HumanSignoffRequired = false;  // exactly when the level is S2
  bool Halt = false;                  // exactly when the level is S3

  // The canonical JSON document of the decision, members halt, human_signoff_required, level,
  // permitted_scope, reason, remaining_tier, rule_id.
  Result<std::string> JSON() const;

  friend bool operator==(const Decision&, const Decision&) = default;
};

class Engine;
// An engine at S0 for the run, or "ladder requires a run id" when run_id is empty.
Result<std::unique_ptr<Engine>> NewEngine(std::string run_id, const Policy& policy);

class Engine {
 public:
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::string& RunID() const { return run_id_; }
  const Policy& policy() const { return policy_; }
  ladder::Level Level() const;

  Decision Evaluate(const Event& event);
  // A human's sign-off: lowers S1 or S2 to S0 and restores the tier budget. No effect at S3.
  Decision Signoff();
  // Halts the engine (S3). An engine already halted keeps its first rule and cause.
  Decision Halt(std::string_view rule, std::string_view cause);

 private:
  friend Result<std::unique_ptr<Engine>> NewEngine(std::string run_id, const Policy& policy);
  Engine(std::string run_id, const Policy& policy);

  Decision haltLocked(std::string_view rule, std::string_view cause);
  Decision haltedDecision() const;
  Decision decide(ladder::Level level, RuleID rule, std::string reason, ActionScope scope) const;
  // Records now in the window and returns how many evaluations it holds afterwards.
  int64_t countInWindow(Time now);

  const std::string run_id_;
  const Policy policy_;

  mutable std::mutex mu_;
  ladder::Level level_ = ladder::Level::S0;
  int64_t s1_ = 0;
  int64_t tier_ = 0;
  std::deque<Time> window_;
  RuleID halt_rule_;
  std::string halt_cause_;
};

}  // namespace qel::ladder
