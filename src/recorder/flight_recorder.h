// The flight journal: a hash-chained, append-only file of JSON lines. Each line is one entry in
// canonical JSON; each entry's hash covers its own content and the previous entry's hash, so that
// editing, reordering, inserting or deleting a line breaks the chain. Cutting lines off the end is
// caught only against an anchor kept elsewhere (an entry count and the expected head hash).
//
// Every appended line is written with one write and flushed to stable storage before Append
// returns, so the journal survives a crash of the process up to the last returned entry.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json.h"

namespace qel::recorder {

// The only two verification failures (besides read errors); returned bare, tested by identity.
inline constexpr Sentinel ErrHashMismatch("flight recorder hash mismatch");
inline constexpr Sentinel ErrTruncated("flight recorder truncation detected");
// The line reader's error for a line longer than kMaxJournalLine.
inline constexpr Sentinel ErrLineTooLong("journal line too long");

// The longest journal line the reader accepts, its line feed included.
inline constexpr size_t kMaxJournalLine = size_t{8} << 20;

struct Entry {
  int64_t Seq = 0;        // 1, 2, 3, ... without gaps
  int64_t Timestamp = 0;  // as the caller gave it; never interpreted
  std::string Event;
  JsonValue Data = JsonValue::EmptyObject();  // always an object
  std::string PrevHash;
  std::string Hash;  // SHA-256 of the canonical body, lower-case hexadecimal
};

// The journal line of an entry: canonical JSON of its six members and one line feed.
Result<std::string> JournalLine(const Entry& entry);
// The lower-case hexadecimal SHA-256 of the canonical body {data, event, prev_hash, seq,
// timestamp}.
Result<std::string> EntryHash(const Entry& entry);

class JournalFile;

class FlightRecorder {
 public:
  ~FlightRecorder();
  FlightRecorder(const FlightRecorder&) = delete;
  FlightRecorder& operator=(const FlightRecorder&) = delete;

  // Appends one entry (data: an object, or null for none) and returns a copy of it once its line
  // is on stable storage. On a write or flush error nothing moves: the entry is not kept and the
  // head stays.
  Result<Entry> Append(int64_t timestamp, std::string_view event, JsonValue data = {});
  Status Sync();
  // Flushes and closes; the recorder stays closed even when this reports an error. Closing again
  // succeeds without effect.
  Status Close();
  std::string Head() const;
  const std::string& Path() const { return path_; }
  // Every entry appended so far, in order.
  std::vector<Entry> Entries() const;

 private:
  friend Result<std::unique_ptr<FlightRecorder>> NewFlightRecorder(std::string path);
  FlightRecorder(std::string path, std::unique_ptr<JournalFile> file);

  const std::string path_;
  mutable std::mutex mu_;
  std::unique_ptr<JournalFile> file_;
  std::vector<Entry> entries_;
  std::string head_;
  bool closed_ = false;
};

// Creates the journal file, or empties an existing one (a journal is never continued), with
// owner-only permission bits where the host has them.
Result<std::unique_ptr<FlightRecorder>> NewFlightRecorder(std::string path);

struct JournalAnchor {
  int64_t Count = 0;
  std::string HeadHash;
};

// Reads a journal and returns its entries in order, or ErrHashMismatch, ErrTruncated (only with
// an anchor), ErrLineTooLong or a read error; never a partial list. Blank lines are skipped, a
// carriage return before a line feed is dropped, and surrounding white space is ignored.
Result<std::vector<Entry>> VerifyJournal(std::istream& in,
                                         const std::optional<JournalAnchor>& anchor = {});
Result<std::vector<Entry>> VerifyJournal(std::string_view journal,
                                         const std::optional<JournalAnchor>& anchor = {});

}  // namespace qel::recorder
