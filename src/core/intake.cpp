// The strict intake: untrusted JSON text to canonical bytes. An input with several faults always
// reports the same one, whatever the position of the others, because the checks run in a fixed
// order: constants, encoding, escapes, structure. Good input is read twice: a block-wise check of
// the encoding, then one walk that checks the escapes while it writes; only a refused text runs the
// checks again one after another to find the fault to report.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "base/text.h"
#include "core/json.h"
#include "core/json_text.h"

namespace qel {

namespace {

constexpr int kMaxIntakeDepth = 64;

// White space in the Unicode sense (the White_Space property), used only to recognise the bare
// constants NaN and Infinity however they are padded.
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    const utf8::Rune r = utf8::Decode(s, 0);
    if ((r.value == utf8::kReplacement && r.width == 1) || !isUnicodeSpace(r.value)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    // Step back over at most four bytes to the start of the last rune.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const utf8::Rune r = utf8::Decode(s, start);
    if (start + r.width != s.size() || (r.value == utf8::kReplacement && r.width == 1) ||
        !isUnicodeSpace(r.value)) {
      break;
    }
    s.remove_suffix(r.width);
  }
  return s;
}

// Order of member names by UTF-16 code units, as RFC 8785 sorts them. It differs from byte order
// only where a character above U+FFFF meets one from U+E000 to U+FFFF.
bool utf16Less(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  const int c = std::memcmp(a.data(), b.data(), common);
  if (c == 0) return a.size() < b.size();
  size_t i = 0;
  while (a[i] == b[i]) ++i;
  const auto ca = static_cast<unsigned char>(a[i]);
  const auto cb = static_cast<unsigned char>(b[i]);
  // Lead bytes EE and EF start U+E000..U+FFFF, F0 to F4 start the characters above U+FFFF, whose
  // UTF-16 form begins with a surrogate (D800..DBFF) and so sorts first. A difference in a
  // continuation byte means both characters are of the same kind, and byte order holds.
  if (ca >= 0xEE && cb >= 0xEE && (ca >= 0xF0) != (cb >= 0xF0)) return ca >= 0xF0;
  return ca < cb;
}

// Member names sort by their first eight bytes as one big-endian integer, and by utf16Less only
// when those are equal. The lead bytes that utf16Less reorders (EE, EF after F0 to F4) are ranked so
// that the integers keep its order; every other byte keeps its value.
struct Utf16Ranks {
  uint8_t rank[256] = {};
  constexpr Utf16Ranks() {
    for (int b = 0; b < 256; ++b) rank[b] = static_cast<uint8_t>(b);
    for (int b = 0xF0; b <= 0xF4; ++b) rank[b] = static_cast<uint8_t>(b - 2);
    rank[0xEE] = 0xF3;
    rank[0xEF] = 0xF4;
  }
};
constexpr Utf16Ranks kUtf16Ranks;

// The unsigned integer of the bytes at p, the first the most significant.
template <class T>
T bigEndianAt(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

// The first eight bytes of a name (zeros past its end) as a big-endian integer. Short names are
// assembled in registers: bytes stored to memory and read back as one word would stall the
// forwarding of the stores.
uint64_t leadingBytes(std::string_view name) {
  const size_t n = name.size();
  const char* p = name.data();
  if (n >= 8) return bigEndianAt<uint64_t>(p);
  if (n >= 4) {  // two overlapping words
    const uint64_t head = bigEndianAt<uint32_t>(p);
    const uint64_t tail = bigEndianAt<uint32_t>(p + n - 4);
    return head << 32 | tail << (8 * (8 - n));
  }
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  return word;
}

uint64_t orderPrefix(std::string_view name) {
  const uint64_t word = leadingBytes(name);
  if ((word & 0x8080808080808080ull) == 0) return word;  // ASCII ranks as itself
  uint64_t prefix = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    prefix = (prefix << 8) | kUtf16Ranks.rank[(word >> shift) & 0xFF];
  }
  return prefix;
}

// Puts member names in UTF-16 order: by their ranked prefixes (a radix sort over the bytes that
// differ, for large objects), then by utf16Less where prefixes are equal.
class NameSorter {
 public:
  struct Entry {
    uint64_t prefix;
    uint32_t index;  // into the names
  };

  // The names' order; false when they are in order already (the result is then unsorted).
  template <class Names>
  bool Sort(const Names& names, std::vector<Entry>*& order) {
    entries_.resize(names.size());
    bool sorted = true;
    for (uint32_t i = 0; i < names.size(); ++i) {
      entries_[i] = {orderPrefix(names[i].key), i};
      if (i > 0 && !less(names, entries_[i - 1], entries_[i])) sorted = false;
    }
    order = &entries_;
    if (sorted) return false;
    const auto by_name = [&names](const Entry& a, const Entry& b) { return less(names, a, b); };
    if (entries_.size() < kRadixFrom) {
      std::sort(entries_.begin(), entries_.end(), by_name);
      return true;
    }
    radixSort();
    // Runs of equal prefixes are put in order by the whole names.
    for (size_t i = 0; i < entries_.size();) {
      size_t j = i + 1;
      while (j < entries_.size() && entries_[j].prefix == entries_[i].prefix) ++j;
      if (j - i > 1) std::sort(entries_.begin() + i, entries_.begin() + j, by_name);
      i = j;
    }
    return true;
  }

  template <class Names>
  static bool Same(const Names& names, const Entry& a, const Entry& b) {
    return a.prefix == b.prefix && names[a.index].key == names[b.index].key;
  }

  // Bytes its buffers hold.
  size_t Footprint() const { return (entries_.capacity() + spare_.capacity()) * sizeof(Entry); }

 private:
  static constexpr size_t kRadixFrom = 64;

  template <class Names>
  static bool less(const Names& names, const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return utf16Less(names[a.index].key, names[b.index].key);
  }

  // Stable least-significant-byte-first passes, skipping the bytes that all prefixes share.
  void radixSort() {
    const size_t n = entries_.size();
    std::vector<std::array<uint32_t, 256>> counts(8);
    for (const Entry& e : entries_) {
      for (int b = 0; b < 8; ++b) ++counts[b][(e.prefix >> (8 * b)) & 0xFF];
    }
    spare_.resize(n);
    for (int b = 0; b < 8; ++b) {
      const int shift = 8 * b;
      if (counts[b][(entries_[0].prefix >> shift) & 0xFF] == n) continue;
      uint32_t next = 0;
      for (uint32_t& c : counts[b]) next += std::exchange(c, next);
      for (const Entry& e : entries_) spare_[counts[b][(e.prefix >> shift) & 0xFF]++] = e;
      entries_.swap(spare_);
    }
  }

  std::vector<Entry> entries_;
  std::vector<Entry> spare_;
};

// A set of member names for finding repeats in large objects: open addressing over indices into
// the object's member list, so that no name is copied.
class NameSet {
 public:
  // Adds names[index]; false when an equal name is already there.
  template <class Names>
  bool Insert(const Names& names, uint32_t index) {
    if ((used_ + 1) * 2 > slots_.size()) grow(names);
    const std::string_view name = names[index].key;
    for (size_t i = hash(name) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == 0) {
        slots_[i] = index + 1;
        ++used_;
        return true;
      }
      if (names[slots_[i] - 1].key == name) return false;
    }
  }

 private:
  static size_t hash(std::string_view s) {
    uint64_t h = s.size() * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  template <class Names>
  void grow(const Names& names) {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    used_ = 0;
    for (uint32_t v : old) {
      if (v != 0) Insert(names, v - 1);
    }
  }
  std::vector<uint32_t> slots_;
  size_t used_ = 0;
};

// A fault of the walk: &ErrInvalidJSON, &ErrDuplicateKey or &ErrNestingDepth; nullptr for none.
using Fault = const Sentinel*;

// When the walk looks for repeated member names.
enum class Repeats {
  // Among the sorted names when the object closes: the one-pass walk, whose refusals are all
  // checked again in order.
  kAtObjectEnd,
  // As soon as a name is read, so that the first fault in the text is the one reported.
  kWhenRead,
};

// Copies length bytes in whole blocks of `block` bytes: up to a block less one byte past the end
// are read and written too. Member spans are short and of every length, and a library call for
// each costs more than the copy.
template <size_t block>
void copyBlocks(char* to, const char* from, size_t length) {
  for (size_t done = 0; done < length; done += block) std::memcpy(to + done, from + done, block);
}

// One member of an object being written.
struct MemberSpan {
  std::string_view key;  // decoded: into the input when it has no escapes, else into the writer
  size_t begin;          // of the member's bytes in the output
  size_t end;
};

// The buffers a walk works in, which grow with the largest object: the member lists (one per
// depth), the name sorter and the scratch that objects are put in order in. A thread keeps its
// buffers from one walk to the next while they are small (kKeptFootprint), so that walks over
// large documents do not pay for fresh pages every time.
struct Workspace {
  static constexpr size_t kKeptFootprint = size_t{8} << 20;

  std::vector<std::vector<MemberSpan>> member_lists{kMaxIntakeDepth + 1};
  NameSorter sorter;
  std::string scratch;

  size_t Footprint() const {
    size_t bytes = scratch.capacity() + sorter.Footprint();
    for (const auto& list : member_lists) bytes += list.capacity() * sizeof(MemberSpan);
    return bytes;
  }
};

// The strict tokenizer and canonical writer. It checks the encoding and the escapes of every
// string it reads, and writes the canonical form as it goes.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string_view text, Repeats repeats, jsontext::Encoding encoding,
                  Workspace& workspace)
      : s_(text), repeats_(repeats), encoding_(encoding), ws_(workspace) {}

  // Writes the canonical form of one value at the current position. Scalars are written here and
  // this is inlined into the loops of the containers (which stay out of line), so that an array
  // of scalars makes no recursive call per element.
  [[gnu::always_inline]] Fault Value(jsontext::Sink& out, int depth) {
    skipSpace();
    if (pos_ >= s_.size()) return &ErrInvalidJSON;
    switch (s_[pos_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        out.Put('"');
        bool escaped = false;
        if (!stringBody(out, escaped)) return &ErrInvalidJSON;
        out.Put('"');
        return nullptr;
      }
      case 't': return literal(out, "true");
      case 'f': return literal(out, "false");
      case 'n': return literal(out, "null");
      default: return number(out);
    }
  }

  void skipSpace() {
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ' &&
           jsontext::IsJsonSpace(s_[pos_])) {
      ++pos_;
    }
  }
  bool atEnd() const { return pos_ >= s_.size(); }

 private:
  static constexpr size_t kLinearLimit = 16;

  Fault literal(jsontext::Sink& out, std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return &ErrInvalidJSON;
    pos_ += word.size();
    out.Put(word);
    return nullptr;
  }

  Fault number(jsontext::Sink& out) {
    const jsontext::NumberToken token = jsontext::AppendNumberToken(out, s_.substr(pos_), false);
    if (token.length == 0) return &ErrInvalidJSON;
    if (token.beyond_range) {
      // Clamped to the largest finite double.
      const double max = std::numeric_limits<double>::max();
      jsontext::AppendEcmaDouble(out, s_[pos_] == '-' ? -max : max);
    }
    pos_ += token.length;
    return nullptr;
  }

  Fault array(jsontext::Sink& out, int depth) {
    if (depth > kMaxIntakeDepth) return &ErrNestingDepth;
    ++pos_;
    out.Put('[');
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out.Put(']');
      return nullptr;
    }
    for (;;) {
      if (Fault f = Value(out, depth)) return f;
      skipSpace();
      if (pos_ >= s_.size()) return &ErrInvalidJSON;
      const char c = s_[pos_++];
      if (c == ']') break;
      if (c != ',') return &ErrInvalidJSON;
      out.Put(',');
    }
    out.Put(']');
    return nullptr;
  }

  Fault object(jsontext::Sink& out, int depth) {
    if (depth > kMaxIntakeDepth) return &ErrNestingDepth;
    ++pos_;
    const size_t start = out.size();
    out.Put('{');
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out.Put('}');
      return nullptr;
    }
    // Member lists are kept per depth and reused, so that objects cost no allocation once warm.
    std::vector<MemberSpan>& members = ws_.member_lists[depth - 1];
    members.clear();
    NameSet seen;  // for repeats when read: takes over from a linear scan once the object is large
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return &ErrInvalidJSON;
      if (!members.empty()) out.Put(',');
      // Filled in place: a span built aside and then copied in is read back in wider words than
      // it was written in, which stalls the forwarding of the stores.
      MemberSpan& m = members.emplace_back();
      const auto index = static_cast<uint32_t>(members.size() - 1);
      m.begin = out.size();
      if (!memberName(out, m.key)) return &ErrInvalidJSON;
      if (repeats_ == Repeats::kWhenRead && index < kLinearLimit) {
        for (uint32_t i = 0; i < index; ++i) {
          if (members[i].key == m.key) return &ErrDuplicateKey;
        }
      }
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return &ErrInvalidJSON;
      ++pos_;
      out.Put(':');
      if (repeats_ == Repeats::kWhenRead) {
        if (members.size() == kLinearLimit) {
          for (uint32_t i = 0; i <= index; ++i) seen.Insert(members, i);
        } else if (members.size() > kLinearLimit && !seen.Insert(members, index)) {
          return &ErrDuplicateKey;
        }
      }
      if (Fault f = Value(out, depth)) return f;
      members.back().end = out.size();
      skipSpace();
      if (pos_ >= s_.size()) return &ErrInvalidJSON;
      const char c = s_[pos_++];
      if (c == '}') break;
      if (c != ',') return &ErrInvalidJSON;
    }
    out.Put('}');
    return sortMembers(out, start, members);
  }

  // Reads a string body after its opening quote, through the closing quote, writing its content.
  bool stringBody(jsontext::Sink& out, bool& escaped) {
    const char* body = s_.data() + pos_ + 1;
    const char* after =
        jsontext::CanonicalStringBody(body, s_.data() + s_.size(), out, escaped, encoding_);
    if (after == nullptr) return false;
    pos_ = static_cast<size_t>(after - s_.data());
    return true;
  }

  // Writes a member name with its quotes; the decoded name stays valid for the whole walk.
  bool memberName(jsontext::Sink& out, std::string_view& key) {
    const size_t body = pos_ + 1;
    out.Put('"');
    bool escaped = false;
    if (!stringBody(out, escaped)) return false;
    out.Put('"');
    key = s_.substr(body, pos_ - 1 - body);
    if (escaped) {
      std::string& decoded = names_.emplace_back();
      jsontext::AppendDecoded(decoded, key);
      key = decoded;
    }
    return true;
  }

  // Puts the written members of one object (from start to the end of out) in name order; a
  // repeated name is found here when the walk did not look for it earlier.
  Fault sortMembers(jsontext::Sink& out, size_t start, const std::vector<MemberSpan>& members) {
    std::vector<NameSorter::Entry>* order = nullptr;
    const bool moved = ws_.sorter.Sort(members, order);
    for (size_t i = 1; i < order->size(); ++i) {
      if (NameSorter::Same(members, (*order)[i - 1], (*order)[i])) return &ErrDuplicateKey;
    }
    if (!moved) return nullptr;
    const size_t size = out.size() - start;
    // Members are copied in whole blocks, so both buffers have a block of room past the object:
    // what a block reads or writes past a member's end stays in their storage, and is
    // overwritten by the next member or lies past the object.
    constexpr size_t kBlock = 32;
    out.Room(kBlock);
    std::string& scratch = ws_.scratch;
    if (scratch.size() < size + kBlock) {
      scratch.resize_and_overwrite(size + kBlock, [](char*, size_t n) { return n; });  // written below
    }
    char* to = scratch.data();
    *to++ = '{';
    for (size_t i = 0; i < order->size(); ++i) {
      if (i > 0) *to++ = ',';
      const MemberSpan& m = members[(*order)[i].index];
      copyBlocks<kBlock>(to, out.At(m.begin), m.end - m.begin);
      to += m.end - m.begin;
    }
    *to++ = '}';
    // When the object is all of the output, the output takes over the scratch rather than have
    // it copied back, unless that would hand the caller much more room than it holds.
    if (start == 0 && scratch.capacity() <= 2 * size) {
      out.Adopt(scratch, size);
    } else {
      std::memcpy(out.At(start), scratch.data(), size);
    }
    return nullptr;
  }

  std::string_view s_;
  Repeats repeats_;
  jsontext::Encoding encoding_;
  size_t pos_ = 0;
  std::deque<std::string> names_;  // decoded names that had escapes; a deque keeps them in place
  Workspace& ws_;
};

}  // namespace

bool hex4(std::string_view four, uint16_t& value) {
  if (four.size() != 4) return false;
  const int v = jsontext::HexQuad(four.data());
  if (v < 0) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

Status validateEscapes(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  bool in_string = false;
  while (i < n) {
    if (!in_string) {
      i = jsontext::FindQuote(text, i);
      if (i >= n) return {};
      ++i;
      in_string = true;
      continue;
    }
    i = jsontext::PlainRun(text, i);  // control characters stop it too; they are passed over
    if (i >= n) break;
    const char c = text[i];
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= n) return Fail(ErrInvalidJSON);
    const char e = text[i + 1];
    if (e == 'u') {
      uint16_t v = 0;
      if (!hex4(text.substr(i + 2, 4), v)) return Fail(ErrInvalidJSON);
      if (v >= 0xD800 && v <= 0xDBFF) {
        uint16_t low = 0;
        if (text.substr(i + 6, 2) != "\\u" || !hex4(text.substr(i + 8, 4), low) || low < 0xDC00 ||
            low > 0xDFFF) {
          return Fail(ErrInvalidUTF8);
        }
        i += 12;
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        return Fail(ErrInvalidUTF8);
      } else {
        i += 6;
      }
      continue;
    }
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        i += 2;
        continue;
      default:
        return Fail(ErrInvalidJSON);
    }
  }
  if (in_string) return Fail(ErrInvalidJSON);
  return {};
}

const Sentinel& mapJSONError(const Error& tokenizer_error) {
  if (tokenizer_error.text().find("duplicate") != std::string::npos) return ErrDuplicateKey;
  return ErrInvalidJSON;
}

namespace {

// The structure scan over text from the writer's position: every top-level value in turn.
Fault scanStructure(CanonicalWriter& w) {
  std::string scratch;
  for (;;) {
    w.skipSpace();
    if (w.atEnd()) return nullptr;
    scratch.clear();
    jsontext::Sink sink(scratch);
    if (Fault f = w.Value(sink, 0)) return f;
  }
}

// Room for the output: about the input's size, as white space and escapes that shrink make up
// for numbers that grow, with a sixteenth more so that a text of numbers does not grow it twofold.
size_t outputGuess(std::string_view text) { return text.size() + text.size() / 16; }

// The whole text in one walk, for input that is good and known to be UTF-8: false, with out
// unspecified, for any fault.
bool canonicalizeOnePass(std::string_view text, std::string& out) {
  thread_local Workspace kept;
  bool good = false;
  {
    CanonicalWriter w(text, Repeats::kAtObjectEnd, jsontext::Encoding::kValidUtf8, kept);
    jsontext::Sink sink(out, outputGuess(text));
    w.skipSpace();
    if (!w.atEnd() && w.Value(sink, 0) == nullptr) {
      w.skipSpace();
      good = w.atEnd();
    }
  }
  if (kept.Footprint() > Workspace::kKeptFootprint) kept = Workspace();
  return good;
}

// The checks of a refused text in their fixed order; the first fault found is the one reported.
Result<std::string> canonicalizeInOrder(std::string_view text) {
  if (!utf8::Valid(text)) return Fail(ErrInvalidUTF8);
  if (auto st = validateEscapes(text); !st) return Fail(st.error());
  // Structure and canonical form in one walk over the first value; whatever follows it is still
  // scanned so that a repeated name or deep nesting there is reported as such.
  Workspace workspace;
  CanonicalWriter w(text, Repeats::kWhenRead, jsontext::Encoding::kValidUtf8, workspace);
  std::string out;
  {
    jsontext::Sink sink(out, outputGuess(text));
    w.skipSpace();
    if (w.atEnd()) return Fail(ErrInvalidJSON);
    if (Fault f = w.Value(sink, 0)) return Fail(*f);
  }
  w.skipSpace();
  if (!w.atEnd()) {
    if (Fault f = scanStructure(w)) return Fail(*f);
    return Fail(ErrInvalidJSON);
  }
  return out;
}

}  // namespace

Status validateStructure(std::string_view text) {
  Workspace workspace;
  CanonicalWriter w(text, Repeats::kWhenRead, jsontext::Encoding::kUnchecked, workspace);
  if (Fault f = scanStructure(w)) return Fail(*f);
  return {};
}

Result<std::string> CanonicalizeJSON(std::string_view text) {
  const std::string_view trimmed = trimUnicodeSpace(text);
  if (trimmed == "NaN") return Fail(ErrNaN);
  if (trimmed == "Infinity" || trimmed == "-Infinity") return Fail(ErrInfinity);
  // Text that is not UTF-8 is refused whatever else it holds (outside strings, any byte from 0x80
  // on is a fault of structure); the checks in order report it.
  if (utf8::Valid(text)) {
    std::string out;
    if (canonicalizeOnePass(text, out)) return out;
  }
  return canonicalizeInOrder(text);
}

}  // namespace qel
