/*
 * Builds, hashes and decodes the entries of the audit chain. Append stamps each entry with the
 * next sequence number, the current head, version, algorithm and key id, hashes auditEntryBody's
 * v1 bytes with HMAC under the chain key, then stores the entry and makes its hash the new head.
 * Checkpoint MACs the entry count and head through the canonical encoder under the same key.
 * DecodeAuditEntry turns the JSON form back into an entry without checking anything. One mutex
 * guards entries_ and head_.
 */
#include "core/audit.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/crypto.h"
#include "core/record.h"

namespace qel {
namespace {

constexpr int64_t kAuditVersion = 1;
constexpr char kAuditAlgorithm[] = "HS256";

// Overwrites a secret so it does not linger in freed memory; volatile keeps the stores.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

// An entry as it stands in JSON, with data kept as its raw text until it is known to be present.
struct auditEntryRecord {
  int64_t seq = 0;
  double timestamp = 0;
  std::string event;
  RawJson data;
  std::string prev_hash;
  int64_t version = 0;
  std::string algorithm_id;
  std::string key_id;
  std::string hash;

  // The member-name table for this record, built once on first use.
  static const JsonFields<auditEntryRecord>& JsonSchema() {
    static const JsonFields<auditEntryRecord> fields{
        {"seq", &auditEntryRecord::seq},
        {"timestamp", &auditEntryRecord::timestamp},
        {"event", &auditEntryRecord::event},
        {"data", &auditEntryRecord::data},
        {"prev_hash", &auditEntryRecord::prev_hash},
        {"version", &auditEntryRecord::version},
        {"algorithm_id", &auditEntryRecord::algorithm_id},
        {"key_id", &auditEntryRecord::key_id},
        {"hash", &auditEntryRecord::hash},
    };
    return fields;
  }
};

}  // namespace

Result<AuditEntry> DecodeAuditEntry(std::string_view json) {
  auditEntryRecord rec;
  if (Status st = strictUnmarshal(json, rec); !st) return Fail(st.error());
  AuditEntry entry;
  // Without data text, Data stays null, which auditEntryBody hashes as {}.
  if (!rec.data.empty()) {
    // An object whose numbers stay as their literal text; anything else is refused.
    Result<std::map<std::string, JsonValue>> members =
        DecodeLenient<std::map<std::string, JsonValue>>(rec.data.text);
    if (!members) return Fail(members.error());
    JsonValue::Object object;
    object.reserve(members->size());
    // Members leave the map in name order, which the Object constructor's sort then keeps.
    for (auto& [name, value] : *members) object.emplace_back(name, std::move(value));
    entry.Data = std::make_shared<const JsonValue>(JsonValue(std::move(object)));
  }
  entry.Seq = rec.seq;
  entry.Timestamp = rec.timestamp;
  entry.Event = std::move(rec.event);
  entry.PrevHash = std::move(rec.prev_hash);
  entry.Version = rec.version;
  entry.AlgorithmID = std::move(rec.algorithm_id);
  entry.KeyID = std::move(rec.key_id);
  entry.Hash = std::move(rec.hash);
  return entry;
}

JsonValue auditEntryBody(const AuditEntry& entry) {
  JsonValue body = JsonValue::EmptyObject();
  body.Set("seq", JsonValue(entry.Seq));
  body.Set("timestamp", JsonValue(entry.Timestamp));
  body.Set("event", JsonValue(entry.Event));
  // Null and absent data both become {}, so an entry appended without data and one decoded with
  // "data":{} hash the same bytes.
  body.Set("data", entry.Data && !entry.Data->is_null() ? *entry.Data : JsonValue::EmptyObject());
  body.Set("prev_hash", JsonValue(entry.PrevHash));
  body.Set("version", JsonValue(entry.Version));
  body.Set("algorithm_id", JsonValue(entry.AlgorithmID));
  body.Set("key_id", JsonValue(entry.KeyID));
  return body;
}

// The body leaves out the hash member, so an entry's Hash never covers itself.
Result<std::string> computeAuditHash(std::string_view key, const AuditEntry& entry) {
  Result<std::string> bytes = marshalV1(auditEntryBody(entry));
  if (!bytes) return Fail(bytes.error());
  return crypto::DigestHex(crypto::HmacSha256(key, *bytes));
}

Result<std::string> checkpointMAC(std::string_view key, int64_t count, std::string_view head_hash,
                                  std::string_view algorithm_id, std::string_view key_id) {
  // The Object constructor sorts members, so the bytes come out in the order algorithm_id, count,
  // head_hash, key_id.
  JsonValue doc = JsonValue::MakeObject({{"count", count},
                                         {"head_hash", head_hash},
                                         {"algorithm_id", algorithm_id},
                                         {"key_id", key_id}});
  Result<std::string> bytes = MarshalCanonical(doc);
  if (!bytes) return Fail(bytes.error());
  return crypto::DigestHex(crypto::HmacSha256(key, *bytes));
}

// The head starts at the genesis hash, so the first entry's PrevHash is that hash.
AuditChain::AuditChain(std::string_view key, std::string key_id)
    : key_(key), key_id_(std::move(key_id)), head_(kGenesisHash) {}

AuditChain::~AuditChain() { wipe(key_); }

std::shared_ptr<AuditChain> NewAuditChain(std::string_view key, std::string key_id) {
  return std::make_shared<AuditChain>(key, std::move(key_id));
}

Result<AuditEntry> AuditChain::Append(double timestamp, std::string_view event, JsonValue data) {
  // Checked before locking, so a refused call never touches the chain.
  if (event.empty() || !std::isfinite(timestamp)) {
    return Fail(Error("audit event and finite timestamp required"));
  }
  if (!data.is_null() && !data.is_object()) {
    return Fail(Error("audit data must be an object"));
  }
  // Held through hashing, so reading the size and head and advancing the head form one step, and
  // two concurrent appends cannot share a Seq or PrevHash.
  std::lock_guard lock(mu_);
  AuditEntry entry;
  // After three entries, the next Seq is 4.
  entry.Seq = static_cast<int64_t>(entries_.size()) + 1;
  entry.Timestamp = timestamp;
  entry.Event = std::string(event);
  if (data.is_object()) entry.Data = std::make_shared<const JsonValue>(std::move(data));
  entry.PrevHash = head_;
  entry.Version = kAuditVersion;
  entry.AlgorithmID = kAuditAlgorithm;
  entry.KeyID = key_id_;
  Result<std::string> hash = computeAuditHash(key_, entry);
  // On failure nothing is stored and the head stays as it was.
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
  // Count and head are read under the same lock, so they always match; an empty chain gives count
  // 0 with the genesis hash.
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
