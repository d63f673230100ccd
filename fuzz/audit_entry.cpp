// Any bytes as an audit entry: decoding answers with an entry or an error, never a crash, and a
// decoded entry's body always encodes or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/audit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = qel::DecodeAuditEntry(text);
  if (entry) (void)qel::computeAuditHash("fuzz key", *entry);
  return 0;
}
