#include <gtest/gtest.h>

#include <string>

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
