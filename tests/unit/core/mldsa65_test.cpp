/*
 * Tests the ML-DSA-65 wrapper: deriving keys from a 32-byte seed, signing under a message, context
 * and randomness, verifying, parsing public keys, and refusing malformed input. The fixture builds
 * one private key from a fixed seed once per suite. It gets the public key by parsing that key's
 * own bytes, so every verification here goes through Parse. Both objects live on the heap until
 * TearDownTestSuite, and no test may change them.
 */
#include "core/mldsa65.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace qel::mldsa65 {
namespace {

class MlDsa65Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // FromSeed's result is dereferenced without a check, so a failure here breaks the whole suite
    // instead of a single test.
    key_ = new PrivateKey(*PrivateKey::FromSeed(std::string(32, '\x2a')));
    pub_ = new PublicKey(*PublicKey::Parse(key_->PublicKeyBytes()));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete pub_;
  }
  static PrivateKey* key_;
  static PublicKey* pub_;
};
PrivateKey* MlDsa65Test::key_ = nullptr;
PublicKey* MlDsa65Test::pub_ = nullptr;

TEST_F(MlDsa65Test, KeyGenerationFromSeedIsDeterministicWithStandardSizes) {
  EXPECT_EQ(key_->PublicKeyBytes().size(), kPublicKeySize);
  EXPECT_EQ(key_->PrivateKeyBytes().size(), kPrivateKeySize);
  EXPECT_EQ(HexEncode(key_->PublicKeyBytes()).substr(0, 32), "f5408337d0fee65c28851226a5fa81b5");
  // The private encoding starts with rho, the public key's first 32 bytes.
  EXPECT_EQ(key_->PrivateKeyBytes().substr(0, 32), key_->PublicKeyBytes().substr(0, 32));
  // A second derivation from the same seed must give identical private bytes, which shows that key
  // generation draws on nothing but the seed.
  EXPECT_EQ(PrivateKey::FromSeed(std::string(32, '\x2a'))->PrivateKeyBytes(),
            key_->PrivateKeyBytes());
  // The lengths sit on both sides of 32, plus empty and double, and each must give the same error.
  for (size_t n : {size_t{0}, size_t{31}, size_t{33}, size_t{64}}) {
    auto r = PrivateKey::FromSeed(std::string(n, 'x'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "ML-DSA-65 seed must be 32 bytes");
  }
}

TEST_F(MlDsa65Test, SignaturesVerifyOnlyUnderTheirMessageAndContext) {
  const Randomness zero{};
  Randomness fresh{};
  // This differs from zero in one byte only, enough to show that the randomness input reaches the
  // signature.
  fresh[0] = 1;
  const std::string ctx255(255, 'c');
  struct Case {
    std::string message, context;
    const Randomness* rnd;
  } cases[] = {{"", "", &zero}, {"m", "", &zero}, {"m", "ctx", &zero},
               {std::string(5000, 'x'), ctx255, &fresh}};
  for (const auto& c : cases) {
    auto sig = key_->Sign(c.message, c.context, *c.rnd);
    ASSERT_TRUE(sig.has_value());
    ASSERT_EQ(sig->size(), kSignatureSize);
    EXPECT_TRUE(pub_->Verify(c.message, c.context, *sig));
    EXPECT_FALSE(pub_->Verify(c.message + "!", c.context, *sig));
    EXPECT_FALSE(pub_->Verify(c.message, c.context + "!", *sig));
    // Two-argument Verify acts as an empty context, so it passes only for the cases signed with
    // "".
    EXPECT_EQ(pub_->Verify(c.message, *sig), c.context.empty());
  }
  // One-argument Sign returns a plain string equal to signing with an empty context and all-zero
  // randomness.
  EXPECT_EQ(key_->Sign("m"), *key_->Sign("m", "", zero)) << "deterministic form";
  EXPECT_NE(*key_->Sign("m", "", fresh), *key_->Sign("m", "", zero));
}

TEST_F(MlDsa65Test, OverlongContextsAndEmptyKeysAreRefused) {
  auto sig = key_->Sign("m", std::string(256, 'c'), Randomness{});
  ASSERT_FALSE(sig.has_value());
  EXPECT_EQ(sig.error().text(), "ML-DSA-65 context longer than 255 bytes");
  // Verify also refuses a 256-byte context outright, even though the signature it is given is
  // real.
  EXPECT_FALSE(pub_->Verify("m", std::string(256, 'c'), key_->Sign("m")));

  // A default-constructed key tests false; its one-argument Sign yields an empty string and its
  // three-argument form yields an error.
  PrivateKey empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.Sign("m"), "");
  EXPECT_FALSE(empty.Sign("m", "", Randomness{}).has_value());
}

TEST_F(MlDsa65Test, PublicKeyParserTakesOnlyTheStandardLength) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{1951}, size_t{1953}, size_t{4032}}) {
    auto r = PublicKey::Parse(std::string(n, '\x01'));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().text(), "invalid ML-DSA-65 public key: " + std::to_string(n) +
                                    " bytes, want 1952");
  }
  // Parse checks length only, so a key of the right size whose content is unrelated to key_ is
  // accepted, and verification against it fails.
  auto zero = PublicKey::Parse(std::string(kPublicKeySize, '\0'));
  ASSERT_TRUE(zero.has_value());
  EXPECT_FALSE(zero->Verify("m", key_->Sign("m")));
}

// Signatures that differ from a valid one only in length or in the hint section.
TEST_F(MlDsa65Test, MalformedSignaturesAreRefused) {
  const std::string good = key_->Sign("m");
  ASSERT_TRUE(pub_->Verify("m", good));
  // hints is the offset of the hint section, which takes the last 61 bytes of the signature.
  const size_t hints = kSignatureSize - 61;  // 55 index bytes, then 6 running counts
  auto with = [&](size_t at, char value) {
    std::string s = good;
    s[at] = value;
    return s;
  };
  struct Case {
    const char* name;
    std::string sig;
  } cases[] = {
      {"empty", ""},
      {"one byte short", good.substr(0, kSignatureSize - 1)},
      {"one byte long", good + '\0'},
      {"count above the limit", with(kSignatureSize - 1, 56)},
      {"counts decreasing", with(hints + 55, static_cast<char>(good[hints + 56] + 1))},
      {"stray index after the last", with(hints + 54, 1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(pub_->Verify("m", c.sig)) << c.name;
}

}  // namespace
}  // namespace qel::mldsa65
