#include "base/text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(QuoteGo, KeepsPrintableTextAndEscapesEverythingElse) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
      {"\xC2\xA0", R"("\u00a0")"},            // no-break space is not printable
      {"\xC2\xAD", R"("\u00ad")"},            // soft hyphen, a format character
      {"\xE2\x80\x8B", R"("\u200b")"},        // zero width space
      {"\xE2\x80\xAE", R"("\u202e")"},        // right-to-left override
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xFF\xC3", R"("\xff\xc3")"},          // each bad byte on its own
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},   // a real U+FFFD is printable
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteGo(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qel
