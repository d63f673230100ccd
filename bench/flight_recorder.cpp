// Flight journal throughput.
//
// Appends: every append writes one line and flushes it to stable storage, so the physical limit is
// the storage's flush latency. The benchmark interleaves batches of journal appends with batches
// of a plain loop that writes lines of the same size to a file in the same folder with a flush
// after each, and reports both rates and their ratio (the journal's share of the physical limit).
// The folder is $QEL_BENCH_DIR, or the current folder (tmpfs would make the flush free).
//
// Verification: VerifyJournal over a journal of 100,000 entries held in memory and read from a
// stream, in bytes per second.
#include "recorder/flight_recorder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using qel::JsonValue;
using namespace qel::recorder;

fs::path benchDir() {
  const char* env = std::getenv("QEL_BENCH_DIR");
  fs::path base = env && *env ? fs::path(env) : fs::current_path();
  std::random_device rd;
  fs::path dir = base / std::string("qel-bench-").append(std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

JsonValue sampleData(int i) {
  return JsonValue::MakeObject({{"run_id", "run-0123456789abcdef"},
                                {"command", "node server.js --stdio"},
                                {"pid", 4242 + i},
                                {"workspace", "/home/agent/work/project"},
                                {"exit_code", 0}});
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_JournalAppendVsPlainFlush(benchmark::State& state) {
  const fs::path dir = benchDir();
  auto rec = NewFlightRecorder((dir / "flight.jsonl").string());
  if (!rec) {
    state.SkipWithError(rec.error().text().c_str());
    return;
  }
  // The plain loop writes lines exactly as long as the journal's.
  auto first = (*rec)->Append(1700000000000000000, "process.step", sampleData(0));
  const std::string line = JournalLine(*first).value();
  const std::string plain_path = (dir / "plain.jsonl").string();
  const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  constexpr int kBatch = 100;
  double journal_s = 0, plain_s = 0;
  int64_t n = 0, i = 1;
  auto journalBatch = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kBatch; ++k, ++i) {
      auto e =
          (*rec)->Append(1700000000000000000 + i, "process.step", sampleData(static_cast<int>(i)));
      benchmark::DoNotOptimize(e);
    }
    journal_s += seconds(std::chrono::steady_clock::now() - t0);
  };
  auto plainBatch = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kBatch; ++k) {
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
          ::fdatasync(fd) != 0) {
        state.SkipWithError("plain write failed");
        break;
      }
    }
    plain_s += seconds(std::chrono::steady_clock::now() - t0);
  };
  bool journal_first = true;
  for (auto _ : state) {
    // Alternating which loop goes first cancels any advantage of going first or second.
    if (journal_first) {
      journalBatch();
      plainBatch();
    } else {
      plainBatch();
      journalBatch();
    }
    journal_first = !journal_first;
    n += kBatch;
  }
  ::close(fd);
  (void)(*rec)->Close();
  fs::remove_all(dir);

  const double journal_rate = static_cast<double>(n) / journal_s;
  const double plain_rate = static_cast<double>(n) / plain_s;
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.counters["journal_appends_per_s"] = journal_rate;
  state.counters["plain_flushes_per_s"] = plain_rate;
  state.counters["ratio"] = journal_rate / plain_rate;
}
BENCHMARK(BM_JournalAppendVsPlainFlush)->Iterations(30)->Unit(benchmark::kMillisecond);

// A journal of 100,000 entries, serialised as the recorder writes it.
const std::string& bigJournal() {
  static const std::string text = [] {
    std::string out;
    Entry e;
    e.PrevHash = std::string(64, '0');
    for (int i = 1; i <= 100000; ++i) {
      e.Seq = i;
      e.Timestamp = 1700000000000000000 + i;
      e.Event = "process.step";
      e.Data = sampleData(i);
      e.Hash = EntryHash(e).value();
      out += JournalLine(e).value();
      e.PrevHash = e.Hash;
    }
    return out;
  }();
  return text;
}

void BM_VerifyJournalMemory(benchmark::State& state) {
  const std::string& text = bigJournal();
  for (auto _ : state) {
    auto got = VerifyJournal(text);
    if (!got || got->size() != 100000) state.SkipWithError("journal did not verify");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["journal_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_VerifyJournalMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_VerifyJournalStream(benchmark::State& state) {
  const std::string& text = bigJournal();
  for (auto _ : state) {
    std::istringstream in(text);
    auto got = VerifyJournal(in);
    if (!got || got->size() != 100000) state.SkipWithError("journal did not verify");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_VerifyJournalStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
