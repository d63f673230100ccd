// An in-memory, append-only log of security events in which every entry carries an HMAC-SHA-256
// over its own content and the previous entry's hash, so that removing, reordering or editing an
// entry breaks every later hash. A checkpoint condenses the chain into its length and head hash
// under a second HMAC. Every method of AuditChain is safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json.h"

namespace qel {

// The hash before the first entry: 64 "0" characters.
inline constexpr std::string_view kGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct AuditEntry {
  int64_t Seq = 0;       // 1 for the first entry, contiguous
  double Timestamp = 0;  // seconds since the Unix epoch, finite
  std::string Event;     // never empty in an appended entry
  // The details as the caller gave them: an object, or null when absent. Shared, never changed.
  std::shared_ptr<const JsonValue> Data;
  std::string PrevHash;     // Hash of the previous entry, or the genesis hash
  int64_t Version = 0;      // 1
  std::string AlgorithmID;  // "HS256"
  std::string KeyID;        // the chain's key id
  std::string Hash;         // this entry's HMAC, lower-case hexadecimal

  // True for the zero entry returned beside errors.
  bool empty() const { return Seq == 0 && Hash.empty(); }
};

struct AuditCheckpoint {
  int64_t Count = 0;
  std::string HeadHash;
  std::string AlgorithmID;
  std::string KeyID;
  std::string HMAC;
};

class AuditChain {
 public:
  // Copies the key; key_id is an opaque label, never derived from or checked against the key.
  AuditChain(std::string_view key, std::string key_id);
  ~AuditChain();
  AuditChain(const AuditChain&) = delete;
  AuditChain& operator=(const AuditChain&) = delete;

  // Adds one entry and returns a copy of it. data must be an object or null (absent). Fails, with
  // the chain unchanged, for an empty event, a NaN or infinite timestamp, or data the v1 encoding
  // refuses.
  Result<AuditEntry> Append(double timestamp, std::string_view event, JsonValue data = {});
  // A copy of the list; the Data objects are shared with the chain.
  std::vector<AuditEntry> Entries() const;
  std::string Head() const;
  Result<AuditCheckpoint> Checkpoint() const;

 private:
  std::string key_;  // wiped on destruction
  const std::string key_id_;
  mutable std::mutex mu_;
  std::vector<AuditEntry> entries_;
  std::string head_;
};

std::shared_ptr<AuditChain> NewAuditChain(std::string_view key, std::string key_id);

// The eight-member object an entry's hash covers (everything but hash; absent data as {}).
JsonValue auditEntryBody(const AuditEntry& entry);
// HMAC-SHA-256 under key of the entry body's v1 bytes, lower-case hexadecimal.
Result<std::string> computeAuditHash(std::string_view key, const AuditEntry& entry);
// HMAC-SHA-256 under key of the canonical bytes of {algorithm_id, count, head_hash, key_id}.
Result<std::string> checkpointMAC(std::string_view key, int64_t count, std::string_view head_hash,
                                  std::string_view algorithm_id, std::string_view key_id);

// Decodes an entry from its JSON object with the nine members seq, timestamp, event, data,
// prev_hash, version, algorithm_id, key_id and hash; any other member fails. Numbers inside data
// are kept as their literal text. Nothing is verified: not the hash, nor the sequence, version,
// algorithm or key id.
Result<AuditEntry> DecodeAuditEntry(std::string_view json);

}  // namespace qel
