// Base64 of byte strings in the four forms of RFC 4648: the standard and the URL-safe alphabet,
// each with or without "=" padding. Decoding is strict: only the canonical text of some byte
// string is accepted (no white space, no stray padding, no non-zero bits after the last byte), so
// every byte string has exactly one accepted text per form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qel {

enum class Base64Form {
  kStd,     // standard alphabet, padded (RFC 4648 section 4)
  kRawStd,  // standard alphabet, no padding
  kUrl,     // URL-safe alphabet, padded (RFC 4648 section 5)
  kRawUrl,  // URL-safe alphabet, no padding
};

std::string Base64Encode(std::string_view bytes, Base64Form form = Base64Form::kStd);

// Fails with "illegal base64 data at input byte N", N being the offset of the first offending
// character (or the text's length when it ends too early).
Result<std::string> Base64Decode(std::string_view text, Base64Form form = Base64Form::kStd);

}  // namespace qel
