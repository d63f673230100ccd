/*
 * Checks FormatDuration, which turns nanoseconds into text, and ParseDuration, which turns text
 * back into nanoseconds, including exact error texts for malformed or overflowing input.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace qel {
namespace {

TEST(FormatDuration, UnitsAndFractions) {
  using std::chrono::nanoseconds;
  // Hours are the largest unit. Once a duration reaches a minute, the lower parts are written even
  // when zero: 7.2e12 ns gives "2h0m0s". The int64 maximum gives 9223372036 s, which is 2562047 h
  // (9223369200 s) plus 2836 s, or 47m16s, with ".854775807" left over. The minimum is one
  // nanosecond larger in magnitude.
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {500'000'000, "500ms"},
      {1'500'000, "1.5ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {30'000'000'000, "30s"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {7'200'000'000'000, "2h0m0s"},
      {3'661'000'000'001, "1h1m1.000000001s"},
      {-1'500'000'000, "-1.5s"},
      {-1, "-1ns"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

// Both micro signs are accepted, written in UTF-8 as C2 B5 and CE BC, as is "us". Fraction digits
// past nanoseconds are dropped: "0.1234567891s" gives 123456789.
TEST(Duration, ParsesEveryUnitSignsAndFractions) {
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"5s", 5 * kSec},
      {"+5s", 5 * kSec},
      {"-1.5h", -5400 * kSec},
      {"1m30s", 90 * kSec},
      {"2.5s", 2'500 * kMs},
      {".5s", 500 * kMs},
      {"5.s", 5 * kSec},
      {"10ns", 10},
      {"10us", 10'000},
      {"10\xC2\xB5s", 10'000},
      {"10\xCE\xBCs", 10'000},
      {"1ms1ns", kMs + 1},
      {"1h1m1s", 3661 * kSec},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.1234567891s", 123'456'789},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
}

// "3000000h" is 3e6 times 3.6e12 ns, or 1.08e19, which is above the int64 maximum of about
// 9.22e18, so it is refused. "9223372036854775808ns" fails even though its negation parses.
TEST(Duration, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"5", "missing unit in duration \"5\""},
      {"5x", "unknown unit \"x\" in duration \"5x\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1s-", "unknown unit \"s-\" in duration \"1s-\""},
      {"--1s", "invalid duration \"--1s\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
      {"99999999999999999999s", "invalid duration \"99999999999999999999s\""},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().text(), c.error);
  }
}

}  // namespace
}  // namespace qel
