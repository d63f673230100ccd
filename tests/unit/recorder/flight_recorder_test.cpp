/*
 * Tests the flight recorder, which writes a hash-chained journal of one JSON object per line, and
 * VerifyJournal, which reads such text back and checks it. Each recorder test works on a file
 * inside its own TempDir, appends entries and reads the file back with readFile. Verification
 * tests take a journal from makeSample, reshape or tamper with it through splitLines and
 * joinLines, and pass it to VerifyJournal from memory or from a stream. An optional JournalAnchor
 * supplies the expected entry count and head hash. Without an anchor only the chain itself is
 * checked, so losing lines at the end is caught only when an anchor is given.
 */
#include "recorder/flight_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qel::recorder {
namespace {

namespace fs = std::filesystem;

// The head of a recorder with no entries and the prev_hash carried by entry 1, as the recorder
// tests below check.
const std::string kGenesis(64, '0');
// The exact bytes expected for one entry: members in sorted name order, no white space, and data
// nested as an object. WritesTheDocumentedLine compares the whole file to this plus one line feed,
// so any change to member order, spacing, number form or hashing fails it.
constexpr char kExampleLine[] =
    R"({"data":{"run_id":"run-1"},"event":"process.wrap_start",)"
    R"("hash":"654e485ec3934e77268ed31dd552382dfa626b5d511eeb64014e3842a756b195",)"
    R"("prev_hash":"0000000000000000000000000000000000000000000000000000000000000000",)"
    R"("seq":1,"timestamp":1700000000000000000})";

// A private folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // A random_device value names the folder so that tests running side by side use different
    // folders; the throwing create_directories stops the test if the folder cannot be made.
    std::random_device rd;
    std::string name = "qel-recorder-test-";
    name += std::to_string(rd());
    path_ = fs::temp_directory_path() / name;
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Only builds a path inside the folder; nothing is created on disk.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Binary mode keeps carriage returns and the final line feed exactly as written; a file that
// cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// getline drops each line feed but keeps any carriage return; a last line with no line feed is
// still returned, and a trailing line feed adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line, the last included, with a line feed, the form the recorder writes; an empty
// vector gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A journal of a few entries made by a real recorder, with its anchor.
struct Sample {
  std::string text;
  // The entry count and the head after the last append, read before Close.
  JournalAnchor anchor;
};

// The data mixes integers, a string with angle brackets, booleans and an array holding a double,
// null and a non-ASCII string, so the canonical encoding of each kind lies inside the hashed
// bytes. Timestamps rise by one from a fixed base. EXPECT is used instead of ASSERT because
// gtest's ASSERT macros only work in functions returning void.
Sample makeSample(int n = 4, const std::string& event = "process.step") {
  TempDir dir;
  auto rec = NewFlightRecorder(dir.file("flight.jsonl"));
  EXPECT_TRUE(rec.has_value());
  for (int i = 0; i < n; ++i) {
    JsonValue data = JsonValue::MakeObject(
        {{"i", i},
         {"name", std::string("step <").append(std::to_string(i)).append(">")},
         {"ok", i % 2 == 0},
         {"list", JsonValue::MakeArray({1.5, nullptr, "x\u00e9"})}});
    EXPECT_TRUE((*rec)->Append(1700000000000000000 + i, event, data).has_value());
  }
  // Text and head are copied out before Close; the TempDir deletes the file when makeSample
  // returns, so callers only ever work on this in-memory copy.
  Sample s{readFile((*rec)->Path()), {n, (*rec)->Head()}};
  EXPECT_TRUE((*rec)->Close());
  return s;
}

TEST(FlightRecorder, WritesTheDocumentedLine) {
  TempDir dir;
  auto rec = NewFlightRecorder(dir.file("flight.jsonl"));
  ASSERT_TRUE(rec.has_value()) << rec.error().text();
  auto e = (*rec)->Append(1700000000000000000, "process.wrap_start",
                          JsonValue::MakeObject({{"run_id", "run-1"}}));
  ASSERT_TRUE(e.has_value()) << e.error().text();
  // The first entry's hash is fixed, so any change to the canonical form or to the hash input
  // changes this value.
  EXPECT_EQ(e->Hash, "654e485ec3934e77268ed31dd552382dfa626b5d511eeb64014e3842a756b195");
  EXPECT_EQ(e->Seq, 1);
  EXPECT_EQ(e->PrevHash, kGenesis);
  EXPECT_EQ(readFile((*rec)->Path()), std::string(kExampleLine) + "\n");
  EXPECT_EQ((*rec)->Head(), e->Hash);
}

TEST(FlightRecorder, ChainsEntriesAndStoresAbsentDataAsEmptyObject) {
  TempDir dir;
  auto rec = NewFlightRecorder(dir.file("j.jsonl"));
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)->Head(), kGenesis);
  // Append with no data writes "data":{}, and a negative timestamp is accepted.
  auto a = (*rec)->Append(-5, "a");
  // Number keeps the literal text "12.50"; the file holds 12.5 and the verified entry equals
  // Number("12.5"), so numbers are written in a normalized form before hashing.
  auto b = (*rec)->Append(7, "b", JsonValue::MakeObject({{"n", JsonValue::Number("12.50")}}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Seq, 1);
  EXPECT_EQ(b->Seq, 2);
  EXPECT_EQ(b->PrevHash, a->Hash);
  EXPECT_EQ((*rec)->Head(), b->Hash);
  auto lines = splitLines(readFile((*rec)->Path()));
  ASSERT_EQ(lines.size(), 2u);
  // rfind with start position 0 checks that the line begins with this prefix.
  EXPECT_EQ(lines[0].rfind(R"({"data":{},"event":"a",)", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find(R"("data":{"n":12.5})"), std::string::npos) << lines[1];

  // VerifyJournal returns the parsed entries in file order, with their timestamps, hashes and
  // data.
  auto verified = VerifyJournal(readFile((*rec)->Path()), JournalAnchor{2, b->Hash});
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  ASSERT_EQ(verified->size(), 2u);
  EXPECT_EQ((*verified)[0].Timestamp, -5);
  EXPECT_EQ((*verified)[1].Hash, b->Hash);
  EXPECT_EQ((*verified)[1].Data, JsonValue::MakeObject({{"n", JsonValue::Number("12.5")}}));
  // Entries keeps every successful append in memory as well.
  EXPECT_EQ((*rec)->Entries().size(), 2u);
}

// Nanosecond timestamps and other 64-bit integers are written with all their digits, beyond what a
// double holds; the journal must still verify, and the same digits must not pass when changed.
TEST(FlightRecorder, LongIntegersVerify) {
  TempDir dir;
  auto rec = NewFlightRecorder(dir.file("j.jsonl"));
  ASSERT_TRUE(rec.has_value());
  // The values sit at the edges of 64-bit integers; the smallest int64 is written as a negated
  // maximum minus one because its positive literal would not fit in int64.
  JsonValue data =
      JsonValue::MakeObject({{"started_ns", int64_t{1734240000123456789}},
                             {"big", uint64_t{18446744073709551615u}},
                             {"neg", int64_t{-9223372036854775807 - 1}},
                             {"list", JsonValue::MakeArray({int64_t{12345678901234567}})}});
  ASSERT_TRUE((*rec)->Append(1734240000123456789, "process.wrap_start", data));
  ASSERT_TRUE((*rec)->Append(9223372036854775807, "process.wrap_exit"));
  const std::string text = readFile((*rec)->Path());
  EXPECT_NE(text.find(R"("started_ns":1734240000123456789)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("timestamp":1734240000123456789})"), std::string::npos) << text;
  auto got = VerifyJournal(text, JournalAnchor{2, (*rec)->Head()});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ((*got)[0].Timestamp, 1734240000123456789);
  EXPECT_EQ((*got)[1].Timestamp, 9223372036854775807);

  std::string changed = text;
  // The first match is the end of started_ns, which closes the data object; a change of one in a
  // 19-digit integer is finer than a double can hold, so only exact integer handling turns it into
  // a hash mismatch.
  changed.replace(changed.find("123456789}"), 10, "123456788}");
  EXPECT_TRUE(Is(VerifyJournal(changed).error(), ErrHashMismatch));
  std::string rounded = text;
  // The 17-digit array element lies beyond the range a double represents exactly; changing its
  // last digit must also break the hash.
  rounded.replace(rounded.find("1234567]"), 8, "1234568]");
  EXPECT_TRUE(Is(VerifyJournal(rounded).error(), ErrHashMismatch));
}

TEST(FlightRecorder, EmptiesAnExistingJournal) {
  TempDir dir;
  const std::string path = dir.file("flight.jsonl");
  {
    std::ofstream old(path, std::ios::binary);
    old << "old contents that are not a journal\n";
  }
  // Opening truncates whatever the file held, and the chain restarts at seq 1 from the genesis
  // head.
  auto rec = NewFlightRecorder(path);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(readFile(path), "");
  auto e = (*rec)->Append(1, "again");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Seq, 1);
  EXPECT_EQ(e->PrevHash, kGenesis);
#ifndef _WIN32
  // A new journal is private to its owner.
  const std::string fresh = dir.file("fresh.jsonl");
  ASSERT_TRUE(NewFlightRecorder(fresh).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(FlightRecorder, Errors) {
  TempDir dir;
  auto nopath = NewFlightRecorder("");
  ASSERT_FALSE(nopath.has_value());
  // An empty path is refused before any file is touched.
  EXPECT_EQ(nopath.error().text(), "flight recorder requires a path");
  // A missing parent folder is not created, so the open fails.
  EXPECT_FALSE(NewFlightRecorder(dir.file("missing-folder/flight.jsonl")).has_value());

  auto rec = NewFlightRecorder(dir.file("j.jsonl"));
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)->Append(1, "").error().text(), "flight recorder event is required");
  // Data must be an object; even an empty array is refused.
  EXPECT_FALSE((*rec)->Append(1, "e", JsonValue::MakeArray({})).has_value());
  EXPECT_FALSE((*rec)
                   ->Append(1, "e", JsonValue::MakeObject({{"x", JsonValue::Sized<int32_t>(1)}}))
                   .has_value())
      << "a kind the canonical form refuses";
  EXPECT_EQ((*rec)->Head(), kGenesis) << "failed appends leave the head";
  EXPECT_TRUE((*rec)->Sync());
  EXPECT_TRUE((*rec)->Close());
  EXPECT_TRUE((*rec)->Close()) << "closing again succeeds";
  // After Close, Append and Sync return this error; Close itself keeps succeeding.
  EXPECT_EQ((*rec)->Append(1, "late").error().text(), "flight recorder is closed");
  EXPECT_EQ((*rec)->Sync().error().text(), "flight recorder is closed");
  // None of the failed or late appends wrote a byte.
  EXPECT_EQ(readFile((*rec)->Path()), "");
}

TEST(VerifyJournal, AcceptsWhatTheFormatAllows) {
  const Sample s = makeSample(3);
  const auto lines = splitLines(s.text);
  // Each variant keeps the entry bytes and changes only what lies around them: line endings, white
  // space around each line, empty lines, or the final line feed.
  std::string crlf, spaced, blanks, no_final_newline = s.text;
  for (const std::string& l : lines) {
    crlf += l + "\r\n";
    spaced.append("  \t").append(l).append(" \xc2\xa0\n");
    blanks.append("\n   \n").append(l).append("\n\r\n");
  }
  // Removes only the final line feed.
  no_final_newline.pop_back();
  std::string extra = lines[0];
  // Inserted just before the closing brace; "zz_note" sorts after every other member name, so the
  // six covered members keep their order and the hash still matches.
  extra.insert(extra.size() - 1, R"(,"zz_note":"not covered")");  // a seventh member: ignored
  extra = joinLines({extra, lines[1], lines[2]});

  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"as written", s.text},
      {"CRLF", crlf},
      {"surrounding space", spaced},
      {"blank lines", blanks},
      {"no final newline", no_final_newline},
      {"extra member", extra},
  };
  // Every variant is verified both from a string and from a stream, so the two readers have to
  // accept the same forms.
  for (const Case& c : cases) {
    auto got = VerifyJournal(c.text, s.anchor);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    ASSERT_EQ(got->size(), 3u) << c.name;
    EXPECT_EQ(got->back().Hash, s.anchor.HeadHash) << c.name;
    std::istringstream stream(c.text);
    auto streamed = VerifyJournal(stream, s.anchor);
    ASSERT_TRUE(streamed.has_value()) << c.name;
    EXPECT_EQ(streamed->size(), 3u) << c.name;
  }

  // Empty or white-space-only text is a journal with no entries: an anchor with count 0 passes
  // whatever head it names, while count 1 reports truncation.
  for (const char* empty : {"", "\n", "  \r\n\t\n"}) {
    auto got = VerifyJournal(std::string_view(empty));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(VerifyJournal(std::string_view(empty), JournalAnchor{0, "any head at all"}));
    EXPECT_EQ(VerifyJournal(std::string_view(empty), JournalAnchor{1, ""}).error().text(),
              "flight recorder truncation detected");
  }
}

TEST(VerifyJournal, RejectsEditsReorderingAndTruncation) {
  const Sample s = makeSample(4);
  const auto l = splitLines(s.text);
  const Sample other = makeSample(5, "process.other");
  const auto o = splitLines(other.text);
  // Replaces the first match only; the EXPECT reports a pattern missing from the sample, after
  // which replace throws std::out_of_range.
  auto edit = [](std::string line, const std::string& from, const std::string& to) {
    size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
  };
  // Member order changed but content kept: no longer canonical.
  std::string reordered = l[1];
  {
    // Moves the event member in front of data: for a line
    // {"data":{…},"event":"process.step","hash":… it builds
    // {"event":"process.step","data":{…},"hash":…, taking data without its trailing comma through
    // substr(1, ev - 2).
    size_t ev = reordered.find(R"("event")");
    size_t hash = reordered.find(R"(,"hash")");
    reordered = "{" + reordered.substr(ev, hash - ev) + "," + reordered.substr(1, ev - 2) +
                reordered.substr(hash);
  }
  // Every unanchored case, even a line that is not JSON or a quoted seq, is expected to report
  // ErrHashMismatch rather than a parse error; only the two anchored cases expect ErrTruncated.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool anchored;
    const Sentinel* want;
  } cases[] = {
      {"swap", {l[0], l[2], l[1], l[3]}, false, &ErrHashMismatch},
      {"swap first two", {l[1], l[0], l[2], l[3]}, false, &ErrHashMismatch},
      {"delete middle", {l[0], l[1], l[3]}, false, &ErrHashMismatch},
      {"delete first", {l[1], l[2], l[3]}, false, &ErrHashMismatch},
      {"duplicate line", {l[0], l[1], l[1], l[2], l[3]}, false, &ErrHashMismatch},
      {"line from another journal", {l[0], o[1], l[2], l[3]}, false, &ErrHashMismatch},
      {"foreign line appended", {l[0], l[1], l[2], l[3], o[4]}, false, &ErrHashMismatch},
      {"event edited",
       {l[0], edit(l[1], "process.step", "process.stop"), l[2], l[3]},
       false,
       &ErrHashMismatch},
      {"seq edited",
       {l[0], edit(l[1], R"("seq":2)", R"("seq":3)"), l[2], l[3]},
       false,
       &ErrHashMismatch},
      {"seq quoted",
       {l[0], edit(l[1], R"("seq":2)", R"("seq":"2")"), l[2], l[3]},
       false,
       &ErrHashMismatch},
      {"seq fractional",
       {l[0], edit(l[1], R"("seq":2)", R"("seq":2.5)"), l[2], l[3]},
       false,
       &ErrHashMismatch},
      {"data not an object",
       {edit(l[0], R"("data":{)", R"("data":[{)"), l[1]},
       false,
       &ErrHashMismatch},
      {"space between tokens",
       {l[0], edit(l[1], R"(,"seq")", R"(, "seq")"), l[2], l[3]},
       false,
       &ErrHashMismatch},
      {"members reordered", {l[0], reordered, l[2], l[3]}, false, &ErrHashMismatch},
      {"member name case",
       {l[0], edit(l[1], R"("timestamp")", R"("timestamP")"), l[2], l[3]},
       false,
       &ErrHashMismatch},
      {"not JSON", {l[0], "hello"}, false, &ErrHashMismatch},
      {"last line deleted", {l[0], l[1], l[2]}, true, &ErrTruncated},
      {"all deleted", {}, true, &ErrTruncated},
  };
  for (const Case& c : cases) {
    // An unanchored case passes std::nullopt, so only the chain is checked.
    auto anchor = c.anchored ? std::optional<JournalAnchor>(s.anchor) : std::nullopt;
    auto got = VerifyJournal(joinLines(c.lines), anchor);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(Is(got.error(), *c.want)) << c.name << ": " << got.error().text();
    // The error text must equal the sentinel's own text, so the verifier returns the sentinel
    // without wrapping it in added context.
    EXPECT_EQ(got.error().text(), c.want->text()) << c.name << ": returned bare";
  }
  // Without the anchor a shortened journal is still a valid journal.
  EXPECT_TRUE(VerifyJournal(joinLines({l[0], l[1], l[2]})).has_value());
  // An anchor with the right count but another head.
  EXPECT_TRUE(
      Is(VerifyJournal(s.text, JournalAnchor{4, other.anchor.HeadHash}).error(), ErrTruncated));
}

// Every swap of two lines, every deletion and every insertion of a line (a repeat of one of its
// own lines or a line of another journal) at every position is caught; deleting the last line is
// caught by the anchor.
TEST(VerifyJournal, DetectsEverySwapDeletionAndInsertion) {
  const Sample s = makeSample(4);
  const auto l = splitLines(s.text);
  const auto foreign = splitLines(makeSample(4, "process.other").text);
  auto label = [](std::string_view what, size_t a, size_t b) {
    std::string out(what);
    out.append(" ").append(std::to_string(a)).append(",").append(std::to_string(b));
    return out;
  };
  // Every variant is checked against the anchor; ErrTruncated is expected only when the lines are
  // a proper prefix of the original, which only deleting the last line produces, and
  // ErrHashMismatch for everything else. An ASSERT failure here returns from the lambda only, so
  // the loops go on.
  auto expectCaught = [&](const std::vector<std::string>& lines, const std::string& what) {
    auto got = VerifyJournal(joinLines(lines), s.anchor);
    ASSERT_FALSE(got.has_value()) << what;
    const bool shortened_tail =
        lines.size() < l.size() && std::equal(lines.begin(), lines.end(), l.begin());
    EXPECT_TRUE(Is(got.error(), shortened_tail ? ErrTruncated : ErrHashMismatch))
        << what << ": " << got.error().text();
  };
  // With 4 lines this tries 6 swaps and 4 deletions.
  for (size_t i = 0; i < l.size(); ++i) {
    for (size_t j = i + 1; j < l.size(); ++j) {
      auto swapped = l;
      std::swap(swapped[i], swapped[j]);
      expectCaught(swapped, label("swap", i, j));
    }
    auto deleted = l;
    deleted.erase(deleted.begin() + static_cast<ptrdiff_t>(i));
    expectCaught(deleted, label("delete", i, i));
  }
  // 4 own lines and 4 foreign lines are tried at each of 5 positions, 40 insertions in all;
  // appending a copy of the last line is caught by the broken chain, not by the count.
  std::vector<std::string> candidates = l;
  candidates.insert(candidates.end(), foreign.begin(), foreign.end());
  for (size_t at = 0; at <= l.size(); ++at) {
    for (size_t c = 0; c < candidates.size(); ++c) {
      auto inserted = l;
      inserted.insert(inserted.begin() + static_cast<ptrdiff_t>(at), candidates[c]);
      expectCaught(inserted, label("insert candidate, position", c, at));
    }
  }
}

// Every single-byte change anywhere in the journal is caught. The only changes that verify are
// those that turn the final line feed into other white space, which alter no entry.
TEST(VerifyJournal, DetectsEverySingleByteChange) {
  const Sample s = makeSample(3);
  int checked = 0;
  // Each position is set to each of the 255 byte values it does not already hold; verification
  // runs without an anchor, so every caught change must be a hash mismatch.
  for (size_t pos = 0; pos < s.text.size(); ++pos) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      if (c == s.text[pos]) continue;
      std::string tampered = s.text;
      tampered[pos] = c;
      auto got = VerifyJournal(tampered);
      ++checked;
      // A line feed never reaches this test, because it equals the original byte and is skipped.
      const bool final_newline = pos + 1 == s.text.size();
      const bool white = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
      if (final_newline && white) {
        ASSERT_TRUE(got.has_value()) << pos;
        EXPECT_EQ(got->size(), 3u);
        continue;
      }
      ASSERT_FALSE(got.has_value()) << "byte " << pos << " changed to " << b << " went unnoticed";
      ASSERT_TRUE(Is(got.error(), ErrHashMismatch)) << got.error().text();
    }
  }
  // Counts only the changed bytes: 255 per position.
  EXPECT_EQ(checked, static_cast<int>(s.text.size()) * 255);
}

TEST(VerifyJournal, LineLengthLimit) {
  // The longest accepted line (line feed included) reaches the hash check; one byte more is the
  // line reader's error, both from memory and from a stream.
  const std::string fits(kMaxJournalLine - 1, 'x');
  const std::string too_long(kMaxJournalLine, 'x');
  for (const std::string* line : {&fits, &too_long}) {
    const std::string framed = std::string("\n").append(*line).append("\nmore");
    // The same line ends with a line feed, ends the text with none, and sits between an empty line
    // and a further line, so the limit holds wherever the line falls.
    for (const std::string& text : {*line + "\n", *line, framed}) {
      const Sentinel& want = line == &fits ? ErrHashMismatch : ErrLineTooLong;
      auto mem = VerifyJournal(text);
      ASSERT_FALSE(mem.has_value());
      EXPECT_TRUE(Is(mem.error(), want)) << line->size() << ": " << mem.error().text();
      std::istringstream in(text);
      auto streamed = VerifyJournal(in);
      ASSERT_FALSE(streamed.has_value());
      EXPECT_TRUE(Is(streamed.error(), want)) << line->size() << ": " << streamed.error().text();
    }
  }
}

TEST(VerifyJournal, StreamsLinesLongerThanTheFirstBuffer) {
  TempDir dir;
  auto rec = NewFlightRecorder(dir.file("big.jsonl"));
  ASSERT_TRUE(rec.has_value());
  // Short and long lines alternate, up to a 1 MiB pad, and the whole file must verify through the
  // stream reader; the largest entry therefore has to fit within kMaxJournalLine.
  for (size_t size : {size_t{10}, size_t{70000}, size_t{200000}, size_t{5}, size_t{1} << 20}) {
    ASSERT_TRUE((*rec)->Append(1, "big", JsonValue::MakeObject({{"pad", std::string(size, 'p')}})));
  }
  std::ifstream in((*rec)->Path(), std::ios::binary);
  auto got = VerifyJournal(in, JournalAnchor{5, (*rec)->Head()});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size(), 5u);
}

// A stream whose source fails part-way, as a failing disk would.
class FailingBuf : public std::streambuf {
 public:
  // The get area holds head; once it is consumed, underflow throws, and std::istream catches that
  // and sets badbit, so a reader sees the whole text followed by a read failure instead of end of
  // file.
  explicit FailingBuf(std::string head) : head_(std::move(head)) {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("device error"); }

 private:
  std::string head_;
};

TEST(VerifyJournal, ReadErrorIsReturnedWithNoEntries) {
  const Sample s = makeSample(2);
  FailingBuf buf(s.text);
  std::istream in(&buf);
  // Two valid entries come before the failure, yet the result is an error that is neither a
  // mismatch nor truncation.
  auto got = VerifyJournal(in);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(Is(got.error(), ErrHashMismatch));
  EXPECT_FALSE(Is(got.error(), ErrTruncated));
}

TEST(FlightRecorderConcurrency, AppendsFromManyThreadsNeverInterleave) {
  TempDir dir;
  auto rec = NewFlightRecorder(dir.file("many.jsonl"));
  ASSERT_TRUE(rec.has_value());
  // 4 threads each append 25 entries with pads of 0, 100, 200 and 300 bytes, so lines of different
  // lengths race, and Head is read between appends.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Timestamps repeat across threads, so a valid journal does not need rising timestamps.
        auto e = (*rec)->Append(i, std::string("t").append(std::to_string(t)),
                                JsonValue::MakeObject({{"pad", std::string(100 * t, 'x')}}));
        EXPECT_TRUE(e.has_value());
        (void)(*rec)->Head();
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE((*rec)->Close());
  // All 100 entries must form one unbroken chain ending at the final head, which holds only if
  // each append writes its line and moves the head as one step.
  auto got =
      VerifyJournal(readFile((*rec)->Path()), JournalAnchor{kThreads * kEach, (*rec)->Head()});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qel::recorder
