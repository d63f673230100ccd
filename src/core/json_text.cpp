#include "core/json_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace qel::jsontext {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytewise tests on eight bytes at once. Only the lowest flagged byte is exact, which is all the
// scans below use.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
inline uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline uint64_t bytesBelow(uint64_t v, uint64_t n) { return (v - kOnes * n) & ~v & kHighs; }


// Bytes that a canonical string copies unchanged: printable ASCII other than '"' and '\\'.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

void appendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
      out.append(esc, 6);
    }
  }
}

// Decimal exponent of the first significant digit of a number literal that from_chars found out
// of range: positive means too large, otherwise too small. Saturates on absurd exponents.
bool literalIsHuge(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  long long position = 0;  // decimal point position relative to the first significant digit
  bool seen_significant = false;
  bool in_fraction = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c >= '0' && c <= '9') {
      if (!seen_significant && c != '0') seen_significant = true;
      if (seen_significant && !in_fraction) ++position;
      if (!seen_significant && in_fraction) --position;
    } else {
      break;
    }
  }
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

}  // namespace

bool AppendCanonicalContent(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the pending run of bytes copied as they are
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (kPlain.plain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const utf8::Rune r = utf8::Decode(s, i);
      if (r.value == utf8::kReplacement && r.width == 1) return false;
      i += r.width;
      continue;
    }
    out.append(s.data() + run, i - run);
    appendControlEscape(out, c);
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  return true;
}

void AppendCanonicalTrusted(std::string& out, std::string_view s) {
  size_t run = 0;
  for (size_t i = PlainRun(s, 0); i < s.size(); i = PlainRun(s, i)) {
    out.append(s.data() + run, i - run);
    appendControlEscape(out, static_cast<unsigned char>(s[i]));
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
}

size_t FindQuote(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t hits = zeroBytes(w ^ (kOnes * '"'));
    if (hits) return i + static_cast<size_t>(std::countr_zero(hits) / 8);
    i += 8;
  }
  while (i < n && s[i] != '"') ++i;
  return i;
}

ShortestDigits Shortest(double x) {
  ShortestDigits d;
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  d.digits[d.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') d.digits[d.count++] = *p++;
  }
  ++p;  // 'e'
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
  d.point = exponent + 1;
  return d;
}

namespace {

// The ECMAScript Number-to-String layout of 0.digits * 10^n (k digits, the first non-zero).
void appendEcmaDigits(std::string& out, bool negative, const char* digits, int k, int n) {
  if (negative) out += '-';
  if (k <= n && n <= 21) {
    out.append(digits, k);
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, n);
    out += '.';
    out.append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out.append(digits, k);
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, k - 1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    char buf[8];
    const auto res = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
    out.append(buf, res.ptr);
  }
}


}  // namespace

void AppendEcmaDouble(std::string& out, double x) {
  if (x == 0) {
    out += '0';
    return;
  }
  const ShortestDigits d = Shortest(x);
  appendEcmaDigits(out, d.negative, d.digits, d.count, d.point);
}

bool AppendShortDecimal(std::string& out, std::string_view s) {
  constexpr int kMaxDigits = 15;
  size_t i = 0;
  const size_t n = s.size();
  const bool negative = n > 0 && s[0] == '-';
  if (negative) ++i;
  char digits[kMaxDigits + 1];
  int count = 0;        // significant digits kept, trailing zeros included
  int zeros = 0;        // zeros seen after the last non-zero significant digit
  int point = 0;        // value = 0.digits * 10^point
  bool significant = false;
  const auto take = [&](char c) {
    if (c == '0') {
      if (significant) ++zeros;
      return true;
    }
    if (count + zeros + 1 > kMaxDigits) return false;
    for (; zeros > 0; --zeros) digits[count++] = '0';
    digits[count++] = c;
    significant = true;
    return true;
  };
  const size_t int_start = i;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    if (!take(s[i])) return false;
    if (significant) ++point;
    ++i;
  }
  if (i == int_start) return false;
  if (i < n && s[i] == '.') {
    ++i;
    const size_t frac_start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      if (!significant && s[i] == '0') --point;
      if (!take(s[i])) return false;
      ++i;
    }
    if (i == frac_start) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative_exp = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative_exp = s[i++] == '-';
    const size_t exp_start = i;
    int exponent = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      if (i - exp_start >= 4) return false;
      exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_start) return false;
    point += negative_exp ? -exponent : exponent;
  }
  if (i != n) return false;
  if (!significant) {
    out += '0';
    return true;
  }
  if (point < -290 || point > 300) return false;
  appendEcmaDigits(out, negative, digits, count, point);
  return true;
}

size_t PlainRun(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t hits = zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) |
                          bytesBelow(w, 0x20);
    if (hits) return i + static_cast<size_t>(std::countr_zero(hits) / 8);
    i += 8;
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    ++i;
  }
  return n;
}

bool ParseDouble(std::string_view text, double& x, bool& overflow) {
  overflow = false;
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, x, std::chars_format::general);
  if (text.empty() || res.ptr != end || res.ec == std::errc::invalid_argument) return false;
  if (res.ec == std::errc::result_out_of_range) {
    const bool negative = !text.empty() && text[0] == '-';
    if (literalIsHuge(text)) {
      overflow = true;
      x = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    } else {
      x = negative ? -0.0 : 0.0;
    }
  }
  return true;
}

size_t ScanNumber(std::string_view s, bool* integer) {
  size_t i = 0;
  const size_t n = s.size();
  const auto digit = [&](size_t j) { return j < n && s[j] >= '0' && s[j] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return 0;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  const size_t int_end = i;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return 0;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return 0;
    while (digit(i)) ++i;
  }
  if (integer) *integer = i == int_end;
  return i;
}

}  // namespace qel::jsontext
