/*
 * Tests Run, which pairs a ladder engine with an audit chain, issued tokens and halt watchers.
 * Kill is the central call: a valid path seals one entry on the shared chain, moves the engine to
 * S3, revokes every token and wakes watchers. A later kill only returns the first seal with
 * ErrAlreadyHalted. The fixture keeps its own handle on the chain so tests can inspect what Kill
 * appended, and the concurrency tests check that these effects appear together.
 */
#include "ladder/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace qel::ladder {
namespace {

// Fixed 32-byte key for the audit chain.
const std::string kKey(32, 'k');

struct RunFixture {
  std::shared_ptr<AuditChain> chain = NewAuditChain(kKey, "kid-test");
  std::shared_ptr<Run> run;

  RunFixture() {
    // Policy equal to the engine defaults, spelled out.
    auto r = NewRun("run-0123456789abcdef", chain, {3, std::chrono::seconds(60), 30, 3});
    EXPECT_TRUE(r.has_value());
    run = std::move(*r);
  }
};

// Returns "<missing>" rather than an empty string, so an absent member cannot pass for an empty
// reason.
std::string text(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.Find(key);
  return m && m->is_text() ? m->AsText() : "<missing>";
}

TEST(KillPath, Valid) {
  struct Case {
    const char* path;
    bool valid;
  } cases[] = {
      {"BUDGET_EXHAUSTED", true}, {"POLICY_CRITICAL", true}, {"DEADMAN_LEASE", true},
      {"MANUAL_SWITCH", true},    {"manual_switch", false},  {"", false},
      {"MANUAL_SWITCH ", false},  {"MANUAL", false},
  };
  // Only the four upper-case names are valid; lower case, a trailing space and a prefix all fail.
  for (const Case& c : cases) EXPECT_EQ(KillPath(c.path).Valid(), c.valid) << c.path;
}

TEST(NewRun, Errors) {
  auto none = NewRun("", nullptr, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(Is(none.error(), ErrNoAuditChain)) << "the chain is checked before the id";
  auto noid = NewRun("", NewAuditChain(kKey, "k"), {});
  ASSERT_FALSE(noid.has_value());
  EXPECT_EQ(noid.error().text(), "ladder requires a run id");
}

TEST(Run, ManualKillSealsOnceAndHaltsEverything) {
  RunFixture f;
  ASSERT_TRUE(f.run->RegisterToken("nonce-1"));
  ASSERT_TRUE(f.run->Authorize("nonce-1"));
  EXPECT_FALSE(f.run->Halted());
  EXPECT_TRUE(f.run->KillPath().empty());
  EXPECT_TRUE(f.run->Seal().empty());

  const auto before = std::chrono::system_clock::now();
  // Time{} asks Kill to stamp the current time.
  KillOutcome out = f.run->Kill("MANUAL_SWITCH", "received interrupt", Time{});
  ASSERT_TRUE(out.ok()) << out.error->text();
  const AuditEntry& seal = out.seal;
  // The seal is the chain's first entry. Its event is "kill." plus the lower-cased path, and its
  // data holds exactly path, reason and run_id.
  EXPECT_EQ(seal.Seq, 1);
  EXPECT_EQ(seal.Event, "kill.manual_switch");
  ASSERT_TRUE(seal.Data);
  EXPECT_EQ(seal.Data->size(), 3u);
  EXPECT_EQ(text(*seal.Data, "path"), "MANUAL_SWITCH");
  EXPECT_EQ(text(*seal.Data, "reason"), "received interrupt");
  EXPECT_EQ(text(*seal.Data, "run_id"), "run-0123456789abcdef");
  // The zero time became the current time.
  const double t0 = std::chrono::duration<double>(before.time_since_epoch()).count();
  // Flooring the start time keeps the lower bound from rejecting a stamp slightly behind before;
  // 60 seconds is a generous upper bound.
  EXPECT_GE(seal.Timestamp, std::floor(t0));
  EXPECT_LT(seal.Timestamp, t0 + 60);

  EXPECT_EQ(f.run->Seal().Hash, seal.Hash);
  EXPECT_EQ(f.run->KillPath(), KillPath("MANUAL_SWITCH"));
  EXPECT_TRUE(f.run->Halted());
  EXPECT_EQ(f.run->Level(), Level::S3);
  // After a kill, every evaluation, even an empty event, returns the stored KILL_PATH decision;
  // its reason joins path and reason with a colon.
  Decision d = f.run->Evaluate({});
  EXPECT_EQ(d.RuleID, "KILL_PATH");
  EXPECT_EQ(d.Reason, "MANUAL_SWITCH: received interrupt");

  // Tokens: all revoked, none can be added.
  EXPECT_EQ(f.run->ActiveTokens(), 0u);
  // A killed run answers ErrTokenRevoked, unlike a plain RevokeAll, which answers
  // ErrTokenNotIssued.
  EXPECT_TRUE(Is(f.run->Authorize("nonce-1").error(), ErrTokenRevoked));
  EXPECT_TRUE(Is(f.run->RegisterToken("nonce-2").error(), ErrTokenRevoked));

  // A second kill: the first seal and ErrAlreadyHalted; the chain keeps one entry.
  KillOutcome again = f.run->Kill("POLICY_CRITICAL", "pin drift", Time{});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(*again.error, ErrAlreadyHalted));
  // The refused kill still hands back the first seal and leaves the stored path unchanged.
  EXPECT_EQ(again.seal.Hash, seal.Hash);
  EXPECT_EQ(f.chain->Entries().size(), 1u);
  EXPECT_EQ(f.run->KillPath(), KillPath("MANUAL_SWITCH"));
}

TEST(Run, InvalidKillPathChangesNothing) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"manual_switch", R"(unknown kill path: "manual_switch")"},
      {"", R"(unknown kill path: "")"},
      {"POLICY CRITICAL", R"(unknown kill path: "POLICY CRITICAL")"},
  };
  for (const Case& c : cases) {
    RunFixture f;
    ASSERT_TRUE(f.run->RegisterToken("n"));
    // The error text quotes the rejected path; the run stays at S0, its token still authorises,
    // and the chain stays empty.
    KillOutcome out = f.run->Kill(c.path, "r", Time{});
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(Is(*out.error, ErrUnknownKillPath));
    EXPECT_EQ(out.error->text(), c.text);
    EXPECT_TRUE(out.seal.empty());
    EXPECT_FALSE(f.run->Halted());
    EXPECT_EQ(f.run->Level(), Level::S0);
    EXPECT_TRUE(f.run->Authorize("n"));
    EXPECT_TRUE(f.chain->Entries().empty());
  }
}

TEST(Run, EveryPathWritesItsEventAndTheGivenTimestamp) {
  struct Case {
    const char* path;
    const char* event;
    int64_t ns;
    double timestamp;
  } cases[] = {
      {"BUDGET_EXHAUSTED", "kill.budget_exhausted", 1'000'001'500'000'000, 1000001.5},
      {"POLICY_CRITICAL", "kill.policy_critical", 1, 1e-9},
      {"DEADMAN_LEASE", "kill.deadman_lease", 1'700'000'000'123'456'789, 1700000000.1234567},
      {"MANUAL_SWITCH", "kill.manual_switch", -1'500'000'000, -1.5},
  };
  for (const Case& c : cases) {
    RunFixture f;
    // The timestamp is seconds since the zero time, as a double. 1'000'001'500'000'000 ns gives
    // 1000001.5, 1 ns gives 1e-9, and -1'500'000'000 ns gives -1.5. EXPECT_EQ on doubles needs the
    // conversion to land exactly on these values, including 1700000000.1234567 for the deadman
    // case.
    KillOutcome out = f.run->Kill(c.path, "", Time{} + std::chrono::nanoseconds(c.ns));
    ASSERT_TRUE(out.ok()) << c.path;
    EXPECT_EQ(out.seal.Event, c.event);
    EXPECT_EQ(out.seal.Timestamp, c.timestamp) << c.path;
    // An empty reason is still written as a text member, not left out.
    EXPECT_EQ(text(*out.seal.Data, "reason"), "");
    auto entries = f.chain->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Hash, out.seal.Hash);
    EXPECT_EQ(f.chain->Head(), out.seal.Hash);
  }
}

TEST(Run, KillOfAnEngineAlreadyHaltedKeepsItsFirstHalt) {
  RunFixture f;
  Event tampered;
  tampered.Kind = EventKind::kTokenTampered;
  // A hostile event puts the engine in S3 without setting the run's kill state, so tokens still
  // register.
  EXPECT_EQ(f.run->Evaluate(tampered).Level, Level::S3);
  // The engine's own halt is not a kill.
  EXPECT_FALSE(f.run->Halted());
  EXPECT_TRUE(f.run->KillPath().empty());
  ASSERT_TRUE(f.run->RegisterToken("n"));

  KillOutcome out = f.run->Kill("DEADMAN_LEASE", "lease expired", Time{});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(f.run->Halted());
  // The engine keeps its first halt decision, so TOKEN_TAMPERED survives the kill while the run
  // still seals and revokes.
  EXPECT_EQ(f.run->Evaluate({}).RuleID, "TOKEN_TAMPERED");
  EXPECT_EQ(f.run->ActiveTokens(), 0u);
}

TEST(Run, Tokens) {
  RunFixture f;
  EXPECT_EQ(f.run->RegisterToken("").error().text(), "empty token nonce");
  // Registering "a" twice succeeds but leaves one entry, giving three active tokens; Authorize
  // does not consume a token, since RevokeAll later reports three.
  for (const char* n : {"a", "b", "c", "a"}) ASSERT_TRUE(f.run->RegisterToken(n));
  EXPECT_EQ(f.run->ActiveTokens(), 3u);
  EXPECT_TRUE(f.run->Authorize("b"));
  EXPECT_TRUE(Is(f.run->Authorize("").error(), ErrTokenNotIssued));
  EXPECT_TRUE(Is(f.run->Authorize("d").error(), ErrTokenNotIssued));

  // RevokeAll alone neither halts nor blocks new tokens, and revoked nonces read as never issued.
  EXPECT_EQ(f.run->RevokeAll(), 3u);
  EXPECT_TRUE(Is(f.run->Authorize("b").error(), ErrTokenNotIssued));
  EXPECT_FALSE(f.run->Halted());
  EXPECT_EQ(f.run->RevokeAll(), 0u);
  ASSERT_TRUE(f.run->RegisterToken("e"));
  EXPECT_TRUE(f.run->Authorize("e"));
}

// A halt watcher is woken exactly once by the kill that halts the run (and not by a refused or a
// second kill), at once when it starts watching a halted run, and never once it has stopped.
TEST(Run, HaltWatchersWakeOnceOnTheHaltingKill) {
  RunFixture f;
  int watching = 0, stopped = 0, late = 0;
  f.run->WatchHalt([&] { ++watching; });
  auto gone = f.run->WatchHalt([&] { ++stopped; });
  f.run->UnwatchHalt(gone);

  // The two-argument form of Kill; an unknown path must not wake any watcher.
  f.run->Kill("NOT_A_PATH", "ignored");
  EXPECT_EQ(watching, 0);
  ASSERT_TRUE(f.run->Kill(kManualSwitch, "stop").ok());
  EXPECT_FALSE(f.run->Kill(kDeadmanLease, "again").ok());
  EXPECT_EQ(watching, 1);
  EXPECT_EQ(stopped, 0);

  // late must already be 1 when WatchHalt returns.
  f.run->WatchHalt([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// Many killers with different paths race readers and token users: exactly one kill wins and
// writes the only seal; every reader sees either the state before the kill or the state after it.
TEST(RunConcurrency, OneKillWinsAndReadersNeverSeeATornState) {
  for (int round = 0; round < 20; ++round) {
    RunFixture f;
    constexpr int kKillers = 8;
    // Eight killers cycle through the four valid paths, two per path.
    const KillPath paths[] = {"BUDGET_EXHAUSTED", "POLICY_CRITICAL", "DEADMAN_LEASE",
                              "MANUAL_SWITCH"};
    // Every thread spins on go so all start together, widening the race.
    std::atomic<bool> go{false};
    std::atomic<int> wins{0}, already{0}, torn{0};
    std::vector<std::string> winner_hash(kKillers);
    std::vector<std::thread> threads;

    for (int i = 0; i < kKillers; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        std::string reason = "killer ";
        reason += std::to_string(i);
        KillOutcome out = f.run->Kill(paths[i % 4], reason, Time{});
        if (out.ok()) {
          wins.fetch_add(1);
          // Each killer writes only its own slot, so the vector needs no lock.
          winner_hash[i] = out.seal.Hash;
        } else if (Is(*out.error, ErrAlreadyHalted)) {
          already.fetch_add(1);
          winner_hash[i] = out.seal.Hash;  // the first seal, once it exists
        }
      });
    }
    std::atomic<bool> done{false};
    // Readers check both directions: a seal without path and halt, or a path without halt, S3,
    // seal and zero tokens, each counts as torn.
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        while (!done.load()) {
          // A kill is seen whole or not at all: once any of its effects shows, all of them do.
          if (!f.run->Seal().empty() && (f.run->KillPath().empty() || !f.run->Halted())) {
            torn.fetch_add(1);
          }
          if (!f.run->KillPath().empty() && (!f.run->Halted() || f.run->Level() != Level::S3 ||
                                             f.run->Seal().empty() || f.run->ActiveTokens())) {
            torn.fetch_add(1);
          }
        }
      });
    }
    // Token users register fresh nonces; registration may fail only once the run is halted, and
    // authorising may fail only with ErrTokenRevoked.
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        for (int n = 0; !done.load(); ++n) {
          std::string nonce = "t";
          nonce += std::to_string(i);
          nonce += '-';
          nonce += std::to_string(n);
          if (f.run->RegisterToken(nonce)) {
            Status st = f.run->Authorize(nonce);
            // Authorising a just-registered token fails only because a kill came between.
            if (!st && !Is(st.error(), ErrTokenRevoked)) torn.fetch_add(1);
          } else if (!f.run->Halted()) {
            torn.fetch_add(1);
          }
        }
      });
    }
    go.store(true);
    // Killers are joined before done is set, so readers and token users observe the whole kill
    // window.
    for (int i = 0; i < kKillers; ++i) threads[static_cast<size_t>(i)].join();
    done.store(true);
    for (size_t i = kKillers; i < threads.size(); ++i) threads[i].join();

    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(already.load(), kKillers - 1);
    EXPECT_EQ(torn.load(), 0);
    auto entries = f.chain->Entries();
    ASSERT_EQ(entries.size(), 1u);
    // Losers received the same seal hash as the winner, and the single entry's event names the
    // winning path in lower case.
    for (const std::string& h : winner_hash) EXPECT_EQ(h, entries[0].Hash);
    EXPECT_EQ(f.run->ActiveTokens(), 0u);
    EXPECT_EQ(f.run->Seal().Hash, entries[0].Hash);
    std::string event = "kill.";
    const KillPath winner = f.run->KillPath();
    for (char c : winner.str()) {
      event += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(entries[0].Event, event);
  }
}

TEST(RunConcurrency, EvaluateRacesKillWithoutDeadlock) {
  RunFixture f;
  std::atomic<bool> stop{false};
  // The evaluator alternates a violation and an empty event and never sends a hostile kind. The
  // engine therefore cannot halt on its own, and the final decision must come from the kill.
  std::thread evaluator([&] {
    Event e;
    e.Kind = EventKind::kScopeViolation;
    while (!stop.load()) {
      f.run->Evaluate(e);
      f.run->Evaluate({});
    }
  });
  // A short sleep lets evaluations run first, so the kill contends with them for the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(f.run->Kill("MANUAL_SWITCH", "stop", Time{}).ok());
  stop.store(true);
  evaluator.join();
  EXPECT_EQ(f.run->Level(), Level::S3);
  EXPECT_EQ(f.run->Evaluate({}).RuleID, "KILL_PATH");
}

}  // namespace
}  // namespace qel::ladder
