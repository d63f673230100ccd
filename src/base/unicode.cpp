/*
 * Answers character questions from the generated tables by binary search. Category and script come
 * from sorted, disjoint ranges, and gaps read as unassigned or kOther. The class predicates test a
 * span of Category enumerators, so they rely on its declaration order. Case folding searches a
 * sorted pair table, with ASCII handled inline.
 */
#include "base/unicode.h"

#include <algorithm>

#include "base/unicode_tables.h"
#include "base/utf8.h"

namespace qel::unicode {

namespace {

// The range of a sorted, disjoint range table that holds r, or nullptr.
template <class Range>
const Range* findRange(const Range* table, size_t count, char32_t r) {
  const Range* end = table + count;
  // Finds the first range starting after r, so only the one before it can hold r. With ranges
  // 0x41..0x5A and 0x61..0x7A, r = 0x60 steps back to the first range and fails its last bound.
  const Range* it =
      std::upper_bound(table, end, r, [](char32_t v, const Range& x) { return v < x.first; });
  if (it == table) return nullptr;
  --it;
  return r <= it->last ? it : nullptr;
}

bool inGroup(Category c, Category first, Category last) { return c >= first && c <= last; }

}  // namespace

Category GeneralCategory(char32_t r) {
  const auto* range = findRange(tables::kCategories, tables::kCategoryCount, r);
  return range != nullptr ? range->category : Category::kCn;
}

bool IsLetter(char32_t r) { return inGroup(GeneralCategory(r), Category::kLu, Category::kLo); }
bool IsMark(char32_t r) { return inGroup(GeneralCategory(r), Category::kMn, Category::kMe); }
bool IsNumber(char32_t r) { return inGroup(GeneralCategory(r), Category::kNd, Category::kNo); }
bool IsPunct(char32_t r) { return inGroup(GeneralCategory(r), Category::kPc, Category::kPo); }
bool IsSymbol(char32_t r) { return inGroup(GeneralCategory(r), Category::kSm, Category::kSo); }

bool IsPrint(char32_t r) {
  // ASCII counts only from space to tilde. Beyond ASCII, only Lu through So count, which leaves
  // out separators such as the non-ASCII Zs spaces.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return inGroup(GeneralCategory(r), Category::kLu, Category::kSo);
}

bool IsGraphic(char32_t r) { return IsPrint(r) || GeneralCategory(r) == Category::kZs; }

Script ScriptOf(char32_t r) {
  const auto* range = findRange(tables::kScripts, tables::kScriptCount, r);
  return range != nullptr ? range->script : Script::kOther;
}

char32_t SimpleFold(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  const tables::FoldPair* end = tables::kFolds + tables::kFoldCount;
  const tables::FoldPair* it = std::lower_bound(
      tables::kFolds, end, r, [](const tables::FoldPair& p, char32_t v) { return p.from < v; });
  return (it != end && it->from == r) ? it->to : r;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const utf8::Rune ra = utf8::Decode(a, i);
    const utf8::Rune rb = utf8::Decode(b, j);
    if (ra.value != rb.value && SimpleFold(ra.value) != SimpleFold(rb.value)) return false;
    i += ra.width;
    j += rb.width;
  }
  // A proper prefix is unequal: both texts must run out together.
  return i == a.size() && j == b.size();
}

}  // namespace qel::unicode
