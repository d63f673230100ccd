#include "conformance/vectors.h"

#include <optional>
#include <vector>

#include "core/record.h"

namespace qel::conformance {

namespace {

constexpr std::string_view kJsonSuffix = ".json";

// What counting reads of a vector file; every other member is ignored.
struct CountingRecord {
  std::vector<RawJson> cases;
  std::optional<RawJson> entries;
  std::optional<RawJson> checkpoint;

  static const JsonFields<CountingRecord>& JsonSchema() {
    static const JsonFields<CountingRecord> fields{
        {"cases", &CountingRecord::cases},
        {"entries", &CountingRecord::entries},
        {"checkpoint", &CountingRecord::checkpoint},
    };
    return fields;
  }
};

// The number of cases one vector file contributes, or 0 when it does not decode.
int casesInFile(std::string_view text) {
  auto record = DecodeLenient<CountingRecord>(text);
  if (!record) return 0;
  if (!record->cases.empty()) return static_cast<int>(record->cases.size());
  return (record->entries ? 1 : 0) + (record->checkpoint ? 1 : 0);
}

}  // namespace

int countCases(const FileTree& tree, std::string_view dir) {
  auto entries = tree.List(dir);
  if (!entries) return 0;
  int sum = 0;
  for (const DirEntry& e : *entries) {
    if (e.is_dir || !e.name.ends_with(kJsonSuffix)) continue;
    auto text = tree.Read(std::string(dir) + "/" + e.name);
    if (text) sum += casesInFile(*text);
  }
  return sum;
}

int countCases(std::string_view dir) { return countCases(Embedded(), dir); }

std::pair<int, int> VectorCounts() { return {countCases("vectors/v1"), countCases("vectors/v2")}; }

}  // namespace qel::conformance
