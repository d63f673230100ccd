#include "cli/main.h"

#include <cstdio>

namespace qel {

void printUsage() { std::fprintf(stderr, "usage\n"); }
void runVersion() {}

int Main(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    printUsage();
    return 1;
  }
  return 0;
}

}  // namespace qel
