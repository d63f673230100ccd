// ML-DSA-65 signatures (FIPS 204): key generation from a 32-byte seed, signing (deterministic, or
// with caller-supplied randomness), verification, and the standard byte encodings of keys and
// signatures. Keys are immutable once made and may be used from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::mldsa65 {

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPublicKeySize = 1952;
inline constexpr size_t kPrivateKeySize = 4032;
inline constexpr size_t kSignatureSize = 3309;
inline constexpr size_t kMaxContextSize = 255;

using Randomness = std::array<uint8_t, 32>;  // all zero for deterministic signing
using Mu = std::array<uint8_t, 64>;          // the message representative signed internally

struct PublicState;
struct PrivateState;

class PublicKey {
 public:
  // Any byte string of the right length is a key; a wrong length fails with
  // "invalid ML-DSA-65 public key: N bytes, want 1952".
  static Result<PublicKey> Parse(std::string_view encoded);

  const std::string& Bytes() const { return bytes_; }

  // Verification with an empty context string.
  bool Verify(std::string_view message, std::string_view signature) const;
  // A context longer than 255 bytes never verifies.
  bool Verify(std::string_view message, std::string_view context,
              std::string_view signature) const;
  // The internal form: messagePrime is the message already framed with its domain prefix.
  bool VerifyInternal(std::string_view messagePrime, std::string_view signature) const;
  // With an externally computed message representative.
  bool VerifyMu(const Mu& mu, std::string_view signature) const;

 private:
  std::string bytes_;
  std::shared_ptr<const PublicState> state_;
};

class PrivateKey {
 public:
  PrivateKey() = default;  // holds no key; only FromSeed makes a usable one

  // Deterministic key generation from the 32-byte seed; another length fails with
  // "ML-DSA-65 seed must be 32 bytes".
  static Result<PrivateKey> FromSeed(std::string_view seed);

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& PublicKeyBytes() const { return publicKey_; }
  std::string PrivateKeyBytes() const;  // the 4032-byte encoding

  // Deterministic signature with an empty context string.
  std::string Sign(std::string_view message) const;  // empty for a key that holds nothing
  // Fails with "ML-DSA-65 context longer than 255 bytes".
  Result<std::string> Sign(std::string_view message, std::string_view context,
                           const Randomness& rnd) const;
  std::string SignInternal(std::string_view messagePrime, const Randomness& rnd) const;
  std::string SignMu(const Mu& mu, const Randomness& rnd) const;

 private:
  std::string publicKey_;
  std::shared_ptr<const PrivateState> state_;  // wiped when the last copy goes
};

}  // namespace qel::mldsa65
