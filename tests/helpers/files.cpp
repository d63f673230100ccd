// qel-helper-files OP...: changes files in the current directory, then exits with 0 (1 on a
// failed operation). Operations, applied in order:
//   write:NAME:TEXT   create or replace NAME with TEXT
//   delete:NAME       remove NAME
//   sleep:MS          pause for MS milliseconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    size_t colon = op.find(':');
    std::string verb = op.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : op.substr(colon + 1);
    if (verb == "write") {
      size_t sep = rest.find(':');
      std::ofstream out(rest.substr(0, sep), std::ios::binary | std::ios::trunc);
      out << (sep == std::string::npos ? "" : rest.substr(sep + 1));
      if (!out) return 1;
    } else if (verb == "delete") {
      if (std::remove(rest.c_str()) != 0) return 1;
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(rest.c_str(), nullptr, 10)));
    } else {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 1;
    }
  }
  return 0;
}
