/*
 * Builds hybrid key pairs from a 64-byte seed, and seals or opens the envelope that holds both
 * signatures. The seed is split so that its first 32 bytes feed Ed25519 and the rest feed
 * ML-DSA-65. SealHybrid signs with both keys and frames the result. OpenHybrid reads the frame,
 * checks Ed25519 first and then ML-DSA, and returns the message.
 */
#include "core/hybrid.h"

#include "core/crypto.h"

namespace qel {
namespace {

constexpr size_t kSeedSize = 64;
constexpr size_t kLengthOffset = crypto::kEd25519SignatureSize;  // 64
constexpr size_t kHeaderSize = kLengthOffset + 2;                // 66

}  // namespace

// Zeroes the Ed25519 seed and public key in edPriv_ before the string releases its storage.
HybridKeypair::~HybridKeypair() { crypto::Wipe(edPriv_.data(), edPriv_.size()); }

Result<HybridKeypair> NewHybridKeypair() {
  std::string seed = crypto::RandomBytes(kSeedSize);
  auto keypair = HybridKeypairFromSeed(seed);
  // The seed is wiped whether or not derivation succeeded, because a returned key pair keeps its
  // own copies.
  crypto::Wipe(seed.data(), seed.size());
  return keypair;
}

Result<HybridKeypair> HybridKeypairFromSeed(std::string_view seed) {
  if (seed.size() != kSeedSize) return Fail(Error("hybrid seed must be 64 bytes"));
  const std::string_view edSeed = seed.substr(0, crypto::kEd25519SeedSize);
  auto edPublic = crypto::Ed25519PublicKey(edSeed);
  if (!edPublic) return Fail(edPublic.error());
  auto mdPriv = mldsa65::PrivateKey::FromSeed(seed.substr(crypto::kEd25519SeedSize));
  if (!mdPriv) return Fail(mdPriv.error());

  HybridKeypair keypair;
  keypair.Ed25519 = *edPublic;
  keypair.MLDSA = mdPriv->PublicKeyBytes();
  keypair.edPriv_.reserve(crypto::kEd25519PrivateKeySize);
  // This gives the 64-byte layout that Ed25519Sign expects: the 32 seed bytes, then the 32
  // public-key bytes.
  keypair.edPriv_.append(edSeed).append(*edPublic);
  keypair.mdPriv_ = std::move(*mdPriv);
  return keypair;
}

Result<std::string> SealHybrid(const HybridKeypair* keypair, std::string_view message) {
  if (keypair == nullptr || !keypair->mdPriv_) return Fail(Error("nil hybrid keypair"));
  const std::string mdSig = keypair->mdPriv_.Sign(message);
  // The length has to fit the two-byte field of the frame.
  if (mdSig.size() > 0xffff) return Fail(Error("mldsa signature too large"));
  auto edSig = crypto::Ed25519Sign(keypair->edPriv_, message);
  if (!edSig) return Fail(edSig.error());

  std::string envelope;
  envelope.reserve(kHeaderSize + mdSig.size() + message.size());
  envelope += *edSig;
  // Big-endian length, so a size of 3309 (0x0CED) is written as 0x0C, then 0xED.
  envelope += static_cast<char>(mdSig.size() >> 8);
  envelope += static_cast<char>(mdSig.size() & 0xff);
  envelope += mdSig;
  envelope += message;
  return envelope;
}

Result<std::string> OpenHybrid(std::string_view ed25519Public, std::string_view mldsaPublic,
                               std::string_view envelope) {
  if (envelope.size() < kHeaderSize || ed25519Public.size() != crypto::kEd25519PublicKeySize) {
    return Fail(Error("malformed hybrid envelope"));
  }
  const size_t mdSigSize = static_cast<size_t>(static_cast<uint8_t>(envelope[kLengthOffset])) << 8 |
                           static_cast<uint8_t>(envelope[kLengthOffset + 1]);
  // Subtracting from the size avoids overflow, and the check above keeps the result non-negative.
  // For example, a 100-byte envelope with L=30 leaves 4 bytes of message, while L=40 fails.
  if (mdSigSize > envelope.size() - kHeaderSize) return Fail(Error("sealed envelope truncated"));
  const std::string_view edSig = envelope.substr(0, crypto::kEd25519SignatureSize);
  const std::string_view mdSig = envelope.substr(kHeaderSize, mdSigSize);
  const std::string_view message = envelope.substr(kHeaderSize + mdSigSize);

  if (!crypto::Ed25519Verify(ed25519Public, message, edSig)) {
    return Fail(Error("ed25519 seal verification failed"));
  }
  auto mdPublic = mldsa65::PublicKey::Parse(mldsaPublic);
  if (!mdPublic) return Fail(mdPublic.error());
  if (!mdPublic->Verify(message, mdSig)) return Fail(Error("mldsa seal verification failed"));
  return std::string(message);
}

}  // namespace qel
