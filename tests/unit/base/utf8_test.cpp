#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/utf8_blocks.h"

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

// ValidLength, the rule every scanner shares, against an oracle: a sequence is valid exactly when
// encoding the value its bits spell gives back the same bytes. Every first and second byte, with
// the third and fourth bytes taken at and around the continuation range's edges.
TEST(Utf8, ValidLengthAcceptsExactlyTheShortestFormsOfScalarValues) {
  const auto oracle = [](const unsigned char* p, size_t left) -> size_t {
    static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    for (size_t k = 1; k <= 4 && k <= left; ++k) {
      char32_t v = p[0] & kLeadBits[k];
      for (size_t i = 1; i < k; ++i) v = (v << 6) | (p[i] & 0x3Fu);
      std::string encoded;
      Append(encoded, v);
      if (encoded.size() == k && std::memcmp(encoded.data(), p, k) == 0) return k;
    }
    return 0;
  };
  const std::basic_string<unsigned char> edges = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const std::basic_string<unsigned char> continuation_edges = {0x7F, 0x80, 0xBF, 0xC0};
  const std::basic_string<unsigned char> any = {0x80};
  unsigned char b[4];
  for (int b0 = 0; b0 < 256; ++b0) {
    // Only lead bytes of three and four bytes look past the second byte.
    const bool long_form = b0 >= 0xE0;
    for (int b1 = 0; b1 < 256; ++b1) {
      for (unsigned char b2 : long_form ? edges : any) {
        for (unsigned char b3 : long_form ? continuation_edges : any) {
          b[0] = static_cast<unsigned char>(b0);
          b[1] = static_cast<unsigned char>(b1);
          b[2] = b2;
          b[3] = b3;
          for (size_t left = 1; left <= 4; ++left) {
            ASSERT_EQ(ValidLength(b, left), oracle(b, left))
                << std::hex << b0 << ' ' << b1 << ' ' << int{b2} << ' ' << int{b3} << " left " << left;
          }
        }
      }
    }
  }
}

// The block-wise checks take sixteen or thirty-two bytes at a time, each byte against the three
// before it, carrying the last block's bytes over and passing over runs of ASCII 64 bytes at a
// time. Each check this processor runs (and Valid, whichever it picked), against a walk of
// ValidLength: each sequence after every amount of ASCII (through block boundaries and past a run
// of ASCII), at the end of the text and followed by more.
TEST(Utf8, ValidAgreesWithTheSequenceRuleAcrossBlocks) {
  struct Check {
    const char* name;
    bool (*valid)(std::string_view);
  };
  std::vector<Check> checks = {{"Valid", Valid}};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) {
    checks.push_back({"ssse3", [](std::string_view s) { return blocks::ValidSsse3(s.data(), s.size()); }});
  }
  if (__builtin_cpu_supports("avx2")) {
    checks.push_back({"avx2", [](std::string_view s) { return blocks::ValidAvx2(s.data(), s.size()); }});
  }
#endif
  const auto walk = [](std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
      const size_t n = ValidLength(p + i, s.size() - i);
      if (n == 0) return false;
      i += n;
    }
    return true;
  };
  const std::string sequences[] = {
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
      "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",                              // valid edges
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",             // overlong
      "\xED\xA0\x80", "\xED\xBF\xBF",                                          // surrogates
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",                            // too large
      "\x80", "\xC2", "\xE2\x82", "\xF0\x9F\x98", "\xC2\xC2\x80", "\xE2\x82\xAC\x80",  // cut, lone
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",                                    // several
  };
  const std::string afters[] = {"", "a", "\x80", "\xC3\xA9", std::string(70, 'b')};
  for (const std::string& seq : sequences) {
    for (size_t pad = 0; pad <= 100; ++pad) {
      for (const std::string& after : afters) {
        const std::string text = std::string(pad, 'a') + seq + after;
        const bool expected = walk(text);
        for (const Check& check : checks) {
          ASSERT_EQ(check.valid(text), expected)
              << check.name << " pad " << pad << " after " << after.size();
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel::utf8
