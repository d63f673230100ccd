// qel-helper-alloc MIB [HOLD_MS]: commits and touches MIB mebibytes, one mebibyte at a time, and
// holds them for HOLD_MS milliseconds. Exits with 0 when all of it was obtained and 3 when an
// allocation was refused (a ceiling may also end the process outright instead).
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  std::vector<void*> blocks;
  for (long i = 0; i < mib; ++i) {
    void* block = std::malloc(1 << 20);
    if (block == nullptr) {
      std::printf("refused after %ld MiB\n", i);
      return 3;
    }
    std::memset(block, 0x5a, 1 << 20);
    blocks.push_back(block);
  }
  std::printf("allocated %ld MiB\n", mib);
  std::fflush(stdout);
  if (argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10)));
  }
  for (void* block : blocks) std::free(block);
  return 0;
}
