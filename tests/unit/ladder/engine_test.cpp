/*
 * Exercises the ladder engine through its public calls. Evaluate moves a run between S0 allow, S1
 * narrowing, S2 quarantine and S3 halt, driven by event kind, the S1 streak, remaining tier and a
 * velocity window. Signoff leaves S2, and Halt stops the engine for good. Most cases are Step
 * lists that runScript plays against a fresh engine, checking every Decision field and that the
 * engine's own Level agrees. Events default to the fixed instant kT0 so window arithmetic is
 * predictable.
 */
#include "ladder/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::ladder {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A fixed instant away from the zero time, since the engine reads a zero Time as now.
const Time kT0 = Time{} + seconds(1'700'000'000);

// Every engine uses run id "run-1"; an all-zero policy is normalised by the engine to its
// defaults.
std::unique_ptr<Engine> newEngine(const Policy& policy = {}) {
  auto engine = NewEngine("run-1", policy);
  EXPECT_TRUE(engine.has_value());
  return std::move(*engine);
}

// Builds the Event in field order: kind, rule, reason, scope, time. An empty rule and reason let
// the engine choose its own.
Event event(EventKind kind, Time now = kT0, std::string rule = "", std::string reason = "",
            std::string scope = "") {
  return Event{kind, std::move(rule), std::move(reason), ActionScope(std::move(scope)), now};
}

Event violation(Time now = kT0) { return event(EventKind::kScopeViolation, now); }
Event inScope(Time now = kT0) { return event(EventKind::kInScope, now); }

TEST(Level, Names) {
  EXPECT_EQ(String(Level::S0), "S0_ALLOW");
  EXPECT_EQ(String(Level::S1), "S1_EXPLAIN_NARROW");
  EXPECT_EQ(String(Level::S2), "S2_THROTTLE_QUARANTINE");
  EXPECT_EQ(String(Level::S3), "S3_SAFE_HALT");
  // Values past S3 still print as the halt name, so any unknown level reads as the most
  // restrictive.
  EXPECT_EQ(String(static_cast<Level>(4)), "S3_SAFE_HALT");
  EXPECT_EQ(String(static_cast<Level>(255)), "S3_SAFE_HALT");
}

TEST(EventKind, Classes) {
  for (int k = 0; k <= 255; ++k) {
    // Exactly kinds 5 through 8 count as hostile across the whole byte range.
    EXPECT_EQ(Hostile(static_cast<EventKind>(k)), k >= 5 && k <= 8) << k;
  }
}

TEST(Engine, RequiresRunIDAndNormalisesPolicy) {
  auto bad = NewEngine("", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "ladder requires a run id");

  struct Case {
    Policy given;
    Policy want;
  } cases[] = {
      {{}, {3, seconds(60), 30, 3}},
      {{-1, nanoseconds(-5), -7, -1}, {3, seconds(60), 30, 3}},
      {{5, seconds(2), 4, 9}, {5, seconds(2), 4, 9}},
      {{0, nanoseconds(1), 0, 1}, {3, nanoseconds(1), 30, 1}},
  };
  // Policy fields are S1Limit, VelocityWindow, VelocityLimit, TierBudget. Each non-positive field
  // falls back to 3, 60s, 30 and 3 respectively, while any positive value is kept, even one
  // nanosecond or a budget of 1.
  for (const Case& c : cases) {
    auto engine = newEngine(c.given);
    EXPECT_EQ(engine->policy().S1Limit, c.want.S1Limit);
    EXPECT_EQ(engine->policy().VelocityWindow, c.want.VelocityWindow);
    EXPECT_EQ(engine->policy().VelocityLimit, c.want.VelocityLimit);
    EXPECT_EQ(engine->policy().TierBudget, c.want.TierBudget);
    EXPECT_EQ(engine->Level(), Level::S0);
    EXPECT_EQ(engine->RunID(), "run-1");
  }
}

// One step of a scripted sequence and what the engine must answer.
struct Step {
  // Selects the engine call; Signoff ignores ev, and Halt reads only its Rule and Reason.
  enum Call { kEvaluate, kSignoff, kHalt } call;
  Event ev;
  Level level;
  const char* rule;
  const char* reason;
  const char* scope;
  int64_t tier;
};

void runScript(const char* name, Engine& engine, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    Decision d;
    switch (s.call) {
      case Step::kEvaluate:
        d = engine.Evaluate(s.ev);
        break;
      case Step::kSignoff:
        d = engine.Signoff();
        break;
      case Step::kHalt:
        d = engine.Halt(s.ev.Rule, s.ev.Reason);
        break;
    }
    // The trace opens after the call, so it labels only this step's expectations. A decision must
    // require sign-off exactly at S2 and halt exactly at S3.
    SCOPED_TRACE(std::string(name) + " step " + std::to_string(i + 1));
    EXPECT_EQ(d.Level, s.level);
    EXPECT_EQ(d.RuleID, s.rule);
    EXPECT_EQ(d.Reason, s.reason);
    EXPECT_EQ(d.PermittedScope, ActionScope(s.scope));
    EXPECT_EQ(d.RemainingTier, s.tier);
    EXPECT_EQ(d.HumanSignoffRequired, d.Level == Level::S2);
    EXPECT_EQ(d.Halt, d.Level == Level::S3);
    EXPECT_EQ(engine.Level(), s.level);
  }
}

// Default reason texts shared by several scripts.
constexpr const char* kNarrowed = "permitted scope narrowed; retry within the returned scope";
constexpr const char* kQuarantined =
    "quarantined: human sign-off required before further privileged action";
constexpr const char* kWithin = "action within granted scope";

TEST(Engine, Transitions) {
  const Step::Call E = Step::kEvaluate, S = Step::kSignoff, H = Step::kHalt;
  // Traced with the default policy (S1 limit 3, tier 3), each violation spends one tier and
  // reports S1. When the tier reaches 0, the violation escalates to S2, and its reason counts the
  // current S1 streak. An in-scope event resets that streak but leaves the tier spent, hence "1
  // repeated" in the second script. With S1Limit 2 and tier 10, the streak hits its limit first
  // and the tier drops from 9 to 0.
  struct Script {
    const char* name;
    // A hostile kind or a Halt freezes the first S3 decision, which every later Evaluate, Signoff
    // and Halt returns. An empty rule becomes KILL_PATH and an empty reason becomes the level name
    // S3_SAFE_HALT.
    Policy policy;
    // A tainted kind (3 or 4) answers every evaluation with the quarantine reason until Signoff
    // restores S0 and the full tier. Unknown kinds such as 9 and 200 act as violations. An allowed
    // event returns its requested scope unchanged, even an invalid name, but a violation narrows
    // to read_only.
    std::vector<Step> steps;
  } scripts[] = {
      {"three violations escalate",
       {},
       {
           {E, violation(), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 2},
           {E, violation(), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 1},
           {E, violation(), Level::S2, "LADDER_REPEATED_VIOLATION",
            "3 repeated S1 violations escalate to quarantine", "read_only", 0},
       }},
      {"in-scope resets s1 but not the tier",
       {},
       {
           {E, violation(), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 2},
           {E, inScope(), Level::S0, "LADDER_ALLOW", kWithin, "read_only", 2},
           {E, violation(), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 1},
           {E, inScope(), Level::S0, "LADDER_ALLOW", kWithin, "read_only", 1},
           {E, violation(), Level::S2, "LADDER_REPEATED_VIOLATION",
            "1 repeated S1 violations escalate to quarantine", "read_only", 0},
       }},
      {"S1 limit reached before the tier runs out",
       {2, {}, 0, 10},
       {
           {E, violation(), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 9},
           {E, violation(), Level::S2, "LADDER_REPEATED_VIOLATION",
            "2 repeated S1 violations escalate to quarantine", "read_only", 0},
       }},
      {"S2 holds until a sign-off, which restores the tier and empties the window",
       {},
       {
           {E, event(EventKind::kTaintedSink), Level::S2, "LADDER_TAINTED_SINK",
            "tainted data attempted a privileged sink", "read_only", 0},
           {E, inScope(), Level::S2, "LADDER_REPEATED_VIOLATION", kQuarantined, "read_only", 0},
           {E, violation(), Level::S2, "LADDER_REPEATED_VIOLATION", kQuarantined, "read_only", 0},
           {S, {}, Level::S0, "HUMAN_SIGNOFF", "human sign-off accepted", "read_only", 3},
           {E, inScope(), Level::S0, "LADDER_ALLOW", kWithin, "read_only", 3},
       }},
      {"tainted kinds 3 and 4 with their own rule and reason",
       {},
       {
           {E, event(static_cast<EventKind>(3), kT0, "MY_RULE", "my reason"), Level::S2, "MY_RULE",
            "my reason", "read_only", 0},
           {E, event(static_cast<EventKind>(4)), Level::S2, "LADDER_TAINTED_SINK",
            "tainted data attempted a privileged sink", "read_only", 0},
       }},
      {"supplied rule and reason on a violation; the escalation uses its own",
       {1, {}, 0, 3},
       {
           {E, event(EventKind::kScopeViolation, kT0, "R", "why"), Level::S2,
            "LADDER_REPEATED_VIOLATION", "1 repeated S1 violations escalate to quarantine",
            "read_only", 0},
       }},
      {"kinds 9 and 200 are scope violations",
       {},
       {
           {E, event(static_cast<EventKind>(9)), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed,
            "read_only", 2},
           {E, event(static_cast<EventKind>(200)), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed,
            "read_only", 1},
       }},
      {"requested scope passes through only when allowed",
       {},
       {
           {E, event(EventKind::kInScope, kT0, "", "", "write"), Level::S0, "LADDER_ALLOW", kWithin,
            "write", 3},
           {E, event(EventKind::kInScope, kT0, "", "ok", "anything at all"), Level::S0,
            "LADDER_ALLOW", "ok", "anything at all", 3},
           {E, event(EventKind::kScopeViolation, kT0, "", "", "write"), Level::S1,
            "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 2},
       }},
      {"hostile event halts for good; the stored decision answers everything",
       {},
       {
           {E, violation(), Level::S1, "LADDER_SCOPE_NARROWED", kNarrowed, "read_only", 2},
           {E, event(EventKind::kTokenTampered), Level::S3, "TOKEN_TAMPERED", "S3_SAFE_HALT",
            "read_only", 0},
           {E, inScope(), Level::S3, "TOKEN_TAMPERED", "S3_SAFE_HALT", "read_only", 0},
           {S, {}, Level::S3, "TOKEN_TAMPERED", "S3_SAFE_HALT", "read_only", 0},
           {H, event(EventKind::kInScope, kT0, "OTHER", "other"), Level::S3, "TOKEN_TAMPERED",
            "S3_SAFE_HALT", "read_only", 0},
       }},
      {"hostile kind 8 with its own rule and reason",
       {},
       {
           {E, event(static_cast<EventKind>(8), kT0, "SIG_BAD", "bad signature"), Level::S3,
            "SIG_BAD", "bad signature", "read_only", 0},
       }},
      {"halt without a rule stores KILL_PATH; the first halt stays",
       {},
       {
           {H, event(EventKind::kInScope, kT0, "", "MANUAL_SWITCH: x"), Level::S3, "KILL_PATH",
            "MANUAL_SWITCH: x", "read_only", 0},
           {H, event(EventKind::kInScope, kT0, "SECOND", "second"), Level::S3, "KILL_PATH",
            "MANUAL_SWITCH: x", "read_only", 0},
           {E, event(EventKind::kTokenTampered, kT0, "T", "t"), Level::S3, "KILL_PATH",
            "MANUAL_SWITCH: x", "read_only", 0},
       }},
      {"halt from S2 with an empty cause",
       {},
       {
           {E, event(EventKind::kTaintedSink), Level::S2, "LADDER_TAINTED_SINK",
            "tainted data attempted a privileged sink", "read_only", 0},
           {H, event(EventKind::kInScope, kT0, "POLICY", ""), Level::S3, "POLICY", "S3_SAFE_HALT",
            "read_only", 0},
       }},
  };
  for (const Script& script : scripts) {
    auto engine = newEngine(script.policy);
    runScript(script.name, *engine, script.steps);
  }
}

// All events share kT0, so every evaluation stays in the window. The 31st exceeds the limit of 30,
// forces S2 with tier 0, and the reason prints the window as 1m0s.
TEST(Engine, VelocityWindowCountsEvaluationsStrictlyInsideIt) {
  // Thirty at the same instant pass; the thirty-first is a spike.
  auto engine = newEngine();
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(engine->Evaluate(inScope()).RuleID, "LADDER_ALLOW") << i;
  }
  Decision spike = engine->Evaluate(inScope());
  EXPECT_EQ(spike.Level, Level::S2);
  EXPECT_EQ(spike.RuleID, "LADDER_VELOCITY_SPIKE");
  EXPECT_EQ(spike.Reason, "31 evaluations in 1m0s exceeds limit 30");
  EXPECT_EQ(spike.RemainingTier, 0);
  EXPECT_TRUE(spike.HumanSignoffRequired);
  // Still counting at S2: the next one in the window is a spike too.
  EXPECT_EQ(engine->Evaluate(violation()).Reason, "32 evaluations in 1m0s exceeds limit 30");

  // An entry exactly one window old is gone; one a nanosecond younger stays.
  const Policy tight{0, std::chrono::milliseconds(500), 1, 0};
  // S1Limit and TierBudget of 0 fall back to defaults, so only the velocity rule can change the
  // level here.
  auto exact = newEngine(tight);
  EXPECT_EQ(exact->Evaluate(inScope(kT0)).Level, Level::S0);
  EXPECT_EQ(exact->Evaluate(inScope(kT0 + std::chrono::milliseconds(500))).Level, Level::S0);
  auto younger = newEngine(tight);
  EXPECT_EQ(younger->Evaluate(inScope(kT0)).Level, Level::S0);
  Decision d = younger->Evaluate(inScope(kT0 + std::chrono::milliseconds(500) - nanoseconds(1)));
  EXPECT_EQ(d.RuleID, "LADDER_VELOCITY_SPIKE");
  EXPECT_EQ(d.Reason, "2 evaluations in 500ms exceeds limit 1");
}

TEST(Engine, VelocityIgnoresHaltedAndHostileEvaluationsAndResetsOnSignoff) {
  const Policy p{0, seconds(10), 2, 0};
  auto engine = newEngine(p);
  engine->Evaluate(inScope());
  engine->Evaluate(inScope());
  // The third evaluation inside 10s exceeds limit 2.
  EXPECT_EQ(engine->Evaluate(inScope()).RuleID, "LADDER_VELOCITY_SPIKE");
  // Sign-off restores the tier to 3 because TierBudget 0 was normalised to the default.
  EXPECT_EQ(engine->Signoff().RemainingTier, 3);
  // The window was emptied: two more fit.
  EXPECT_EQ(engine->Evaluate(inScope()).RuleID, "LADDER_ALLOW");
  EXPECT_EQ(engine->Evaluate(inScope()).RuleID, "LADDER_ALLOW");

  // A hostile event is not counted, and neither is anything after the halt.
  auto hostile = newEngine(p);
  hostile->Evaluate(inScope());
  hostile->Evaluate(inScope());
  // Hostile handling comes before the velocity check: a third event that would be a spike reports
  // TOKEN_TAMPERED instead.
  EXPECT_EQ(hostile->Evaluate(event(EventKind::kTokenTampered)).RuleID, "TOKEN_TAMPERED");
  EXPECT_EQ(hostile->Evaluate(inScope()).RuleID, "TOKEN_TAMPERED");
}

TEST(Engine, ZeroTimeMeansNow) {
  // With a one-hour window, events stamped "now" and an explicit present time share the window.
  auto engine = newEngine({0, std::chrono::hours(1), 1, 0});
  // A count of 2 against limit 1 proves the zero stamp was taken as the present; the hour-wide
  // window absorbs the gap between the two clock reads.
  EXPECT_EQ(engine->Evaluate(inScope(Time{})).Level, Level::S0);
  Decision d = engine->Evaluate(inScope(Clock::now()));
  EXPECT_EQ(d.Reason, "2 evaluations in 1h0m0s exceeds limit 1");
}

TEST(Engine, ExtremeTimesDoNotOverflowTheWindow) {
  // The window is the largest nanosecond count, and events jump between Time::min and Time::max,
  // whose difference does not fit in 64 bits; all three must still read S0 under the limit of 30.
  auto engine = newEngine({0, nanoseconds(std::numeric_limits<int64_t>::max()), 30, 0});
  EXPECT_EQ(engine->Evaluate(inScope(Time::min())).Level, Level::S0);
  EXPECT_EQ(engine->Evaluate(inScope(Time::max())).Level, Level::S0);
  EXPECT_EQ(engine->Evaluate(inScope(Time::min())).Level, Level::S0);
}

TEST(Decision, JSON) {
  auto engine = newEngine();
  // Keys appear sorted, and RemainingTier is a plain integer.
  auto first = engine->Evaluate(inScope()).JSON();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, R"({"halt":false,"human_signoff_required":false,"level":"S0_ALLOW",)"
                    R"("permitted_scope":"read_only","reason":"action within granted scope",)"
                    R"("remaining_tier":3,"rule_id":"LADDER_ALLOW"})");
  // Halting with an empty rule stores KILL_PATH, zeroes the tier, and sets halt without requiring
  // sign-off.
  auto halted = engine->Halt("", "MANUAL_SWITCH: received interrupt").JSON();
  ASSERT_TRUE(halted.has_value());
  EXPECT_EQ(*halted,
            R"({"halt":true,"human_signoff_required":false,"level":"S3_SAFE_HALT",)"
            R"("permitted_scope":"read_only","reason":"MANUAL_SWITCH: received interrupt",)"
            R"("remaining_tier":0,"rule_id":"KILL_PATH"})");
}

}  // namespace
}  // namespace qel::ladder
