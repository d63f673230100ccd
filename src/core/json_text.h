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

// Appends a finite double in the shortest round-trip form with the number layout of ECMAScript
// (plain notation for 1e-6 <= |x| < 1e21, exponent notation otherwise); zero is "0".
void AppendEcmaDouble(std::string& out, double x);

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
size_t ScanNumber(std::string_view s);

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace qel::jsontext
