#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

#include "core/json.h"

namespace qel {
namespace {

std::string Nested(int depth, std::string_view inner) {
  std::string s(depth, '[');
  s.append(inner).append(depth, ']');
  return s;
}

// Appends its parts (plain concatenation with a literal first trips g++ 12's -Wrestrict at -O3).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

TEST(CanonicalizeJSON, Accepts) {
  const struct {
    std::string input;
    std::string want;
  } cases[] = {
      {" {\n\t\"b\" : [ 1 , 2 ] ,\r\n \"a\" : \"\\u0041\" , \"c\" : 1.0 } ", R"({"a":"A","b":[1,2],"c":1})"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {"[1e400,-1e400,-0.0,-0,1E2,12345678901234567,1e-400]",
       "[1.7976931348623157e+308,-1.7976931348623157e+308,0,0,100,12345678901234568,0]"},
      {"[123456789012345,-12345678901234,0.5e1]", "[123456789012345,-12345678901234,5]"},
      {R"(["\/\"\\\b\f\n\r\t\u0000\u001F\u007f\u2028<>&"])",
       "[\"/\\\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\x7f\xE2\x80\xA8<>&\"]"},
      // UTF-16 order: U+1F600 (a surrogate pair) sorts before U+FB01.
      {"{\"\xEF\xAC\x81\":1,\"\xF0\x9F\x98\x80\":2,\"a\":0}",
       "{\"a\":0,\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\x81\":1}"},
      {Nested(64, "1"), Nested(64, "1")},
      {"\"\"", "\"\""},
      {" null ", "null"},
      {"{\"a\":{\"b\":{},\"a\":[]}}", R"({"a":{"a":[],"b":{}}})"},
  };
  for (const auto& c : cases) {
    auto r = CanonicalizeJSON(c.input);
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.input;
  }
}

TEST(CanonicalizeJSON, MemberOrderAndSpacingDoNotMatter) {
  auto a = CanonicalizeJSON(R"({"x":[1,{"q":true,"p":null}],"w":"v"})");
  auto b = CanonicalizeJSON("{ \"w\" : \"v\" ,\n \"x\" : [ 1 , { \"p\" : null , \"q\" : true } ] }");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// Every refusal is the bare sentinel; with several faults, the earlier step wins.
TEST(CanonicalizeJSON, Refusals) {
  const struct {
    std::string input;
    const Sentinel* want;
  } cases[] = {
      {R"({"a":1,"a":2})", &ErrDuplicateKey},
      {R"({"a":1,"\u0061":2})", &ErrDuplicateKey},
      {"NaN", &ErrNaN},
      {" \xC2\xA0NaN\n", &ErrNaN},
      {"Infinity", &ErrInfinity},
      {"\t-Infinity ", &ErrInfinity},
      {"nan", &ErrInvalidJSON},
      {"+Infinity", &ErrInvalidJSON},
      {"[NaN]", &ErrInvalidJSON},
      {R"("\ud800")", &ErrInvalidUTF8},
      {R"("\udc00")", &ErrInvalidUTF8},
      {R"("\ude00\ud83d")", &ErrInvalidUTF8},
      {R"("\ud83d\u0041")", &ErrInvalidUTF8},
      {R"("\ud83d")", &ErrInvalidUTF8},
      {"\"\xFF\"", &ErrInvalidUTF8},
      {"\"\xED\xA0\x80\"", &ErrInvalidUTF8},
      {"\"\xC0\xAF\"", &ErrInvalidUTF8},
      {Nested(65, "1"), &ErrNestingDepth},
      {Nested(70, "1"), &ErrNestingDepth},
      {"{1:1}", &ErrInvalidJSON},
      {R"("\x")", &ErrInvalidJSON},
      {R"("\u12")", &ErrInvalidJSON},
      {R"("\u12G4")", &ErrInvalidJSON},
      {"\"abc\\", &ErrInvalidJSON},
      {"\"abc", &ErrInvalidJSON},
      {"", &ErrInvalidJSON},
      {"   ", &ErrInvalidJSON},
      {"[1] [2]", &ErrInvalidJSON},
      {"[1,]", &ErrInvalidJSON},
      {"01", &ErrInvalidJSON},
      {"[1.]", &ErrInvalidJSON},
      {"{\"a\" 1}", &ErrInvalidJSON},
      {"[\"a\tb\"]", &ErrInvalidJSON},
      {"tru", &ErrInvalidJSON},
      // Step order: encoding before escapes, escapes before structure.
      {"[1,,\"\\ud800\"]", &ErrInvalidUTF8},
      {"{\"a\":1,\"a\":2,\"b\":\"\\x\"}", &ErrInvalidJSON},
      {"{\"a\":\"\\ud800\"} \xFF", &ErrInvalidUTF8},
      // Within the structure step the first fault in the text wins.
      {Cat({"{\"a\":1,\"a\":", Nested(70, "1"), "}"}), &ErrDuplicateKey},
      {Cat({"[", Nested(70, "1"), ",{\"a\":1,\"a\":2}]"}), &ErrNestingDepth},
      {"[1,2 {\"a\":1,\"a\":2}]", &ErrInvalidJSON},
      // A second value is scanned too: a repeated name there is reported as such.
      {"{} {\"a\":1,\"a\":2}", &ErrDuplicateKey},
      {Cat({"1 ", Nested(65, "")}), &ErrNestingDepth},
  };
  for (const auto& c : cases) {
    auto r = CanonicalizeJSON(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().text(), c.want->text()) << c.input;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.input;
  }
}

TEST(CanonicalizeJSON, LargeObjectsFindRepeatsAndSort) {
  std::string doc = "{";
  for (int i = 999; i >= 0; --i) {
    const std::string n = std::to_string(i);
    doc.append("\"k").append(n).append("\":").append(n).append(",");
  }
  std::string dup = doc;
  dup.append("\"k500\":0}");
  doc += "\"end\":true}";
  auto r = CanonicalizeJSON(doc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->substr(0, 22), R"({"end":true,"k0":0,"k1)");
  auto d = CanonicalizeJSON(dup);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(Is(d.error(), ErrDuplicateKey));
}

// A thread keeps the buffers of one call for the next: what a large object left behind neither
// changes later results nor ends up as the room of a small result.
TEST(CanonicalizeJSON, BuffersKeptBetweenCallsLeaveNoTrace) {
  std::string large = "{";
  for (int i = 20000; i > 0; --i) {
    large.append("\"m").append(std::to_string(i)).append("\":{\"z\":[1,{\"y\":2,\"x\":3}],\"a\":0},");
  }
  large += "\"a\":0}";
  const std::string small = R"({"b":{"d":1,"c":2},"a":[{"f":3,"e":4}]})";
  const std::string small_want = R"({"a":[{"e":4,"f":3}],"b":{"c":2,"d":1}})";

  auto first = CanonicalizeJSON(large);
  ASSERT_TRUE(first.has_value());
  auto s = CanonicalizeJSON(small);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, small_want);
  EXPECT_LT(s->capacity(), 4096u);
  auto again = CanonicalizeJSON(large);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(CanonicalizeJSON(small).value(), small_want);
}

// The string scanner reads sixteen bytes at a time, takes the characters to look at one by one from
// the block's mask (an escape may run into the next block), and reads the last few dozen bytes of
// the input through a padded copy. Each piece is tried after every amount of plain text, alone and
// repeated, as a value, as a member name and as a value followed by more text, so that it falls on
// every place in a block, both before and within the last bytes of the input.
TEST(CanonicalizeJSON, StringPiecesAtEveryPlaceInABlock) {
  const struct {
    std::string piece;
    std::string want;         // its canonical form
    const Sentinel* refused;  // or the refusal
  } pieces[] = {
      {"\\n", "\\n", nullptr},
      {"\\\"", "\\\"", nullptr},
      {"\\\\", "\\\\", nullptr},
      {"\\/", "/", nullptr},
      {"\\u00e9", "\xC3\xA9", nullptr},
      {"\\u00E9", "\xC3\xA9", nullptr},
      {"\\u001F", "\\u001f", nullptr},
      {"\\u000a", "\\n", nullptr},
      {"\\u0022", "\\\"", nullptr},
      {"\\u005C", "\\\\", nullptr},
      {"\\u0041", "A", nullptr},
      {"\\u00fF", "\xC3\xBF", nullptr},
      {"\\u0800", "\xE0\xA0\x80", nullptr},
      {"\\uFFFF", "\xEF\xBF\xBF", nullptr},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", nullptr},
      {"\xC3\xA9", "\xC3\xA9", nullptr},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", nullptr},
      {"\x7F", "\x7F", nullptr},
      {"\xC3", "", &ErrInvalidUTF8},
      {"\xED\xA0\x80", "", &ErrInvalidUTF8},
      {"\xF0\x9F\x98", "", &ErrInvalidUTF8},
      {"\\ud83d", "", &ErrInvalidUTF8},
      {"\\ude00", "", &ErrInvalidUTF8},
      {"\\ud83d\\u0041", "", &ErrInvalidUTF8},
      {"\\x", "", &ErrInvalidJSON},
      {"\\u12G4", "", &ErrInvalidJSON},
      {"\\u00G1", "", &ErrInvalidJSON},
      {"\\u001", "", &ErrInvalidJSON},
      {"\x01", "", &ErrInvalidJSON},
  };
  for (const auto& p : pieces) {
    for (int pad = 0; pad <= 80; ++pad) {
      for (int repeat : {1, 5}) {
        std::string body(static_cast<size_t>(pad), 'a');
        std::string want = body;
        for (int i = 0; i < repeat; ++i) {
          body += p.piece;
          want += p.want;
        }
        const std::string more(64, 'b');
        const struct {
          std::string text;
          std::string want;
          const char* where;
        } layouts[] = {
            {Cat({"\"", body, "\""}), Cat({"\"", want, "\""}), ""},
            {Cat({"{\"", body, "\":1}"}), Cat({"{\"", want, "\":1}"}), " in a name"},
            {Cat({"[\"", body, "\",\"", more, "\"]"}), Cat({"[\"", want, "\",\"", more, "\"]"}), " before more"},
        };
        for (const auto& layout : layouts) {
          auto r = CanonicalizeJSON(layout.text);
          const std::string where = p.piece + " after " + std::to_string(pad) + layout.where;
          if (p.refused) {
            ASSERT_FALSE(r.has_value()) << where;
            EXPECT_EQ(r.error().text(), p.refused->text()) << where;
          } else {
            ASSERT_TRUE(r.has_value()) << where << ": " << r.error().text();
            EXPECT_EQ(*r, layout.want) << where;
          }
        }
        if (!p.refused) {
          auto open = CanonicalizeJSON(Cat({"\"", body}));
          ASSERT_FALSE(open.has_value()) << p.piece << " unterminated after " << pad;
          EXPECT_TRUE(Is(open.error(), ErrInvalidJSON));
        }
      }
    }
  }
}

// Every character that an escape "\u00XX" names, with hexadecimal digits of either case, takes
// the canonical form that the encoder gives the character itself.
TEST(CanonicalizeJSON, EveryEscapeOfTheFirst256CharactersTakesTheirForm) {
  for (int c = 0; c < 256; ++c) {
    std::string character(1, static_cast<char>(c));
    if (c >= 0x80) {
      character = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    auto want = MarshalCanonical(JsonValue(character));
    ASSERT_TRUE(want.has_value()) << c;
    for (const char* format : {"%02x", "%02X"}) {
      char digits[3];
      std::snprintf(digits, sizeof digits, format, c);
      auto r = CanonicalizeJSON(Cat({"\"\\u00", digits, "\""}));
      ASSERT_TRUE(r.has_value()) << c;
      EXPECT_EQ(*r, *want) << c;
    }
  }
}

// Numbers are copied, laid out from their digits, read exactly as integers, or go through a
// double; each way must give what the double round trip gives, alone (the number ends the input)
// and inside an array, and the encoder must give the same for the literal kept as number text,
// made directly or by the decoder (it copies a literal found to be its own canonical form).
// Beyond the double range the intake takes the largest double, where the encoder refuses number
// text.
TEST(CanonicalizeJSON, NumbersAtTheEdgesOfEachWay) {
  const struct {
    const char* literal;
    const char* want;
    bool beyond_range = false;
  } cases[] = {
      {"123456789012345", "123456789012345"},
      {"9007199254740991", "9007199254740991"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "9007199254740992"},
      {"-9007199254740995", "-9007199254740996"},
      {"1000000000000000000", "1000000000000000000"},
      {"9223372036854775807", "9223372036854776000"},
      {"18446744073709551615", "18446744073709552000"},
      {"18446744073709551616", "18446744073709552000"},
      {"99999999999999999999", "100000000000000000000"},
      {"1000000000000000000000", "1e+21"},
      {"0.5", "0.5"},
      {"-0.000001", "-0.000001"},
      {"0.0000012", "0.0000012"},
      {"0.00000012", "1.2e-7"},
      {"1.50", "1.5"},
      {"100.000", "100"},
      // Fractions that end in zeros, which only need cutting.
      {"74682.731060", "74682.73106"},
      {"-5.000", "-5"},
      {"-0.0", "0"},
      {"0.000", "0"},
      {"0.0000010", "0.000001"},
      {"0.00000010", "1e-7"},
      {"123456789012345.0", "123456789012345"},
      {"1234567890123456.0", "1234567890123456"},
      {"12345678901234567.0", "12345678901234568"},
      {"12345678901234.560", "12345678901234.56"},
      {"0.123456789012345670", "0.12345678901234566"},
      {"123456789012.345", "123456789012.345"},
      {"1234567890123.456", "1234567890123.456"},
      {"0.1234567890123456", "0.1234567890123456"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1.5E+3", "1500"},
      {"12.34e1", "123.4"},
      {"-0.0e5", "0"},
      {"0e-5", "0"},
      {"1e-7", "1e-7"},
      {"2.12204e237", "2.12204e+237"},
      {"5.23013e-21", "5.23013e-21"},
      {"5.5730e-21", "5.573e-21"},
      {"1.0e30", "1e+30"},
      {"2.000E-300", "2e-300"},
      {"-9.90e25", "-9.9e+25"},
      {"1.0e5", "100000"},
      {"1e00300", "1e+300"},
      {"4.9e-324", "5e-324"},
      {"2.4e-324", "0"},
      {"1e-291", "1e-291"},
      // The short decimals' exponents reach the ends of the normal range, and only there.
      {"1e-307", "1e-307"},
      {"-2.5E-307", "-2.5e-307"},
      {"9.99999999999999e307", "9.99999999999999e+307"},
      {"1.5e308", "1.5e+308"},
      {"1e-308", "1e-308"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1e-320", "1e-320"},
      {"0.1e-306", "1e-307"},
      {"12.5e-8", "1.25e-7"},
      {"7e20", "700000000000000000000"},
      {"7e21", "7e+21"},
      {"7.25e-7", "7.25e-7"},
      {"-7.25e-6", "-0.00000725"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1e309", "1.7976931348623157e+308", true},
      {"-1e309", "-1.7976931348623157e+308", true},
      // Spelled as the exponential layout writes them, or nearly.
      {"1e+21", "1e+21"},
      {"-1.5e-7", "-1.5e-7"},
      {"1.23456789012345e+300", "1.23456789012345e+300"},
      {"1.234567890123456e+300", "1.234567890123456e+300"},
      {"1E+21", "1e+21"},
      {"1e+021", "1e+21"},
      {"1.50e-7", "1.5e-7"},
      {"1e+20", "100000000000000000000"},
      {"1e-6", "0.000001"},
      {"1e+0", "1"},
      {"0e+5", "0"},
      {"1e-308", "1e-308"},
      {"-0", "0"},
  };
  for (const auto& c : cases) {
    auto alone = CanonicalizeJSON(c.literal);
    ASSERT_TRUE(alone.has_value()) << c.literal;
    EXPECT_EQ(*alone, c.want) << c.literal;
    auto listed = CanonicalizeJSON(Cat({"[", c.literal, ",", c.literal, "]"}));
    ASSERT_TRUE(listed.has_value()) << c.literal;
    EXPECT_EQ(*listed, Cat({"[", c.want, ",", c.want, "]"})) << c.literal;
    auto encoded = MarshalCanonical(JsonValue::Number(c.literal));
    ASSERT_EQ(encoded.has_value(), !c.beyond_range) << c.literal;
    auto decoded = DecodeJSON(Cat({"[", c.literal, "]"}));
    ASSERT_TRUE(decoded.has_value()) << c.literal;
    auto reencoded = MarshalCanonical(*decoded);
    ASSERT_EQ(reencoded.has_value(), !c.beyond_range) << c.literal;
    if (encoded) {
      EXPECT_EQ(*encoded, c.want) << c.literal;
      EXPECT_EQ(*reencoded, Cat({"[", c.want, "]"})) << c.literal;
    }
  }
}

// Names sort by UTF-16 code units through a ranked eight-byte prefix (radix passes from 64
// members on) and then whole names: names that share their first eight bytes, differ only past
// them, hold characters from U+E000 up or above U+FFFF at the eighth byte, or end in an escaped
// U+0000. The expected order comes from the names converted to UTF-16.
TEST(CanonicalizeJSON, NamesSortByUtf16Units) {
  const std::vector<std::string> stems = {
      "",  "a", "prefix__", "prefix__x", "prefix__\xEE\x80\x80", "prefix__\xF0\x90\x80\x80",
      "\xEE\x80\x80", "\xF0\x9F\x98\x80", "\xEF\xAC\x81", "aaaaaaa\xEE\x80\x80", "aaaaaaa\xF0\x90\x80\x80",
      "z\\u0000", "z"};
  struct Name {
    std::string text;     // as written in JSON
    std::string decoded;  // as it sorts and is written canonically (no escapes needed but U+0000)
    std::u16string units;
  };
  std::vector<Name> names;
  for (size_t i = 0; i < stems.size(); ++i) {
    for (const char* tail : {"", "0", "1", "10", "\xEF\xBF\xBF", "\xF0\x90\x80\x80"}) {
      Name n;
      n.text = stems[i] + tail;
      std::string decoded = stems[i] == "z\\u0000" ? std::string("z\0", 2) : stems[i];
      n.decoded = decoded + tail;
      for (size_t at = 0; at < n.decoded.size();) {
        const utf8::Rune r = utf8::Decode(n.decoded, at);
        if (r.value >= 0x10000) {
          n.units += static_cast<char16_t>(0xD800 + ((r.value - 0x10000) >> 10));
          n.units += static_cast<char16_t>(0xDC00 + ((r.value - 0x10000) & 0x3FF));
        } else {
          n.units += static_cast<char16_t>(r.value);
        }
        at += r.width;
      }
      const bool seen = std::any_of(names.begin(), names.end(),
                                    [&n](const Name& m) { return m.decoded == n.decoded; });
      if (!seen) names.push_back(n);
    }
  }
  ASSERT_GE(names.size(), 64u);
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  for (size_t count : {size_t{9}, names.size()}) {
    std::vector<Name> some(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
    std::string doc = "{";
    for (size_t i = 0; i < some.size(); ++i) {
      doc.append(i ? "," : "").append("\"").append(some[i].text).append("\":0");
    }
    doc += "}";
    std::sort(some.begin(), some.end(), [](const Name& a, const Name& b) { return a.units < b.units; });
    std::string want = "{";
    for (size_t i = 0; i < some.size(); ++i) {
      std::string canonical = some[i].decoded;
      if (const size_t nul = canonical.find('\0'); nul != std::string::npos) canonical.replace(nul, 1, "\\u0000");
      want.append(i ? "," : "").append("\"").append(canonical).append("\":0");
    }
    want += "}";
    auto r = CanonicalizeJSON(doc);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, want);
    // The same name once more, spelled with an escape, is a repeat however many members there are.
    const std::string repeated = Cat({doc.substr(0, doc.size() - 1), ",\"\\u0061\":1,\"a\":2}"});
    auto d = CanonicalizeJSON(repeated);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(Is(d.error(), ErrDuplicateKey)) << d.error().text();
  }
}

// Decoding the canonical output and encoding it again gives the same bytes.
TEST(CanonicalizeJSON, AgreesWithMarshalCanonical) {
  for (const char* input : {R"({"b":[1.50,2e3,{"z":null,"y":"\u00e9"}],"a":-0})",
                            "[12345678901234567,1e21,0.000001,1e-7]"}) {
    auto canon = CanonicalizeJSON(input);
    ASSERT_TRUE(canon.has_value());
    auto doc = DecodeJSON(*canon);
    ASSERT_TRUE(doc.has_value());
    auto again = MarshalCanonical(*doc);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *canon);
  }
}

TEST(Hex4, ExactlyFourHexDigits) {
  uint16_t v = 0;
  EXPECT_TRUE(hex4("00aF", v));
  EXPECT_EQ(v, 0x00AF);
  EXPECT_TRUE(hex4("FFFF", v));
  EXPECT_EQ(v, 0xFFFF);
  for (const char* bad : {"", "123", "12345", "12g4", "-123", " 123"}) {
    EXPECT_FALSE(hex4(bad, v)) << bad;
  }
}

TEST(ValidateStructure, AllowsSeveralValuesButNotOpenBrackets) {
  EXPECT_TRUE(validateStructure("[1] {\"a\":2} 3").has_value());
  EXPECT_TRUE(validateStructure("").has_value());
  EXPECT_FALSE(validateStructure("[1").has_value());
  EXPECT_TRUE(Is(validateStructure(R"({"a":1,"a":1})").error(), ErrDuplicateKey));
  EXPECT_TRUE(Is(validateStructure(Nested(65, "")).error(), ErrNestingDepth));
}

TEST(MapJSONError, DuplicateOrInvalid) {
  EXPECT_EQ(&mapJSONError(Error("json: duplicate member name \"a\"")), &ErrDuplicateKey);
  EXPECT_EQ(&mapJSONError(Error("unexpected end of input")), &ErrInvalidJSON);
}

}  // namespace
}  // namespace qel
