/*
 * Formats a signed nanosecond count as text and parses such text back, working on the magnitude as
 * an unsigned value so the most negative count needs no special case. Formatting fills a stack
 * buffer from its end: unit letters first, then fraction and integer digits from fmtFrac and
 * fmtInt. Parsing reads number-and-unit terms in a loop, checks each step against kLimit and
 * applies the sign last.
 */
#include "base/duration.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "base/text.h"

namespace qel {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // one past the largest positive duration

// Writes the low `prec` decimal digits of v as a fraction (trailing zeros dropped) in front of
// buf[w], and returns the new start and v without those digits.
std::pair<size_t, uint64_t> fmtFrac(char* buf, size_t w, uint64_t v, int prec) {
  // Digits come out least significant first and nothing is written before the first non-zero one,
  // which is how trailing zeros vanish; if all are zero, no point is written either.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return {w, v};
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Forty bytes hold the longest output, "-2562047h47m16.854775808s" for the most negative count.
  char buf[40];
  size_t w = sizeof buf;
  const int64_t n = d.count();
  uint64_t u = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u < 1'000'000'000) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 in UTF-8
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    // Example: 1500 ns takes prec 3, fmtFrac writes ".5" and leaves 1, giving "1.5µs".
    std::tie(w, u) = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Example: 90 s has a zero fraction and leaves 90; 90 % 60 gives "30s", then 1 minute gives
    // "1m30s". Two hours gives "2h0m0s", since inner units are written even when zero.
    std::tie(w, u) = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (n < 0) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  const auto invalid = [&] { return Fail(Error("invalid duration " + QuoteGo(orig))); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare "0", signed or not, goes without a unit; "00" or "0.0" still need one.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // The whole part; an overflowing one is invalid.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checking before the multiply keeps v * 10 from wrapping; the check after lets v reach
      // kLimit itself, which only a negative total can keep.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction; digits past what fits only lose precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        if (overflow) continue;
        // Once another digit would push f past kLimit, further digits are read but ignored, and
        // scale stops growing with f.
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return invalid();
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    if (i == 0) return Fail(Error("missing unit in duration " + QuoteGo(orig)));
    const std::string_view unitText = s.substr(0, i);
    s.remove_prefix(i);
    const uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      return Fail(Error("unknown unit " + QuoteGo(unitText) + " in duration " + QuoteGo(orig)));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // The fraction adds f × unit / scale in double precision: "1.5h" has v = 1, f = 5, scale =
      // 10, so 3.6e12 + 5 × 3.6e11 = 5.4e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // A negative total may equal kLimit, giving the most negative count; a positive one must stay
  // below it.
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t{0} - total));
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace qel
