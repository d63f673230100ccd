/*
 * Runs the escalation ladder, guarded by one mutex: each engine holds a level, a count of
 * consecutive scope violations, a remaining tier budget and the times of recent evaluations.
 * Evaluate classifies each event and sets the level. Hostile events halt at S3, a velocity burst
 * or a tainted sink quarantines at S2, scope violations narrow at S1 until the tier or the S1
 * limit runs out, and in-scope events allow at S0. Signoff returns a quarantined engine to S0 with
 * a full tier, and Halt forces S3. Once halted, every call returns the same halted decision.
 */
#include "ladder/engine.h"

#include <utility>

#include "base/duration.h"
#include "core/json.h"

namespace qel::ladder {
namespace {

constexpr int64_t kDefaultS1Limit = 3;
constexpr std::chrono::seconds kDefaultVelocityWindow{60};
constexpr int64_t kDefaultVelocityLimit = 30;
constexpr int64_t kDefaultTierBudget = 3;

enum class EventClass { kInScope, kScopeViolation, kTaintedSink, kHostile };

// By numeric kind, 0 is in scope, 2 to 4 are tainted sinks and 5 to 8 are hostile. Every other
// value, 1 and anything above 8, counts as a scope violation.
EventClass classify(EventKind kind) {
  auto k = static_cast<uint8_t>(kind);
  if (k == 0) return EventClass::kInScope;
  if (k >= 2 && k <= 4) return EventClass::kTaintedSink;
  if (k >= 5 && k <= 8) return EventClass::kHostile;
  return EventClass::kScopeViolation;
}

// True when at is strictly later than now minus window. Times come from callers, so the
// difference is taken without overflow: an entry far in the future stays, one far in the past goes.
bool withinWindow(Time at, Time now, std::chrono::nanoseconds window) {
  const int64_t a =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  const int64_t n =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t age = 0;
  // When n minus a overflows, the signs show which side was extreme. A far-future at (a > n) is
  // kept, and a far-past one is dropped.
  if (__builtin_sub_overflow(n, a, &age)) return a > n;
  // A negative age, meaning a future entry, is always kept. An entry exactly one window old is
  // dropped: with a 60 s window, an age of 60 s fails the test.
  return age < window.count();
}

std::string orDefault(std::string_view given, std::string_view fallback) {
  return std::string(given.empty() ? fallback : given);
}

}  // namespace

std::string_view String(Level level) {
  switch (level) {
    case Level::S0:
      return "S0_ALLOW";
    case Level::S1:
      return "S1_EXPLAIN_NARROW";
    case Level::S2:
      return "S2_THROTTLE_QUARANTINE";
    default:
      return "S3_SAFE_HALT";
  }
}

bool Hostile(EventKind kind) { return classify(kind) == EventClass::kHostile; }

// Any field that is zero or negative is replaced by its default. For example, S1Limit 0 becomes 3
// and a zero VelocityWindow becomes 60 s.
Policy Policy::Normalized() const {
  Policy p = *this;
  if (p.S1Limit <= 0) p.S1Limit = kDefaultS1Limit;
  if (p.VelocityWindow <= std::chrono::nanoseconds::zero())
    p.VelocityWindow = kDefaultVelocityWindow;
  if (p.VelocityLimit <= 0) p.VelocityLimit = kDefaultVelocityLimit;
  if (p.TierBudget <= 0) p.TierBudget = kDefaultTierBudget;
  return p;
}

Result<std::string> Decision::JSON() const {
  JsonValue doc = JsonValue::Object();
  doc.Set("level", JsonValue(std::string(String(Level))));
  doc.Set("rule_id", JsonValue(RuleID));
  doc.Set("reason", JsonValue(Reason));
  doc.Set("permitted_scope", JsonValue(PermittedScope.str()));
  doc.Set("remaining_tier", JsonValue(RemainingTier));
  doc.Set("human_signoff_required", JsonValue(HumanSignoffRequired));
  doc.Set("halt", JsonValue(Halt));
  return MarshalCanonical(doc);
}

Result<std::unique_ptr<Engine>> NewEngine(std::string run_id, const Policy& policy) {
  if (run_id.empty()) return Fail(Error("ladder requires a run id"));
  return std::unique_ptr<Engine>(new Engine(std::move(run_id), policy));
}

// tier_ starts from the normalized budget, because it reads policy_ rather than the raw policy.
Engine::Engine(std::string run_id, const Policy& policy)
    : run_id_(std::move(run_id)), policy_(policy.Normalized()), tier_(policy_.TierBudget) {}

Level Engine::Level() const {
  std::lock_guard lock(mu_);
  return level_;
}

// An empty reason becomes the level's name, and an empty scope becomes read_only. RemainingTier is
// a snapshot of tier_ at the moment of the call. Sign-off is flagged only at S2 and halt only at
// S3.
Decision Engine::decide(ladder::Level level, ladder::RuleID rule, std::string reason,
                        ActionScope scope) const {
  Decision d;
  d.Level = level;
  d.RuleID = std::move(rule);
  d.Reason = reason.empty() ? std::string(String(level)) : std::move(reason);
  d.PermittedScope = scope.empty() ? ActionScope(kReadOnlyScope) : std::move(scope);
  d.RemainingTier = tier_;
  d.HumanSignoffRequired = level == ladder::Level::S2;
  d.Halt = level == ladder::Level::S3;
  return d;
}

Decision Engine::haltedDecision() const {
  return decide(ladder::Level::S3, halt_rule_, halt_cause_, kReadOnlyScope);
}

// Called with mu_ held. The rule and cause are stored so that every later halted decision repeats
// them, and an empty rule becomes KILL_PATH.
Decision Engine::haltLocked(std::string_view rule, std::string_view cause) {
  level_ = ladder::Level::S3;
  tier_ = 0;
  halt_rule_ = orDefault(rule, "KILL_PATH");
  halt_cause_ = std::string(cause);
  return haltedDecision();
}

// The current evaluation is recorded before trimming, so it counts itself. With a limit of 30, the
// 31st evaluation inside one window returns 31 and trips the limit.
int64_t Engine::countInWindow(Time now) {
  window_.push_back(now);
  // Only entries strictly later than now minus the window stay; the oldest go first.
  while (!window_.empty() && !withinWindow(window_.front(), now, policy_.VelocityWindow)) {
    window_.pop_front();
  }
  return static_cast<int64_t>(window_.size());
}

Decision Engine::Evaluate(const Event& event) {
  std::lock_guard lock(mu_);
  if (level_ == ladder::Level::S3) return haltedDecision();

  // A zero time means that the event carries none, so the clock is read instead.
  const Time now = event.Now == Time{} ? Clock::now() : event.Now;
  const ActionScope requested =
      event.RequestedScope.empty() ? ActionScope(kReadOnlyScope) : event.RequestedScope;
  const EventClass cls = classify(event.Kind);
  // Hostile events are tested before the window is updated, so they never add to the velocity
  // count.
  if (cls == EventClass::kHostile)
    return haltLocked(orDefault(event.Rule, "TOKEN_TAMPERED"), event.Reason);

  const int64_t n = countInWindow(now);
  // This runs before the tainted-sink and quarantine checks, so a burst of in-scope events also
  // quarantines. Its reason reads like "31 evaluations in … exceeds limit 30".
  if (n > policy_.VelocityLimit) {
    level_ = ladder::Level::S2;
    s1_ = 0;
    tier_ = 0;
    std::string reason = std::to_string(n);
    reason += " evaluations in ";
    reason += FormatDuration(policy_.VelocityWindow);
    reason += " exceeds limit ";
    reason += std::to_string(policy_.VelocityLimit);
    return decide(level_, "LADDER_VELOCITY_SPIKE", std::move(reason), kReadOnlyScope);
  }
  if (cls == EventClass::kTaintedSink) {
    level_ = ladder::Level::S2;
    s1_ = 0;
    tier_ = 0;
    return decide(level_, orDefault(event.Rule, "LADDER_TAINTED_SINK"),
                  orDefault(event.Reason, "tainted data attempted a privileged sink"),
                  kReadOnlyScope);
  }
  // While quarantined, every event that is not hostile, tainted or over the limit gets this same
  // answer and leaves the counters alone. Only Signoff leaves S2.
  if (level_ == ladder::Level::S2) {
    return decide(level_, "LADDER_REPEATED_VIOLATION",
                  "quarantined: human sign-off required before further privileged action",
                  kReadOnlyScope);
  }
  if (cls == EventClass::kScopeViolation) {
    // With the defaults (budget 3, S1Limit 3), the first violation leaves s1_ 1 and tier_ 2,
    // giving S1. The second leaves 2 and 1, still S1. The third makes s1_ 3 and tier_ 0, which
    // escalates to S2.
    ++s1_;
    --tier_;
    if (tier_ > 0 && s1_ < policy_.S1Limit) {
      level_ = ladder::Level::S1;
      return decide(
          level_, orDefault(event.Rule, "LADDER_SCOPE_NARROWED"),
          orDefault(event.Reason, "permitted scope narrowed; retry within the returned scope"),
          kReadOnlyScope);
    }
    level_ = ladder::Level::S2;
    tier_ = 0;
    std::string reason = std::to_string(s1_);
    reason += " repeated S1 violations escalate to quarantine";
    return decide(level_, "LADDER_REPEATED_VIOLATION", std::move(reason), kReadOnlyScope);
  }
  // An in-scope event clears the violation streak but does not restore tier_. Only Signoff refills
  // it. The decision grants the requested scope rather than read_only.
  s1_ = 0;
  level_ = ladder::Level::S0;
  return decide(level_, "LADDER_ALLOW", orDefault(event.Reason, "action within granted scope"),
                requested);
}

// Signoff cannot lift a halt. It clears the window so that earlier evaluations do not trip the
// velocity limit again right away, and it applies at any level below S3.
Decision Engine::Signoff() {
  std::lock_guard lock(mu_);
  if (level_ == ladder::Level::S3) return haltedDecision();
  level_ = ladder::Level::S0;
  s1_ = 0;
  tier_ = policy_.TierBudget;
  window_.clear();
  return decide(level_, "HUMAN_SIGNOFF", "human sign-off accepted", kReadOnlyScope);
}

// The first halt's rule and cause are kept, and later calls return that decision unchanged.
Decision Engine::Halt(std::string_view rule, std::string_view cause) {
  std::lock_guard lock(mu_);
  if (level_ == ladder::Level::S3) return haltedDecision();
  return haltLocked(rule, cause);
}

}  // namespace qel::ladder
