// The block-wise UTF-8 checks, one for each kind of vector a processor may have; utf8::Valid picks
// the widest the processor runs. Internal to base and its tests. Each holds [p, p + n) to the
// rule of utf8::ValidLength, and may only run where the processor has the instructions it names.
#pragma once

#include <cstddef>

namespace qel::utf8::blocks {

bool ValidSsse3(const char* p, size_t n);  // sixteen bytes at a time
bool ValidAvx2(const char* p, size_t n);   // thirty-two bytes at a time

}  // namespace qel::utf8::blocks
