#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace qel {
namespace {

TEST(FormatDuration, UnitsAndFractions) {
  using std::chrono::nanoseconds;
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

}  // namespace
}  // namespace qel
