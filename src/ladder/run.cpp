/*
 * Implements a run's token set, halt watchers and its one-time kill, with every piece of mutable
 * state guarded by the run's mutex. Kill does all of its work under that lock and in a fixed
 * order: it marks the run halted, clears the tokens, halts the engine, appends the audit seal,
 * wakes the watchers and then stores the seal. Because of that order, a concurrent Authorize or
 * RegisterToken sees either the live run or the fully revoked one.
 */
#include "ladder/run.h"

#include <array>
#include <chrono>
#include <utility>

#include "base/text.h"

namespace qel::ladder {
namespace {

// Only the bytes A to Z change, and all other bytes pass through as they are. For example,
// "DEADMAN_LEASE" becomes "deadman_lease" in the event name "kill.deadman_lease".
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Seconds since the Unix epoch as the audit chain records them: whole nanoseconds as a double,
// divided by 1e9.
double epochSeconds(Time t) {
  // For example, a time 1.5 seconds after the epoch is 1500000000 ns, which becomes 1.5.
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return static_cast<double>(ns) / 1e9;
}

}  // namespace

bool KillPath::Valid() const {
  static constexpr std::array<std::string_view, 4> kPaths = {"BUDGET_EXHAUSTED", "POLICY_CRITICAL",
                                                             "DEADMAN_LEASE", "MANUAL_SWITCH"};
  for (std::string_view p : kPaths) {
    if (text_ == p) return true;
  }
  return false;
}

Result<std::shared_ptr<Run>> NewRun(std::string id, std::shared_ptr<AuditChain> audit,
                                    const Policy& policy) {
  // The audit chain is checked before the engine is built, so a null audit with an empty id
  // reports ErrNoAuditChain.
  if (!audit) return Fail(ErrNoAuditChain);
  Result<std::unique_ptr<Engine>> engine = NewEngine(id, policy);
  if (!engine) return Fail(engine.error());
  return std::shared_ptr<Run>(new Run(std::move(id), std::move(*engine), std::move(audit)));
}

Run::Run(std::string id, std::unique_ptr<Engine> engine, std::shared_ptr<AuditChain> audit)
    : id_(std::move(id)), engine_(std::move(engine)), audit_(std::move(audit)) {}

bool Run::Halted() const {
  std::lock_guard lock(mu_);
  return halted_;
}

KillPath Run::KillPath() const {
  std::lock_guard lock(mu_);
  return path_;
}

AuditEntry Run::Seal() const {
  std::lock_guard lock(mu_);
  return seal_;
}

Run::HaltWatchId Run::WatchHalt(std::function<void()> wake) const {
  std::lock_guard lock(mu_);
  // An id is used up even when wake runs at once, so ids are never reused.
  const HaltWatchId id = next_watch_id_++;
  if (halted_) {
    wake();
  } else {
    halt_watchers_.emplace(id, std::move(wake));
  }
  return id;
}

void Run::UnwatchHalt(HaltWatchId id) const {
  std::lock_guard lock(mu_);
  halt_watchers_.erase(id);
}

Status Run::RegisterToken(std::string_view nonce) {
  if (nonce.empty()) return Fail(Error("empty token nonce"));
  std::lock_guard lock(mu_);
  if (halted_) return Fail(ErrTokenRevoked);
  tokens_.emplace(nonce);
  return {};
}

Status Run::Authorize(std::string_view nonce) const {
  std::lock_guard lock(mu_);
  if (halted_) return Fail(ErrTokenRevoked);
  if (tokens_.find(nonce) == tokens_.end()) return Fail(ErrTokenNotIssued);
  return {};
}

size_t Run::ActiveTokens() const {
  std::lock_guard lock(mu_);
  return tokens_.size();
}

size_t Run::RevokeAll() {
  std::lock_guard lock(mu_);
  const size_t n = tokens_.size();
  tokens_.clear();
  return n;
}

KillOutcome Run::Kill(const ladder::KillPath& path, std::string_view reason, Time now) {
  // The path is checked before the lock is taken, so an invalid path touches no state.
  if (!path.Valid()) return {{}, Wrap(ErrUnknownKillPath, QuoteGo(path.str()))};

  std::lock_guard lock(mu_);
  // A repeated kill returns the first kill's seal.
  if (halted_) return {seal_, Error(ErrAlreadyHalted)};

  if (now == Time{}) now = Clock::now();
  halted_ = true;
  path_ = path;
  tokens_.clear();

  std::string cause = path.str();
  cause += ": ";
  cause += reason;
  // The run's lock is still held here, which keeps the lock order of run, then engine.
  engine_->Halt("KILL_PATH", cause);

  std::string event = "kill.";
  event += lowerAscii(path.str());
  JsonValue data = JsonValue::MakeObject(
      {{"run_id", id_}, {"path", path.str()}, {"reason", std::string(reason)}});
  Result<AuditEntry> entry = audit_->Append(epochSeconds(now), event, std::move(data));
  // Watchers are woken even when the append failed, because the run is already halted.
  for (auto& [id, wake] : halt_watchers_) wake();
  halt_watchers_.clear();
  // On failure the run stays halted while seal_ keeps its zero entry.
  if (!entry) return {{}, entry.error()};
  seal_ = *entry;
  return {seal_, std::nullopt};
}

}  // namespace qel::ladder
