// In-process figures for the signature primitives: ML-DSA-65 key generation, signing and
// verification of a 1 KiB message, Ed25519 signing and verification, and whole hybrid envelopes.
// The inputs match bench/crypto_peer.mjs so crypto.sh can set our figures beside a peer's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/hybrid.h"
#include "core/mldsa65.h"

namespace qel {
namespace {

// Number of distinct seeds, and so keys, that each benchmark cycles through: the index j++ %
// kSeeds visits 0 to 63 and then starts again.
constexpr int kSeeds = 64;

// seed j: byte i is (j * 7 + i * 13) mod 256; the message: byte i is (i * 31 + 7) mod 256.
std::string seed(int j, size_t n = 32) {
  // n defaults to 32 bytes, and the hybrid benchmarks ask for 64. For seed(1), bytes 0, 1 and 2
  // are 7, 20 and 33, and the & 0xff mask is the mod 256.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((j * 7 + static_cast<int>(i) * 13) & 0xff);
  return s;
}
std::string message() {
  // Always 1024 bytes. For example, byte 9 is (9 * 31 + 7) & 0xff = 286 & 0xff = 30.
  std::string m(1024, '\0');
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return m;
}

void MlDsaKeyGen(benchmark::State& state) {
  // Seeds are built before the loop, so only key derivation is timed. The FromSeed result is kept
  // whole, unchecked, and handed to DoNotOptimize so the derivation cannot be dropped.
  std::vector<std::string> seeds;
  for (int j = 0; j < kSeeds; ++j) seeds.push_back(seed(j));
  size_t j = 0;
  for (auto _ : state) {
    auto key = mldsa65::PrivateKey::FromSeed(seeds[j++ % kSeeds]);
    benchmark::DoNotOptimize(key);
  }
  // kIsRate divides the iteration count by the elapsed time, so ops/s is operations per second.
  // Every benchmark in this file reports it the same way.
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void MlDsaSign(benchmark::State& state) {
  std::vector<mldsa65::PrivateKey> keys;
  // Keys are derived up front, outside the timed loop, from the same seeds as in MlDsaKeyGen.
  for (int j = 0; j < kSeeds; ++j) keys.push_back(*mldsa65::PrivateKey::FromSeed(seed(j)));
  const std::string msg = message();
  size_t j = 0;
  // Each iteration signs the same 1 KiB message with the next of the 64 keys in turn.
  for (auto _ : state) benchmark::DoNotOptimize(keys[j++ % kSeeds].Sign(msg));
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// From the encoded public key each time, as a verifier receiving a key and a signature would.
void MlDsaVerify(benchmark::State& state) {
  // These are parallel vectors: pubs[k] and sigs[k] come from the same key, so the shared index k
  // pairs them.
  std::vector<std::string> pubs, sigs;
  const std::string msg = message();
  for (int j = 0; j < kSeeds; ++j) {
    auto key = *mldsa65::PrivateKey::FromSeed(seed(j));
    pubs.push_back(key.PublicKeyBytes());
    sigs.push_back(key.Sign(msg));
  }
  size_t j = 0;
  for (auto _ : state) {
    const size_t k = j++ % kSeeds;
    // Parse is inside the loop, so the figure covers decoding the key as well as verifying.
    auto pub = mldsa65::PublicKey::Parse(pubs[k]);
    // A failed parse or a failed verification marks the run as errored, rather than reporting a
    // rate for work that did not succeed.
    if (!pub || !pub->Verify(msg, sigs[k])) state.SkipWithError("verification failed");
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void Ed25519Sign(benchmark::State& state) {
  std::vector<std::string> privs;
  // The signing key passed to Ed25519Sign is the 32-byte seed followed by its public key, built
  // once per seed outside the loop.
  for (int j = 0; j < kSeeds; ++j) privs.push_back(seed(j) + *crypto::Ed25519PublicKey(seed(j)));
  const std::string msg = message();
  size_t j = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Ed25519Sign(privs[j++ % kSeeds], msg));
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void Ed25519Verify(benchmark::State& state) {
  std::vector<std::string> pubs, sigs;
  const std::string msg = message();
  for (int j = 0; j < kSeeds; ++j) {
    pubs.push_back(*crypto::Ed25519PublicKey(seed(j)));
    // pubs.back() is the key just pushed, so each signature pairs with pubs[j].
    sigs.push_back(*crypto::Ed25519Sign(seed(j) + pubs.back(), msg));
  }
  size_t j = 0;
  for (auto _ : state) {
    const size_t k = j++ % kSeeds;
    if (!crypto::Ed25519Verify(pubs[k], msg, sigs[k])) state.SkipWithError("verification failed");
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void HybridSeal(benchmark::State& state) {
  // A single keypair from one 64-byte seed serves every iteration. Unlike the single-scheme
  // benchmarks, there is no rotation.
  auto keypair = *HybridKeypairFromSeed(seed(1, 64));
  const std::string msg = message();
  for (auto _ : state) benchmark::DoNotOptimize(SealHybrid(keypair, msg));
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void HybridOpen(benchmark::State& state) {
  auto keypair = *HybridKeypairFromSeed(seed(1, 64));
  // The envelope is sealed once before timing, so the loop measures only OpenHybrid, given the
  // keypair's Ed25519 and MLDSA members.
  const std::string envelope = *SealHybrid(keypair, message());
  for (auto _ : state) {
    if (!OpenHybrid(keypair.Ed25519, keypair.MLDSA, envelope)) state.SkipWithError("open failed");
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// Registration order is the order in which the benchmarks run and appear in the report.
BENCHMARK(MlDsaKeyGen);
BENCHMARK(MlDsaSign);
BENCHMARK(MlDsaVerify);
BENCHMARK(Ed25519Sign);
BENCHMARK(Ed25519Verify);
BENCHMARK(HybridSeal);
BENCHMARK(HybridOpen);

}  // namespace
}  // namespace qel

BENCHMARK_MAIN();
