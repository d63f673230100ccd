// The block-wise UTF-8 check over vectors of sixteen-byte lanes, for the files that build it for
// one kind of processor each (utf8_ssse3.cpp, utf8_avx2.cpp, compiled for those instructions).
// Everything here has internal linkage, so that code built for one processor never stands in for
// another's; for the same reason it uses no library template.
//
// The check is the lookup method of Keiser and Lemire (2020). Each byte is classed by the high and
// low nibble of the byte before it and its own high nibble; three table lookups give the faults
// that pair of bytes may show, and their intersection the faults it does show. Whether a
// continuation byte may follow a continuation byte depends on the second and third bytes back:
// the one fault bit that is expected rather than refused.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel::utf8::blocks {
namespace {

constexpr uint8_t kTooShort = 1 << 0;   // a lead byte, then no continuation byte
constexpr uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;  // E0, then 80..9F
constexpr uint8_t kTooLarge = 1 << 3;   // F4, then 90..BF; or F5..FF, then 90..BF
constexpr uint8_t kSurrogate = 1 << 4;  // ED, then A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;  // C0 or C1, then a continuation byte
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF, then 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0, then 80..8F (the low nibble tells them apart)
constexpr uint8_t kTwoConts = 1 << 7;      // a continuation byte, then another
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;  // decided by high nibbles alone

constexpr uint8_t kAscii = kTooLong;
constexpr uint8_t kCont = kTwoConts;
constexpr uint8_t kAbove4 = kCarry | kTooLarge | kTooLarge1000;
constexpr uint8_t kAnyCont = kTooLong | kOverlong2 | kTwoConts;

// By the high nibble of the byte before.
alignas(16) constexpr uint8_t kPreviousHigh[16] = {
    kAscii, kAscii, kAscii, kAscii, kAscii, kAscii, kAscii, kAscii,  // 0..7
    kCont, kCont, kCont, kCont,                                       // 8..B
    kTooShort | kOverlong2,                                           // C
    kTooShort,                                                        // D
    kTooShort | kOverlong3 | kSurrogate,                              // E
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};              // F
// By the low nibble of the byte before.
alignas(16) constexpr uint8_t kPreviousLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // 0
    kCarry | kOverlong2,                            // 1
    kCarry, kCarry,                                 // 2, 3
    kCarry | kTooLarge,                             // 4
    kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4,  // 5..C
    kAbove4 | kSurrogate,                           // D
    kAbove4, kAbove4};                              // E, F
// By the byte's own high nibble.
alignas(16) constexpr uint8_t kCurrentHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort,  // ASCII
    kTooShort, kTooShort, kTooShort, kTooShort,
    kAnyCont | kOverlong3 | kTooLarge1000 | kOverlong4,  // 8
    kAnyCont | kOverlong3 | kTooLarge,                   // 9
    kAnyCont | kSurrogate | kTooLarge,                   // A
    kAnyCont | kSurrogate | kTooLarge,                   // B
    kTooShort, kTooShort, kTooShort, kTooShort};         // C..F

// Byte by byte, the largest value the last bytes of a text may have: all of them but the last
// three, which must not start a sequence longer than what is left. A vector ends with its last
// bytes, whatever its width.
alignas(32) constexpr uint8_t kLastLeadMax[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

// Sixteen bytes at a time, SSSE3.
struct Lanes16 {
  using V = __m128i;
  static constexpr size_t kWidth = 16;

  static V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
  // A sixteen-byte table in every lane.
  static V Table(const uint8_t* t) { return Load(t); }
  static V Zero() { return _mm_setzero_si128(); }
  static V Splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V SubSaturated(V a, V b) { return _mm_subs_epu8(a, b); }
  static V Lookup(V table, V nibbles) { return _mm_shuffle_epi8(table, nibbles); }
  static V HighNibbles(V v) { return And(_mm_srli_epi16(v, 4), Splat(0x0F)); }
  // The bytes n places back: the last n of previous, then the first of input.
  template <int n>
  static V Back(V input, V previous) { return _mm_alignr_epi8(input, previous, 16 - n); }
  static bool AnyHigh(V v) { return _mm_movemask_epi8(v) != 0; }
  static bool AllZero(V v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, Zero())) == 0xFFFF; }
};

template <class L>
struct Check {
  using V = typename L::V;
  V previous_high = L::Table(kPreviousHigh);
  V previous_low = L::Table(kPreviousLow);
  V current_high = L::Table(kCurrentHigh);
  V previous = L::Zero();  // the block before (ASCII before the first)
  V faults = L::Zero();

  void Block(V input) {
    const V prev1 = L::template Back<1>(input, previous);
    const V pair_faults =
        L::And(L::And(L::Lookup(previous_high, L::HighNibbles(prev1)),
                      L::Lookup(previous_low, L::And(prev1, L::Splat(0x0F)))),
               L::Lookup(current_high, L::HighNibbles(input)));
    // The third byte of a sequence of three or four, or the fourth of four: a continuation byte
    // after a continuation byte is expected exactly there.
    const V third = L::SubSaturated(L::template Back<2>(input, previous), L::Splat(0xE0 - 0x80));
    const V fourth = L::SubSaturated(L::template Back<3>(input, previous), L::Splat(0xF0 - 0x80));
    const V expected = L::And(L::Or(third, fourth), L::Splat(0x80));
    faults = L::Or(faults, L::Xor(expected, pair_faults));
    previous = input;
  }

  // Blocks of ASCII ending in last: only a sequence left open by the block before can be at fault.
  void AsciiBlocks(V last) {
    faults = L::Or(faults, L::SubSaturated(previous, L::Load(kLastLeadMax + 32 - L::kWidth)));
    previous = last;
  }

  bool Ok() const { return L::AllZero(faults); }
};

// Checks the whole blocks from the start of [p, p + n); returns where they end (less than a
// block before n). Runs of ASCII are passed over 64 bytes at a time; the test per 64 bytes rather
// than per block keeps its branch predictable where ASCII and other characters alternate.
template <class L>
size_t checkBlocks(Check<L>& check, const char* p, size_t n) {
  using V = typename L::V;
  constexpr size_t kRun = 64;
  constexpr size_t kBlocks = kRun / L::kWidth;
  size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    V blocks[kBlocks];
    V any = L::Zero();
    for (size_t b = 0; b < kBlocks; ++b) {
      blocks[b] = L::Load(p + i + b * L::kWidth);
      any = L::Or(any, blocks[b]);
    }
    if (!L::AnyHigh(any)) {
      check.AsciiBlocks(blocks[kBlocks - 1]);
      continue;
    }
    for (size_t b = 0; b < kBlocks; ++b) check.Block(blocks[b]);
  }
  for (; i + L::kWidth <= n; i += L::kWidth) check.Block(L::Load(p + i));
  return i;
}

// Checks the rest of [p, p + n) from i on, sixteen bytes at a time, then the last bytes followed by
// zeros: a sequence cut by the end meets a byte that does not continue it. From a text of a block
// or more, the last block is loaded and its bytes shifted into place; a copy through memory would
// cost a library call and a stalled load.
bool finish(Check<Lanes16>& check, const char* p, size_t n, size_t i) {
  for (; i + 16 <= n; i += 16) check.Block(Lanes16::Load(p + i));
  const size_t rest = n - i;
  __m128i last;
  if (n >= 16) {
    // Shuffle control from a sliding window: byte j takes byte 16 - rest + j, or zero past rest.
    alignas(16) static constexpr uint8_t kWindow[32] = {
        0,    1,    2,    3,    4,    5,    6,    7,
        8,    9,    10,   11,   12,   13,   14,   15,
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    last = _mm_shuffle_epi8(Lanes16::Load(p + n - 16), Lanes16::Load(kWindow + 16 - rest));
  } else {
    alignas(16) char copy[16] = {};
    std::memcpy(copy, p + i, rest);
    last = Lanes16::Load(copy);
  }
  check.Block(last);
  return check.Ok();
}

}  // namespace
}  // namespace qel::utf8::blocks
