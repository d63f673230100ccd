// Hybrid signing keys (Ed25519 plus ML-DSA-65) and the sealed envelope that carries both
// signatures of a message together with the message:
//   [0, 64)       Ed25519 signature of the message
//   [64, 66)      L, the ML-DSA signature's length, big-endian
//   [66, 66 + L)  ML-DSA-65 signature of the message (empty context)
//   [66 + L, end) the message itself, in clear
// A forgery has to break both schemes. Key pairs are immutable; sealing and opening keep no state.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/mldsa65.h"

namespace qel {

struct HybridPublicKey {
  std::string Ed25519;  // 32 bytes
  std::string MLDSA;    // 1952 bytes, the standard ML-DSA-65 encoding
};

// The public half is reachable directly on the key pair; the private halves never leave it.
class HybridKeypair : public HybridPublicKey {
 public:
  HybridKeypair() = default;  // holds no private keys: sealing with it fails
  HybridKeypair(const HybridKeypair&) = default;
  HybridKeypair& operator=(const HybridKeypair&) = default;
  ~HybridKeypair();

  HybridPublicKey Public() const { return *this; }

 private:
  friend Result<HybridKeypair> HybridKeypairFromSeed(std::string_view seed);
  friend Result<std::string> SealHybrid(const HybridKeypair* keypair, std::string_view message);

  std::string edPriv_;  // the 32-byte seed followed by the 32-byte public key
  mldsa65::PrivateKey mdPriv_;
};

// A key pair from 64 fresh random bytes.
Result<HybridKeypair> NewHybridKeypair();
// Deterministic: the first 32 bytes seed Ed25519, the last 32 bytes seed ML-DSA-65.
// Fails with "hybrid seed must be 64 bytes".
Result<HybridKeypair> HybridKeypairFromSeed(std::string_view seed);

// Both signatures are deterministic, so the same key pair and message give the same envelope.
// A null key pair, or one without private keys, fails with "nil hybrid keypair".
Result<std::string> SealHybrid(const HybridKeypair* keypair, std::string_view message);
inline Result<std::string> SealHybrid(const HybridKeypair& keypair, std::string_view message) {
  return SealHybrid(&keypair, message);
}

// Checks, in this order: the envelope's frame ("malformed hybrid envelope", "sealed envelope
// truncated"), the Ed25519 signature ("ed25519 seal verification failed"), the ML-DSA public key
// (the key parser's error) and the ML-DSA signature ("mldsa seal verification failed"). Returns
// the message. Any bytes at all are safe to pass.
Result<std::string> OpenHybrid(std::string_view ed25519Public, std::string_view mldsaPublic,
                               std::string_view envelope);

}  // namespace qel
