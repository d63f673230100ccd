// OpenHybrid on arbitrary envelopes under a fixed key pair. Inputs starting with 0xFF also take
// the Ed25519 public key from the input, to reach the length checks with odd key sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/hybrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qel::HybridKeypair keypair =
      *qel::HybridKeypairFromSeed(std::string_view("0123456789abcdef0123456789abcdef"
                                                   "fedcba9876543210fedcba9876543210"));
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view ed = keypair.Ed25519;
  if (!input.empty() && static_cast<uint8_t>(input[0]) == 0xff && input.size() >= 2) {
    const size_t n = static_cast<uint8_t>(input[1]) % 40;
    input.remove_prefix(2);
    ed = input.substr(0, n);
    input.remove_prefix(ed.size());
  }
  auto message = qel::OpenHybrid(ed, keypair.MLDSA, input);
  if (message && !input.ends_with(*message)) __builtin_trap();
  return 0;
}
