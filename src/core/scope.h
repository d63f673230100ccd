// Action scopes (how far an agent action may reach) and settlement receipts (the outcome of one
// payment settlement attempt, tied to the journal entry that recorded it).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qel {

// A scope name. Any text can be held (the ladder passes scopes through unchecked); Valid tells the
// five known names apart, byte for byte.
class ActionScope {
 public:
  ActionScope() = default;
  ActionScope(std::string text) : text_(std::move(text)) {}  // NOLINT: a scope is its text
  ActionScope(const char* text) : text_(text) {}             // NOLINT
  ActionScope(std::string_view text) : text_(text) {}        // NOLINT

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  // True for exactly "read_only", "write", "shell", "egress_write" and "financial".
  bool Valid() const;

  friend bool operator==(const ActionScope&, const ActionScope&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ActionScope& s) { return os << s.text_; }

 private:
  std::string text_;
};

// The narrowest scope, the one the ladder falls back to.
inline const char kReadOnlyScope[] = "read_only";

struct SettlementReceipt {
  std::string MandateID;
  std::string MandateHash;
  std::string VCT;
  std::string Protocol;
  std::string Payee;
  std::string Asset;
  int64_t AmountMicro = 0;
  std::string UCPCheckoutHash;  // empty when unbound
  std::string TaintState;
  std::string Decision;   // "allow", "deny", "halt", "hold" or "quarantine"
  std::string ErrorCode;  // empty for an allowed attempt
  int64_t FlightSeq = 0;
  std::string FlightHash;

  // The receipt as an object with all thirteen members under their JSON names; empty texts are
  // kept, never left out.
  JsonValue Document() const;

  friend bool operator==(const SettlementReceipt&, const SettlementReceipt&) = default;
};

}  // namespace qel
