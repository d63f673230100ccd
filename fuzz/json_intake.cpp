// The strict intake on arbitrary bytes: nothing crashes, every refusal is a bare sentinel, and
// accepted text canonicalises to a fixed point that the lenient decoder and the encoder agree on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto canon = qel::CanonicalizeJSON(text);
  if (!canon) {
    if (canon.error().sentinels().size() != 1) std::abort();
  } else {
    auto again = qel::CanonicalizeJSON(*canon);
    if (!again || *again != *canon) std::abort();
    auto doc = qel::DecodeJSON(*canon);
    if (!doc) std::abort();
    auto bytes = qel::MarshalCanonical(*doc);
    if (!bytes) std::abort();
    // The encoder orders names by bytes, the intake by UTF-16 units; re-reading settles it.
    auto settled = qel::CanonicalizeJSON(*bytes);
    if (!settled || *settled != *canon) std::abort();
  }
  (void)qel::validateStructure(text);
  if (auto doc = qel::DecodeJSON(text)) {
    (void)qel::MarshalCanonical(*doc);
    (void)qel::marshalV1(*doc);
  }
  return 0;
}
