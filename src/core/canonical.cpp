// JsonValue and the canonical encoder.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "core/json.h"
#include "core/json_text.h"

namespace qel {

namespace {

// In-memory documents may nest this deep before the encoders give up (the recursion is bounded so
// that a hostile in-memory document cannot exhaust the stack).
constexpr int kMaxEncodeDepth = kMaxDecodeDepth;

bool keyLess(const JsonValue::Member& a, const JsonValue::Member& b) { return a.first < b.first; }

Error notUtf8Error() { return Error("canonical JSON: text is not valid UTF-8"); }

Status writeCanonicalAt(jsontext::Sink& out, const JsonValue& v, int depth);
size_t sizeGuess(const JsonValue& v, int depth);

Status writeText(jsontext::Sink& out, std::string_view s) {
  out.Put('"');
  if (!jsontext::AppendCanonicalContent(out, s)) return Fail(notUtf8Error());
  out.Put('"');
  return {};
}

Status writeFloat(jsontext::Sink& out, double x) {
  if (std::isnan(x)) return Fail(ErrNaN);
  if (std::isinf(x)) return Fail(ErrInfinity);
  jsontext::AppendEcmaDouble(out, x);
  return {};
}

// A number text that AppendNumberToken did not write: the error, or the double it reads as when
// it is a number all the same. Out of line, so that the writer of good numbers stays small.
[[gnu::noinline]] Status writeOtherNumber(jsontext::Sink& out, std::string_view literal,
                                          const jsontext::NumberToken& token) {
  if (token.length != 0) {  // a JSON number beyond the double range
    return Fail(ErrInvalidJSON, "bad number " + QuoteGo(literal));
  }
  // Not JSON number syntax, but perhaps a number all the same.
  if (jsontext::IsUint64Literal(literal)) {
    return Fail(Error("canonical JSON: number has a leading zero: " + QuoteGo(literal)));
  }
  double x = 0;
  bool overflow = false;
  if (!jsontext::ParseDouble(literal, x, overflow) || overflow) {
    return Fail(ErrInvalidJSON, "bad number " + QuoteGo(literal));
  }
  return writeFloat(out, x);
}

Status writeNumber(jsontext::Sink& out, std::string_view literal) {
  const jsontext::NumberToken token = jsontext::AppendNumberToken(out, literal, true);
  if (token.length != 0 && !token.beyond_range) return {};
  return writeOtherNumber(out, literal, token);
}

// Copies a string as it is. One that is short is copied as a single block: a std::string keeps
// capacity() + 1 readable bytes.
inline void putWhole(jsontext::Sink& out, const std::string& s) {
  if (s.size() <= 16 && s.capacity() >= 15) {
    char* o = out.Room(16);
    jsontext::Sink::CopyBlock(o, s.data());
    out.Commit(o + s.size());
  } else {
    out.Put(s);
  }
}

Status writeArray(jsontext::Sink& out, const JsonValue::Array& items, int depth) {
  out.Put('[');
  bool first = true;
  for (const JsonValue& e : items) {
    if (!first) out.Put(',');
    first = false;
    if (auto st = writeCanonicalAt(out, e, depth + 1); !st) return st;
  }
  out.Put(']');
  return {};
}

Status writeObject(jsontext::Sink& out, const JsonValue::Object& members, int depth) {
  out.Put('{');
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) {
      // Sorted and unique by construction; a repeat here would make two parties disagree.
      if (members[i - 1].first == members[i].first) return Fail(ErrDuplicateKey);
      out.Put(',');
    }
    if (auto st = writeText(out, members[i].first); !st) return st;
    out.Put(':');
    if (auto st = writeCanonicalAt(out, members[i].second, depth + 1); !st) return st;
  }
  out.Put('}');
  return {};
}

// About the size of the canonical bytes of an element (texts, numbers and punctuation; escapes and
// long numbers can make them longer). Scalars are sized here, so that a walk over a container of
// scalars makes no call per element.
[[gnu::always_inline]] inline size_t elementGuess(const JsonValue& v, int depth) {
  using K = JsonValue::Kind;
  switch (v.kind()) {
    case K::kText:
    case K::kNumberText: return v.AsText().size() + 3;
    case K::kArray:
    case K::kObject: return sizeGuess(v, depth);
    default: return 8;
  }
}

// The guess for a whole document, so that room is made for the output once rather than step by
// step.
size_t sizeGuess(const JsonValue& v, int depth) {
  using K = JsonValue::Kind;
  switch (v.kind()) {
    case K::kArray: {
      if (depth >= kMaxEncodeDepth) return 0;
      size_t size = 2;
      for (const JsonValue& e : v.AsArray()) size += elementGuess(e, depth + 1) + 1;
      return size;
    }
    case K::kObject: {
      if (depth >= kMaxEncodeDepth) return 0;
      size_t size = 2;
      for (const auto& [name, value] : v.AsObject()) {
        size += name.size() + 4 + elementGuess(value, depth + 1);
      }
      return size;
    }
    default: return elementGuess(v, depth);
  }
}

// A kind the canonical form has no place for; out of line, as it builds an error text.
[[gnu::noinline]] Status unsupported(JsonValue::Kind kind) {
  return Fail(ErrUnsupportedType, JsonValue::KindName(kind));
}

// Arrays and objects, out of line.
Status writeContainer(jsontext::Sink& out, const JsonValue& v, int depth) {
  if (depth >= kMaxEncodeDepth) return Fail(ErrNestingDepth);
  if (v.kind() == JsonValue::Kind::kArray) return writeArray(out, v.AsArray(), depth);
  return writeObject(out, v.AsObject(), depth);
}

// One value. Scalars are written here, and this is inlined into the loops of the containers, so
// that a container of scalars makes no call per element but the scalar's writer.
[[gnu::always_inline]] inline Status writeCanonicalAt(jsontext::Sink& out, const JsonValue& v,
                                                    int depth) {
  using K = JsonValue::Kind;
  switch (v.kind()) {
    case K::kNull: out.Put("null"); return {};
    case K::kBool: out.Put(v.AsBool() ? "true" : "false"); return {};
    case K::kText: return writeText(out, v.AsText());
    case K::kInt: jsontext::AppendInteger(out, v.AsInt()); return {};
    case K::kUint: jsontext::AppendInteger(out, v.AsUint()); return {};
    case K::kDouble: return writeFloat(out, v.AsDouble());
    case K::kSingle: return writeFloat(out, static_cast<double>(v.AsSingle()));
    case K::kNumberText:
      if (v.is_canonical_number_text()) {
        putWhole(out, v.AsText());
        return {};
      }
      return writeNumber(out, v.AsText());
    case K::kArray:
    case K::kObject: return writeContainer(out, v, depth);
    default: return unsupported(v.kind());
  }
}

}  // namespace

JsonValue::JsonValue(Object o) : kind_(Kind::kObject) {
  // Stable sort, then keep the last of each run of equal keys.
  std::stable_sort(o.begin(), o.end(), keyLess);
  Object unique;
  unique.reserve(o.size());
  for (size_t i = 0; i < o.size(); ++i) {
    if (i + 1 < o.size() && o[i].first == o[i + 1].first) continue;
    unique.push_back(std::move(o[i]));
  }
  v_ = std::move(unique);
}

JsonValue JsonValue::Number(std::string literal) {
  // Decided once here, where the literal is at hand, rather than on every encoding.
  const bool own_canonical = jsontext::IsOwnCanonicalNumber(literal);
  return NumberText(std::move(literal), own_canonical);
}

JsonValue JsonValue::SizedPtr(uint64_t v) { return JsonValue(Kind::kUintptr, v); }

const JsonValue* JsonValue::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  const Object& o = std::get<Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == o.end() || it->first != key) return nullptr;
  return &it->second;
}

JsonValue* JsonValue::Find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).Find(key));
}

JsonValue& JsonValue::Set(std::string key, JsonValue value) {
  if (kind_ == Kind::kNull) *this = EmptyObject();
  Object& o = std::get<Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != o.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  it = o.emplace(it, std::move(key), std::move(value));
  return it->second;
}

JsonValue& JsonValue::Push(JsonValue value) {
  if (kind_ == Kind::kNull) *this = EmptyArray();
  Array& a = std::get<Array>(v_);
  a.push_back(std::move(value));
  return a.back();
}

size_t JsonValue::size() const {
  if (kind_ == Kind::kArray) return std::get<Array>(v_).size();
  if (kind_ == Kind::kObject) return std::get<Object>(v_).size();
  return 0;
}

std::string_view JsonValue::KindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kText: return "string";
    case Kind::kInt: return "int64";
    case Kind::kUint: return "uint64";
    case Kind::kDouble: return "float64";
    case Kind::kSingle: return "float32";
    case Kind::kNumberText: return "number";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUintptr: return "uintptr";
  }
  return "unknown";
}

Status writeCanonicalFloat(std::string& out, double x) {
  jsontext::Sink sink(out);
  return writeFloat(sink, x);
}

Status writeCanonicalNumber(std::string& out, std::string_view literal) {
  jsontext::Sink sink(out, literal.size());
  return writeNumber(sink, literal);
}

Status writeCanonical(std::string& out, const JsonValue& value) {
  jsontext::Sink sink(out, sizeGuess(value, 0));
  return writeCanonicalAt(sink, value, 0);
}

Result<std::string> MarshalCanonical(const JsonValue& value) {
  std::string out;
  if (auto st = writeCanonical(out, value); !st) return Fail(st.error());
  return out;
}

Result<crypto::Digest> SHA256Canonical(const JsonValue& value) {
  auto bytes = MarshalCanonical(value);
  if (!bytes) return Fail(bytes.error());
  return crypto::Sha256(*bytes);
}

}  // namespace qel
