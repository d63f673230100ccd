/*
 * Checks the canonical JSON writer on decoded documents and on values built in code: members
 * sorted by unsigned byte order, numbers in one shortest layout, strings escaped only where
 * needed. It also checks that NaN, infinities, bad number text, sized integer types and malformed
 * UTF-8 are refused with the expected sentinel. SHA256Canonical is checked to hash these canonical
 * bytes. A randomized test compares the direct layout of number text with writeCanonicalFloat
 * applied to the parsed double.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <cstdint>
#include <limits>
#include <string>

#include "base/hex.h"
#include "core/json.h"

namespace qel {
namespace {

// Returns "<error>" on failure, so the caller's EXPECT_EQ also fails. The streamed r.error() is
// evaluated only when the expectation fails, that is, only when r holds no value.
std::string Canon(const JsonValue& v) {
  auto r = MarshalCanonical(v);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r.value_or("<error>");
}

// Documents decoded from text (numbers as number text) and written canonically.
TEST(MarshalCanonical, DecodedDocuments) {
  // Inputs pass through DecodeJSON, so their numbers reach the writer as number text and are
  // rounded through a double: 12345678901234567 becomes 12345678901234568, 9223372036854775807
  // prints as 9223372036854776000, and 1e-400 underflows to 0.
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({"b":2,"a":1})", R"({"a":1,"b":2})"},
      {R"({"z":{"y":1,"x":2},"a":0})", R"({"a":0,"z":{"x":2,"y":1}})"},
      {"[3,1,2]", "[3,1,2]"},
      {R"({"c":null,"a":true,"b":"x"})", R"({"a":true,"b":"x","c":null})"},
      {R"({"i":7,"f":2.5})", R"({"f":2.5,"i":7})"},
      {"{\"name\":\"Jos\xC3\xA9\"}", "{\"name\":\"Jos\xC3\xA9\"}"},
      {R"({"neg":-3,"zero":0})", R"({"neg":-3,"zero":0})"},
      // Keys in unsigned byte order: the empty key, upper case, lower case, longer.
      {R"({"a":1,"A":2,"":3,"aa":4})", R"({"":3,"A":2,"a":1,"aa":4})"},
      // Number text normalisation.
      {"[-0,-0.0,2.50,1E2,1e-400,12345678901234567,123456789012345678901234]",
       "[0,0,2.5,100,0,12345678901234568,1.2345678901234569e+23]"},
      {"[9223372036854775807,18446744073709551615,18446744073709551616,123456789012345]",
       "[9223372036854776000,18446744073709552000,18446744073709552000,123456789012345]"},
      {"[9007199254740992,9007199254740993,-9007199254740993,0.00000012,1.50,2.12204e237]",
       "[9007199254740992,9007199254740992,-9007199254740992,1.2e-7,1.5,2.12204e+237]"},
      // Escapes: only quote, backslash and control characters.
      {R"(["\u001f\b\t\n\f\r\"\\ \/ < > & \u007f \u2028"])",
       "[\"\\u001f\\b\\t\\n\\f\\r\\\"\\\\ / < > & \x7f \xE2\x80\xA8\"]"},
      {"\"\"", "\"\""},
      {"true", "true"},
  };
  for (const auto& c : cases) {
    auto doc = DecodeJSON(c.input);
    ASSERT_TRUE(doc.has_value()) << c.input << ": " << doc.error().text();
    EXPECT_EQ(Canon(*doc), c.want) << c.input;
  }
}

TEST(MarshalCanonical, Doubles) {
  // From these cases, the exponent layout starts below 0.000001 and at 1e21: 1e-7 and 1e21 take an
  // exponent, while 0.000001 and 1e20 are written out in full. A positive exponent keeps its plus
  // sign.
  const struct {
    double x;
    const char* want;
  } cases[] = {
      {2.5, "2.5"},
      {1000000.0, "1000000"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {2.5e-7, "2.5e-7"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e17, "123456789012345680"},
      {1e300, "1e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-0.0, "0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {1e16, "10000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Canon(JsonValue(c.x)), c.want) << c.x;
  // 0.1f is written with the digits of its widened double value, not as 0.1. Negative zero of
  // either width is written as 0.
  EXPECT_EQ(Canon(JsonValue(0.1f)), "0.10000000149011612");
  EXPECT_EQ(Canon(JsonValue(-0.0f)), "0");
}

TEST(MarshalCanonical, IntegersAreExact) {
  // Integer-built values are written from the integer itself, so the int64 and uint64 extremes and
  // 2^53+1 (which no double holds) stay exact. The same digits given as number text go through a
  // double and come out as 9223372036854776000.
  EXPECT_EQ(Canon(JsonValue(std::numeric_limits<int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(Canon(JsonValue(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(Canon(JsonValue(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(Canon(JsonValue((int64_t{1} << 53) + 1)), "9007199254740993");
  EXPECT_EQ(Canon(JsonValue(0)), "0");
  EXPECT_EQ(Canon(JsonValue::Number("9223372036854775807")), "9223372036854776000");
}

TEST(MarshalCanonical, Errors) {
  const struct {
    JsonValue value;
    // A case with neither a sentinel nor text only checks that the value is refused and that the
    // error wraps no sentinel.
    const Sentinel* sentinel;  // nullptr: an encoding error that wraps no sentinel
    const char* text;          // exact text when given
  } cases[] = {
      {JsonValue::MakeObject(
           {{"a", JsonValue::MakeArray({1, JsonValue(std::nan(""))})}, {"b", "x"}}),
       &ErrNaN, "constant NaN is not allowed"},
      {JsonValue(std::numeric_limits<double>::infinity()), &ErrInfinity, nullptr},
      {JsonValue(-std::numeric_limits<float>::infinity()), &ErrInfinity, nullptr},
      {JsonValue::Number("1e400"), &ErrInvalidJSON, "invalid JSON: bad number \"1e400\""},
      {JsonValue::Number("abc"), &ErrInvalidJSON, "invalid JSON: bad number \"abc\""},
      {JsonValue::Number(""), &ErrInvalidJSON, "invalid JSON: bad number \"\""},
      {JsonValue::Number("1.5x"), &ErrInvalidJSON, "invalid JSON: bad number \"1.5x\""},
      {JsonValue::Number("nan"), &ErrNaN, nullptr},
      {JsonValue::Number("-inf"), &ErrInfinity, nullptr},
      {JsonValue::Number("0123"), nullptr, nullptr},
      {JsonValue::Sized<int32_t>(7), &ErrUnsupportedType, "unsupported canonical value type: int32"},
      {JsonValue::MakeArray({JsonValue::Sized<uint8_t>(7)}), &ErrUnsupportedType,
       "unsupported canonical value type: uint8"},
      {JsonValue::SizedPtr(1), &ErrUnsupportedType, "unsupported canonical value type: uintptr"},
      {JsonValue("bad \xC0\xAF"), nullptr, nullptr},
      {JsonValue("surrogate \xED\xA0\x80"), nullptr, nullptr},
      {JsonValue::MakeObject({{"\xFF", 1}}), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = MarshalCanonical(c.value);
    ASSERT_FALSE(r.has_value());
    if (c.sentinel) {
      EXPECT_TRUE(Is(r.error(), *c.sentinel)) << r.error().text();
    } else {
      EXPECT_TRUE(r.error().sentinels().empty()) << r.error().text();
    }
    // The NaN case sits inside an array inside an object, yet its exact text names no member or
    // index.
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

// The encoder copies text sixteen bytes at a time, takes the characters to escape or check one by
// one from the block's mask, and reads the last few dozen bytes of a text through a padded copy;
// each piece after every amount of plain text, alone and repeated, in a value and in a member name.
TEST(MarshalCanonical, TextPiecesAtEveryPlaceInABlock) {
  // The pieces are escapes, characters written as they stand, two- to four-byte UTF-8, and byte
  // runs that are not UTF-8; the last group must be refused wherever it falls.
  const struct {
    std::string piece;
    std::string want;  // empty: not UTF-8, refused
  } pieces[] = {
      {"\n", "\\n"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x1F", "\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x7F", "\x7F"},
      {"/", "/"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC3", ""},
      {"\xED\xA0\x80", ""},
      {"\xF4\x90\x80\x80", ""},
      {"\xC0\xAF", ""},
  };
  for (const auto& p : pieces) {
    // Pads of 0 to 80 bytes move each piece through all sixteen offsets of a block several times
    // and into the padded tail. Repeat 5 packs several pieces together across block boundaries.
    for (int pad = 0; pad <= 80; ++pad) {
      for (int repeat : {1, 5}) {
        std::string text(static_cast<size_t>(pad), 'a');
        std::string want = "\"" + text;
        for (int i = 0; i < repeat; ++i) {
          text += p.piece;
          want += p.want;
        }
        want += "\"";
        auto value = MarshalCanonical(JsonValue(text));
        // As a member name the same text takes the encoder's name path, which must escape and
        // refuse exactly as it does for values.
        auto name = MarshalCanonical(JsonValue::MakeObject({{text, 1}}));
        if (p.want.empty()) {
          EXPECT_FALSE(value.has_value()) << pad;
          EXPECT_FALSE(name.has_value()) << pad;
          continue;
        }
        ASSERT_TRUE(value.has_value() && name.has_value()) << pad;
        EXPECT_EQ(*value, want) << pad;
        EXPECT_EQ(*name, "{" + want + ":1}") << pad;
      }
    }
  }
}

// Reordered objects share a digest because hashing runs over canonical bytes. Arrays keep their
// order, so [1,2,3] and [3,2,1] differ.
TEST(SHA256Canonical, DigestsOfEqualDocumentsAgree) {
  const struct {
    const char* input;
    const char* hex;
  } cases[] = {
      {"{}", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
      {R"({"b":2,"a":1})", "43258cff783fe7036d8a43033f830adfc60ec037382473548ac742b888292777"},
      {R"({"a":1,"b":2})", "43258cff783fe7036d8a43033f830adfc60ec037382473548ac742b888292777"},
      {"[1,2,3]", "a615eeaee21de5179de080de8c3052c8da901138406ba71c38c032845f7d54f4"},
      {"[3,2,1]", "30c8681f9b840aceee56b737f3b126ae67ec4eb71d2881db831f86014fba016d"},
  };
  for (const auto& c : cases) {
    auto doc = DecodeJSON(c.input);
    ASSERT_TRUE(doc.has_value());
    auto d = SHA256Canonical(*doc);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(HexEncode(*d), c.hex) << c.input;
  }
  EXPECT_FALSE(SHA256Canonical(JsonValue(std::nan(""))).has_value());
}

TEST(JsonValue, ObjectsKeepOneSortedMemberPerKey) {
  // MakeObject keeps the later of two members with the same key, so "b" ends up as 3. Set replaces
  // an existing value or inserts the key in sorted place, and "0" (0x30) sorts before "a".
  JsonValue o = JsonValue::MakeObject({{"b", 1}, {"a", 2}, {"b", 3}});
  EXPECT_EQ(Canon(o), R"({"a":2,"b":3})");
  o.Set("a", "x");
  o.Set("0", nullptr);
  EXPECT_EQ(Canon(o), R"({"0":null,"a":"x","b":3})");
  ASSERT_NE(o.Find("b"), nullptr);
  EXPECT_EQ(o.Find("b")->AsInt(), 3);
  EXPECT_EQ(o.Find("c"), nullptr);
  // A default-constructed value becomes an array on its first Push, as "[1,{}]" shows.
  JsonValue a;
  a.Push(1);
  a.Push(JsonValue::EmptyObject());
  EXPECT_EQ(Canon(a), "[1,{}]");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Short decimals are laid out straight from their text; that must agree with the round trip
// through a double for every spelling.
TEST(MarshalCanonical, ShortDecimalsAgreeWithTheDoubleRoundTrip) {
  // The fixed seed makes the 200000 literals the same on every run.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    std::string lit = (rng() % 2) ? "-" : "";
    const int int_digits = static_cast<int>(rng() % 8);
    // A nonzero leading digit avoids leading zeros, which number text refuses ("0123" above). Zero
    // integer digits gives a bare "0".
    lit += int_digits == 0 ? "0" : std::to_string(1 + rng() % 9);
    for (int d = 1; d < int_digits; ++d) lit += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) {
      lit += '.';
      for (int d = 0, n = 1 + static_cast<int>(rng() % 9); d < n; ++d) lit += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 2) {
      // The exponent in each spelling, the layout's own ("e+7", "e-7") among them.
      static const char* const kMarks[] = {"e", "E", "e+", "E+", "e0", "e+0"};
      // Exponents from -320 to 319 reach subnormals and go past the largest double.
      const int e = static_cast<int>(rng() % 640) - 320;
      lit += e < 0 ? (rng() % 2 ? "e-" : "e-0") : kMarks[rng() % 6];
      lit += std::to_string(e < 0 ? -e : e);
    }
    double x = 0;
    // Literals that from_chars refuses, such as those beyond the double range, are skipped; the
    // writer refuses that number text too (see "1e400").
    if (std::from_chars(lit.data(), lit.data() + lit.size(), x).ec != std::errc()) continue;
    std::string via_double;
    ASSERT_TRUE(writeCanonicalFloat(via_double, x));
    auto direct = MarshalCanonical(JsonValue::Number(lit));
    ASSERT_TRUE(direct.has_value()) << lit;
    ASSERT_EQ(*direct, via_double) << lit;
  }
}

}  // namespace
}  // namespace qel
