// qel-helper-sleep MS [TEXT]: writes TEXT and a newline to standard output when given, then sleeps
// for MS milliseconds and exits with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (argc > 2) {
    std::printf("%s\n", argv[2]);
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
