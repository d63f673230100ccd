/*
 * Decodes and encodes single runes under the ValidLength rule, and validates whole texts. On
 * x86-64 the validator is picked once, by processor features, from the AVX2 and SSSE3 block checks
 * or a scan by sequence. Elsewhere the scan by sequence is always used.
 */
#include "base/utf8.h"

#include "base/utf8_blocks.h"

namespace qel::utf8 {

Rune Decode(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t n = ValidLength(p, s.size() - pos);
  // A refused byte still consumes one byte, so callers always advance.
  if (n == 0) return {kReplacement, 1};
  if (n == 1) return {p[0], 1};
  // The lead byte keeps 7 - n payload bits, each continuation byte six.
  char32_t r = p[0] & (0x7Fu >> n);
  // For C3 A9, n is 2: (0x03 << 6) | 0x29 gives 0xE9.
  for (size_t i = 1; i < n; ++i) r = (r << 6) | (p[i] & 0x3Fu);
  return {r, n};
}

void Append(std::string& out, char32_t r) {
  // Values past U+10FFFF and surrogates are encoded as U+FFFD, the bytes EF BF BD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {

bool validBySequence(const char* text, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < size;) {
    const size_t n = ValidLength(p + i, size - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

#if defined(__x86_64__)

using Validator = bool (*)(const char*, size_t);

// The widest block-wise check the processor runs.
Validator pickValidator() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return blocks::ValidAvx2;
  if (__builtin_cpu_supports("ssse3")) return blocks::ValidSsse3;
  return validBySequence;
}

#endif

}  // namespace

bool Valid(std::string_view s) {
#if defined(__x86_64__)
  // A function-local static, so the feature test runs once, on the first call, and its
  // initialization is thread-safe.
  static const Validator valid = pickValidator();
  return valid(s.data(), s.size());
#else
  return validBySequence(s.data(), s.size());
#endif
}

}  // namespace qel::utf8
