/*
 * Checks the number formatting and JSON encoding used for audit entry bodies: pyFloat's decimal
 * forms, marshalV1's sorted-key output and escaping, and its refusal of non-finite numbers. Each
 * test feeds literal values in and compares the exact bytes produced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/json.h"

namespace qel {
namespace {

TEST(PyFloat, Forms) {
  const struct {
    double x;
    std::string want;
  } cases[] = {
      {1000000.0, "1000000.0"},
      {1000001.5, "1000001.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {2.5e16, "2.5e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1e100, "-1e+100"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {1e-05, "0.00001"},
      {1e-7, "0.0000001"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  // Integral doubles keep a trailing .0. Positional notation holds up to 9999999999999998.0 and
  // switches to an exponent at 1e16. Small magnitudes down to 5e-324 are spelled out in full with
  // no exponent.
  for (const auto& c : cases) EXPECT_EQ(pyFloat(c.x), c.want) << c.x;
}

TEST(MarshalV1, AuditEntryBodies) {
  JsonValue body = JsonValue::MakeObject({
      {"seq", 1},
      {"timestamp", 1000000.0},
      {"event", "start.run"},
      {"data", JsonValue::MakeObject({{"run_id", "run-1"}})},
      {"prev_hash", std::string(64, '0')},
      {"version", 1},
      {"algorithm_id", "HS256"},
      {"key_id", "kid-qel-d-wrap"},
  });
  // Keys come back sorted, so algorithm_id leads and version trails regardless of insertion order;
  // 1000000.0 keeps its .0.
  auto r = marshalV1(body);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r,
            "{\"algorithm_id\":\"HS256\",\"data\":{\"run_id\":\"run-1\"},\"event\":\"start.run\","
            "\"key_id\":\"kid-qel-d-wrap\",\"prev_hash\":\"" +
                std::string(64, '0') + "\",\"seq\":1,\"timestamp\":1000000.0,\"version\":1}");
  // Set on existing keys replaces their values; the nested data object is re-sorted too, putting
  // reason before run_id.
  body.Set("timestamp", 1000001.5);
  body.Set("data", JsonValue::MakeObject({{"run_id", "run-1"}, {"reason", "budget"}}));
  r = marshalV1(body);
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->find("\"data\":{\"reason\":\"budget\",\"run_id\":\"run-1\"}"), std::string::npos);
  EXPECT_NE(r->find("\"timestamp\":1000001.5"), std::string::npos);
}

TEST(MarshalV1, DiffersFromCanonicalWhereItMust) {
  const struct {
    JsonValue value;
    std::string want;
  } cases[] = {
      {JsonValue("<a> & \xE2\x80\xA8\xE2\x80\xA9 \x7f \xC3\xA9 \"\\\n\x01"),
       "\"\\u003ca\\u003e \\u0026 \\u2028\\u2029 \x7f \xC3\xA9 \\\"\\\\\\n\\u0001\""},
      {JsonValue("bad \xFF\xC0 end"), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {JsonValue::Sized<int32_t>(-7), "-7"},
      {JsonValue::Sized<uint8_t>(255), "255"},
      {JsonValue::Sized<int16_t>(-300), "-300"},
      {JsonValue::SizedPtr(42), "42"},
      {JsonValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JsonValue::Number("12345678901234567"), "12345678901234567"},
      {JsonValue::Number("1.50"), "1.50"},
      {JsonValue(0.1f), "0.10000000149011612"},
      {JsonValue::EmptyObject(), "{}"},
      {JsonValue::EmptyArray(), "[]"},
      {JsonValue(), "null"},
      {JsonValue::MakeObject({{"b<", 1}, {"a", JsonValue::MakeArray({true, false})}}),
       "{\"a\":[true,false],\"b\\u003c\":1}"},
  };
  for (const auto& c : cases) {
    auto r = marshalV1(c.value);
    ASSERT_TRUE(r.has_value()) << c.want;
    EXPECT_EQ(*r, c.want);
  }
}

TEST(MarshalV1, NaNAndInfinityAreNaN) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    // The non-finite value sits inside an array inside an object, so the error must surface from a
    // nested position; both infinities report ErrNaN as well.
    auto r = marshalV1(JsonValue::MakeObject({{"a", JsonValue::MakeArray({x})}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), ErrNaN.text());
  }
}

}  // namespace
}  // namespace qel
