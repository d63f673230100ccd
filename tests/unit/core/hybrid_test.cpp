/*
 * Tests the hybrid seal, in which OpenHybrid verifies both an Ed25519 and an ML-DSA signature
 * packed with the message into one envelope. A keypair from a fixed 64-byte seed and one envelope
 * over "ten bytes!" are built once per suite and shared by every test. The tests pin the envelope
 * layout, the order of OpenHybrid's checks, which scheme catches each flipped bit, and sealing
 * from several threads.
 */
#include "core/hybrid.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qel {
namespace {

std::string seedOf(char first, char last) {
  return std::string(32, first) + std::string(32, last);
}

class HybridTest : public ::testing::Test {
 protected:
  // The seed is 32 bytes of 0x01 followed by 32 of 0x02. Sealing is deterministic for a given
  // keypair, so tests may compare against this envelope.
  static void SetUpTestSuite() {
    keypair_ = new HybridKeypair(*HybridKeypairFromSeed(seedOf('\x01', '\x02')));
    envelope_ = new std::string(*SealHybrid(*keypair_, "ten bytes!"));
  }
  static void TearDownTestSuite() {
    delete keypair_;
    delete envelope_;
  }
  static Result<std::string> open(std::string_view envelope) {
    return OpenHybrid(keypair_->Ed25519, keypair_->MLDSA, envelope);
  }
  // Bits count from the lowest bit of byte 0: bit 530 is byte 66 with mask 0x04.
  static std::string flipped(std::string s, size_t bit) {
    s[bit / 8] = static_cast<char>(s[bit / 8] ^ (1 << (bit % 8)));
    return s;
  }
  static HybridKeypair* keypair_;
  static std::string* envelope_;
};
HybridKeypair* HybridTest::keypair_ = nullptr;
std::string* HybridTest::envelope_ = nullptr;

TEST_F(HybridTest, SeedDeterminesKeysAndEnvelope) {
  auto again = HybridKeypairFromSeed(seedOf('\x01', '\x02'));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Ed25519, keypair_->Ed25519);
  EXPECT_EQ(again->MLDSA, keypair_->MLDSA);
  EXPECT_EQ(*SealHybrid(*again, "ten bytes!"), *envelope_);

  auto otherMl = HybridKeypairFromSeed(seedOf('\x01', '\x03'));
  EXPECT_EQ(otherMl->Ed25519, keypair_->Ed25519) << "the last half seeds only ML-DSA";
  EXPECT_NE(otherMl->MLDSA, keypair_->MLDSA);

  HybridPublicKey pub = keypair_->Public();
  EXPECT_EQ(pub.Ed25519.size(), 32u);
  EXPECT_EQ(pub.MLDSA.size(), 1952u);
  EXPECT_EQ(pub.MLDSA, keypair_->MLDSA);
}

TEST_F(HybridTest, FreshKeyPairsDifferAndWork) {
  auto a = NewHybridKeypair();
  auto b = NewHybridKeypair();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->Ed25519, b->Ed25519);
  EXPECT_NE(a->MLDSA, b->MLDSA);
  EXPECT_EQ(*OpenHybrid(a->Ed25519, a->MLDSA, *SealHybrid(*a, "m")), "m");
}

TEST_F(HybridTest, EnvelopeLayout) {
  const std::string& env = *envelope_;
  // The first 64 bytes are checked by Ed25519. Next come a two-byte length at 64 and 65 (0x0C
  // 0xED, high byte first, is 3309), the 3309-byte ML-DSA signature, then the message: 64 + 2 +
  // 3309 + 10 = 3385, or 3375 with an empty message.
  ASSERT_EQ(env.size(), 3385u);
  EXPECT_EQ(static_cast<uint8_t>(env[64]), 0x0C);
  EXPECT_EQ(static_cast<uint8_t>(env[65]), 0xED);
  EXPECT_EQ(env.substr(66 + 3309), "ten bytes!");
  EXPECT_EQ(*open(env), "ten bytes!");

  auto empty = SealHybrid(*keypair_, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 3375u);
  EXPECT_EQ(*open(*empty), "");
}

TEST_F(HybridTest, SeedAndKeyPairErrors) {
  // Any seed length but 64 is refused.
  for (size_t n : {size_t{0}, size_t{32}, size_t{63}, size_t{65}}) {
    auto r = HybridKeypairFromSeed(std::string(n, 'x'));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().text(), "hybrid seed must be 64 bytes");
  }
  // A null pointer and a default keypair are both refused as nil.
  EXPECT_EQ(SealHybrid(nullptr, "m").error().text(), "nil hybrid keypair");
  EXPECT_EQ(SealHybrid(HybridKeypair(), "m").error().text(), "nil hybrid keypair");
}

// Every check, in the order it is made, with an envelope or key that fails exactly there.
TEST_F(HybridTest, OpenReportsTheFirstFailingCheck) {
  const std::string& env = *envelope_;
  const std::string ed = keypair_->Ed25519;
  const std::string ml = keypair_->MLDSA;
  // The cases follow OpenHybrid's order: envelope and Ed25519 key sizes, the length against the
  // bytes left, Ed25519, ML-DSA key size, then ML-DSA. Each case passes the steps before the one
  // it fails.
  std::string length3309Short = env.substr(0, 66 + 3000);
  std::string zeroLength = env.substr(0, 64) + std::string(2, '\0');
  // A length of 65535 claims more bytes than follow, so the envelope is reported as truncated.
  std::string lengthFFFF = env.substr(0, 64) + "\xff\xff" + std::string(3309, 'x');
  // The one-byte-short case sets the length to 0x0CEC, drops the last signature byte and keeps the
  // message intact, so Ed25519 passes and ML-DSA fails.
  struct Case {
    const char* name;
    std::string ed, ml, envelope;
    const char* error;
  } cases[] = {
      {"empty envelope", ed, ml, "", "malformed hybrid envelope"},
      {"65 bytes", ed, ml, env.substr(0, 65), "malformed hybrid envelope"},
      {"31-byte ed25519 key", ed.substr(0, 31), ml, env, "malformed hybrid envelope"},
      {"33-byte ed25519 key", ed + "x", ml, env, "malformed hybrid envelope"},
      {"31-byte key, bad envelope", ed.substr(0, 31), "", "", "malformed hybrid envelope"},
      {"3000 of 3309 bytes", ed, ml, length3309Short, "sealed envelope truncated"},
      {"length 65535", ed, ml, lengthFFFF, "sealed envelope truncated"},
      {"66 bytes, length 0", ed, ml, zeroLength, "ed25519 seal verification failed"},
      {"other ed25519 key", HybridKeypairFromSeed(seedOf('\x09', '\x02'))->Ed25519, ml, env,
       "ed25519 seal verification failed"},
      {"short ml-dsa key", ed, ml.substr(1), env,
       "invalid ML-DSA-65 public key: 1951 bytes, want 1952"},
      {"empty ml-dsa key", ed, "", env, "invalid ML-DSA-65 public key: 0 bytes, want 1952"},
      {"other ml-dsa key", ed, HybridKeypairFromSeed(seedOf('\x01', '\x05'))->MLDSA, env,
       "mldsa seal verification failed"},
      {"signature one byte short", ed, ml,
       env.substr(0, 64) + "\x0c\xec" + env.substr(66, 3308) + env.substr(66 + 3309),
       "mldsa seal verification failed"},
  };
  for (const auto& c : cases) {
    auto r = OpenHybrid(c.ed, c.ml, c.envelope);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST_F(HybridTest, EveryBitFlipIsCaughtByTheSchemeThatCoversIt) {
  const std::string& env = *envelope_;
  // Message bits are covered by Ed25519, checked first.
  for (size_t bit = (66 + 3309) * 8; bit < env.size() * 8; ++bit) {
    EXPECT_EQ(open(flipped(env, bit)).error().text(), "ed25519 seal verification failed") << bit;
  }
  // Every seventh bit of the first 64 bytes is sampled.
  for (size_t bit = 0; bit < 64 * 8; bit += 7) {
    EXPECT_EQ(open(flipped(env, bit)).error().text(), "ed25519 seal verification failed") << bit;
  }
  // Inside the ML-DSA signature: challenge, response and hint sections.
  for (size_t bit : {66 * 8, 66 * 8 + 383, (66 + 48) * 8 + 5, (66 + 2000) * 8 + 3,
                     (66 + 3248) * 8, (66 + 3300) * 8 + 1, (66 + 3308) * 8 + 7}) {
    EXPECT_EQ(open(flipped(env, bit)).error().text(), "mldsa seal verification failed") << bit;
  }
  // The length field: any change moves the message boundary or runs past the end.
  for (size_t bit = 64 * 8; bit < 66 * 8; ++bit) {
    // A changed length either overshoots the envelope or moves the start of the message, which
    // changes the bytes Ed25519 checks.
    auto r = open(flipped(env, bit));
    ASSERT_FALSE(r.has_value()) << bit;
    EXPECT_TRUE(r.error().text() == "sealed envelope truncated" ||
                r.error().text() == "ed25519 seal verification failed")
        << bit << ": " << r.error().text();
  }
}

TEST_F(HybridTest, SealAndOpenFromManyThreads) {
  std::vector<std::jthread> threads;
  // This is vector<int> rather than vector<bool> so each thread writes a separate object. Clearing
  // threads joins them before ok is read, and thread 0 seals an empty message.
  std::vector<int> ok(4, 0);
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([this, &ok, t] {
      std::string msg(t * 100, static_cast<char>('a' + t));
      auto env = SealHybrid(*keypair_, msg);
      ok[t] = env && open(*env) == msg;
    });
  }
  threads.clear();
  for (int v : ok) EXPECT_TRUE(v);
}

}  // namespace
}  // namespace qel
