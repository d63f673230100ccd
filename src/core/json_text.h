// Pieces of JSON text handling shared by the encoders, the strict intake and the decoders of core.
// Internal to core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::jsontext {

// Appends s as the content of a canonical string (no quotes): only '"', '\\' and U+0000..U+001F
// are escaped. Returns false, leaving a partial append, when s is not valid UTF-8.
bool AppendCanonicalContent(std::string& out, std::string_view s);

// As AppendCanonicalContent, for text already known to be valid UTF-8.
void AppendCanonicalTrusted(std::string& out, std::string_view s);

// Writes the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF) to buf; returns the
// number of bytes.
inline size_t EncodeUtf8(char32_t c, char* buf) {
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>(0xF0 | (c >> 18));
  buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends a finite double in the shortest round-trip form with the number layout of ECMAScript
// (plain notation for 1e-6 <= |x| < 1e21, exponent notation otherwise); zero is "0".
void AppendEcmaDouble(std::string& out, double x);

// When the JSON number literal has at most 15 significant digits and a magnitude well inside the
// normal double range, its digits are already the shortest round-trip digits of its double: this
// appends the ECMAScript layout of it straight from the text and returns true. Otherwise (or for
// text that is not a JSON number) it appends nothing and returns false.
bool AppendShortDecimal(std::string& out, std::string_view literal);

// Index of the first byte at or after i that is '"', '\\' or below U+0020 (s.size() if none).
size_t PlainRun(std::string_view s, size_t i);

// Index of the first '"' at or after i (s.size() if none).
size_t FindQuote(std::string_view s, size_t i);

// The shortest round-trip decimal digits of a finite non-zero double: x = 0.d1d2...dn * 10^point,
// written as digits d1..dn and the position of the decimal point relative to d1.
struct ShortestDigits {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int point = 0;  // value = 0.digits * 10^point
};
ShortestDigits Shortest(double x);

// Reads a decimal number literal into a double. Returns false when the text does not parse as a
// whole. Values beyond the double range set `overflow` (and x to the signed largest finite
// double); values below it read as a zero of the number's sign.
bool ParseDouble(std::string_view text, double& x, bool& overflow);

// Length of the JSON number token at the start of s (strict JSON syntax), or 0 when there is none.
// `integer` tells whether it has neither fraction nor exponent.
size_t ScanNumber(std::string_view s, bool* integer = nullptr);

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace qel::jsontext
