/*
 * Encodes and strictly decodes base64 in the four forms, choosing the alphabet and lookup table by
 * whether the form is URL-safe and the padding rule by whether it is padded. Decoding checks every
 * character and the padding before it produces any byte, then rejects non-zero leftover bits in a
 * final partial quantum, so only canonical text gets through and every failure names a byte
 * offset.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace qel {
namespace {

constexpr char kStdAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isUrl(Base64Form f) { return f == Base64Form::kUrl || f == Base64Form::kRawUrl; }
bool isPadded(Base64Form f) { return f == Base64Form::kStd || f == Base64Form::kUrl; }

using DecodeTable = std::array<int8_t, 256>;

// Builds the reverse lookup at compile time: every byte starts at -1 and each alphabet character
// gets its index 0 to 63, so a negative entry marks any character outside the form's alphabet, '='
// included.
constexpr DecodeTable makeTable(const char* alphabet) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr DecodeTable kStdTable = makeTable(kStdAlphabet);
constexpr DecodeTable kUrlTable = makeTable(kUrlAlphabet);

Error illegalAt(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Form form) {
  const char* alphabet = isUrl(form) ? kUrlAlphabet : kStdAlphabet;
  std::string out;
  // Four characters per started group of three bytes; exact for padded forms, an upper bound for
  // raw ones.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "="; raw forms
  // drop the '='.
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
  if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (isPadded(form)) out.append(rest == 1 ? "==" : "=");
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Form form) {
  const DecodeTable& table = isUrl(form) ? kUrlTable : kStdTable;
  const bool padded = isPadded(form);

  // The data characters end at the first '='; what follows must be exactly the padding that the
  // data length calls for, and nothing else.
  size_t dataLen = text.find('=');
  if (dataLen == std::string_view::npos) dataLen = text.size();
  // Raw forms accept no '=' at all, reported at its first position.
  if (!padded && dataLen != text.size()) return Fail(illegalAt(dataLen));

  for (size_t i = 0; i < dataLen; ++i) {
    if (table[static_cast<uint8_t>(text[i])] < 0) return Fail(illegalAt(i));
  }
  const size_t tail = dataLen % 4;  // data characters in the last, partial quantum
  // A single data character in the last quantum holds only six bits, too few for a byte, so it
  // fails at the end of the data.
  if (tail == 1) return Fail(illegalAt(dataLen));
  if (padded) {
    const size_t wantPad = tail == 0 ? 0 : 4 - tail;
    const size_t havePad = text.size() - dataLen;
    if (havePad != wantPad) {
      // Too few '=' report where the text ended; anything extra reports the first surplus byte.
      return Fail(illegalAt(havePad < wantPad ? text.size() : dataLen + wantPad));
    }
    for (size_t i = dataLen; i < text.size(); ++i) {
      if (text[i] != '=') return Fail(illegalAt(i));
    }
  }

  std::string out;
  out.reserve(dataLen / 4 * 3 + 2);
  auto at = [&](size_t i) { return static_cast<uint32_t>(table[static_cast<uint8_t>(text[i])]); };
  size_t i = 0;
  for (; i + 4 <= dataLen; i += 4) {
    uint32_t v = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6 | at(i + 3);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  }
  if (tail == 2) {
    uint32_t v = at(i) << 18 | at(i + 1) << 12;
    // The second character must have its low four bits clear, or two texts would decode to one
    // byte: under kStd "QQ==" passes ('Q' is index 16) while "QR==" fails at offset 1.
    if ((v & 0xffff) != 0) return Fail(illegalAt(i + 1));
    out += static_cast<char>(v >> 16);
  } else if (tail == 3) {
    uint32_t v = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6;
    // Likewise the third character of a three-character tail must have its low two bits clear.
    if ((v & 0xff) != 0) return Fail(illegalAt(i + 2));
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

}  // namespace qel
