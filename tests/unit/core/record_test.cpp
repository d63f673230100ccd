/*
 * Tests the record layer, where a struct lists its members by JSON name in JsonSchema and the
 * decoders fill those fields by pointer. DecodeLenient matches names with case folding, lets the
 * last occurrence win, skips unknown names, turns bad UTF-8 into U+FFFD, and refuses values that
 * do not fit the field's type. strictUnmarshal is the same, except that it refuses unknown members
 * at any depth. DecodeJSON gives an untyped JsonValue, which MarshalCanonical writes back out in
 * canonical form.
 */
#include "core/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

struct Inner {
  std::string id;
  // The int8_t field lets the tests check range limits on narrow integers (-128 accepted, 128
  // refused).
  int8_t small = 0;
  static const JsonFields<Inner>& JsonSchema() {
    static const JsonFields<Inner> f{{"id", &Inner::id}, {"small", &Inner::small}};
    return f;
  }
};

struct Outer {
  int64_t seq = 0;
  uint32_t count = 0;
  double timestamp = 0;
  float ratio = 0;
  bool ok = false;
  std::string event;
  // A one-letter name, so the Kelvin-sign case folding has a target.
  std::string k;
  std::vector<std::string> tags;
  std::vector<Inner> items;
  std::optional<Inner> inner;
  std::map<std::string, int64_t> totals;
  // JsonValue keeps a parsed tree, while RawJson below keeps the member's source text byte for
  // byte.
  JsonValue data;
  RawJson raw;
  static const JsonFields<Outer>& JsonSchema() {
    static const JsonFields<Outer> f{
        {"seq", &Outer::seq},       {"count", &Outer::count}, {"timestamp", &Outer::timestamp},
        {"ratio", &Outer::ratio},   {"ok", &Outer::ok},       {"event", &Outer::event},
        {"k", &Outer::k},           {"tags", &Outer::tags},   {"items", &Outer::items},
        {"inner", &Outer::inner},   {"totals", &Outer::totals}, {"data", &Outer::data},
        {"raw", &Outer::raw},
    };
    return f;
  }
};

TEST(DecodeLenient, FillsEveryKindOfField) {
  // seq and count take the exact ends of their ranges (INT64_MIN, UINT32_MAX), and "unknown" is
  // skipped along with everything nested in it.
  auto r = DecodeLenient<Outer>(R"({
    "seq": -9223372036854775808, "count": 4294967295, "timestamp": 1000001.5, "ratio": 0.25,
    "ok": true, "event": "start\u0021", "tags": ["a", "b"],
    "items": [{"id": "x", "small": -128}, {"id": "y"}], "inner": {"id": "z"},
    "totals": {"b": 2, "a": 1}, "data": {"n": 1.50, "s": [true, null]},
    "raw": { "keep" : [1, 2.0] }, "unknown": {"deep": [1]}
  })");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->seq, INT64_MIN);
  EXPECT_EQ(r->count, 4294967295u);
  EXPECT_EQ(r->timestamp, 1000001.5);
  EXPECT_EQ(r->ratio, 0.25f);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->event, "start!");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].small, -128);
  EXPECT_EQ(r->items[1].id, "y");
  ASSERT_TRUE(r->inner.has_value());
  EXPECT_EQ(r->inner->id, "z");
  EXPECT_EQ(r->totals, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  // The canonical form sorts the keys and writes 1.50 as 1.5.
  EXPECT_EQ(MarshalCanonical(r->data).value_or(""), R"({"n":1.5,"s":[true,null]})");
  ASSERT_TRUE(r->data.Find("n"));
  EXPECT_EQ(r->data.Find("n")->AsText(), "1.50");  // numbers keep their literal text
  // The whitespace inside the raw member is kept; only the text around the value is dropped.
  EXPECT_EQ(r->raw.text, R"({ "keep" : [1, 2.0] })");
}

TEST(DecodeLenient, NameMatchingAndRepeats) {
  const struct {
    const char* input;
    int64_t seq;
    const char* k;
  } cases[] = {
      {R"({"SEQ":1})", 1, ""},
      {R"({"seq":1,"Seq":2})", 2, ""},  // the last occurrence wins, folded or not
      {R"({"Seq":2,"seq":1})", 1, ""},
      {"{\"\xE2\x84\xAA\":\"kelvin\"}", 0, "kelvin"},  // U+212A folds to k
      {R"({"K":"upper"})", 0, "upper"},
      {R"({"seq":5,"seq":null})", 5, ""},  // null leaves a scalar as it is
  };
  for (const auto& c : cases) {
    auto r = DecodeLenient<Outer>(c.input);
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().text();
    EXPECT_EQ(r->seq, c.seq) << c.input;
    EXPECT_EQ(r->k, c.k) << c.input;
  }
}

// For containers, optionals, RawJson and JsonValue, null resets the field to empty, unlike
// scalars.
TEST(DecodeLenient, NullEmptiesContainersAndRawValues) {
  auto r = DecodeLenient<Outer>(
      R"({"tags":["a"],"tags":null,"inner":{"id":"x"},"inner":null,"raw":[1],"raw":null,
          "data":{},"data":null})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->tags.empty());
  EXPECT_FALSE(r->inner.has_value());
  EXPECT_TRUE(r->raw.empty());
  EXPECT_TRUE(r->data.is_null());
}

TEST(DecodeLenient, BadUtf8BecomesReplacement) {
  auto r = DecodeLenient<Outer>("{\"event\":\"a\xFF\xC0z\",\"tags\":[\"\\ud800x\"]}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->event, "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(r->tags.at(0), "\xEF\xBF\xBDx");
}

TEST(DecodeLenient, Failures) {
  const struct {
    std::string input;
    const Sentinel* want;
  } cases[] = {
      {R"({"seq":"1"})", &ErrWrongType},
      {R"({"seq":1.5})", &ErrWrongType},
      {R"({"seq":1e2})", &ErrWrongType},
      {R"({"seq":9223372036854775808})", &ErrWrongType},
      {R"({"count":-1})", &ErrWrongType},
      {R"({"items":[{"small":128}]})", &ErrWrongType},
      {R"({"timestamp":"x"})", &ErrWrongType},
      {R"({"timestamp":1e400})", &ErrWrongType},
      {R"({"ratio":1e39})", &ErrWrongType},
      {R"({"event":{}})", &ErrWrongType},
      {R"({"tags":"a"})", &ErrWrongType},
      {R"({"tags":[1]})", &ErrWrongType},
      {R"({"inner":[]})", &ErrWrongType},
      {R"({"totals":{"a":"b"}})", &ErrWrongType},
      {R"({"ok":0})", &ErrWrongType},
      {"[]", &ErrWrongType},
      // Syntax errors win over type errors met earlier.
      {R"({"seq":"1",})", &ErrInvalidJSON},
      {"{} x", &ErrInvalidJSON},
      {"{}{}", &ErrInvalidJSON},
      {"", &ErrInvalidJSON},
      {R"({"event":"a	b"})", &ErrInvalidJSON},
      {R"({"event":"\x"})", &ErrInvalidJSON},
      {std::string("{\"data\":").append(5000, '[').append(5000, ']').append("}"), &ErrNestingDepth},
  };
  for (const auto& c : cases) {
    auto r = DecodeLenient<Outer>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input.substr(0, 80);
    // Is compares the error with its sentinel and does not compare the text.
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.input.substr(0, 80) << ": " << r.error().text();
  }
}

TEST(StrictUnmarshal, RefusesUnknownMembersAtAnyDepth) {
  const struct {
    const char* input;
    bool ok;
  } cases[] = {
      {R"({"seq":1,"inner":{"id":"a"}})", true},
      {R"({"seq":1} trailing is not read)", true},
      {R"({"SEQ":1})", true},
      {R"({"data":{"anything":1},"raw":{"goes":2},"totals":{"any":3}})", true},
      {R"({"seq":1,"extra":2})", false},
      {R"({"inner":{"id":"a","extra":2}})", false},
      {R"({"items":[{"id":"a"},{"oops":1}]})", false},
  };
  for (const auto& c : cases) {
    Outer o;
    auto st = strictUnmarshal(c.input, o);
    EXPECT_EQ(st.has_value(), c.ok) << c.input;
    if (!c.ok && !st) {
      EXPECT_TRUE(Is(st.error(), ErrUnknownField)) << st.error().text();
    }
  }
  Outer o;
  // The unknown name comes before the bad seq value in the text, so it is the one reported.
  auto st = strictUnmarshal(R"({"extra":1,"seq":"x"})", o);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "unknown field: \"extra\"");  // the first fault is reported
}

// The record the embedded vector files are counted with.
struct Counting {
  std::vector<JsonValue> cases;
  std::optional<JsonValue> entries;
  std::optional<JsonValue> checkpoint;
  static const JsonFields<Counting>& JsonSchema() {
    static const JsonFields<Counting> f{{"cases", &Counting::cases},
                                        {"entries", &Counting::entries},
                                        {"checkpoint", &Counting::checkpoint}};
    return f;
  }
};

TEST(DecodeLenient, CountingRecord) {
  // The unknown "version" is ignored, and entries stays unset because it is absent.
  auto a = DecodeLenient<Counting>(R"({"version":1,"cases":[{"x":1},2,"three"]})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->cases.size(), 3u);
  EXPECT_FALSE(a->entries.has_value());
  // An optional becomes set whenever its member is present, even with an empty value.
  auto b = DecodeLenient<Counting>(R"({"cases":[],"entries":[1,2],"checkpoint":{}})");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->entries.has_value() && b->checkpoint.has_value());
  // cases must be an array, even though its elements may be any JSON.
  EXPECT_FALSE(DecodeLenient<Counting>(R"({"cases":{}})").has_value());
  EXPECT_FALSE(DecodeLenient<Counting>(R"({"cases":"x"})").has_value());
}

TEST(DecodeLenient, TopLevelMapOfRawValues) {
  auto r = DecodeLenient<std::map<std::string, RawJson>>(
      R"({"mcpServers": {"a": {"command": "x"}}, "n": 1.0, "s": "\u00e9"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("mcpServers").text, R"({"a": {"command": "x"}})");
  EXPECT_EQ(r->at("n").text, "1.0");
  EXPECT_EQ(r->at("s").text, R"("\u00e9")");
  EXPECT_FALSE((DecodeLenient<std::map<std::string, RawJson>>("[1]").has_value()));
}

TEST(DecodeJSON, Documents) {
  // Unlike strict canonicalising, DecodeJSON accepts repeated names and keeps the last one, so b
  // ends as 2 and -0.5e1 reads as -5.
  auto v = DecodeJSON(R"( {"b":[1,"x",null,true,{}],"a":-0.5e1,"b":2} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(MarshalCanonical(*v).value_or(""), R"({"a":-5,"b":2})");
  // The nesting limit is hit before the unclosed brackets are, so depth is reported and not
  // syntax.
  EXPECT_TRUE(Is(DecodeJSON(std::string(100000, '[')).error(), ErrNestingDepth));
  EXPECT_TRUE(Is(DecodeJSON("[1] [2]").error(), ErrInvalidJSON));
  // A leading UTF-8 byte order mark is refused.
  EXPECT_TRUE(Is(DecodeJSON("\xEF\xBB\xBF{}").error(), ErrInvalidJSON));
}

}  // namespace
}  // namespace qel
