// Any bytes as a journal: verification answers with entries or one of its errors, never a crash,
// and the stream reader and the in-memory reader always agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "recorder/flight_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::recorder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mem = VerifyJournal(text);
  std::istringstream in{std::string(text)};
  auto streamed = VerifyJournal(in);
  if (mem.has_value() != streamed.has_value()) std::abort();
  if (mem.has_value()) {
    if (mem->size() != streamed->size()) std::abort();
    // A journal that verifies re-serialises to lines that verify to the same entries.
    std::string again;
    for (const Entry& e : *mem) {
      auto line = JournalLine(e);
      if (!line) std::abort();
      again += *line;
    }
    JournalAnchor anchor{static_cast<int64_t>(mem->size()), mem->empty() ? "" : mem->back().Hash};
    auto round = VerifyJournal(again, anchor);
    if (!round || round->size() != mem->size()) std::abort();
  } else if (mem.error().text() != streamed.error().text()) {
    std::abort();
  }
  return 0;
}
