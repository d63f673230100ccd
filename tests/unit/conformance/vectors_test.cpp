/*
 * Tests how the vector set counts its cases, both on the embedded set and on a small FileTree
 * built in memory. countCases sums over the files directly inside the named folder.
 */
#include "conformance/vectors.h"

#include <gtest/gtest.h>

namespace qel::conformance {
namespace {

// List returns the entries of an embedded folder, or nothing when the folder is absent.
TEST(Vectors, EmbeddedSetCountsItsCases) {
  EXPECT_EQ(VectorCounts(), std::make_pair(46, 100));
  EXPECT_EQ(VectorCounts(), VectorCounts()) << "counted afresh, same every time";
  auto v1 = Embedded().List("vectors/v1");
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->size(), 6u);
  auto v2 = Embedded().List("vectors/v2");
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->size(), 5u);
}

TEST(Vectors, CountingRuleOnASmallTree) {
  const FileTree tree({
      {"t/a.json", R"({"cases": [{"name": "x"}, {"name": "y"}, 3]})"},   // 3
      {"t/b.json", R"({"cases": [], "entries": [1, 2, 3], "checkpoint": {}})"},  // 2
      {"t/c.json", R"({"CASES": [1], "entries": [], "checkpoint": {}})"},  // 1: case-folded name
      {"t/d.json", R"({"cases": []})"},                                 // 0
      {"t/e.json", R"({"cases": {"a": 1}})"},                           // wrong type: 0
      {"t/f.json", R"({"cases": "many"})"},                             // wrong type: 0
      {"t/g.json", R"({"entries": null, "checkpoint": 0})"},            // null is absent: 1
      {"t/h.json", "not json"},                                         // 0
      {"t/i.json", R"({"cases": [1]} {"cases": [2]})"},                 // two values: 0
      {"t/j.json", R"({"cases": [1], "cases": [1, 2]})"},              // last one wins: 2
      {"t/.json", R"({"cases": [1]})"},                                 // just ".json": 1
      {"t/notes.txt", R"({"cases": [1]})"},
      {"t/data.JSON", R"({"cases": [1]})"},
      {"t/more.json/inner.json", R"({"cases": [1]})"},                  // a folder
      {"u/a.json", R"({"cases": [1, 2]})"},
  });
  EXPECT_EQ(countCases(tree, "t"), 3 + 2 + 1 + 1 + 2 + 1);
  EXPECT_EQ(countCases(tree, "u"), 2);
  EXPECT_EQ(countCases(tree, "t/more.json"), 1);
  EXPECT_EQ(countCases(tree, "nowhere"), 0);
  EXPECT_EQ(countCases(tree, "t/a"), 0);
}

}  // namespace
}  // namespace qel::conformance
