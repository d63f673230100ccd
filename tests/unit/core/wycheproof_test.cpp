// Public test vectors, when the shared test-data folder is present (QEL_SHARED_TESTDATA, the folder
// beside the source tree, or /work/shared/testdata); skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/hex.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/mldsa65.h"

namespace qel {
namespace {

// Returns the first vector file that opens, trying the roots in order: environment override, the
// folder beside the source tree, then the fixed path. A file that opens but fails to parse records
// a failure and ends the search instead of trying later roots.
std::optional<JsonValue> loadVectors(const std::string& name) {
  std::vector<std::string> roots;
  if (const char* env = std::getenv("QEL_SHARED_TESTDATA")) roots.push_back(env);
  roots.push_back(QEL_SOURCE_DIR "/../shared/testdata");
  roots.push_back("/work/shared/testdata");
#ifdef _WIN32
  roots.push_back("Z:/work/shared/testdata");  // the host's root as Wine shows it
#endif
  for (const auto& root : roots) {
    std::ifstream in(root + "/wycheproof/" + name, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    auto doc = DecodeJSON(text.str());
    if (!doc) {
      ADD_FAILURE() << name << ": " << doc.error().text();
      return std::nullopt;
    }
    return *doc;
  }
  return std::nullopt;
}

// Yields an empty string for a missing or non-text member alike, so callers cannot tell the two
// apart.
std::string text(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = obj.Find(key);
  return v != nullptr && v->is_text() ? v->AsText() : std::string();
}
// Hex-decodes a text member; a decode failure marks the test failed and yields an empty string so
// the check can still run.
std::string bytes(const JsonValue& obj, std::string_view key) {
  auto b = HexDecode(text(obj, key));
  EXPECT_TRUE(b.has_value()) << key;
  return b.value_or(std::string());
}
bool has(const JsonValue& obj, std::string_view key) { return obj.Find(key) != nullptr; }

// GTEST_SKIP returns from the test body, so code after the macro runs only when the vectors
// loaded.
#define LOAD_OR_SKIP(var, name)                                         \
  auto var = loadVectors(name);                                         \
  if (!var) GTEST_SKIP() << "shared test data not found: " << name;

// Calls check(group, test) for every test of every group.
template <class F>
void forEachTest(const JsonValue& doc, F&& check) {
  for (const auto& group : doc.Find("testGroups")->AsArray()) {
    for (const auto& test : group.Find("tests")->AsArray()) check(group, test);
  }
}

TEST(Wycheproof, MlDsa65KeyGenerationAndSigning) {
  LOAD_OR_SKIP(doc, "mldsa_65_sign_seed_test.json");
  // The final counts pin how many vectors were exercised, so a truncated or different file fails
  // instead of passing vacuously.
  int checked = 0;
  forEachTest(*doc, [&](const JsonValue& group, const JsonValue& test) {
    const std::string id = text(test, "tcId");
    const bool valid = text(test, "result") == "valid";
    auto key = mldsa65::PrivateKey::FromSeed(bytes(group, "privateSeed"));
    // A seed the key constructor rejects counts as a checked case that must be listed invalid.
    if (!key) {
      EXPECT_FALSE(valid) << id << ": " << key.error().text();
      ++checked;
      return;
    }
    // An ASSERT inside the lambda returns only from the lambda, so a mismatch abandons this vector
    // uncounted and the loop moves on.
    ASSERT_EQ(HexEncode(key->PublicKeyBytes()), text(group, "publicKey")) << id;
    mldsa65::Randomness rnd{};
    // Without rnd, the value-initialised array is passed as is.
    if (has(test, "rnd")) {
      const std::string r = bytes(test, "rnd");
      ASSERT_EQ(r.size(), rnd.size()) << id;
      std::copy(r.begin(), r.end(), rnd.begin());
    }
    std::string sig;
    // Vectors carry either a message with context, signed through Sign, or a precomputed mu,
    // signed through SignMu; only the Sign path returns an error.
    if (has(test, "msg")) {
      auto s = key->Sign(bytes(test, "msg"), bytes(test, "ctx"), rnd);
      if (!s) {
        EXPECT_FALSE(valid) << id << ": " << s.error().text();
        ++checked;
        return;
      }
      sig = *s;
    } else {
      const std::string muBytes = bytes(test, "mu");
      mldsa65::Mu mu;
      ASSERT_EQ(muBytes.size(), mu.size()) << id;
      std::copy(muBytes.begin(), muBytes.end(), mu.begin());
      sig = key->SignMu(mu, rnd);
    }
    // Validity is judged by comparing hex signatures, so an invalid vector passes when the
    // produced signature differs from the listed one.
    EXPECT_EQ(HexEncode(sig) == text(test, "sig"), valid) << id << " " << text(test, "comment");
    ++checked;
  });
  EXPECT_EQ(checked, 105);
}

TEST(Wycheproof, MlDsa65Verification) {
  LOAD_OR_SKIP(doc, "mldsa_65_verify_test.json");
  int checked = 0;
  forEachTest(*doc, [&](const JsonValue& group, const JsonValue& test) {
    const std::string id = text(test, "tcId");
    const bool valid = text(test, "result") == "valid";
    auto key = mldsa65::PublicKey::Parse(bytes(group, "publicKey"));
    // Counted before parsing so rejected public keys are included in the 210.
    ++checked;
    if (!key) {
      EXPECT_FALSE(valid) << id << ": " << key.error().text();
      return;
    }
    EXPECT_EQ(key->Verify(bytes(test, "msg"), bytes(test, "ctx"), bytes(test, "sig")), valid)
        << id << " " << text(test, "comment");
  });
  EXPECT_EQ(checked, 210);
}

TEST(Wycheproof, Ed25519Verification) {
  LOAD_OR_SKIP(doc, "ed25519_test.json");
  int checked = 0;
  forEachTest(*doc, [&](const JsonValue& group, const JsonValue& test) {
    // The public key sits one level down, under publicKey.pk.
    const std::string pub = bytes(*group.Find("publicKey"), "pk");
    const bool valid = text(test, "result") == "valid";
    EXPECT_EQ(crypto::Ed25519Verify(pub, bytes(test, "msg"), bytes(test, "sig")), valid)
        << text(test, "tcId") << " " << text(test, "comment");
    ++checked;
  });
  EXPECT_EQ(checked, 151);
}

TEST(Wycheproof, HmacSha256) {
  LOAD_OR_SKIP(doc, "hmac_sha256_test.json");
  int checked = 0;
  forEachTest(*doc, [&](const JsonValue& group, const JsonValue& test) {
    const JsonValue* tagSize = group.Find("tagSize");
    ASSERT_TRUE(tagSize != nullptr && tagSize->kind() == JsonValue::Kind::kNumberText);
    // tagSize is in bits, held as number text. For example, 128 gives 16 bytes, so the first 32
    // hex characters of the full digest are compared.
    const size_t tagBytes = std::stoul(tagSize->AsText()) / 8;
    const crypto::Digest mac = crypto::HmacSha256(bytes(test, "key"), bytes(test, "msg"));
    const std::string tag = crypto::DigestHex(mac).substr(0, 2 * tagBytes);
    EXPECT_EQ(tag == text(test, "tag"), text(test, "result") == "valid") << text(test, "tcId");
    ++checked;
  });
  EXPECT_EQ(checked, 174);
}

}  // namespace
}  // namespace qel
