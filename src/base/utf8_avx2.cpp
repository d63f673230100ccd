// Built with AVX2 instructions; called only where the processor has them.
#if defined(__x86_64__)

#include "base/utf8_blocks.h"
#include "base/utf8_lookup.h"

namespace qel::utf8::blocks {
namespace {

// Thirty-two bytes at a time: two sixteen-byte lanes, each with the same tables.
struct Lanes32 {
  using V = __m256i;
  static constexpr size_t kWidth = 32;

  static V Load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
  static V Table(const uint8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
  }
  static V Zero() { return _mm256_setzero_si256(); }
  static V Splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V SubSaturated(V a, V b) { return _mm256_subs_epu8(a, b); }
  static V Lookup(V table, V nibbles) { return _mm256_shuffle_epi8(table, nibbles); }
  static V HighNibbles(V v) { return And(_mm256_srli_epi16(v, 4), Splat(0x0F)); }
  // The bytes n places back. The byte shift works within each lane, so it takes the bytes in
  // front of each lane from a vector of the lane before: previous's high lane, input's low lane.
  template <int n>
  static V Back(V input, V previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - n);
  }
  static bool AnyHigh(V v) { return _mm256_movemask_epi8(v) != 0; }
  static bool AllZero(V v) { return _mm256_testz_si256(v, v) != 0; }
};

// The sixteen-byte check that goes on from where a wide one stopped.
Check<Lanes16> narrowed(const Check<Lanes32>& wide) {
  Check<Lanes16> narrow;
  narrow.previous = _mm256_extracti128_si256(wide.previous, 1);
  narrow.faults = _mm_or_si128(_mm256_castsi256_si128(wide.faults),
                               _mm256_extracti128_si256(wide.faults, 1));
  return narrow;
}

}  // namespace

bool ValidAvx2(const char* p, size_t n) {
  Check<Lanes32> wide;
  const size_t i = checkBlocks(wide, p, n);
  Check<Lanes16> narrow = narrowed(wide);
  return finish(narrow, p, n, i);
}

}  // namespace qel::utf8::blocks

#endif
