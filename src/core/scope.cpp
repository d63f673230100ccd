/*
 * Checks a scope's text against the five known scope names and builds the JSON object form of a
 * settlement receipt. Each receipt member is mapped to its snake_case name and the receipt's
 * values are passed in as they are.
 */
#include "core/scope.h"

#include <array>

namespace qel {

bool ActionScope::Valid() const {
  static constexpr std::array<std::string_view, 5> kScopes = {"read_only", "write", "shell",
                                                              "egress_write", "financial"};
  for (std::string_view s : kScopes) {
    // An empty text matches none of the names, so a default-constructed scope is not valid.
    if (text_ == s) return true;
  }
  return false;
}

JsonValue SettlementReceipt::Document() const {
  return JsonValue::MakeObject({
      {"mandate_id", MandateID},
      {"mandate_hash", MandateHash},
      {"vct", VCT},
      {"protocol", Protocol},
      {"payee", Payee},
      {"asset", Asset},
      {"amount_micro", AmountMicro},
      {"ucp_checkout_hash", UCPCheckoutHash},
      {"taint_state", TaintState},
      {"decision", Decision},
      {"error_code", ErrorCode},
      {"flight_seq", FlightSeq},
      {"flight_hash", FlightHash},
  });
}

}  // namespace qel
