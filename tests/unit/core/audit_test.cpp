/*
 * Tests the hash-chained audit log. Each Append takes the current head as its PrevHash, numbers
 * the entry one past the last, hashes the entry body under the chain's key and makes that hash the
 * new head, starting from kGenesisHash. A Checkpoint covers the count and the head hash with its
 * own HMAC. The tests check the exact body bytes, reproduce the vectors in the conformance file,
 * show what the hash depends on, show that a failed Append changes nothing, and show that
 * DecodeAuditEntry reads entries back without checking them.
 */
#include "core/audit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/hex.h"
#include "core/record.h"

namespace qel {
namespace {

// A fixed 32-byte test key. Another test changes it to a different byte to show that the key
// enters the hash.
const std::string kKey(32, '\x07');

// Builds an entry with fixed header fields. A null data value leaves Data unset, which is what the
// third body case relies on.
AuditEntry bodyEntry(double timestamp, JsonValue data) {
  AuditEntry e;
  e.Seq = 1;
  e.Timestamp = timestamp;
  e.Event = "start.run";
  if (!data.is_null()) e.Data = std::make_shared<const JsonValue>(std::move(data));
  e.PrevHash = std::string(kGenesisHash);
  e.Version = 1;
  e.AlgorithmID = "HS256";
  e.KeyID = "kid-qel-d-wrap";
  return e;
}

// The body's members and the data members are sorted by name, and the body has no hash member. The
// timestamp keeps its ".0". Absent data is written as an empty object.
TEST(AuditEntryBody, V1Bytes) {
  const std::string genesis(kGenesisHash);
  struct Case {
    double timestamp;
    JsonValue data;
    std::string want;
  } cases[] = {
      {1000000.0, JsonValue::MakeObject({{"run_id", "run-1"}}),
       R"({"algorithm_id":"HS256","data":{"run_id":"run-1"},"event":"start.run",)"
       R"("key_id":"kid-qel-d-wrap","prev_hash":")" +
           genesis + R"(","seq":1,"timestamp":1000000.0,"version":1})"},
      {1000001.5, JsonValue::MakeObject({{"run_id", "run-1"}, {"reason", "budget"}}),
       R"({"algorithm_id":"HS256","data":{"reason":"budget","run_id":"run-1"},)"
       R"("event":"start.run","key_id":"kid-qel-d-wrap","prev_hash":")" +
           genesis + R"(","seq":1,"timestamp":1000001.5,"version":1})"},
      {1.0, JsonValue(),
       R"({"algorithm_id":"HS256","data":{},"event":"start.run","key_id":"kid-qel-d-wrap",)"
       R"("prev_hash":")" +
           genesis + R"(","seq":1,"timestamp":1.0,"version":1})"},
  };
  for (const Case& c : cases) {
    auto bytes = marshalV1(auditEntryBody(bodyEntry(c.timestamp, c.data)));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    EXPECT_EQ(*bytes, c.want);
  }
}

// Returns an empty string when the file cannot be opened, which the assertion below catches.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The audit vectors of the conformance set, reproduced by a chain under their fake key.
TEST(AuditChain, ReproducesTheConformanceVectors) {
  // Reads the vector file from the source tree rather than from the embedded set.
  const std::string file = readFile(QEL_SOURCE_DIR "/src/conformance/vectors/v1/audit.json");
  ASSERT_FALSE(file.empty());
  auto doc = DecodeJSON(file);
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  auto key = HexDecode(doc->Find("fake_test_key_hex")->AsText());
  ASSERT_TRUE(key.has_value());
  const std::string key_id = doc->Find("key_id")->AsText();

  auto chain = NewAuditChain(*key, key_id);
  const JsonValue& entries = *doc->Find("entries");
  ASSERT_EQ(entries.size(), 2u);
  for (const JsonValue& want : entries.AsArray()) {
    // The file stores each timestamp and sequence number as a JSON number, and AsText gives back
    // its literal text. The timestamp is parsed with stod, and the sequence number is compared as
    // text.
    const double ts = std::stod(want.Find("timestamp")->AsText());
    auto got = chain->Append(ts, want.Find("event")->AsText(), *want.Find("data"));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(std::to_string(got->Seq), want.Find("seq")->AsText());
    EXPECT_EQ(got->PrevHash, want.Find("prev_hash")->AsText());
    EXPECT_EQ(got->KeyID, want.Find("key_id")->AsText());
    EXPECT_EQ(got->Hash, want.Find("hash")->AsText());
    EXPECT_EQ(chain->Head(), got->Hash);
  }
  auto cp = chain->Checkpoint();
  ASSERT_TRUE(cp.has_value());
  const JsonValue& want = *doc->Find("checkpoint");
  EXPECT_EQ(std::to_string(cp->Count), want.Find("count")->AsText());
  EXPECT_EQ(cp->HeadHash, want.Find("head_hash")->AsText());
  EXPECT_EQ(cp->AlgorithmID, "HS256");
  EXPECT_EQ(cp->KeyID, key_id);
  EXPECT_EQ(cp->HMAC, want.Find("hmac")->AsText());
}

TEST(AuditChain, LinksEntriesAndHead) {
  auto chain = NewAuditChain(kKey, "kid");
  EXPECT_EQ(chain->Head(), kGenesisHash);
  EXPECT_TRUE(chain->Entries().empty());
  // An empty chain still checkpoints, with count 0, the genesis head and a 64-character HMAC.
  auto empty_cp = chain->Checkpoint();
  ASSERT_TRUE(empty_cp.has_value());
  EXPECT_EQ(empty_cp->Count, 0);
  EXPECT_EQ(empty_cp->HeadHash, kGenesisHash);
  EXPECT_EQ(empty_cp->HMAC.size(), 64u);

  auto first = chain->Append(1.0, "a");
  auto second = chain->Append(1.5, "b", JsonValue::MakeObject({{"x", 1}}));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Seq, 1);
  EXPECT_EQ(first->PrevHash, kGenesisHash);
  EXPECT_EQ(first->Version, 1);
  EXPECT_EQ(first->AlgorithmID, "HS256");
  EXPECT_EQ(first->KeyID, "kid");
  EXPECT_FALSE(first->Data) << "absent data stays absent in the entry";
  EXPECT_EQ(second->Seq, 2);
  EXPECT_EQ(second->PrevHash, first->Hash);
  EXPECT_EQ(chain->Head(), second->Hash);
  auto entries = chain->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Hash, second->Hash);
  for (const AuditEntry& e : entries) {
    // Recomputing each stored entry with the chain's key reproduces the hash stored in it.
    EXPECT_EQ(computeAuditHash(kKey, e).value(), e.Hash);
  }
}

// Absent data and an empty object hash the same because the body writes both as {}. The key id is
// part of the body, so changing it changes the hash, and it also changes the checkpoint HMAC.
TEST(AuditChain, HashDependsOnContentKeyAndKeyIDButNotOnAbsentVersusEmptyData) {
  auto hashOf = [](std::string_view key, std::string id, JsonValue data) {
    auto chain = NewAuditChain(key, std::move(id));
    return chain->Append(1000000.0, "start.run", std::move(data)).value().Hash;
  };
  const std::string base = hashOf(kKey, "kid", JsonValue());
  EXPECT_EQ(hashOf(kKey, "kid", JsonValue::EmptyObject()), base);
  EXPECT_NE(hashOf(kKey, "kid2", JsonValue()), base);
  EXPECT_NE(hashOf(std::string(32, '\x08'), "kid", JsonValue()), base);
  EXPECT_NE(hashOf(kKey, "kid", JsonValue::MakeObject({{"a", ""}})), base);

  auto a = NewAuditChain(kKey, "kid");
  auto b = NewAuditChain(kKey, "other");
  a->Append(1, "e");
  b->Append(1, "e");
  EXPECT_NE(a->Checkpoint()->HMAC, b->Checkpoint()->HMAC);
}

// Each case first appends a good entry, then a bad one. The head and the entry count stay the
// same, and the next good entry still gets sequence 2, so a failed Append uses up no number. A
// non-finite number inside the data fails with ErrNaN, and those cases are checked with Is instead
// of by their text.
TEST(AuditChain, AppendFailuresLeaveTheChainAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double timestamp;
    const char* event;
    JsonValue data;
    std::string text;
  } cases[] = {
      {"empty event", 1, "", JsonValue(), "audit event and finite timestamp required"},
      {"NaN", nan, "e", JsonValue(), "audit event and finite timestamp required"},
      {"infinity", inf, "e", JsonValue(), "audit event and finite timestamp required"},
      {"minus infinity", -inf, "e", JsonValue(), "audit event and finite timestamp required"},
      {"NaN inside data", 1, "e", JsonValue::MakeObject({{"x", nan}}), ""},
      {"infinity deep in data", 1, "e",
       JsonValue::MakeObject({{"x", JsonValue::MakeArray({1, inf})}}), ""},
      {"data not an object", 1, "e", JsonValue::MakeArray({1}), "audit data must be an object"},
  };
  for (const Case& c : cases) {
    auto chain = NewAuditChain(kKey, "kid");
    ASSERT_TRUE(chain->Append(1, "first"));
    const std::string head = chain->Head();
    auto got = chain->Append(c.timestamp, c.event, c.data);
    ASSERT_FALSE(got.has_value()) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().text(), c.text) << c.name;
    } else {
      EXPECT_TRUE(Is(got.error(), ErrNaN)) << c.name << ": " << got.error().text();
    }
    EXPECT_EQ(chain->Head(), head) << c.name;
    EXPECT_EQ(chain->Entries().size(), 1u) << c.name;
    auto next = chain->Append(2, "second");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->Seq, 2) << c.name;
  }
  // The largest finite magnitude is accepted.
  auto chain = NewAuditChain(kKey, "kid");
  // The largest finite magnitudes pass the finite-timestamp check in both signs.
  EXPECT_TRUE(chain->Append(std::numeric_limits<double>::max(), "e"));
  EXPECT_TRUE(chain->Append(-std::numeric_limits<double>::max(), "e"));
}

TEST(DecodeAuditEntry, ReadsEntriesBackWithoutVerifyingThem) {
  auto chain = NewAuditChain(kKey, "kid");
  auto e = chain->Append(1000001.5, "kill.policy",
                         JsonValue::MakeObject({{"reason", "budget <&>"}, {"n", 1.5}}));
  ASSERT_TRUE(e.has_value());
  // The members are written in a different order from the marshalled body, to show that decoding
  // does not depend on member order.
  std::string text = R"({"seq":1,"timestamp":1000001.5,"event":"kill.policy",)";
  text.append(R"("data":{"reason":"budget <&>","n":1.5},"prev_hash":")").append(kGenesisHash);
  text.append(R"(","version":1,"algorithm_id":"HS256","key_id":"kid","hash":")").append(e->Hash);
  text.append(R"("})");
  auto got = DecodeAuditEntry(text);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->Seq, 1);
  EXPECT_EQ(got->Timestamp, 1000001.5);
  EXPECT_EQ(got->Event, "kill.policy");
  EXPECT_EQ(got->PrevHash, kGenesisHash);
  EXPECT_EQ(got->Version, 1);
  EXPECT_EQ(got->AlgorithmID, "HS256");
  EXPECT_EQ(got->KeyID, "kid");
  EXPECT_EQ(got->Hash, e->Hash);
  ASSERT_TRUE(got->Data);
  EXPECT_EQ(got->Data->Find("n")->AsText(), "1.5") << "numbers stay as their literal text";
  EXPECT_EQ(computeAuditHash(kKey, *got).value(), e->Hash) << "a decoded entry hashes the same";

  // Nothing is verified: a wrong hash, sequence, version or algorithm decodes all the same.
  auto unchecked = DecodeAuditEntry(
      R"({"seq":-4,"version":7,"algorithm_id":"none","hash":"x","data":null} trailing)");
  ASSERT_TRUE(unchecked.has_value()) << unchecked.error().text();
  EXPECT_EQ(unchecked->Seq, -4);
  EXPECT_FALSE(unchecked->Data) << "null data is absent";
  // Number text keeps its spelling, so the body hashes what was written.
  auto spelled = DecodeAuditEntry(R"({"data":{"n":1.50,"big":12345678901234567}})");
  ASSERT_TRUE(spelled.has_value());
  EXPECT_EQ(marshalV1(*spelled->Data).value(), R"({"big":12345678901234567,"n":1.50})");

  // The unknown member is the tenth beside the nine known ones. Wrong member types, broken JSON, a
  // non-object and empty input are all rejected.
  struct Case {
    const char* name;
    const char* json;
  } failures[] = {
      {"tenth member", R"({"seq":1,"extra":true})"},
      {"data an array", R"({"data":[1,2]})"},
      {"data a text", R"({"data":"x"})"},
      {"seq quoted", R"({"seq":"1"})"},
      {"seq fractional", R"({"seq":1.5})"},
      {"timestamp text", R"({"timestamp":"now"})"},
      {"malformed", R"({"seq":1,)"},
      {"not an object", R"([1])"},
      {"empty", ""},
  };
  for (const Case& c : failures) EXPECT_FALSE(DecodeAuditEntry(c.json).has_value()) << c.name;
  // An unknown member fails with ErrUnknownField.
  EXPECT_TRUE(Is(DecodeAuditEntry(R"({"seq":1,"extra":true})").error(), ErrUnknownField));
}

}  // namespace
}  // namespace qel
