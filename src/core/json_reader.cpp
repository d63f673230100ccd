/*
 * Walks the text with one cursor, `pos_`, which every method moves past JSON white space before it
 * looks at a byte. `Peek` classifies the next value by its first byte, the `Read*` methods consume
 * one token, and `ForEachElement` and `ForEachMember` combine `open`, `memberName` and `next`
 * while `depth_` counts open containers. The first syntax error is stored in `syntax_`, and later
 * reads return false. `DecodeJSON` builds a tree through the recursive `readValueAt` and reports
 * `TakeError`.
 */
#include "core/json_reader.h"

#include "base/utf8.h"
#include "core/json_text.h"

namespace qel {

void JsonReader::skipSpace() {
  while (pos_ < s_.size() && jsontext::IsJsonSpace(s_[pos_])) ++pos_;
}

// Only the first syntax error is kept, and its offset is `pos_` at the moment of failure, for
// example "expected ':' at offset 7".
bool JsonReader::Fail(std::string_view what) {
  if (!syntax_) {
    syntax_ = Wrap(ErrInvalidJSON, std::string(what) + " at offset " + std::to_string(pos_));
  }
  return false;
}

void JsonReader::Save(Error e) {
  if (!saved_) saved_ = std::move(e);
}

std::optional<Error> JsonReader::TakeError() {
  if (syntax_) return std::move(syntax_);
  return std::move(saved_);
}

// Only the first byte is inspected, so "tx" peeks as kBool; `ReadBool` and `ReadNull` check the
// whole literal.
JsonReader::Token JsonReader::Peek() {
  skipSpace();
  if (pos_ >= s_.size()) return Token::kEnd;
  switch (s_[pos_]) {
    case '{': return Token::kObject;
    case '[': return Token::kArray;
    case '"': return Token::kString;
    case 't':
    case 'f': return Token::kBool;
    case 'n': return Token::kNull;
    default:
      if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return Token::kNumber;
      return Token::kInvalid;
  }
}

bool JsonReader::AtEndAfterSpace() {
  skipSpace();
  return pos_ >= s_.size();
}

// On the 1001st nested container this sets the error and fails. `depth_` is left raised, which
// does not matter because the reader stops.
bool JsonReader::enter() {
  if (++depth_ > kMaxDecodeDepth) {
    if (!syntax_) syntax_ = Error(ErrNestingDepth);
    return false;
  }
  return true;
}

bool JsonReader::expect(char c) {
  skipSpace();
  if (pos_ >= s_.size()) return Fail("unexpected end of input");
  if (s_[pos_] != c) return Fail(std::string("expected '") + c + "'");
  ++pos_;
  return true;
}

// An empty container leaves its level at once, because the `ForEach*` caller returns before
// reaching its own `--depth_`.
bool JsonReader::open(char bracket, char close, bool& empty) {
  if (syntax_) return false;
  if (!expect(bracket) || !enter()) return false;
  skipSpace();
  empty = pos_ < s_.size() && s_[pos_] == close;
  if (empty) {
    ++pos_;
    --depth_;
  }
  return true;
}

bool JsonReader::memberName(std::string& name) {
  skipSpace();
  if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name");
  ++pos_;
  return readStringBody(name) && expect(':');
}

// After each value either ',' asks for another or `close` ends the container. In "[1,]" the ','
// sets `more`, the next element peeks ']' as kInvalid, and that fails.
bool JsonReader::next(char close, bool& more) {
  if (syntax_) return false;
  skipSpace();
  if (pos_ >= s_.size()) return Fail("unexpected end of input");
  const char c = s_[pos_];
  if (c == ',') {
    ++pos_;
    more = true;
    return true;
  }
  if (c == close) {
    ++pos_;
    more = false;
    return true;
  }
  return Fail(std::string("expected ',' or '") + close + "'");
}

bool JsonReader::ReadNull() {
  skipSpace();
  // `pos_` never exceeds the size, so `substr` clamps near the end, and "nul" at the end compares
  // unequal instead of throwing.
  if (s_.substr(pos_, 4) != "null") return Fail("invalid literal");
  pos_ += 4;
  return true;
}

bool JsonReader::ReadBool(bool& b) {
  skipSpace();
  if (s_.substr(pos_, 4) == "true") {
    pos_ += 4;
    b = true;
    return true;
  }
  if (s_.substr(pos_, 5) == "false") {
    pos_ += 5;
    b = false;
    return true;
  }
  return Fail("invalid literal");
}

bool JsonReader::ReadString(std::string& s) {
  if (syntax_) return false;
  skipSpace();
  if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a string");
  ++pos_;
  s.clear();
  return readStringBody(s);
}

bool JsonReader::readUnicodeEscape(std::string& out) {
  uint16_t v = 0;
  if (!hex4(s_.substr(pos_ + 2, 4), v)) return Fail("invalid \\u escape");
  pos_ += 6;
  if (v >= 0xD800 && v <= 0xDBFF) {
    uint16_t low = 0;
    if (s_.substr(pos_, 2) == "\\u" && hex4(s_.substr(pos_ + 2, 4), low) && low >= 0xDC00 &&
        low <= 0xDFFF) {
      pos_ += 6;
      utf8::Append(out, 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
  }
  utf8::Append(out, v);  // a lone surrogate becomes U+FFFD
  return true;
}

bool JsonReader::readStringBody(std::string& out) {
  // `run` marks the first byte not yet copied: plain bytes are appended in one piece when a
  // special byte or the closing quote is reached.
  size_t run = pos_;
  for (;;) {
    if (pos_ >= s_.size()) return Fail("unterminated string");
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++pos_;
      continue;
    }
    if (c >= 0x80) {
      const utf8::Rune r = utf8::Decode(s_, pos_);
      // Decode reports an undecodable byte as a one-byte replacement. That byte alone becomes
      // U+FFFD, so a valid sequence after it is still kept.
      if (r.value == utf8::kReplacement && r.width == 1) {
        out.append(s_, run, pos_ - run);
        out += "\xEF\xBF\xBD";
        run = ++pos_;
      } else {
        pos_ += r.width;
      }
      continue;
    }
    // The pending run is flushed before the quote, control byte or escape is handled, so the
    // output keeps the input order.
    out.append(s_, run, pos_ - run);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return Fail("control character in string");
    // A backslash as the last byte of the text is treated as an unterminated string.
    if (pos_ + 1 >= s_.size()) return Fail("unterminated string");
    const char e = s_[pos_ + 1];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u':
        if (!readUnicodeEscape(out)) return false;
        // `readUnicodeEscape` has already moved `pos_` past the escape or the pair.
        run = pos_;
        continue;
      default: return Fail("invalid escape");
    }
    out += plain;
    pos_ += 2;
    run = pos_;
  }
}

// The literal is a view into the input text. A length of 0, as for "-" or "1.", fails. "01" scans
// only as "0", and the '1' then fails at the caller's next step.
bool JsonReader::ReadNumber(std::string_view& literal, bool* own_canonical) {
  if (syntax_) return false;
  skipSpace();
  const size_t len = jsontext::ScanNumber(s_.substr(pos_), own_canonical);
  if (len == 0) return Fail("invalid number");
  literal = s_.substr(pos_, len);
  pos_ += len;
  return true;
}

bool JsonReader::readValueAt(JsonValue& v) {
  switch (Peek()) {
    case Token::kNull:
      v = JsonValue();
      return ReadNull();
    case Token::kBool: {
      bool b = false;
      if (!ReadBool(b)) return false;
      v = JsonValue(b);
      return true;
    }
    case Token::kString: {
      std::string s;
      if (!ReadString(s)) return false;
      v = JsonValue(std::move(s));
      return true;
    }
    case Token::kNumber: {
      std::string_view lit;
      bool own_canonical = false;
      if (!ReadNumber(lit, &own_canonical)) return false;
      v = JsonValue::NumberText(std::string(lit), own_canonical);  // as the scan found it
      return true;
    }
    case Token::kArray: {
      JsonValue::Array items;
      // Each element is made in place and then filled, so nested values are not copied. A failure
      // leaves the partial array discarded.
      const bool ok = ForEachElement([&] {
        items.emplace_back();
        return readValueAt(items.back());
      });
      if (!ok) return false;
      v = JsonValue(std::move(items));
      return true;
    }
    case Token::kObject: {
      JsonValue::Object members;
      // Repeated names are all pushed here. The `JsonValue(Object)` constructor then sorts them
      // and keeps the last.
      const bool ok = ForEachMember([&](std::string_view name) {
        members.emplace_back(std::string(name), JsonValue());
        return readValueAt(members.back().second);
      });
      if (!ok) return false;
      v = JsonValue(std::move(members));
      return true;
    }
    case Token::kEnd: return Fail("unexpected end of input");
    case Token::kInvalid: break;
  }
  return Fail("invalid character looking for a value");
}

bool JsonReader::ReadValue(JsonValue& v) {
  if (syntax_) return false;
  return readValueAt(v);
}

// This follows the same grammar as `readValueAt` without building values. Strings are still
// decoded into scratch so that bad escapes fail here too.
bool JsonReader::SkipValue() {
  if (syntax_) return false;
  switch (Peek()) {
    case Token::kArray: return ForEachElement([&] { return SkipValue(); });
    case Token::kObject: return ForEachMember([&](std::string_view) { return SkipValue(); });
    case Token::kString: {
      std::string scratch;
      return ReadString(scratch);
    }
    case Token::kNumber: {
      std::string_view lit;
      return ReadNumber(lit);
    }
    case Token::kBool: {
      bool b = false;
      return ReadBool(b);
    }
    case Token::kNull: return ReadNull();
    case Token::kEnd: return Fail("unexpected end of input");
    case Token::kInvalid: break;
  }
  return Fail("invalid character looking for a value");
}

bool JsonReader::ReadRaw(std::string_view& raw) {
  skipSpace();
  // `start` is taken after white space, so `raw` holds exactly the value's bytes, with its escapes
  // as written.
  const size_t start = pos_;
  if (!SkipValue()) return false;
  raw = s_.substr(start, pos_ - start);
  return true;
}

Result<JsonValue> DecodeJSON(std::string_view text) {
  JsonReader r(text);
  JsonValue v;
  // Trailing data is checked only after a successful value, so an earlier syntax error is not
  // replaced by this one.
  if (r.ReadValue(v) && !r.AtEndAfterSpace()) r.Fail("data after the value");
  if (auto err = r.TakeError()) return Fail(std::move(*err));
  return v;
}

}  // namespace qel
