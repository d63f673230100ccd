/*
 * Checks the unicode lookups against hand-picked code points: general category and printable class
 * per code point, the script of letters that look alike across alphabets, and simple case folding
 * with the string comparison built on it. Each test builds its expectations inline, and failures
 * print the code point in hex. The cases also show how the printable and graphic classes split
 * space separators.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace qel::unicode {
namespace {

// Among the space separators only U+0020 counts as printable. Combining marks, symbols and letters
// are printable. Controls, format characters, surrogates, private-use and unassigned points are
// not.
TEST(Unicode, CategoriesAndPrintableClass) {
  struct Case {
    char32_t r;
    Category cat;
    bool print;
  } cases[] = {
      {U'A', Category::kLu, true},        {U'z', Category::kLl, true},
      {U' ', Category::kZs, true},        {0x00A0, Category::kZs, false},
      {0x3000, Category::kZs, false},     {U'\t', Category::kCc, false},
      {0x7F, Category::kCc, false},       {0x00AD, Category::kCf, false},
      {0x200B, Category::kCf, false},     {0x202E, Category::kCf, false},
      {0x0301, Category::kMn, true},      {U'5', Category::kNd, true},
      {0x2014, Category::kPd, true},      {0x20AC, Category::kSc, true},
      {0x1F600, Category::kSo, true},     {0x4E00, Category::kLo, true},  // inside a range row
      {0xAC01, Category::kLo, true},      {0xD800, Category::kCs, false},
      {0xE000, Category::kCo, false},     {0x0378, Category::kCn, false},
      {0x10FFFF, Category::kCn, false},   {0xE0001, Category::kCf, false},
  };
  for (const Case& c : cases) {
    // The code point is streamed as a hex integer, because a char32_t cannot be printed directly
    // in the failure message.
    EXPECT_EQ(GeneralCategory(c.r), c.cat) << std::hex << static_cast<uint32_t>(c.r);
    EXPECT_EQ(IsPrint(c.r), c.print) << std::hex << static_cast<uint32_t>(c.r);
  }
  // The no-break space is graphic even though the table above marks it as not printable, so the
  // graphic class is the wider of the two for spaces.
  EXPECT_TRUE(IsGraphic(0x00A0));
}

// Anything outside the scripts tested here, such as a digit or a CJK ideograph, comes back as
// kOther.
TEST(Unicode, ScriptsOfLookAlikeLetters) {
  EXPECT_EQ(ScriptOf(U'a'), Script::kLatin);
  EXPECT_EQ(ScriptOf(0x0430), Script::kCyrillic);  // а
  EXPECT_EQ(ScriptOf(0x03BF), Script::kGreek);     // ο
  EXPECT_EQ(ScriptOf(U'1'), Script::kOther);       // digits belong to no script of these
  EXPECT_EQ(ScriptOf(0x4E00), Script::kOther);
}

// SimpleFold maps one code point to one code point. EqualFold compares the two strings code point
// by code point after folding, so a character whose fold needs several characters never matches
// its spelled-out form, and strings of different length never match.
TEST(Unicode, SimpleCaseFolding) {
  EXPECT_EQ(SimpleFold(U'K'), U'k');
  EXPECT_EQ(SimpleFold(0x212A), U'k');    // Kelvin sign
  EXPECT_EQ(SimpleFold(0x0130), 0x0130);  // dotted capital I folds only fully, not simply
  EXPECT_EQ(SimpleFold(0x1E9E), 0x00DF);  // capital sharp s, simple form
  EXPECT_EQ(SimpleFold(0x0416), 0x0436);
  EXPECT_TRUE(EqualFold("MCPServers", "mcpservers"));
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA" "ey", "KEY"));  // Kelvin sign K
  EXPECT_TRUE(EqualFold("\xD0\x96", "\xD0\xB6"));      // Ж ж
  EXPECT_FALSE(EqualFold("strasse", "stra\xC3\x9F" "e"));
  EXPECT_FALSE(EqualFold("ab", "abc"));
}

}  // namespace
}  // namespace qel::unicode
