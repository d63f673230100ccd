/*
 * Tests turning an argument list into one Windows command line and into an environment block.
 * quoteArg wraps an element in quotes only when it is empty or holds a space or tab, and escapes
 * backslashes only where a quote follows them. makeCommandLine joins the quoted program and
 * elements with single spaces, converts them to UTF-16, and refuses an element holding a NUL.
 * createEnvBlock ends each entry with a NUL and the block with one more, dropping entries that
 * hold a NUL.
 */
#include "sandbox/command_line.h"

#include <gtest/gtest.h>

namespace qel::sandbox {
namespace {

struct QuoteCase {
  const char* element;
  const char* written;
};

// Shared with the launcher tests, which pass each element to a real child.
const QuoteCase kQuoteCases[] = {
    {"", R"("")"},
    {R"(C:\dir\x.exe)", R"(C:\dir\x.exe)"},
    {"a b", R"("a b")"},
    {R"(a"b)", R"(a\"b)"},
    {R"(a\"b)", R"(a\\\"b)"},
    {R"(x\)", R"(x\)"},
    {R"(C:\my dir\)", R"("C:\my dir\\")"},
    {"tab\there", "\"tab\there\""},
    {R"(say "hi" now)", R"("say \"hi\" now")"},
    {R"(two\\ end\\)", R"("two\\ end\\\\")"},
};

TEST(QuoteArg, WritesEachElementSoTheRuntimeParsesItBack) {
  for (const auto& c : kQuoteCases) {
    EXPECT_EQ(quoteArg(c.element), c.written) << "element: " << c.element;
  }
}

TEST(MakeCommandLine, JoinsQuotedElementsWithSingleSpaces) {
  auto line = makeCommandLine(R"(C:\Program Files\t.exe)", {"", "a b", "-v"});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, uR"("C:\Program Files\t.exe" "" "a b" -v)");
}

TEST(MakeCommandLine, RefusesANulAndConvertsToUtf16) {
  EXPECT_FALSE(makeCommandLine("x.exe", {std::string("a\0b", 3)}).has_value());
  // A four-byte UTF-8 sequence becomes a surrogate pair, and the invalid byte becomes U+FFFD
  // rather than failing the call.
  auto line = makeCommandLine("x", {"\xC3\xA9\xF0\x9F\x98\x80", "\xFF"});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, u"x \u00E9\U0001F600 \uFFFD");
}

TEST(CreateEnvBlock, EndsWithTwoNulsAndSkipsEntriesWithANul) {
  EXPECT_EQ(createEnvBlock({}), std::u16string(2, u'\0'));
  // The entry holding a NUL is dropped; the explicit length of 27 is needed because the literal
  // itself contains NULs.
  EXPECT_EQ(createEnvBlock({"A=1", std::string("B=\0x", 4), "SystemRoot=C:\\Windows"}),
            std::u16string(u"A=1\0SystemRoot=C:\\Windows\0\0", 27));
}

}  // namespace
}  // namespace qel::sandbox
