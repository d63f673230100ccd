// The ML-DSA-65 public-key parser and verification on arbitrary bytes: the first two bytes give
// the key's length (so wrong lengths are reached too), then the key, a 3309-byte signature
// window (hint bytes included) and the message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/mldsa65.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const size_t keyLen = (static_cast<uint8_t>(input[0]) << 8 | static_cast<uint8_t>(input[1])) % 4000;
  input.remove_prefix(2);
  const std::string_view key = input.substr(0, keyLen);
  input.remove_prefix(key.size());
  auto pub = qel::mldsa65::PublicKey::Parse(key);
  if (!pub) return 0;
  const std::string_view sig = input.substr(0, qel::mldsa65::kSignatureSize);
  input.remove_prefix(sig.size());
  (void)pub->Verify(input, sig);
  (void)pub->Verify(input, input.substr(0, 300), sig);
  return 0;
}
