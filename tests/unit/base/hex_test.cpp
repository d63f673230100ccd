/*
 * Checks that HexEncode writes lower case and that HexDecode accepts either case, round-trips all
 * 256 byte values, and gives exact errors.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Hex, EncodesLowerCaseAndRoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 256 bytes give 512 characters, running from "00" up to "ff".
  std::string text = HexEncode(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  auto back = HexDecode(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, all);
  EXPECT_EQ(HexDecode("ABcd").value(), "\xab\xcd");
  EXPECT_EQ(HexDecode("").value(), "");
}

// An invalid character is reported ahead of odd length: "00x" names byte 2. Odd length is reported
// only when every character is valid, as in "abc".
TEST(Hex, RefusesOddLengthsAndForeignCharacters) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "odd length hex text"},
      {"0g", "invalid hex character at input byte 1"},
      {"zz00", "invalid hex character at input byte 0"},
      {"00 1", "invalid hex character at input byte 2"},
      {"001", "odd length hex text"},
      {"00x", "invalid hex character at input byte 2"},
  };
  for (const auto& c : cases) {
    auto r = HexDecode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace qel
