/*
 * Converts bytes to and from hexadecimal, two characters per byte, high nibble first.
 */
#include "base/hex.h"

namespace qel {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(std::span<const uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  return HexEncode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  // Sized up front to the complete pairs; each pair fills its byte in order.
  out.resize(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // When both characters of a pair are bad, the first one is reported.
      size_t at = hi < 0 ? i : i + 1;
      return Fail(Error("invalid hex character at input byte " + std::to_string(at)));
    }
    out[i / 2] = static_cast<char>((hi << 4) | lo);
  }
  // An odd tail is checked as a hex character first, so "abz" fails at byte 2 while "abc" fails as
  // odd length.
  if (text.size() % 2 != 0) {
    if (hexValue(text.back()) < 0) {
      return Fail(
          Error("invalid hex character at input byte " + std::to_string(text.size() - 1)));
    }
    return Fail(Error("odd length hex text"));
  }
  return out;
}

}  // namespace qel
