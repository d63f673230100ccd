// Decoding JSON text into fixed records: the one mechanism every record of the system uses.
//
// A record declares its fields once, by JSON name and member pointer; the member's C++ type says
// what JSON it takes:
//
//   struct Checkpoint {
//     int64_t count = 0;
//     std::string head_hash;
//     static const JsonFields<Checkpoint>& JsonSchema() {
//       static const JsonFields<Checkpoint> f{{"count", &Checkpoint::count},
//                                             {"head_hash", &Checkpoint::head_hash}};
//       return f;
//     }
//   };
//   struct Counting {
//     std::vector<JsonValue> cases;        // an array of raw values
//     std::optional<JsonValue> entries;    // present or not
//     std::optional<Checkpoint> checkpoint;
//     static const JsonFields<Counting>& JsonSchema() { ... }
//   };
//   Result<Counting> c = DecodeLenient<Counting>(text);
//   Status st = strictUnmarshal(text, checkpoint);   // unknown members refused at any depth
//
// Member types: bool; std::string; every integer type (the JSON number must be an integer
// literal in the type's range); double and float; JsonValue (any value, numbers as number text);
// RawJson (the exact bytes of the value); std::optional<T> (present or not); std::vector<T>;
// std::map<std::string, T> (every member of an object); and records with a JsonSchema().
// The same types can be decoded at the top level (a map of raw values, a vector of records...).
//
// Rules (the same for every record): a member name matches a field exactly or, failing that,
// under simple case folding; of repeated members the last wins; null leaves a field at its empty
// value (containers, optionals and raw values are emptied, other fields keep what they hold); a
// value of the wrong JSON type fails the decode (ErrWrongType); bytes that are not UTF-8 inside
// strings read as U+FFFD; members matching no field are ignored, or, when decoding strictly, fail
// the decode (ErrUnknownField) at any depth. Syntax errors wrap ErrInvalidJSON and take
// precedence over the others; nesting beyond kMaxDecodeDepth fails with ErrNestingDepth.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/json_text.h"

namespace qel {

inline constexpr Sentinel ErrUnknownField("unknown field");
inline constexpr Sentinel ErrWrongType("wrong JSON type");

// The exact bytes of one JSON value as it stood in the input; empty when absent or null.
struct RawJson {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

template <class R>
class JsonFields;

template <class T>
concept JsonRecord = requires { { T::JsonSchema() } -> std::same_as<const JsonFields<T>&>; };

namespace jsondecode {

// Reads one value of the reader into out; false only on a syntax error.
template <class T>
bool Value(JsonReader& r, bool strict, T& out, std::string_view where);

template <class T>
constexpr std::string_view TypeName() {
  if constexpr (std::same_as<T, bool>) return "bool";
  else if constexpr (std::same_as<T, std::string>) return "string";
  else if constexpr (std::integral<T>) return std::is_signed_v<T> ? "integer" : "unsigned integer";
  else if constexpr (std::floating_point<T>) return "number";
  else if constexpr (JsonRecord<T>) return "object";
  else return "value";
}

inline std::string_view TokenName(JsonReader::Token t) {
  switch (t) {
    case JsonReader::Token::kNull: return "null";
    case JsonReader::Token::kBool: return "bool";
    case JsonReader::Token::kString: return "string";
    case JsonReader::Token::kNumber: return "number";
    case JsonReader::Token::kArray: return "array";
    case JsonReader::Token::kObject: return "object";
    default: return "invalid";
  }
}

// Saves a wrong-type error for the value at the reader and skips it.
inline bool WrongType(JsonReader& r, std::string_view where, std::string_view want,
                      std::string_view detail = {}) {
  std::string text = std::string(detail.empty() ? TokenName(r.Peek()) : detail) + " into " +
                     std::string(where.empty() ? "value" : where) + " of type " +
                     std::string(want);
  r.Save(Wrap(ErrWrongType, text));
  return r.SkipValue();
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace jsondecode

// One field of a record: its JSON name and how to decode into it.
template <class R>
class JsonField {
 public:
  template <class M>
  JsonField(std::string_view name, M R::*member)
      : name_(name), decode_([member, name](JsonReader& r, bool strict, R& rec) {
          return jsondecode::Value(r, strict, rec.*member, name);
        }) {}

  std::string_view name() const { return name_; }
  bool Decode(JsonReader& r, bool strict, R& rec) const { return decode_(r, strict, rec); }

 private:
  std::string_view name_;
  std::function<bool(JsonReader&, bool, R&)> decode_;
};

template <class R>
class JsonFields {
 public:
  JsonFields(std::initializer_list<JsonField<R>> fields) : fields_(fields) {}

  // The field a member name selects: an exact match first, then one under case folding.
  const JsonField<R>* Match(std::string_view name) const {
    for (const JsonField<R>& f : fields_) {
      if (f.name() == name) return &f;
    }
    for (const JsonField<R>& f : fields_) {
      if (unicode::EqualFold(f.name(), name)) return &f;
    }
    return nullptr;
  }

 private:
  std::vector<JsonField<R>> fields_;
};

namespace jsondecode {

template <class T>
bool Value(JsonReader& r, bool strict, T& out, std::string_view where) {
  using Token = JsonReader::Token;
  const Token t = r.Peek();
  if (t == Token::kNull) {
    if constexpr (IsOptional<T>::value || IsVector<T>::value || IsStringMap<T>::value ||
                  std::same_as<T, JsonValue> || std::same_as<T, RawJson>) {
      out = T{};
    }
    return r.ReadNull();
  }
  if (t == Token::kEnd || t == Token::kInvalid) return r.SkipValue();  // records the syntax error

  if constexpr (std::same_as<T, bool>) {
    if (t != Token::kBool) return WrongType(r, where, "bool");
    return r.ReadBool(out);
  } else if constexpr (std::same_as<T, std::string>) {
    if (t != Token::kString) return WrongType(r, where, "string");
    return r.ReadString(out);
  } else if constexpr (std::integral<T>) {
    if (t != Token::kNumber) return WrongType(r, where, TypeName<T>());
    std::string_view lit;
    if (!r.ReadNumber(lit)) return false;
    T v{};
    const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) {
      r.Save(Wrap(ErrWrongType, "number " + std::string(lit) + " into " + std::string(where) +
                                    " of type " + std::string(TypeName<T>())));
      return true;
    }
    out = v;
    return true;
  } else if constexpr (std::floating_point<T>) {
    if (t != Token::kNumber) return WrongType(r, where, "number");
    std::string_view lit;
    if (!r.ReadNumber(lit)) return false;
    double v = 0;
    bool overflow = false;  // values too small for the type read as zero
    jsontext::ParseDouble(lit, v, overflow);
    if (overflow || std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max())) {
      r.Save(Wrap(ErrWrongType, "number " + std::string(lit) + " into " + std::string(where) +
                                    " is out of range"));
      return true;
    }
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::same_as<T, JsonValue>) {
    return r.ReadValue(out);
  } else if constexpr (std::same_as<T, RawJson>) {
    std::string_view raw;
    if (!r.ReadRaw(raw)) return false;
    out.text.assign(raw);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (!out.has_value()) out.emplace();
    return Value(r, strict, *out, where);
  } else if constexpr (IsVector<T>::value) {
    if (t != Token::kArray) return WrongType(r, where, "array");
    out.clear();
    return r.ForEachElement([&] {
      out.emplace_back();
      return Value(r, strict, out.back(), where);
    });
  } else if constexpr (IsStringMap<T>::value) {
    if (t != Token::kObject) return WrongType(r, where, "object");
    return r.ForEachMember([&](std::string_view name) {
      auto& slot = out[std::string(name)];
      slot = {};
      return Value(r, strict, slot, name);
    });
  } else if constexpr (JsonRecord<T>) {
    if (t != Token::kObject) return WrongType(r, where, "object");
    const JsonFields<T>& fields = T::JsonSchema();
    return r.ForEachMember([&](std::string_view name) {
      const JsonField<T>* f = fields.Match(name);
      if (f == nullptr) {
        if (strict) r.Save(Wrap(ErrUnknownField, QuoteGo(name)));
        return r.SkipValue();
      }
      return f->Decode(r, strict, out);
    });
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this member type");
  }
}

template <class T>
Status Finish(JsonReader& r) {
  if (auto err = r.TakeError()) return Fail(std::move(*err));
  return {};
}

}  // namespace jsondecode

// Lenient decoding of a whole text: exactly one value with only white space around it.
template <class T>
Status DecodeLenient(std::string_view text, T& out) {
  JsonReader r(text);
  if (jsondecode::Value(r, false, out, {}) && !r.AtEndAfterSpace()) r.Fail("data after the value");
  return jsondecode::Finish<T>(r);
}

template <class T>
Result<T> DecodeLenient(std::string_view text) {
  T out{};
  if (auto st = DecodeLenient(text, out); !st) return Fail(st.error());
  return out;
}

// Strict decoding of the first value of data: as lenient, but a member that matches no field of
// a record, at any depth, fails with ErrUnknownField. What follows the first value is not read.
template <class T>
Status strictUnmarshal(std::string_view data, T& out) {
  JsonReader r(data);
  jsondecode::Value(r, true, out, {});
  return jsondecode::Finish<T>(r);
}

template <class T>
Result<T> DecodeStrict(std::string_view data) {
  T out{};
  if (auto st = strictUnmarshal(data, out); !st) return Fail(st.error());
  return out;
}

}  // namespace qel
