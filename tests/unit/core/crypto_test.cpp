/*
 * Tests SHA-256, HMAC-SHA-256, constant-time comparison and random bytes against known digests and
 * MACs. It also checks that two updates hash the same as one, and that first use from several
 * threads at once yields full-length results.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/hex.h"

namespace qel::crypto {
namespace {

std::string unhex(std::string_view text) { return HexDecode(text).value(); }

TEST(Sha256, MatchesTheStandardExamples) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.hex);
    // The hex helper and DigestHex over the raw digest must give the same text.
    EXPECT_EQ(DigestHex(Sha256(c.input)), c.hex);
  }
}

TEST(Sha256, IncrementalHashingEqualsOneShotAtEverySplit) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
  // Splits 63, 64 and 65 straddle the 64-byte SHA-256 block boundary, and 0 and 299 leave one
  // update empty or one byte long. The bytes i*7 wrap modulo 256.
  for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{299}}) {
    Sha256Hasher h;
    h.Update(std::string_view(data).substr(0, split));
    h.Update(std::string_view(data).substr(split));
    EXPECT_EQ(h.Final(), Sha256(data)) << split;
  }
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is a truncated MAC), plus the empty key.
TEST(HmacSha256, MatchesReferenceVectors) {
  struct Case {
    std::string key, data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigestHex(HmacSha256(c.key, c.data)), c.mac) << c.data;
  }
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "bbc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  // The lengths differ, so a NUL byte counts like any other byte rather than ending the text.
  EXPECT_FALSE(ConstantTimeEqual("", std::string(1, '\0')));
}

TEST(RandomBytes, GivesTheLengthAskedAndDiffersBetweenCalls) {
  EXPECT_EQ(RandomBytes(0), "");
  std::set<std::string> seen;
  // All eight 32-byte draws must differ; a chance repeat is vanishingly unlikely.
  for (int i = 0; i < 8; ++i) seen.insert(RandomBytes(32));
  EXPECT_EQ(seen.size(), 8u);
  for (const auto& s : seen) EXPECT_EQ(s.size(), 32u);
}

TEST(Crypto, FirstUseFromManyThreadsAtOnceIsSafe) {
  std::vector<std::jthread> threads;
  std::vector<std::string> out(8);
  for (size_t i = 0; i < out.size(); ++i) {
    threads.emplace_back([&out, i] { out[i] = DigestHex(HmacSha256(RandomBytes(16), "x")); });
  }
  // Clearing the vector joins every jthread before out is read. Each thread writes only its own
  // element, and 64 hex characters encode a 32-byte digest.
  threads.clear();
  for (const auto& s : out) EXPECT_EQ(s.size(), 64u);
}

}  // namespace
}  // namespace qel::crypto
