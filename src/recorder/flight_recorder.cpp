#include "recorder/flight_recorder.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "core/json_reader.h"
#include "core/record.h"
#include "recorder/journal_file.h"

namespace qel::recorder {
namespace {

constexpr size_t kInitialLineBuffer = size_t{64} << 10;

JsonValue entryBody(const Entry& e) {
  return JsonValue::MakeObject({{"seq", e.Seq},
                                {"timestamp", e.Timestamp},
                                {"event", e.Event},
                                {"data", e.Data},
                                {"prev_hash", e.PrevHash}});
}

// Unicode white space, as trimmed around journal lines.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    utf8::Rune r = utf8::Decode(s, 0);
    if (!isSpace(r.value)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    // Step back to the start of the last rune (at most four bytes).
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    utf8::Rune r = utf8::Decode(s, start);
    if (start + r.width != s.size() || !isSpace(r.value)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

// The journal's lines one at a time from a stream, through a buffer that starts at 64 KiB and
// grows as a line needs, up to kMaxJournalLine.
class StreamLines {
 public:
  explicit StreamLines(std::istream& in) : in_(in), buf_(kInitialLineBuffer, '\0') {}

  // The next line without its line feed, or false at the end or on an error (see error()).
  bool Next(std::string_view& line) {
    for (;;) {
      const auto begin = buf_.begin() + static_cast<ptrdiff_t>(start_);
      const auto end = buf_.begin() + static_cast<ptrdiff_t>(end_);
      const auto nl = std::find(begin + static_cast<ptrdiff_t>(scanned_), end, '\n');
      if (nl != end) {
        const size_t len = static_cast<size_t>(nl - begin);
        line = std::string_view(buf_.data() + start_, len);
        start_ += len + 1;
        scanned_ = 0;
        return true;
      }
      scanned_ = end_ - start_;
      if (eof_) {
        if (start_ == end_) return false;
        line = std::string_view(buf_.data() + start_, end_ - start_);
        start_ = end_;
        scanned_ = 0;
        return true;
      }
      if (!fill()) return false;
    }
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  bool fill() {
    if (start_ > 0) {
      std::copy(buf_.begin() + static_cast<ptrdiff_t>(start_),
                buf_.begin() + static_cast<ptrdiff_t>(end_), buf_.begin());
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      if (buf_.size() >= kMaxJournalLine) {
        error_ = Error(ErrLineTooLong);
        return false;
      }
      buf_.resize(std::min(buf_.size() * 2, kMaxJournalLine));
    }
    in_.read(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
    end_ += static_cast<size_t>(in_.gcount());
    if (in_.bad()) {
      error_ = Error("read journal: I/O error");
      return false;
    }
    if (in_.eof()) eof_ = true;
    return true;
  }

  std::istream& in_;
  std::string buf_;
  size_t start_ = 0, end_ = 0;
  size_t scanned_ = 0;  // bytes after start_ already known to hold no line feed
  bool eof_ = false;
  std::optional<Error> error_;
};

// The lines of a journal held in memory, under the same length limit as the stream reader.
class MemoryLines {
 public:
  explicit MemoryLines(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    const size_t nl = rest_.find('\n');
    const size_t len = nl == std::string_view::npos ? rest_.size() : nl;
    if (len >= kMaxJournalLine) {
      error_ = Error(ErrLineTooLong);
      return false;
    }
    line = rest_.substr(0, len);
    rest_.remove_prefix(nl == std::string_view::npos ? len : len + 1);
    return true;
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  std::string_view rest_;
  std::optional<Error> error_;
};

// A journal line as decoded: the six members, data as any value so that a line whose data is
// not an object can be told apart (and refused) after decoding.
struct lineRecord {
  int64_t seq = 0;
  int64_t timestamp = 0;
  std::string event;
  JsonValue data;
  std::string prev_hash;
  std::string hash;

  static const JsonFields<lineRecord>& JsonSchema() {
    static const JsonFields<lineRecord> fields{
        {"seq", &lineRecord::seq},
        {"timestamp", &lineRecord::timestamp},
        {"event", &lineRecord::event},
        {"data", &lineRecord::data},
        {"prev_hash", &lineRecord::prev_hash},
        {"hash", &lineRecord::hash},
    };
    return fields;
  }
};

constexpr std::string_view kLineMembers[] = {"seq",  "timestamp", "event",
                                             "data", "prev_hash", "hash"};

// True when a member's name equals one of the six only without regard to case ("timestamP").
// Such a line still decodes to the same entry, so accepting it would let a changed byte pass.
bool hasCaseVariantMember(std::string_view line) {
  JsonReader r(line);
  bool variant = false;
  r.ForEachMember([&](std::string_view name) {
    bool exact = false, folded = false;
    for (std::string_view m : kLineMembers) {
      exact = exact || name == m;
      folded = folded || unicode::EqualFold(name, m);
    }
    variant = variant || (folded && !exact);
    return r.SkipValue();
  });
  return variant;
}

void holdIntegersExactly(JsonValue& v);

// The entry a journal line holds, decoded leniently with numbers inside data kept as their
// literal text; the six member names must be exact.
Result<Entry> decodeLine(std::string_view line) {
  if (hasCaseVariantMember(line)) return Fail(ErrHashMismatch);
  Result<lineRecord> rec = DecodeLenient<lineRecord>(line);
  if (!rec) return Fail(rec.error());
  if (!rec->data.is_null() && !rec->data.is_object()) return Fail(ErrHashMismatch);
  Entry e;
  e.Seq = rec->seq;
  e.Timestamp = rec->timestamp;
  e.Event = std::move(rec->event);
  e.Data = rec->data.is_null() ? JsonValue::EmptyObject() : std::move(rec->data);
  holdIntegersExactly(e.Data);
  e.PrevHash = std::move(rec->prev_hash);
  e.Hash = std::move(rec->hash);
  return e;
}

// Number texts that are integer literals within 64 bits become integers, so that encoding
// writes their digits as they stand. The canonical form rounds longer number texts through a
// double, but the recorder writes 64-bit integers (such as nanosecond timestamps) exactly, and a
// line must re-encode to the bytes its writer produced.
void holdIntegersExactly(JsonValue& v) {
  if (v.is_number_text()) {
    const std::string& lit = v.AsText();
    if (lit.find_first_of(".eE") != std::string::npos) return;
    const char* first = lit.data();
    const char* last = lit.data() + lit.size();
    int64_t i = 0;
    if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
      v = JsonValue(i);
      return;
    }
    uint64_t u = 0;
    if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
      v = JsonValue(u);
    }
    return;
  }
  if (v.is_array()) {
    for (JsonValue& item : v.AsArray()) holdIntegersExactly(item);
  } else if (v.is_object()) {
    for (size_t i = 0; i < v.AsObject().size(); ++i) {
      holdIntegersExactly(*v.Find(v.AsObject()[i].first));
    }
  }
}

// True when the line is in canonical form. Lines holding long integers are compared with those
// integers written exactly (see holdIntegersExactly).
bool isCanonical(std::string_view line) {
  Result<std::string> canonical = CanonicalizeJSON(line);
  if (!canonical) return false;
  if (*canonical == line) return true;
  Result<JsonValue> doc = DecodeJSON(line);
  if (!doc) return false;
  holdIntegersExactly(*doc);
  Result<std::string> exact = MarshalCanonical(*doc);
  return exact && *exact == line;
}

// Checks one trimmed, non-blank line against the chain so far.
bool verifyLine(std::string_view line, int64_t count, std::string_view prev_hash, Entry& out) {
  if (!isCanonical(line)) return false;
  Result<Entry> entry = decodeLine(line);
  if (!entry) return false;
  if (entry->Seq != count + 1 || entry->PrevHash != prev_hash) return false;
  Result<std::string> hash = EntryHash(*entry);
  if (!hash || *hash != entry->Hash) return false;
  out = std::move(*entry);
  return true;
}

template <class Lines>
Result<std::vector<Entry>> verifyLines(Lines& lines, const std::optional<JournalAnchor>& anchor) {
  std::vector<Entry> entries;
  std::string prev(kGenesisHash);
  std::string_view raw;
  while (lines.Next(raw)) {
    std::string_view line = trimSpace(raw);
    if (line.empty()) continue;
    Entry entry;
    if (!verifyLine(line, static_cast<int64_t>(entries.size()), prev, entry)) {
      return Fail(ErrHashMismatch);
    }
    prev = entry.Hash;
    entries.push_back(std::move(entry));
  }
  if (lines.error()) return Fail(*lines.error());
  if (anchor) {
    const bool count_ok = static_cast<int64_t>(entries.size()) == anchor->Count;
    if (!count_ok || (!entries.empty() && entries.back().Hash != anchor->HeadHash)) {
      return Fail(ErrTruncated);
    }
  }
  return entries;
}

}  // namespace

Result<std::string> EntryHash(const Entry& entry) {
  Result<crypto::Digest> digest = SHA256Canonical(entryBody(entry));
  if (!digest) return Fail(digest.error());
  return crypto::DigestHex(*digest);
}

Result<std::string> JournalLine(const Entry& entry) {
  JsonValue line = entryBody(entry);
  line.Set("hash", entry.Hash);
  Result<std::string> bytes = MarshalCanonical(line);
  if (!bytes) return Fail(bytes.error());
  bytes->push_back('\n');
  return bytes;
}

Result<std::unique_ptr<FlightRecorder>> NewFlightRecorder(std::string path) {
  if (path.empty()) return Fail(Error("flight recorder requires a path"));
  Result<std::unique_ptr<JournalFile>> file = JournalFile::Create(path);
  if (!file) return Fail(file.error());
  return std::unique_ptr<FlightRecorder>(new FlightRecorder(std::move(path), std::move(*file)));
}

FlightRecorder::FlightRecorder(std::string path, std::unique_ptr<JournalFile> file)
    : path_(std::move(path)), file_(std::move(file)), head_(kGenesisHash) {}

FlightRecorder::~FlightRecorder() {
  // An owner that never called Close still gets its lines flushed; errors have nowhere to go.
  (void)Close();
}

Result<Entry> FlightRecorder::Append(int64_t timestamp, std::string_view event, JsonValue data) {
  if (event.empty()) return Fail(Error("flight recorder event is required"));
  if (data.is_null()) data = JsonValue::EmptyObject();
  if (!data.is_object()) return Fail(Error("flight recorder data must be an object"));

  std::lock_guard lock(mu_);
  if (closed_) return Fail(Error("flight recorder is closed"));
  Entry entry;
  entry.Seq = static_cast<int64_t>(entries_.size()) + 1;
  entry.Timestamp = timestamp;
  entry.Event = std::string(event);
  entry.Data = std::move(data);
  entry.PrevHash = head_;
  Result<std::string> hash = EntryHash(entry);
  if (!hash) return Fail(hash.error());
  entry.Hash = std::move(*hash);
  Result<std::string> line = JournalLine(entry);
  if (!line) return Fail(line.error());
  if (Status st = file_->Write(*line); !st) return Fail(st.error());
  if (Status st = file_->Flush(); !st) return Fail(st.error());
  entries_.push_back(entry);
  head_ = entry.Hash;
  return entry;
}

Status FlightRecorder::Sync() {
  std::lock_guard lock(mu_);
  if (closed_) return Fail(Error("flight recorder is closed"));
  return file_->Flush();
}

Status FlightRecorder::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  if (Status st = file_->Flush(); !st) {
    (void)file_->Close();
    return st;
  }
  return file_->Close();
}

std::string FlightRecorder::Head() const {
  std::lock_guard lock(mu_);
  return head_;
}

std::vector<Entry> FlightRecorder::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

Result<std::vector<Entry>> VerifyJournal(std::istream& in,
                                         const std::optional<JournalAnchor>& anchor) {
  StreamLines lines(in);
  return verifyLines(lines, anchor);
}

Result<std::vector<Entry>> VerifyJournal(std::string_view journal,
                                         const std::optional<JournalAnchor>& anchor) {
  MemoryLines lines(journal);
  return verifyLines(lines, anchor);
}

}  // namespace qel::recorder
