// Counting the cases of the embedded conformance vector set.
#pragma once

#include <string_view>
#include <utility>

#include "conformance/embedded.h"

namespace qel::conformance {

// The case counts of vectors/v1 and vectors/v2 of the embedded set, in that order.
std::pair<int, int> VectorCounts();

// The case count of one folder of a tree: for each *.json file directly inside it, the length of
// its "cases" array, or else 1 for an "entries" member plus 1 for a "checkpoint" member. Files
// that do not decode, and folders that do not exist, count 0.
int countCases(const FileTree& tree, std::string_view dir);
int countCases(std::string_view dir);

}  // namespace qel::conformance
