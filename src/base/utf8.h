// UTF-8 decoding and encoding, one rune at a time, with the usual replacement rule: a byte that
// does not start a valid, shortest-form sequence of a scalar value decodes as U+FFFD of width 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;
  size_t width;  // bytes consumed, at least 1 for non-empty input
};

// What a byte allows as the start of a sequence: its length (0 when it cannot start one) and the
// range of the byte after it. The range depends on the lead byte (shortest form, no surrogates,
// nothing past U+10FFFF); later bytes are plain continuation bytes.
struct LeadByte {
  uint8_t length;
  uint8_t low;
  uint8_t high;
};
struct LeadBytes {
  LeadByte lead[256] = {};
  constexpr LeadBytes() {
    for (int c = 0; c < 0x80; ++c) lead[c] = {1, 0x00, 0xFF};  // any byte may follow
    for (int c = 0xC2; c <= 0xDF; ++c) lead[c] = {2, 0x80, 0xBF};
    for (int c = 0xE0; c <= 0xEF; ++c) lead[c] = {3, 0x80, 0xBF};
    for (int c = 0xF0; c <= 0xF4; ++c) lead[c] = {4, 0x80, 0xBF};
    lead[0xE0].low = 0xA0;
    lead[0xED].high = 0x9F;
    lead[0xF0].low = 0x90;
    lead[0xF4].high = 0x8F;
  }
};
inline constexpr LeadBytes kLeadBytes;

// As ValidLength, with four bytes readable at p. The length is worked out without a branch on the
// bytes; a scanner that wants it as a constant switches on the result.
inline size_t ValidLength4(const unsigned char* p) {
  const LeadByte lead = kLeadBytes.lead[p[0]];
  // The third and fourth bytes, where the sequence has them, must be continuation bytes.
  static constexpr uint32_t kTailTop[5] = {0, 0, 0, 0xC0u << 16, 0xC0C0u << 16};
  const uint32_t word = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  const uint32_t tail_top = kTailTop[lead.length];
  const bool tail_ok = (word & tail_top) == (tail_top & 0x80808080u);
  const bool second_ok =
      static_cast<unsigned>(p[1] - lead.low) <= static_cast<unsigned>(lead.high - lead.low);
  return (tail_ok && second_ok) ? lead.length : 0;
}

// Length (1 to 4) of the valid, shortest-form sequence of one scalar value at p, of which `left`
// bytes (at least 1) may be read; 0 when p does not start one. Decode and the scanners of the JSON
// core share this one rule.
inline size_t ValidLength(const unsigned char* p, size_t left) {
  if (p[0] < 0x80) return 1;
  if (left >= 4) return ValidLength4(p);
  // Zeros after the end are never continuation bytes, so a cut sequence is refused.
  unsigned char padded[4] = {};
  for (size_t i = 0; i < left; ++i) padded[i] = p[i];
  return ValidLength4(padded);
}

// Decodes the rune starting at s[pos] (pos < s.size()).
Rune Decode(std::string_view s, size_t pos);
// Appends the UTF-8 encoding of r (surrogates and values past U+10FFFF become U+FFFD).
void Append(std::string& out, char32_t r);
// True when all of s is valid UTF-8 by the rule of ValidLength (sixteen or thirty-two bytes at a
// time where the processor allows).
bool Valid(std::string_view s);

}  // namespace qel::utf8
