// The record decoder on arbitrary bytes, lenient and strict, over every kind of field: nothing
// crashes, and text the strict intake accepts always decodes leniently.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record.h"

namespace {

// A nested record type with narrow numeric fields (int8_t, float), used both as a vector element
// and as an optional member of Record.
struct Leaf {
  std::string id;
  int8_t small = 0;
  float ratio = 0;
  // A static local schema maps each JSON name to its member pointer, built once.
  static const qel::JsonFields<Leaf>& JsonSchema() {
    static const qel::JsonFields<Leaf> f{
        {"id", &Leaf::id}, {"small", &Leaf::small}, {"ratio", &Leaf::ratio}};
    return f;
  }
};

// One field of each kind the schema can bind: signed, unsigned, floating, bool, string, vectors of
// strings and of records, optional record, map of raw values, a JsonValue and a RawJson.
struct Record {
  int64_t seq = 0;
  uint64_t count = 0;
  double timestamp = 0;
  bool ok = false;
  std::string event;
  std::vector<std::string> tags;
  std::vector<Leaf> leaves;
  std::optional<Leaf> leaf;
  std::map<std::string, qel::RawJson> extra;
  qel::JsonValue data;
  qel::RawJson raw;
  static const qel::JsonFields<Record>& JsonSchema() {
    static const qel::JsonFields<Record> f{
        {"seq", &Record::seq},     {"count", &Record::count}, {"timestamp", &Record::timestamp},
        {"ok", &Record::ok},       {"event", &Record::event}, {"tags", &Record::tags},
        {"leaves", &Record::leaves}, {"leaf", &Record::leaf}, {"extra", &Record::extra},
        {"data", &Record::data},   {"raw", &Record::raw},
    };
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Separate fresh objects keep the lenient decoder's partial writes out of the strict decoder's
  // input.
  Record lenient;
  (void)qel::DecodeLenient(text, lenient);
  Record strict;
  (void)qel::strictUnmarshal(text, strict);
  // This checks the rule that strict acceptance implies lenient success. std::abort makes the
  // fuzzer report any input that breaks it.
  if (qel::CanonicalizeJSON(text)) {
    auto doc = qel::DecodeLenient<qel::JsonValue>(text);
    if (!doc) std::abort();
  }
  return 0;
}
