/*
 * Builds a double-quoted, escaped copy of a string. Each rune is decoded with utf8::Decode. Bytes
 * that start no valid sequence become \xHH, and quote and backslash get a backslash. Printable
 * runes are copied as their original bytes, and the rest become named or hex escapes.
 */
#include "base/text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t v, int digits) {
  // Lowercase hex, most significant nibble first: v = 0x1F with two digits gives "1f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string QuoteGo(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::Decode(s, i);
    // Width 1 with U+FFFD marks a refused byte. An encoded U+FFFD takes three bytes and is kept,
    // since it counts as printable.
    if (r.width == 1 && r.value == utf8::kReplacement) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t c = r.value;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (unicode::IsPrint(c)) {
      out.append(s.substr(i, r.width));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
    i += r.width;
  }
  out += '"';
  return out;
}

}  // namespace qel
