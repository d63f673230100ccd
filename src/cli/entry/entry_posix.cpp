/*
 * Passes the process arguments, as strings, to Main and returns its status.
 */
#include <string>
#include <vector>

#include "cli/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return qel::Main(args);
}
