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

}  // namespace qel::crypto
