// qel-helper-args ARG...: writes every argument after the program name, as the C runtime parsed
// the command line, one per line in hexadecimal, so empty arguments, quotes, spaces and backslashes
// can be compared exactly.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(*p)));
    }
    std::printf("\n");
  }
  return 0;
}
