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

// Decodes the rune starting at s[pos] (pos < s.size()).
Rune Decode(std::string_view s, size_t pos);
// Appends the UTF-8 encoding of r (surrogates and values past U+10FFFF become U+FFFD).
void Append(std::string& out, char32_t r);
bool Valid(std::string_view s);

}  // namespace qel::utf8
