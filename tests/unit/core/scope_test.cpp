/*
 * Pins two behaviours of the core scope types. ActionScope accepts only five exact lower-case
 * names. A SettlementReceipt's canonical document carries all thirteen members in sorted key
 * order, including the empty ones.
 */
#include "core/scope.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(ActionScope, ValidNamesOnlyByteForByte) {
  struct Case {
    const char* scope;
    bool valid;
  } cases[] = {
      {"read_only", true}, {"write", true},      {"shell", true},      {"egress_write", true},
      {"financial", true}, {"READ_ONLY", false}, {"read-only", false}, {" write", false},
      {"write ", false},   {"", false},          {"Shell", false},     {"egress", false},
  };
  // Case changes, surrounding spaces, hyphens and bare prefixes all fail, so validity is an exact
  // byte match; streaming the scope names the failing case.
  for (const Case& c : cases) EXPECT_EQ(ActionScope(c.scope).Valid(), c.valid) << c.scope;
}

TEST(SettlementReceipt, DocumentKeepsEveryMemberInCanonicalOrder) {
  auto empty = MarshalCanonical(SettlementReceipt{}.Document());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty,
            R"({"amount_micro":0,"asset":"","decision":"","error_code":"","flight_hash":"",)"
            R"("flight_seq":0,"mandate_hash":"","mandate_id":"","payee":"","protocol":"",)"
            R"("taint_state":"","ucp_checkout_hash":"","vct":""})");

  // Aggregate initialisation follows the struct's declaration order, not the sorted output:
  // -1500000 lands in amount_micro and 7 in flight_seq.
  SettlementReceipt r{"m-1", "mh",    "vct/1", "proto-a", "payee", "unit-a", -1500000,
                      "uh",  "clean", "deny",  "QEL_E_X", 7,       "fh"};
  auto full = MarshalCanonical(r.Document());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(
      *full,
      R"({"amount_micro":-1500000,"asset":"unit-a","decision":"deny","error_code":"QEL_E_X",)"
      R"("flight_hash":"fh","flight_seq":7,"mandate_hash":"mh","mandate_id":"m-1",)"
      R"("payee":"payee","protocol":"proto-a","taint_state":"clean","ucp_checkout_hash":"uh",)"
      R"("vct":"vct/1"})");
}

}  // namespace
}  // namespace qel
