// UTF-8 decoding and encoding, one rune at a time, with the usual replacement rule: a byte that
// does not start a valid, shortest-form sequence of a scalar value decodes as U+FFFD of width 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;
  size_t width;  // bytes consumed, at least 1 for non-empty input
};

// Length (1 to 4) of the valid, shortest-form sequence of one scalar value at p, of which `left`
// bytes (at least 1) may be read; 0 when p does not start one. Decode and the scanners of the JSON
// core share this one rule.
inline size_t ValidLength(const unsigned char* p, size_t left) {
  const unsigned c0 = p[0];
  if (c0 < 0x80) return 1;
  // The range allowed for the second byte depends on the lead byte (shortest form, no surrogates,
  // nothing past U+10FFFF); later bytes are plain continuation bytes.
  unsigned lo = 0x80, hi = 0xBF;
  size_t n;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Decodes the rune starting at s[pos] (pos < s.size()).
Rune Decode(std::string_view s, size_t pos);
// Appends the UTF-8 encoding of r (surrogates and values past U+10FFFF become U+FFFD).
void Append(std::string& out, char32_t r);
bool Valid(std::string_view s);

}  // namespace qel::utf8
