// JSON documents in memory, their canonical byte form (the form every digest, MAC and signature
// covers), the strict intake that turns untrusted text into canonical bytes, the generic decoder,
// and the older v1 form kept only for audit entry hashes.
//
// Building a document:
//   JsonValue doc = JsonValue::MakeObject({{"seq", 1}, {"event", "start"}, {"ok", true}});
//   doc.Set("data", JsonValue::MakeArray({2.5, JsonValue::Number("1e2")}));
//   Result<std::string> bytes = MarshalCanonical(doc);     // {"data":[2.5,100],"event":...}
//
// Integers given to the constructors are held as 64-bit values of their sign. The narrower kinds
// exist only to model typed program values for the v1 form (JsonValue::Sized<int32_t>(7)); the
// canonical encoder refuses them.
#pragma once

#include <cstdint>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/crypto.h"

namespace qel {

inline constexpr Sentinel ErrDuplicateKey("duplicate key");
inline constexpr Sentinel ErrNaN("constant NaN is not allowed");
inline constexpr Sentinel ErrInfinity("constant Infinity is not allowed");
inline constexpr Sentinel ErrInvalidUTF8("string is not valid UTF-8");
inline constexpr Sentinel ErrNestingDepth("value nests too deeply");
inline constexpr Sentinel ErrInvalidJSON("invalid JSON");
inline constexpr Sentinel ErrUnsupportedType("unsupported canonical value type");

class JsonValue {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kText,
    kInt,         // signed 64-bit
    kUint,        // unsigned 64-bit
    kDouble,
    kSingle,      // IEEE single precision
    kNumberText,  // a JSON number kept as its literal text
    kArray,
    kObject,
    // Narrow integer kinds: accepted by the v1 form only.
    kInt8,
    kInt16,
    kInt32,
    kUint8,
    kUint16,
    kUint32,
    kUintptr,
  };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  // Members sorted by key in unsigned byte order, keys unique.
  using Object = std::vector<Member>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : kind_(Kind::kBool), v_(b) {}
  JsonValue(const char* s) : kind_(Kind::kText), v_(std::string(s)) {}
  JsonValue(std::string s) : kind_(Kind::kText), v_(std::move(s)) {}
  JsonValue(std::string_view s) : kind_(Kind::kText), v_(std::string(s)) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, char>)
  JsonValue(T i) : kind_(Kind::kInt), v_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  JsonValue(T u) : kind_(Kind::kUint), v_(static_cast<uint64_t>(u)) {}
  JsonValue(double d) : kind_(Kind::kDouble), v_(d) {}
  JsonValue(float f) : kind_(Kind::kSingle), v_(f) {}
  JsonValue(Array a) : kind_(Kind::kArray), v_(std::move(a)) {}
  // Sorts the members; of repeated keys the last one is kept.
  JsonValue(Object o);

  static JsonValue Number(std::string literal);
  static JsonValue MakeArray(std::initializer_list<JsonValue> items) { return Array(items); }
  static JsonValue MakeObject(std::initializer_list<Member> members) { return Object(members); }
  static JsonValue EmptyArray() { return Array(); }
  static JsonValue EmptyObject() { return Object(); }
  // An integer of a named width (int8_t ... uint32_t) or the pointer-sized unsigned integer
  // (uintptr_t via SizedPtr): the narrow kinds of the v1 form.
  template <std::integral T>
  static JsonValue Sized(T v);
  static JsonValue SizedPtr(uint64_t v);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_text() const { return kind_ == Kind::kText; }
  bool is_number_text() const { return kind_ == Kind::kNumberText; }
  // Number text found, when it was made, to be its own canonical form (so the encoder copies it).
  bool is_canonical_number_text() const { return canonical_number_; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // Accessors; calling one for another kind is a programming error (checked by std::get).
  bool AsBool() const { return std::get<bool>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }  // text, number text
  int64_t AsInt() const { return std::get<int64_t>(v_); }    // kInt and narrow signed kinds
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }  // kUint and narrow unsigned kinds
  double AsDouble() const { return std::get<double>(v_); }
  float AsSingle() const { return std::get<float>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }

  // Object member by key, or nullptr (also when this is not an object).
  const JsonValue* Find(std::string_view key) const;
  JsonValue* Find(std::string_view key);
  // Sets (adds or replaces) a member; a null value becomes an empty object first.
  JsonValue& Set(std::string key, JsonValue value);
  // Appends to an array; a null value becomes an empty array first.
  JsonValue& Push(JsonValue value);
  size_t size() const;  // elements or members; 0 for scalars

  // The kind's name as used in error texts ("int32", "text", ...).
  static std::string_view KindName(Kind k);

  friend bool operator==(const JsonValue& a, const JsonValue& b) = default;

 private:
  JsonValue(Kind k, int64_t i) : kind_(k), v_(i) {}
  JsonValue(Kind k, uint64_t u) : kind_(k), v_(u) {}
  JsonValue(Kind k, std::string s) : kind_(k), v_(std::move(s)) {}
  // Number text of which it is known whether it is its own canonical form.
  static JsonValue NumberText(std::string literal, bool own_canonical) {
    JsonValue v(Kind::kNumberText, std::move(literal));
    v.canonical_number_ = own_canonical;
    return v;
  }
  friend class JsonReader;  // makes number text with what its scan found

  Kind kind_ = Kind::kNull;
  bool canonical_number_ = false;  // set by NumberText; fits in the padding after kind_
  std::variant<std::monostate, bool, int64_t, uint64_t, double, float, std::string, Array, Object>
      v_;
};

template <std::integral T>
JsonValue JsonValue::Sized(T v) {
  static_assert(sizeof(T) <= 4, "64-bit integers are the ordinary kinds");
  constexpr bool kSigned = std::is_signed_v<T>;
  constexpr Kind k = sizeof(T) == 1   ? (kSigned ? Kind::kInt8 : Kind::kUint8)
                     : sizeof(T) == 2 ? (kSigned ? Kind::kInt16 : Kind::kUint16)
                                      : (kSigned ? Kind::kInt32 : Kind::kUint32);
  if constexpr (kSigned) {
    return JsonValue(k, static_cast<int64_t>(v));
  } else {
    return JsonValue(k, static_cast<uint64_t>(v));
  }
}

// The canonical bytes of value. On error nothing partial is returned.
Result<std::string> MarshalCanonical(const JsonValue& value);
// SHA-256 of the canonical bytes.
Result<crypto::Digest> SHA256Canonical(const JsonValue& value);

// Untrusted JSON text to canonical bytes. Every error is one of the bare sentinels above.
Result<std::string> CanonicalizeJSON(std::string_view text);

// Lenient decoding of a whole text (one value, white space around it) into a document: numbers
// are kept as number text, bytes that are not UTF-8 inside strings become U+FFFD, of repeated
// member names the last wins. Nesting deeper than kMaxDecodeDepth fails with ErrNestingDepth;
// syntax errors wrap ErrInvalidJSON.
inline constexpr int kMaxDecodeDepth = 1000;
Result<JsonValue> DecodeJSON(std::string_view text);

// The v1 byte form (audit entry hashes only): whole doubles keep ".0", HTML-significant characters
// are escaped, bad UTF-8 becomes U+FFFD, every integer width is accepted, number text is copied.
Result<std::string> marshalV1(const JsonValue& value);
// Appends one value; on error the buffer holds the bytes written so far.
Status writeV1(std::string& buffer, const JsonValue& value);
// The v1 text of a finite double.
std::string pyFloat(double x);

// Steps of CanonicalizeJSON, exposed for testing and reuse.
Status validateEscapes(std::string_view text);
// Exactly four hexadecimal digits of either case; false for anything else.
bool hex4(std::string_view four, uint16_t& value);
Status validateStructure(std::string_view text);
const Sentinel& mapJSONError(const Error& tokenizer_error);

// Canonical-form pieces shared with other encoders.
Status writeCanonical(std::string& out, const JsonValue& value);
Status writeCanonicalFloat(std::string& out, double x);
Status writeCanonicalNumber(std::string& out, std::string_view literal);

}  // namespace qel
