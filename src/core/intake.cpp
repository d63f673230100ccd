// The strict intake: untrusted JSON text to canonical bytes. The checks run as separate passes in
// a fixed order so that an input with several faults always reports the same one, whatever the
// position of the others: constants, encoding, escapes, structure.
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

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
  size_t i = std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin();
  if (i == common) return a.size() < b.size();
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  const char32_t ca = utf8::Decode(a, i).value;
  const char32_t cb = utf8::Decode(b, i).value;
  const auto firstUnit = [](char32_t c) -> char32_t {
    return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c;
  };
  const char32_t ua = firstUnit(ca);
  const char32_t ub = firstUnit(cb);
  if (ua != ub) return ua < ub;
  return ca < cb;
}

void appendCanonicalChar(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    const char c = static_cast<char>(ch);
    jsontext::AppendCanonicalContent(out, std::string_view(&c, 1));
  } else {
    utf8::Append(out, ch);
  }
}

Error syntaxError(size_t offset, std::string_view what) {
  return Error("json: syntax error at offset " + std::to_string(offset) + ": " + std::string(what));
}

// The strict tokenizer and canonical writer. Input reaching it is valid UTF-8 with valid escapes
// (checked by the earlier passes); it still checks both, so it is safe on any input.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string_view text) : s_(text) {}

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
  size_t pos() const { return pos_; }

 private:
  struct MemberSpan {
    std::string key;
    size_t begin;  // of the member's bytes in the output
    size_t end;
  };

  Status literal(std::string& out, std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Fail(syntaxError(pos_, "invalid literal"));
    pos_ += word.size();
    out += word;
    return {};
  }

  Status number(std::string& out) {
    const size_t len = jsontext::ScanNumber(s_.substr(pos_));
    if (len == 0) return Fail(syntaxError(pos_, "invalid character looking for a value"));
    const std::string_view lit = s_.substr(pos_, len);
    pos_ += len;
    if (lit == "-0") {
      out += '0';
    } else if (lit.size() < 16 && lit.find_first_of(".eE") == std::string_view::npos) {
      out += lit;
    } else {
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
    std::deque<MemberSpan> members;  // a deque keeps the keys in place for `seen`
    std::unordered_set<std::string_view> seen;  // used once the object grows large
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out += '}';
      return {};
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        return Fail(syntaxError(pos_, "expected a string for a member name"));
      }
      ++pos_;
      MemberSpan m;
      if (auto st = stringBody(nullptr, &m.key); !st) return st;
      if (isRepeat(members, seen, m.key)) {
        return Fail(Error("json: duplicate member name " + QuoteGo(m.key)));
      }
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail(syntaxError(pos_, "expected ':'"));
      ++pos_;
      if (!members.empty()) out += ',';
      m.begin = out.size();
      out += '"';
      jsontext::AppendCanonicalContent(out, m.key);
      out += "\":";
      if (auto st = Value(out, depth); !st) return st;
      m.end = out.size();
      members.push_back(std::move(m));
      if (members.size() == kLinearLimit) {
        for (const MemberSpan& x : members) seen.insert(x.key);
      } else if (members.size() > kLinearLimit) {
        seen.insert(members.back().key);
      }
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

  static constexpr size_t kLinearLimit = 16;

  // Whether key repeats a member already read; a hash set takes over from the linear scan once
  // the object is large.
  static bool isRepeat(const std::deque<MemberSpan>& members,
                       const std::unordered_set<std::string_view>& seen, const std::string& key) {
    if (members.size() < kLinearLimit) {
      for (const MemberSpan& m : members) {
        if (m.key == key) return true;
      }
      return false;
    }
    return seen.count(key) > 0;
  }

  // Reorders the written members of one object (between start and the end of out) by name.
  static void sortMembers(std::string& out, size_t start,
                          const std::deque<MemberSpan>& members) {
    const auto less = [](const MemberSpan& a, const MemberSpan& b) { return utf16Less(a.key, b.key); };
    if (std::is_sorted(members.begin(), members.end(), less)) return;
    std::vector<const MemberSpan*> order;
    order.reserve(members.size());
    for (const MemberSpan& m : members) order.push_back(&m);
    std::sort(order.begin(), order.end(),
              [&](const MemberSpan* a, const MemberSpan* b) { return less(*a, *b); });
    std::string region;
    region.reserve(out.size() - start);
    region += '{';
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0) region += ',';
      region.append(out, order[i]->begin, order[i]->end - order[i]->begin);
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
      if (pos_ >= s_.size()) return Fail(syntaxError(pos_, "unterminated string"));
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        flush();
        ++pos_;
        return {};
      }
      if (c < 0x20) return Fail(syntaxError(pos_, "control character in string"));
      if (c >= 0x80) {
        const utf8::Rune r = utf8::Decode(s_, pos_);
        if (r.value == utf8::kReplacement && r.width == 1) {
          return Fail(syntaxError(pos_, "invalid UTF-8 in string"));
        }
        pos_ += r.width;
        continue;
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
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
  size_t pos_ = 0;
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
      const void* q = std::memchr(text.data() + i, '"', n - i);
      if (q == nullptr) return {};
      i = static_cast<const char*>(q) - text.data() + 1;
      in_string = true;
      continue;
    }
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
    if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') return Fail(ErrInvalidJSON);
    i += 2;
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
  CanonicalWriter w(text);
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
  CanonicalWriter w(text);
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
