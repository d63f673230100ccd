#include "core/audit.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/crypto.h"

namespace qel {
namespace {

constexpr int64_t kAuditVersion = 1;
constexpr char kAuditAlgorithm[] = "HS256";

// Overwrites a secret so it does not linger in freed memory; volatile keeps the stores.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

}  // namespace

JsonValue auditEntryBody(const AuditEntry& entry) {
  JsonValue body = JsonValue::EmptyObject();
  body.Set("seq", JsonValue(entry.Seq));
  body.Set("timestamp", JsonValue(entry.Timestamp));
  body.Set("event", JsonValue(entry.Event));
  body.Set("data", entry.Data && !entry.Data->is_null() ? *entry.Data : JsonValue::EmptyObject());
  body.Set("prev_hash", JsonValue(entry.PrevHash));
  body.Set("version", JsonValue(entry.Version));
  body.Set("algorithm_id", JsonValue(entry.AlgorithmID));
  body.Set("key_id", JsonValue(entry.KeyID));
  return body;
}

Result<std::string> computeAuditHash(std::string_view key, const AuditEntry& entry) {
  Result<std::string> bytes = marshalV1(auditEntryBody(entry));
  if (!bytes) return Fail(bytes.error());
  return crypto::DigestHex(crypto::HmacSha256(key, *bytes));
}

Result<std::string> checkpointMAC(std::string_view key, int64_t count, std::string_view head_hash,
                                  std::string_view algorithm_id, std::string_view key_id) {
  JsonValue doc = JsonValue::MakeObject({{"count", count},
                                         {"head_hash", head_hash},
                                         {"algorithm_id", algorithm_id},
                                         {"key_id", key_id}});
  Result<std::string> bytes = MarshalCanonical(doc);
  if (!bytes) return Fail(bytes.error());
  return crypto::DigestHex(crypto::HmacSha256(key, *bytes));
}

AuditChain::AuditChain(std::string_view key, std::string key_id)
    : key_(key), key_id_(std::move(key_id)), head_(kGenesisHash) {}

AuditChain::~AuditChain() { wipe(key_); }

std::shared_ptr<AuditChain> NewAuditChain(std::string_view key, std::string key_id) {
  return std::make_shared<AuditChain>(key, std::move(key_id));
}

Result<AuditEntry> AuditChain::Append(double timestamp, std::string_view event, JsonValue data) {
  if (event.empty() || !std::isfinite(timestamp)) {
    return Fail(Error("audit event and finite timestamp required"));
  }
  if (!data.is_null() && !data.is_object()) {
    return Fail(Error("audit data must be an object"));
  }
  std::lock_guard lock(mu_);
  AuditEntry entry;
  entry.Seq = static_cast<int64_t>(entries_.size()) + 1;
  entry.Timestamp = timestamp;
  entry.Event = std::string(event);
  if (data.is_object()) entry.Data = std::make_shared<const JsonValue>(std::move(data));
  entry.PrevHash = head_;
  entry.Version = kAuditVersion;
  entry.AlgorithmID = kAuditAlgorithm;
  entry.KeyID = key_id_;
  Result<std::string> hash = computeAuditHash(key_, entry);
  if (!hash) return Fail(hash.error());
  entry.Hash = std::move(*hash);
  entries_.push_back(entry);
  head_ = entry.Hash;
  return entry;
}

std::vector<AuditEntry> AuditChain::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::string AuditChain::Head() const {
  std::lock_guard lock(mu_);
  return head_;
}

Result<AuditCheckpoint> AuditChain::Checkpoint() const {
  std::lock_guard lock(mu_);
  AuditCheckpoint cp;
  cp.Count = static_cast<int64_t>(entries_.size());
  cp.HeadHash = head_;
  cp.AlgorithmID = kAuditAlgorithm;
  cp.KeyID = key_id_;
  Result<std::string> mac = checkpointMAC(key_, cp.Count, cp.HeadHash, cp.AlgorithmID, cp.KeyID);
  if (!mac) return Fail(mac.error());
  cp.HMAC = std::move(*mac);
  return cp;
}

}  // namespace qel
