// The two texts a Windows child is created with, built by pure rules so they can be checked on any
// host: the command line (each element quoted so the C runtime's parser gives it back exactly) and
// the Unicode environment block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::sandbox {

// One element quoted by the inverse of the C runtime's argument parsing.
std::string quoteArg(std::string_view s);

// [command] + args, each quoted, joined with single spaces, as UTF-16 (the string's own terminator
// is the closing NUL). Invalid UTF-8 becomes U+FFFD. Fails when the text contains a NUL, which no
// command line can carry.
Result<std::u16string> makeCommandLine(std::string_view command,
                                       const std::vector<std::string>& args);

// Each entry in UTF-16 followed by a NUL, then one more NUL; entries containing a NUL are skipped.
// No entries gives two NULs, the smallest block the system accepts.
std::u16string createEnvBlock(const std::vector<std::string>& env);

// UTF-8 to UTF-16, invalid bytes as U+FFFD.
std::u16string toUtf16(std::string_view s);

}  // namespace qel::sandbox
