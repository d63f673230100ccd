/*
 * Checks Base64Encode and Base64Decode across four forms: kStd and kUrl with padding, and kRawStd
 * and kRawUrl without it. The tests cover published reference cases, round trips over many
 * lengths, and strict refusal of text that is not canonical. Refusal is checked against exact
 * error texts, and each text gives the offset of the first offending input byte.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// RFC 4648 section 10, plus bytes that fall on the two alphabets' differing characters.
TEST(Base64, EncodesTheReferenceCasesInAllFourForms) {
  // One byte string and its expected text in each form. The raw forms are the padded ones with the
  // trailing '=' removed, for example "Zg==" and "Zg".
  struct Case {
    std::string bytes, std, rawStd, url, rawUrl;
  } cases[] = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_", "-_-_"},
      {"\xff\xee", "/+4=", "/+4", "_-4=", "_-4"},
  };
  for (const auto& c : cases) {
    // Each case is checked both ways in all four forms: encoding must give the exact text, and
    // decoding that text must give the original bytes back.
    const std::pair<Base64Form, const std::string*> forms[] = {
        {Base64Form::kStd, &c.std},
        {Base64Form::kRawStd, &c.rawStd},
        {Base64Form::kUrl, &c.url},
        {Base64Form::kRawUrl, &c.rawUrl}};
    for (auto [form, text] : forms) {
      EXPECT_EQ(Base64Encode(c.bytes, form), *text);
      auto back = Base64Decode(*text, form);
      ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().text();
      EXPECT_EQ(*back, c.bytes);
    }
  }
}

// Covers lengths 0 to 39, so every remainder modulo 3 occurs many times, and the padded and raw
// tails are both exercised at each one.
TEST(Base64, RoundTripsEveryLengthUpToThreeBlocks) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    for (Base64Form form :
         {Base64Form::kStd, Base64Form::kRawStd, Base64Form::kUrl, Base64Form::kRawUrl}) {
      auto back = Base64Decode(Base64Encode(bytes, form), form);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, bytes);
    }
    // The byte is appended after the check, so the first round encodes the empty string. Values
    // wrap in char: n=0 gives 200, n=1 gives 237, and n=2 gives 274, which is 18 as a byte.
    bytes += static_cast<char>(n * 37 + 200);
  }
}

// A decoder that is lenient about padding, trailing bits, alphabet or whitespace would accept
// these texts. The expected offset points at the first byte that breaks the rule; for "Zg" in kStd
// it is 2, where the padding should begin.
TEST(Base64, RefusesEveryNonCanonicalText) {
  struct Case {
    std::string_view text;
    Base64Form form;
    const char* error;
  } cases[] = {
      {"Zg", Base64Form::kStd, "illegal base64 data at input byte 2"},       // padding missing
      {"Zg=", Base64Form::kStd, "illegal base64 data at input byte 3"},      // padding short
      {"Zg===", Base64Form::kStd, "illegal base64 data at input byte 4"},    // padding surplus
      {"Zm9v=", Base64Form::kStd, "illegal base64 data at input byte 4"},    // padding after full
      {"Zg==Zg==", Base64Form::kStd, "illegal base64 data at input byte 4"},  // data after pad
      {"Zg=a", Base64Form::kStd, "illegal base64 data at input byte 3"},
      {"Zh==", Base64Form::kStd, "illegal base64 data at input byte 1"},     // non-zero bits
      {"Zm9=", Base64Form::kStd, "illegal base64 data at input byte 2"},     // non-zero bits
      {"Z", Base64Form::kRawStd, "illegal base64 data at input byte 1"},     // one char short
      {"Zm9vY", Base64Form::kRawUrl, "illegal base64 data at input byte 5"},
      {"Zg==", Base64Form::kRawStd, "illegal base64 data at input byte 2"},  // raw forbids '='
      {"-_-_", Base64Form::kStd, "illegal base64 data at input byte 0"},     // wrong alphabet
      {"+/+/", Base64Form::kUrl, "illegal base64 data at input byte 0"},
      {"Zm9v\nYmFy", Base64Form::kStd, "illegal base64 data at input byte 4"},
      {" Zm9v", Base64Form::kStd, "illegal base64 data at input byte 0"},
      {std::string_view("Zm9v\0", 5), Base64Form::kStd, "illegal base64 data at input byte 4"},
  };
  // ASSERT_FALSE stops the test before error() is read on a result that holds a value.
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text, c.form);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace qel
