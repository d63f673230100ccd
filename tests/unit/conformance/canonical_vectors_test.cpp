// The canonical and hashing vectors of the embedded set, evaluated against the encoder and the
// strict intake.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "conformance/embedded.h"
#include "core/json.h"
#include "core/record.h"

namespace qel {
namespace {

// Mirrors one case of a vector file. JsonSchema maps member names to fields so DecodeLenient can
// fill them. The input is kept as its raw JSON text, and error is read only by "parse" cases.
struct VectorCase {
  std::string name;
  std::string op;
  RawJson input;
  std::string expected;
  std::optional<std::string> error;
  static const JsonFields<VectorCase>& JsonSchema() {
    static const JsonFields<VectorCase> f{{"name", &VectorCase::name},
                                          {"op", &VectorCase::op},
                                          {"input", &VectorCase::input},
                                          {"expected", &VectorCase::expected},
                                          {"error", &VectorCase::error}};
    return f;
  }
};

// Top level of a vector file: a family name and its cases.
struct VectorFile {
  std::string family;
  std::vector<VectorCase> cases;
  static const JsonFields<VectorFile>& JsonSchema() {
    static const JsonFields<VectorFile> f{{"family", &VectorFile::family},
                                          {"cases", &VectorFile::cases}};
    return f;
  }
};

// Failures are recorded as non-fatal expectations and an empty file is returned, so the caller's
// case-count assertion is what stops the test.
VectorFile Load(std::string_view path) {
  auto text = conformance::Embedded().Read(path);
  EXPECT_TRUE(text.has_value()) << path;
  auto file = DecodeLenient<VectorFile>(text.value_or(""));
  EXPECT_TRUE(file.has_value()) << path << ": " << (file ? "" : file.error().text());
  return file.value_or(VectorFile{});
}

// A "parse" case holds text that strict canonicalization must reject with exactly the expected
// error. Every other case must give the expected bytes both by encoding the decoded document and
// by canonicalizing the raw text directly.
TEST(CanonicalVectors, EncoderAndIntakeAgree) {
  const VectorFile file = Load("vectors/v1/canonical.json");
  EXPECT_EQ(file.family, "canonical-json");
  // The count is fixed, so adding cases to the file means updating this number.
  ASSERT_EQ(file.cases.size(), 15u);
  for (const VectorCase& c : file.cases) {
    if (c.op == "parse") {
      // The input is a JSON string literal, and decoding it gives the text that is to be
      // canonicalized.
      auto text = DecodeLenient<std::string>(c.input.text);
      ASSERT_TRUE(text.has_value()) << c.name;
      auto r = CanonicalizeJSON(*text);
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.error.value_or("")) << c.name;
      continue;
    }
    auto doc = DecodeJSON(c.input.text);
    ASSERT_TRUE(doc.has_value()) << c.name;
    // Substituting "<error>" turns a failed encoding into a visible mismatch instead of a bad
    // access.
    EXPECT_EQ(MarshalCanonical(*doc).value_or("<error>"), c.expected) << c.name;
    EXPECT_EQ(CanonicalizeJSON(c.input.text).value_or("<error>"), c.expected) << c.name;
  }
}

// The expected value is the hex of the SHA-256 digest of each input's canonical bytes.
TEST(HashingVectors, DigestOfCanonicalBytes) {
  const VectorFile file = Load("vectors/v1/hashing.json");
  EXPECT_EQ(file.family, "argument-hashing");
  ASSERT_EQ(file.cases.size(), 9u);
  for (const VectorCase& c : file.cases) {
    auto doc = DecodeJSON(c.input.text);
    ASSERT_TRUE(doc.has_value()) << c.name;
    auto digest = SHA256Canonical(*doc);
    ASSERT_TRUE(digest.has_value()) << c.name;
    EXPECT_EQ(HexEncode(*digest), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qel
