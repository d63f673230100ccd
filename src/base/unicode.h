// Unicode character data, the same on every target: general categories, the printable class, the
// scripts Latin, Cyrillic and Greek, and simple case folding. Tables are generated at build time
// from the Unicode Character Database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::unicode {

enum class Category : uint8_t {
  kCn,  // unassigned
  kLu, kLl, kLt, kLm, kLo,
  kMn, kMc, kMe,
  kNd, kNl, kNo,
  kPc, kPd, kPs, kPe, kPi, kPf, kPo,
  kSm, kSc, kSk, kSo,
  kZs, kZl, kZp,
  kCc, kCf, kCs, kCo,
};

enum class Script : uint8_t { kOther, kLatin, kCyrillic, kGreek };

Category GeneralCategory(char32_t r);
bool IsLetter(char32_t r);  // L*
bool IsMark(char32_t r);    // M*
bool IsNumber(char32_t r);  // N*
bool IsPunct(char32_t r);   // P*
bool IsSymbol(char32_t r);  // S*
// Letters, marks, numbers, punctuation, symbols and the ASCII space: what may be shown as is.
bool IsPrint(char32_t r);
// Printable, or any space separator (Zs).
bool IsGraphic(char32_t r);

Script ScriptOf(char32_t r);

// The simple case folding of r (r itself when it has none).
char32_t SimpleFold(char32_t r);
// Equal under simple case folding, rune by rune (bytes that are not UTF-8 compare as U+FFFD).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace qel::unicode
