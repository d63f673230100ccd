// The v1 byte form: the older encoding that audit entry hashes are computed over. It must stay
// byte-for-byte stable, so every rule here is deliberate even where it differs from the canonical
// form (".0" on whole doubles, escaped HTML characters, U+FFFD for bad bytes).
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/json.h"
#include "core/json_text.h"

namespace qel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, char32_t c) {
  const char esc[6] = {'\\', 'u', kHex[(c >> 12) & 15], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15],
                       kHex[c & 15]};
  out.append(esc, 6);
}

// run marks the start of the pending stretch of bytes that need no change, and flush copies that
// stretch in one append before any rewritten output. Multi-byte UTF-8 sequences are copied as they
// stand, except for invalid bytes and the line and paragraph separators.
void writeV1Text(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;
  size_t i = 0;
  const auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than the quote, the backslash and the three HTML characters only
    // extends the pending stretch.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: appendEscape(out, c);
      }
      // Skips the escaped byte and starts a new stretch right after it.
      run = ++i;
      continue;
    }
    const utf8::Rune r = utf8::Decode(s, i);
    // A replacement value of width 1 marks one undecodable byte, so each bad byte gets its own
    // U+FFFD. A real U+FFFD in the input decodes with width 3 and is copied unchanged.
    if (r.value == utf8::kReplacement && r.width == 1) {
      flush();
      out += "\xEF\xBF\xBD";
      run = ++i;
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      flush();
      appendEscape(out, r.value);
      i += r.width;
      run = i;
    } else {
      i += r.width;
    }
  }
  flush();
  out += '"';
}

template <class T>
void appendInteger(std::string& out, T v) {
  // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// The digits are read as 0.d1d2… × 10^point. For example, 1234.5 has digits 12345 and point 4,
// giving "1234.5". Likewise 0.001 has digits 1 and point -2, giving "0.001", and 100 has digits 1
// and point 3, giving "100.0". From 1e16 upward the result is exponent form: 1.5e20 gives
// "1.5e+20".
std::string pyFloat(double x) {
  std::string out;
  // Zero is handled before Shortest so that its sign survives: negative zero gives "-0.0".
  if (x == 0) {
    out = std::signbit(x) ? "-0.0" : "0.0";
    return out;
  }
  const jsontext::ShortestDigits d = jsontext::Shortest(x);
  if (d.negative) out += '-';
  const int k = d.count;
  const int n = d.point;
  if (std::fabs(x) >= 1e16) {
    out += d.digits[0];
    if (k > 1) {
      out += '.';
      out.append(d.digits + 1, k - 1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    const int mag = e < 0 ? -e : e;
    if (mag < 10) out += '0';
    appendInteger(out, mag);
  } else if (n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out.append(d.digits, k);
  } else if (n < k) {
    out.append(d.digits, n);
    out += '.';
    out.append(d.digits + n, k - n);
  } else {
    out.append(d.digits, k);
    out.append(n - k, '0');
    out += ".0";
  }
  return out;
}

// Appends the value to buffer recursively. On a failure partway through, buffer keeps whatever was
// already written. Object members come out in the order AsObject iterates them, and keys are
// escaped like any other text.
Status writeV1(std::string& buffer, const JsonValue& value) {
  using K = JsonValue::Kind;
  switch (value.kind()) {
    case K::kNull: buffer += "null"; return {};
    case K::kBool: buffer += value.AsBool() ? "true" : "false"; return {};
    case K::kText: writeV1Text(buffer, value.AsText()); return {};
    case K::kInt:
    case K::kInt8:
    case K::kInt16:
    case K::kInt32: appendInteger(buffer, value.AsInt()); return {};
    case K::kUint:
    case K::kUint8:
    case K::kUint16:
    case K::kUint32:
    case K::kUintptr: appendInteger(buffer, value.AsUint()); return {};
    case K::kDouble:
    case K::kSingle: {
      const double x =
          value.kind() == K::kDouble ? value.AsDouble() : static_cast<double>(value.AsSingle());
      // The v1 form never knew infinities apart from NaN: both are refused as NaN.
      if (!std::isfinite(x)) return Fail(ErrNaN);
      buffer += pyFloat(x);
      return {};
    }
    // Number text is copied byte for byte, with no reformatting.
    case K::kNumberText: buffer += value.AsText(); return {};
    case K::kArray: {
      buffer += '[';
      bool first = true;
      for (const JsonValue& e : value.AsArray()) {
        if (!first) buffer += ',';
        first = false;
        if (auto st = writeV1(buffer, e); !st) return st;
      }
      buffer += ']';
      return {};
    }
    case K::kObject: {
      buffer += '{';
      bool first = true;
      for (const auto& [key, member] : value.AsObject()) {
        if (!first) buffer += ',';
        first = false;
        writeV1Text(buffer, key);
        buffer += ':';
        if (auto st = writeV1(buffer, member); !st) return st;
      }
      buffer += '}';
      return {};
    }
  }
  // Reached only for a kind that the switch does not handle.
  return Fail(ErrUnsupportedType, JsonValue::KindName(value.kind()));
}

// Output that was written before a failure is discarded, so the caller gets either the whole
// encoding or the error.
Result<std::string> marshalV1(const JsonValue& value) {
  std::string out;
  if (auto st = writeV1(out, value); !st) return Fail(st.error());
  return out;
}

}  // namespace qel
