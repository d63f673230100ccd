// The generated tables behind base/unicode.h (internal to the base module).
#pragma once

#include <cstddef>

#include "base/unicode.h"

namespace qel::unicode::tables {

struct CategoryRange {
  char32_t first, last;
  Category category;
};
struct ScriptRange {
  char32_t first, last;
  Script script;
};
struct FoldPair {
  char32_t from, to;
};

// Sorted by code point; code points in no range are unassigned (categories) or kOther (scripts).
extern const CategoryRange kCategories[];
extern const size_t kCategoryCount;
extern const ScriptRange kScripts[];
extern const size_t kScriptCount;
extern const FoldPair kFolds[];
extern const size_t kFoldCount;

}  // namespace qel::unicode::tables
