// qel-helper-exit CODE: ends at once with the given exit code (0 when none is given).
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  return static_cast<int>(std::strtoul(argv[1], nullptr, 10));
}
