/*
 * Builds the texts a Windows child is created with from UTF-8 input. quoteArg escapes one element,
 * makeCommandLine joins the quoted elements and converts the result through toUtf16, and
 * createEnvBlock lays out NUL-separated entries.
 */
#include "sandbox/command_line.h"

#include "base/utf8.h"

namespace qel::sandbox {

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    utf8::Rune r = utf8::Decode(s, pos);
    pos += r.width;
    if (r.value < 0x10000) {
      out.push_back(static_cast<char16_t>(r.value));
    } else {
      // Code points above the BMP become surrogate pairs: U+1F600 gives v 0xF600, so 0xD800 + 0x3D
      // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      char32_t v = r.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string quoteArg(std::string_view s) {
  if (s.empty()) return "\"\"";
  bool has_space = s.find_first_of(" \t") != std::string_view::npos;
  bool has_special = s.find_first_of("\"\\") != std::string_view::npos;
  // Text without blanks, quotes or backslashes passes unchanged.
  if (!has_space && !has_special) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  // Blanks alone only need surrounding quotes.
  if (!has_special) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return out;
  }

  // Backslashes not followed by a quote stay as they are: a"b becomes a\"b, and a\"b becomes
  // a\\\"b.
  if (has_space) out.push_back('"');
  size_t backslashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The backslashes just copied stand before a quote now, so each needs its own escape, and
      // the quote one more.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (has_space) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

Result<std::u16string> makeCommandLine(std::string_view command,
                                       const std::vector<std::string>& args) {
  std::string line = quoteArg(command);
  for (const std::string& a : args) {
    line.push_back(' ');
    line += quoteArg(a);
  }
  // Checked on the joined text, so a NUL in any argument fails the whole line.
  if (line.find('\0') != std::string::npos) {
    return Fail(Error("invalid argument: command line contains a NUL character"));
  }
  return toUtf16(line);
}

std::u16string createEnvBlock(const std::vector<std::string>& env) {
  std::u16string block;
  for (const std::string& entry : env) {
    if (entry.find('\0') != std::string::npos) continue;
    block += toUtf16(entry);
    block.push_back(u'\0');
  }
  // With no usable entries the block is two NULs.
  if (block.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

}  // namespace qel::sandbox
