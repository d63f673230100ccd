/*
 * Flushes both standard C streams, then ends the process at once.
 */
#include "cli/exit.h"

#include <cstdio>
#include <cstdlib>

namespace qel::cli {

void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace qel::cli
