// Built with SSSE3 instructions; called only where the processor has them.
#if defined(__x86_64__)

#include "base/utf8_blocks.h"
#include "base/utf8_lookup.h"

namespace qel::utf8::blocks {

bool ValidSsse3(const char* p, size_t n) {
  Check<Lanes16> check;
  return finish(check, p, n, checkBlocks(check, p, n));
}

}  // namespace qel::utf8::blocks

#endif
