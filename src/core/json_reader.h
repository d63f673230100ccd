// The lenient JSON tokenizer under DecodeJSON and the record decoder (core/record.h). Strict JSON
// grammar; inside strings, bytes that are not UTF-8 and lone surrogate escapes read as U+FFFD.
//
// Errors come in two strengths. A syntax error stops the reader (every Read* returns false from
// then on). A decoding error (a value of the wrong type, an unknown member) is only saved: the
// caller skips the value and reading goes on, so a later syntax error still wins, and of several
// decoding errors the first is reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json.h"

namespace qel {

class JsonReader {
 public:
  enum class Token { kEnd, kNull, kBool, kString, kNumber, kArray, kObject, kInvalid };

  explicit JsonReader(std::string_view text) : s_(text) {}

  // The kind of the next value, after white space (the reader does not move).
  Token Peek();

  bool ReadNull();
  bool ReadBool(bool& b);
  bool ReadString(std::string& s);  // decoded
  // `own_canonical`, when given, tells whether the literal is plainly its own canonical form.
  bool ReadNumber(std::string_view& literal, bool* own_canonical = nullptr);
  bool ReadValue(JsonValue& v);  // numbers as number text
  bool ReadRaw(std::string_view& raw);  // the exact bytes of one value
  bool SkipValue();

  // Calls element() once per array element; element must read exactly one value.
  template <class F>
  bool ForEachElement(F&& element);
  // Calls member(name) once per object member; member must read exactly one value.
  template <class F>
  bool ForEachMember(F&& member);

  // True when only JSON white space remains.
  bool AtEndAfterSpace();

  // Records a syntax error at the current offset; returns false.
  bool Fail(std::string_view what);
  // Keeps the first decoding error; reading goes on.
  void Save(Error e);
  // The error to report: the syntax error, else the first saved error.
  std::optional<Error> TakeError();
  bool failed() const { return syntax_.has_value(); }

 private:
  void skipSpace();
  bool enter();  // nesting guard
  bool expect(char c);
  bool readStringBody(std::string& out);
  bool readUnicodeEscape(std::string& out);
  bool readValueAt(JsonValue& v);
  bool open(char bracket, char close, bool& empty);  // '[' or '{'; enters one level
  bool memberName(std::string& name);                // the name and its colon
  bool next(char close, bool& more);                 // ',' (more) or the closing bracket

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::optional<Error> syntax_;
  std::optional<Error> saved_;
};

template <class F>
bool JsonReader::ForEachElement(F&& element) {
  bool empty = false;
  if (!open('[', ']', empty)) return false;
  if (empty) return true;
  for (bool more = true; more;) {
    if (!element()) return false;
    if (!next(']', more)) return false;
  }
  --depth_;
  return true;
}

template <class F>
bool JsonReader::ForEachMember(F&& member) {
  bool empty = false;
  if (!open('{', '}', empty)) return false;
  if (empty) return true;
  std::string name;
  for (bool more = true; more;) {
    name.clear();
    if (!memberName(name)) return false;
    if (!member(std::string_view(name))) return false;
    if (!next('}', more)) return false;
  }
  --depth_;
  return true;
}

}  // namespace qel
