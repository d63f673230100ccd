#include "base/utf8.h"

#include <gtest/gtest.h>

namespace qel::utf8 {
namespace {

TEST(Utf8, DecodesValidAndReplacesEveryMalformedForm) {
  struct Case {
    std::string in;
    char32_t value;
    size_t width;
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x80\x94", U'\u2014', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC0\xAF", kReplacement, 1},          // overlong
      {"\xE0\x80\xAF", kReplacement, 1},      // overlong
      {"\xED\xA0\x80", kReplacement, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // past U+10FFFF
      {"\xE2\x80", kReplacement, 1},          // truncated
      {"\x80", kReplacement, 1},              // lone continuation
      {"\xFF", kReplacement, 1},
      {"\xEF\xBF\xBD", kReplacement, 3},  // a real U+FFFD is three bytes wide
  };
  for (const Case& c : cases) {
    Rune r = Decode(c.in, 0);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
  }
}

TEST(Utf8, AppendRoundTripsAndValidRejectsBadBytes) {
  std::string s;
  for (char32_t r : {U'a', U'\u00E9', U'\u2014', U'\U0001F600'}) Append(s, r);
  EXPECT_EQ(s, "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80");
  EXPECT_TRUE(Valid(s));
  EXPECT_FALSE(Valid("ok\xC0"));
  std::string bad;
  Append(bad, 0xD800);
  EXPECT_EQ(bad, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qel::utf8
