// Text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// A double-quoted text with escapes, as the %q placeholder of messages prints it: printable
// characters are kept; quote and backslash are escaped; other characters as \a \b \f \n \r \t \v,
// \xHH (control characters and each byte that is not valid UTF-8), \uHHHH or \UHHHHHHHH.
std::string QuoteGo(std::string_view s);

}  // namespace qel
