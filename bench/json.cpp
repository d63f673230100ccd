// Throughput of the strict intake (CanonicalizeJSON: text to canonical bytes) and of the encoder
// (MarshalCanonical: document to canonical bytes) on representative generated documents: an MCP
// tools/list answer (~100 KB), a 1 MiB mixed document, a number-heavy and a string-heavy one with
// escapes. With QEL_BENCH_JSON_DIR set, the documents are also written there so that a peer can
// be measured on the same bytes (bench/json.sh).
#include <benchmark/benchmark.h>

// g++ 12 reports a false -Wrestrict inside std::string concatenation at -O3; the generators below
// are plain concatenation.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"

namespace {

// Deterministic source of words, numbers and escaped strings, built on mt19937_64. The same seed
// always yields the same sequence, so the generated documents are byte-identical from run to run.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // The result lies in [0, n), and n must not be zero.
  uint64_t Int(uint64_t n) { return rng_() % n; }
  // For Chance(50), the result is true when Int(100) falls in 0..49.
  bool Chance(int percent) { return Int(100) < static_cast<uint64_t>(percent); }
  std::string Word() {
    static const char* kWords[] = {"read", "file", "path", "user", "query", "limit", "server",
                                   "tool", "result", "content", "schema", "value", "index"};
    // The 13 matches the number of entries in kWords.
    return kWords[Int(13)];
  }
  std::string Sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += Word();
    }
    return s;
  }
  // JSON string text with escapes of several kinds.
  std::string EscapedText(int len) {
    // The pieces are JSON source text: backslash escapes of several kinds, raw multi-byte UTF-8
    // and plain ASCII. There are 12 entries, matching Int(12) below.
    static const char* kPieces[] = {"plain ", "\\n", "\\\"", "\\\\", "\\u00e9", "\\ud83d\\ude00",
                                    "\\t", "\\u001f", "caf\xC3\xA9 ", "\xE2\x82\xAC", "\\/", "<&>"};
    std::string s = "\"";
    // len counts pieces, not bytes, so the string's length varies with the pieces drawn.
    for (int i = 0; i < len; ++i) s += kPieces[Int(12)];
    return s + "\"";
  }
  std::string Number() {
    // The cases cover five forms. Case 0 gives a signed integer in [-1000000, 999999]. Case 1
    // gives an unsigned integer below 2^62. Case 2 gives a plain decimal. Case 3 gives an exponent
    // form such as 3.1234e-17, with a mantissa of 1 to 9 and an exponent of -300 to 299. The
    // default gives a fraction starting with 0.
    switch (Int(5)) {
      case 0: return std::to_string(static_cast<int64_t>(Int(2000000)) - 1000000);
      case 1: return std::to_string(Int(1ull << 62));
      case 2: return std::to_string(Int(1000000)) + "." + std::to_string(Int(1000000));
      case 3: return std::to_string(Int(9) + 1) + "." + std::to_string(Int(100000)) + "e" +
                     std::to_string(static_cast<int>(Int(600)) - 300);
      default: return "0." + std::to_string(Int(1000000000));
    }
  }

 private:
  std::mt19937_64 rng_;
};

std::string ToolsList(Gen& g) {
  std::string s = R"({"jsonrpc":"2.0","id":7,"result":{"tools":[)";
  // The size is checked before each tool is added, so the text ends a little over 100,000 bytes
  // before "]}}" closes it.
  for (int t = 0; s.size() < 100 * 1000; ++t) {
    if (t) s += ',';
    s += R"({"name":"tool_)" + std::to_string(t) + R"(","description":")" + g.Sentence(25) +
         R"(","inputSchema":{"type":"object","properties":{)";
    // Each tool gets 2 to 6 properties.
    const int props = 2 + static_cast<int>(g.Int(5));
    for (int p = 0; p < props; ++p) {
      if (p) s += ',';
      s += "\"" + g.Word() + std::to_string(p) + R"(":{"type":")" +
           (g.Chance(50) ? "string" : "integer") + R"(","description":")" + g.Sentence(8) + "\"}";
    }
    s += R"(},"required":[")" + g.Word() + R"(0"],"additionalProperties":false}})";
  }
  return s + "]}}";
}

std::string Mixed(Gen& g) {
  std::string s = "[";
  // This is the only generator that puts whitespace between tokens (",\n  " and spaces after
  // colons), so the text differs from its canonical form in layout as well as in member order.
  for (int i = 0; s.size() < (1 << 20); ++i) {
    if (i) s += ",\n  ";
    s += R"({"id":)" + std::to_string(i) + R"(, "user": {"name": ")" + g.Word() +
         R"(", "city": "Z\u00fcrich", "score": )" + g.Number() + R"(}, "tags": [")" + g.Word() +
         R"(", ")" + g.Word() + R"("], "active": )" + (g.Chance(50) ? "true" : "false") +
         R"(, "note": )" + g.EscapedText(4) + R"(, "parent": null, "ratio": )" + g.Number() + "}";
  }
  return s + "]";
}

std::string Numbers(Gen& g) {
  std::string s = "[";
  for (int i = 0; s.size() < (1 << 20); ++i) {
    if (i) s += ',';
    s += g.Number();
  }
  return s + "]";
}

std::string Strings(Gen& g) {
  std::string s = "{";
  // Keys k0, k1 and so on are not in byte order: "k10" sorts before "k2". The canonical output
  // therefore has to reorder members.
  for (int i = 0; s.size() < (1 << 20); ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(i) + "\":" + g.EscapedText(20);
  }
  return s + "}";
}

// text feeds CanonicalizeJSON and DecodeJSON. value is the tree decoded from text once, so
// MarshalCanonical is timed without any parsing.
struct Doc {
  const char* name;
  std::string text;
  qel::JsonValue value;
};

const std::vector<Doc>& Docs() {
  // The static local is built once, on first use. The push order fixes the index 0 to 3 that
  // state.range(0) selects.
  static const std::vector<Doc> docs = [] {
    Gen g(20260101);
    std::vector<Doc> d;
    d.push_back({"tools_list", ToolsList(g), {}});
    d.push_back({"mixed_1mib", Mixed(g), {}});
    d.push_back({"numbers", Numbers(g), {}});
    d.push_back({"strings", Strings(g), {}});
    const char* dir = std::getenv("QEL_BENCH_JSON_DIR");
    for (Doc& doc : d) {
      doc.value = qel::DecodeJSON(doc.text).value();
      // Files are named after the document, for example numbers.json. They are written in binary
      // mode so a peer reads the very same bytes.
      if (dir) std::ofstream(std::string(dir) + "/" + doc.name + ".json", std::ios::binary) << doc.text;
    }
    return d;
  }();
  return docs;
}

void BM_CanonicalizeJSON(benchmark::State& state) {
  const Doc& doc = Docs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(doc.name);
  for (auto _ : state) {
    auto r = qel::CanonicalizeJSON(doc.text);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  // All three benchmarks count the source text's size, even MarshalCanonical, whose output length
  // may differ, so their byte rates share one basis.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.text.size()));
}

void BM_MarshalCanonical(benchmark::State& state) {
  const Doc& doc = Docs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(doc.name);
  for (auto _ : state) {
    auto r = qel::MarshalCanonical(doc.value);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.text.size()));
}

void BM_DecodeJSON(benchmark::State& state) {
  const Doc& doc = Docs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(doc.name);
  for (auto _ : state) {
    auto r = qel::DecodeJSON(doc.text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.text.size()));
}

// DenseRange(0, 3) runs each benchmark once per document index. It must stay in step with the four
// entries in Docs.
BENCHMARK(BM_CanonicalizeJSON)->DenseRange(0, 3)->MinTime(0.5);
BENCHMARK(BM_MarshalCanonical)->DenseRange(0, 3)->MinTime(0.5);
BENCHMARK(BM_DecodeJSON)->DenseRange(0, 3)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
