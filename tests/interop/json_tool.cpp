// qel-json-tool: canonicalises one JSON text per input line, so that independent implementations
// can check our bytes in bulk. Each line is the hex of the input bytes; each answer is one line,
// "ok HEX" with the canonical bytes or "error TEXT".
#include <iostream>
#include <string>

#include "base/hex.h"
#include "core/json.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto input = qel::HexDecode(line);
    if (!input) {
      std::cout << "error bad hex: " << input.error().text() << '\n';
      continue;
    }
    auto canon = qel::CanonicalizeJSON(*input);
    if (canon) {
      std::cout << "ok " << qel::HexEncode(*canon) << '\n';
    } else {
      std::cout << "error " << canon.error().text() << '\n';
    }
  }
  return 0;
}
