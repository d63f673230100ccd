// Pieces of JSON text handling shared by the encoders, the strict intake and the decoders of core.
// Internal to core.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qel::jsontext {

// Appends to the end of a std::string through a raw cursor. Room is made in large steps and the
// string takes its final length when the sink is destroyed, so that the many small pieces of a
// JSON text cost no library call each. The string must not be touched while a sink writes to it.
class Sink {
 public:
  explicit Sink(std::string& s, size_t expected = 0);
  ~Sink() { s_.resize(size()); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // A cursor with at least n writable bytes; Commit says where writing stopped.
  char* Room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void Commit(char* cursor) { cur_ = cursor; }

  void Put(char c) { *Room(1) = c; ++cur_; }
  void Put(std::string_view v) {
    char* o = Room(v.size());
    if (v.size() <= 16) {
      CopyShort(o, v.data(), v.size());
    } else {
      std::memcpy(o, v.data(), v.size());
    }
    cur_ = o + v.size();
  }
  // Copies n <= 16 bytes. Short pieces are the common case (names, numbers, words): two
  // overlapping loads and stores instead of a call.
  static void CopyShort(char* to, const char* from, size_t n) {
    if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }
  // Copies sixteen bytes.
  static void CopyBlock(char* to, const char* from) { std::memcpy(to, from, 16); }
  size_t size() const { return static_cast<size_t>(cur_ - s_.data()); }
  // Written bytes by offset (pointers do not survive a later Room).
  char* At(size_t offset) { return s_.data() + offset; }
  // Makes the first `size` bytes of other (at least that long) the whole of what was written,
  // taking its storage in place of a copy; other gets the old storage.
  void Adopt(std::string& other, size_t size) {
    s_.swap(other);
    cur_ = s_.data() + size;
    end_ = s_.data() + s_.size();
  }

 private:
  void grow(size_t n);
  std::string& s_;
  char* cur_;
  char* end_;
};

// Appends s as the content of a canonical string (no quotes): only '"', '\\' and U+0000..U+001F
// are escaped. Returns false, leaving a partial append, when s is not valid UTF-8.
bool AppendCanonicalContent(Sink& out, std::string_view s);

// What a string scan knows of its text's encoding: checked character by character, or already
// found valid UTF-8 as a whole (utf8::Valid), so that non-ASCII bytes are copied as they are.
enum class Encoding { kUnchecked, kValidUtf8 };

// Reads a JSON string body from just after its opening quote ([in, end) readable): appends its
// canonical content to out and returns the position just past the closing quote. Returns nullptr
// when the string is unterminated or holds a control character, bytes that are not UTF-8 or an
// escape that is not valid (a lone surrogate included). `escaped` tells whether it had an escape.
const char* CanonicalStringBody(const char* in, const char* end, Sink& out, bool& escaped,
                                Encoding encoding);

// The decoded bytes of a string body (without its quotes) that CanonicalStringBody accepted.
void AppendDecoded(std::string& out, std::string_view body);

// Appends the decimal digits of an integer, with a '-' when it is negative.
template <class T>
void AppendInteger(Sink& out, T v) {
  char* o = out.Room(24);
  out.Commit(std::to_chars(o, o + 24, v).ptr);
}

// Appends a finite double in the shortest round-trip form with the number layout of ECMAScript
// (plain notation for 1e-6 <= |x| < 1e21, exponent notation otherwise); zero is "0".
void AppendEcmaDouble(Sink& out, double x);

// True when the literal is an optional '-' and decimal digits of a value that fits an unsigned
// 64-bit integer (leading zeros allowed).
bool IsUint64Literal(std::string_view literal);

// Index of the first byte at or after i that is '"', '\\' or below U+0020 (s.size() if none).
size_t PlainRun(std::string_view s, size_t i);

// Index of the first '"' at or after i (s.size() if none).
size_t FindQuote(std::string_view s, size_t i);

// The shortest round-trip decimal digits of a finite non-zero double: x = 0.d1d2...dn * 10^point,
// written as digits d1..dn and the position of the decimal point relative to d1.
struct ShortestDigits {
  bool negative = false;
  char digits[40];  // the first `count` are set
  int count = 0;
  int point = 0;  // value = 0.digits * 10^point
};
ShortestDigits Shortest(double x);

// Reads a decimal number literal into a double. Returns false when the text does not parse as a
// whole. Values beyond the double range set `overflow` (and x to the signed largest finite
// double); values below it read as a zero of the number's sign.
bool ParseDouble(std::string_view text, double& x, bool& overflow);

// Length of the JSON number token at the start of s (strict JSON syntax), or 0 when there is none.
// `own_canonical` tells what IsOwnCanonicalNumber would of the token.
size_t ScanNumber(std::string_view s, bool* own_canonical = nullptr);

// True when the literal is one whole JSON number token that is plainly its own canonical form: an
// integer of at most 15 digits, or a decimal or a mantissa and exponent of at most 15 significant
// digits spelled as the number layout writes them. False also for some others that are: it is a
// shortcut.
bool IsOwnCanonicalNumber(std::string_view literal);

// Reads the JSON number token at the start of text (all of text when `whole`) and appends its
// canonical form. The length is 0, and nothing is appended, when there is no such token; when its
// magnitude is beyond the double range it is `beyond_range`, and nothing is appended either.
// from_chars and to_chars are left for the hard cases: integers up to 2^64 are read exactly, and
// when the token has at most 15 significant digits and a magnitude well inside the normal double
// range, its digits are already the shortest round-trip digits of its double, so the ECMAScript
// layout is written straight from the text.
struct NumberToken {
  size_t length = 0;
  bool beyond_range = false;
};
NumberToken AppendNumberToken(Sink& out, std::string_view text, bool whole);

// The value of four hexadecimal digits of either case at p (four bytes readable), or -1 when any of
// them is not one.
int HexQuad(const char* p);

inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace qel::jsontext
