// Cryptographic primitives over libgcrypt, initialised once and safe to call from any thread:
// the CSPRNG, SHA-256, HMAC-SHA-256, constant-time comparison, Ed25519 and SHAKE.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::crypto {

using Digest = std::array<uint8_t, 32>;

Digest Sha256(std::string_view data);
// Lower-case hexadecimal SHA-256 of data (64 characters).
std::string Sha256Hex(std::string_view data);
std::string DigestHex(const Digest& d);

// Incremental SHA-256 for data that arrives in pieces (files, journals).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Update(std::string_view data);
  Digest Final();  // the hasher is spent afterwards

 private:
  void* ctx_;
};

Digest HmacSha256(std::string_view key, std::string_view data);

// Equal length and equal bytes, in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// n bytes from the cryptographically secure random source.
std::string RandomBytes(size_t n);

// Overwrites n bytes at p with zeros in a way the compiler may not drop; for secrets going away.
void Wipe(void* p, size_t n);

// Ed25519 (RFC 8032) in its plain form: no pre-hash, no context.
inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519PrivateKeySize = 64;  // seed followed by public key
inline constexpr size_t kEd25519SignatureSize = 64;

// The public key of a 32-byte private seed.
Result<std::string> Ed25519PublicKey(std::string_view seed);
// Signs with a 64-byte private key (seed followed by its public key, as Ed25519PublicKey gave it).
Result<std::string> Ed25519Sign(std::string_view privateKey, std::string_view message);
// False for any malformed key or signature as well as for a signature that does not verify.
bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

// SHAKE128/SHAKE256 extendable-output functions: absorb any number of pieces, then squeeze any
// number of times; each squeeze continues the output stream. Reset starts over with no input.
class Xof {
 public:
  enum Kind { kShake128, kShake256 };
  explicit Xof(Kind kind);
  ~Xof();
  Xof(const Xof&) = delete;
  Xof& operator=(const Xof&) = delete;

  void Absorb(const void* data, size_t n);
  void Absorb(std::string_view data) { Absorb(data.data(), data.size()); }
  void Squeeze(void* out, size_t n);  // no Absorb after the first Squeeze until Reset
  void Reset();

 private:
  int algo_;
  void* ctx_;
};

}  // namespace qel::crypto
