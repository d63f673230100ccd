// The strict intake: untrusted JSON text to canonical bytes. The checks run as separate passes in
// a fixed order so that an input with several faults always reports the same one, whatever the
// position of the others: constants, encoding, escapes, structure.
#include <algorithm>
#include <cstring>
#include <deque>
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

// UTF-8 validation with a fast path over runs of ASCII.
bool validUtf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::Decode(s, i);
    if (r.value == utf8::kReplacement && r.width == 1) return false;
    i += r.width;
  }
  return true;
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

void appendCanonicalChar(std::string& out, char32_t ch) {
  if (ch < 0x20 || ch == '"' || ch == '\\') {
    const char c = static_cast<char>(ch);
    jsontext::AppendCanonicalContent(out, std::string_view(&c, 1));
  } else if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else {
    char buf[4];
    out.append(buf, jsontext::EncodeUtf8(ch, buf));
  }
}

Error syntaxError(size_t offset, std::string_view what) {
  return Error("json: syntax error at offset " + std::to_string(offset) + ": " + std::string(what));
}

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

// The strict tokenizer and canonical writer. Within CanonicalizeJSON its input is already known
// to be valid UTF-8 with valid escapes; used alone (validateStructure) it checks the encoding too.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string_view text, bool utf8_checked)
      : s_(text), utf8_checked_(utf8_checked), member_lists_(kMaxIntakeDepth + 1) {}

  // Writes the canonical form of one value at the current position.
  Status Value(std::string& out, int depth) {
    skipSpace();
    if (pos_ >= s_.size()) return Fail(syntaxError(pos_, "unexpected end of input"));
    switch (s_[pos_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        ++pos_;
        out += '"';
        if (auto st = stringBody(&out, nullptr); !st) return st;
        out += '"';
        return {};
      }
      case 't': return literal(out, "true");
      case 'f': return literal(out, "false");
      case 'n': return literal(out, "null");
      default: return number(out);
    }
  }

  void skipSpace() {
    while (pos_ < s_.size() && jsontext::IsJsonSpace(s_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ >= s_.size(); }

 private:
  struct MemberSpan {
    std::string_view key;  // decoded: into the input when it has no escapes, else into names_
    size_t begin;          // of the member's bytes in the output
    size_t end;
  };

  static constexpr size_t kLinearLimit = 16;

  Status literal(std::string& out, std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Fail(syntaxError(pos_, "invalid literal"));
    pos_ += word.size();
    out += word;
    return {};
  }

  Status number(std::string& out) {
    bool integer = false;
    const size_t len = jsontext::ScanNumber(s_.substr(pos_), &integer);
    if (len == 0) return Fail(syntaxError(pos_, "invalid character looking for a value"));
    const std::string_view lit = s_.substr(pos_, len);
    pos_ += len;
    if (lit == "-0") {
      out += '0';
    } else if (integer && lit.size() < 16) {
      out += lit;
    } else if (!jsontext::AppendShortDecimal(out, lit)) {
      double x = 0;
      bool overflow = false;  // beyond the double range: clamped to the largest finite double
      jsontext::ParseDouble(lit, x, overflow);
      jsontext::AppendEcmaDouble(out, x);
    }
    return {};
  }

  Status array(std::string& out, int depth) {
    if (depth > kMaxIntakeDepth) return Fail(ErrNestingDepth);
    ++pos_;
    out += '[';
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out += ']';
      return {};
    }
    for (;;) {
      if (auto st = Value(out, depth); !st) return st;
      skipSpace();
      if (pos_ >= s_.size()) return Fail(syntaxError(pos_, "unexpected end of input"));
      const char c = s_[pos_++];
      if (c == ']') break;
      if (c != ',') return Fail(syntaxError(pos_ - 1, "expected ',' or ']'"));
      out += ',';
    }
    out += ']';
    return {};
  }

  Status object(std::string& out, int depth) {
    if (depth > kMaxIntakeDepth) return Fail(ErrNestingDepth);
    ++pos_;
    const size_t start = out.size();
    out += '{';
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out += '}';
      return {};
    }
    // Member lists are kept per depth and reused, so that objects cost no allocation once warm.
    std::vector<MemberSpan>& members = member_lists_[depth - 1];
    members.clear();
    NameSet seen;  // takes over from a linear scan once the object is large
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        return Fail(syntaxError(pos_, "expected a string for a member name"));
      }
      MemberSpan m{};
      if (auto st = memberName(m.key); !st) return st;
      if (members.size() < kLinearLimit) {
        for (const MemberSpan& x : members) {
          if (x.key == m.key) return Fail(duplicateError(m.key));
        }
      }
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail(syntaxError(pos_, "expected ':'"));
      ++pos_;
      if (!members.empty()) out += ',';
      m.begin = out.size();
      out += '"';
      jsontext::AppendCanonicalContent(out, m.key);
      out += "\":";
      members.push_back(m);
      const auto index = static_cast<uint32_t>(members.size() - 1);
      if (members.size() == kLinearLimit) {
        for (uint32_t i = 0; i <= index; ++i) seen.Insert(members, i);
      } else if (members.size() > kLinearLimit && !seen.Insert(members, index)) {
        return Fail(duplicateError(m.key));
      }
      if (auto st = Value(out, depth); !st) return st;
      members.back().end = out.size();
      skipSpace();
      if (pos_ >= s_.size()) return Fail(syntaxError(pos_, "unexpected end of input"));
      const char c = s_[pos_++];
      if (c == '}') break;
      if (c != ',') return Fail(syntaxError(pos_ - 1, "expected ',' or '}'"));
    }
    out += '}';
    sortMembers(out, start, members);
    return {};
  }

  static Error duplicateError(std::string_view key) {
    return Error("json: duplicate member name " + QuoteGo(key));
  }

  // Reads a member name after its opening quote; the decoded name stays valid for the whole walk.
  Status memberName(std::string_view& key) {
    ++pos_;
    const size_t begin = pos_;
    const size_t stop = jsontext::PlainRun(s_, pos_);
    if (stop < s_.size() && s_[stop] == '"' && (utf8_checked_ || utf8::Valid(s_.substr(begin, stop - begin)))) {
      pos_ = stop + 1;
      key = s_.substr(begin, stop - begin);
      return {};
    }
    std::string& decoded = names_.emplace_back();
    if (auto st = stringBody(nullptr, &decoded); !st) return st;
    key = decoded;
    return {};
  }

  // Reorders the written members of one object (between start and the end of out) by name.
  void sortMembers(std::string& out, size_t start, std::vector<MemberSpan>& members) {
    const auto less = [](const MemberSpan& a, const MemberSpan& b) { return utf16Less(a.key, b.key); };
    if (std::is_sorted(members.begin(), members.end(), less)) return;
    std::sort(members.begin(), members.end(), less);
    std::string& region = scratch_;
    region.clear();
    region += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) region += ',';
      region.append(out, members[i].begin, members[i].end - members[i].begin);
    }
    region += '}';
    out.replace(start, out.size() - start, region);
  }

  // Reads a string body after its opening quote, through the closing quote. Writes its canonical
  // content to `canonical` and/or its decoded bytes to `decoded`.
  Status stringBody(std::string* canonical, std::string* decoded) {
    size_t run = pos_;
    const auto flush = [&] {
      if (canonical) canonical->append(s_, run, pos_ - run);
      if (decoded) decoded->append(s_, run, pos_ - run);
    };
    for (;;) {
      const size_t stop = jsontext::PlainRun(s_, pos_);
      if (!utf8_checked_ && !utf8::Valid(s_.substr(pos_, stop - pos_))) {
        return Fail(syntaxError(pos_, "invalid UTF-8 in string"));
      }
      pos_ = stop;
      if (pos_ >= s_.size()) return Fail(syntaxError(pos_, "unterminated string"));
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        flush();
        ++pos_;
        return {};
      }
      if (c < 0x20) return Fail(syntaxError(pos_, "control character in string"));
      flush();
      char32_t ch = 0;
      if (auto st = escape(ch); !st) return st;
      run = pos_;
      if (canonical) appendCanonicalChar(*canonical, ch);
      if (decoded) utf8::Append(*decoded, ch);
    }
  }

  // Reads one escape at the backslash; surrogate pairs become one character.
  Status escape(char32_t& ch) {
    const size_t at = pos_;
    if (pos_ + 1 >= s_.size()) return Fail(syntaxError(at, "unterminated escape"));
    const char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': ch = '"'; return {};
      case '\\': ch = '\\'; return {};
      case '/': ch = '/'; return {};
      case 'b': ch = '\b'; return {};
      case 'f': ch = '\f'; return {};
      case 'n': ch = '\n'; return {};
      case 'r': ch = '\r'; return {};
      case 't': ch = '\t'; return {};
      case 'u': break;
      default: return Fail(syntaxError(at, "invalid escape"));
    }
    uint16_t v = 0;
    if (!hex4(s_.substr(pos_, 4), v)) return Fail(syntaxError(at, "invalid \\u escape"));
    pos_ += 4;
    if (v >= 0xDC00 && v <= 0xDFFF) return Fail(syntaxError(at, "lone surrogate"));
    if (v < 0xD800 || v > 0xDBFF) {
      ch = v;
      return {};
    }
    uint16_t low = 0;
    if (s_.substr(pos_, 2) != "\\u" || !hex4(s_.substr(pos_ + 2, 4), low) || low < 0xDC00 ||
        low > 0xDFFF) {
      return Fail(syntaxError(at, "lone surrogate"));
    }
    pos_ += 6;
    ch = 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) + (low - 0xDC00);
    return {};
  }

  std::string_view s_;
  bool utf8_checked_;
  size_t pos_ = 0;
  std::deque<std::string> names_;  // decoded names that had escapes; a deque keeps them in place
  std::vector<std::vector<MemberSpan>> member_lists_;  // one per depth, never resized
  std::string scratch_;
};

}  // namespace

bool hex4(std::string_view four, uint16_t& value) {
  if (four.size() != 4) return false;
  unsigned v = 0;
  for (char c : four) {
    const int d = jsontext::HexValue(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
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
Status scanStructure(CanonicalWriter& w) {
  std::string scratch;
  for (;;) {
    w.skipSpace();
    if (w.atEnd()) return {};
    scratch.clear();
    if (auto st = w.Value(scratch, 0); !st) {
      if (Is(st.error(), ErrNestingDepth)) return Fail(ErrNestingDepth);
      return Fail(mapJSONError(st.error()));
    }
  }
}

}  // namespace

Status validateStructure(std::string_view text) {
  CanonicalWriter w(text, /*utf8_checked=*/false);
  return scanStructure(w);
}

Result<std::string> CanonicalizeJSON(std::string_view text) {
  const std::string_view trimmed = trimUnicodeSpace(text);
  if (trimmed == "NaN") return Fail(ErrNaN);
  if (trimmed == "Infinity" || trimmed == "-Infinity") return Fail(ErrInfinity);
  if (!validUtf8(text)) return Fail(ErrInvalidUTF8);
  if (auto st = validateEscapes(text); !st) return Fail(st.error());

  // Structure and canonical form in one walk over the first value; whatever follows it is still
  // scanned so that a repeated name or deep nesting there is reported as such.
  CanonicalWriter w(text, /*utf8_checked=*/true);
  std::string out;
  out.reserve(text.size());
  w.skipSpace();
  if (w.atEnd()) return Fail(ErrInvalidJSON);
  if (auto st = w.Value(out, 0); !st) {
    if (Is(st.error(), ErrNestingDepth)) return Fail(ErrNestingDepth);
    return Fail(mapJSONError(st.error()));
  }
  w.skipSpace();
  if (!w.atEnd()) {
    if (auto st = scanStructure(w); !st) return Fail(st.error());
    return Fail(ErrInvalidJSON);
  }
  return out;
}

}  // namespace qel
