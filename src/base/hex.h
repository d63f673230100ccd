// Hexadecimal text of byte strings: lower-case on output, either case accepted on input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel {

std::string HexEncode(std::string_view bytes);
std::string HexEncode(std::span<const uint8_t> bytes);

// The bytes of an even-length hexadecimal text; any other character, or an odd length, fails.
Result<std::string> HexDecode(std::string_view text);

}  // namespace qel
