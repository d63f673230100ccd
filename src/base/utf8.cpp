#include "base/utf8.h"

#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace qel::utf8 {

Rune Decode(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t n = ValidLength(p, s.size() - pos);
  if (n == 0) return {kReplacement, 1};
  if (n == 1) return {p[0], 1};
  // The lead byte keeps 7 - n payload bits, each continuation byte six.
  char32_t r = p[0] & (0x7Fu >> n);
  for (size_t i = 1; i < n; ++i) r = (r << 6) | (p[i] & 0x3Fu);
  return {r, n};
}

void Append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {

bool validBySequence(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const size_t n = ValidLength(p + i, s.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

#if defined(__x86_64__)

// The lookup check of Keiser and Lemire (2020), sixteen bytes at a time. Each byte is classed by
// the high and low nibble of the byte before it and its own high nibble; three table lookups give
// the faults that pair of bytes may show, and their intersection the faults it does show. Whether
// a continuation byte may follow a continuation byte depends on the second and third bytes back:
// the one fault bit that is expected rather than refused.
namespace lookup {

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

[[gnu::target("ssse3")]] inline __m128i table(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3,
                                              uint8_t a4, uint8_t a5, uint8_t a6, uint8_t a7,
                                              uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11,
                                              uint8_t a12, uint8_t a13, uint8_t a14, uint8_t a15) {
  return _mm_setr_epi8(static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
                       static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
                       static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
                       static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
                       static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
                       static_cast<char>(a15));
}

struct Check {
  __m128i previous_high;  // by the high nibble of the byte before
  __m128i previous_low;   // by its low nibble
  __m128i current_high;   // by the byte's own high nibble
  __m128i previous = _mm_setzero_si128();  // the block before (ASCII before the first)
  __m128i faults = _mm_setzero_si128();

  [[gnu::target("ssse3")]] Check() {
    constexpr uint8_t kAscii = kTooLong;
    constexpr uint8_t kCont = kTwoConts;
    previous_high = table(kAscii, kAscii, kAscii, kAscii, kAscii, kAscii, kAscii, kAscii,  //
                          kCont, kCont, kCont, kCont,                                       //
                          kTooShort | kOverlong2,                                           // C
                          kTooShort,                                                        // D
                          kTooShort | kOverlong3 | kSurrogate,                              // E
                          kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);              // F
    constexpr uint8_t kAbove4 = kCarry | kTooLarge | kTooLarge1000;
    previous_low = table(kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // 0
                         kCarry | kOverlong2,                            // 1
                         kCarry, kCarry,                                 // 2, 3
                         kCarry | kTooLarge,                             // 4
                         kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4, kAbove4,
                         kAbove4 | kSurrogate,  // D
                         kAbove4, kAbove4);
    constexpr uint8_t kAnyCont = kTooLong | kOverlong2 | kTwoConts;
    current_high = table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                         kTooShort, kTooShort,                                        // ASCII
                         kAnyCont | kOverlong3 | kTooLarge1000 | kOverlong4,          // 8
                         kAnyCont | kOverlong3 | kTooLarge,                           // 9
                         kAnyCont | kSurrogate | kTooLarge,                           // A
                         kAnyCont | kSurrogate | kTooLarge,                           // B
                         kTooShort, kTooShort, kTooShort, kTooShort);                 // C..F
  }

  [[gnu::target("ssse3")]] static __m128i highNibbles(__m128i v) {
    return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  }

  [[gnu::target("ssse3")]] void Block(__m128i input) {
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i pair_faults = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(previous_high, highNibbles(prev1)),
                      _mm_shuffle_epi8(previous_low, _mm_and_si128(prev1, _mm_set1_epi8(0x0F)))),
        _mm_shuffle_epi8(current_high, highNibbles(input)));
    // The third byte of a sequence of three or four, or the fourth of four: a continuation byte
    // after a continuation byte is expected exactly there.
    const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14),
                                        _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13),
                                         _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i expected =
        _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
    faults = _mm_or_si128(faults, _mm_xor_si128(expected, pair_faults));
    previous = input;
  }

  // Blocks of ASCII ending in last: only a sequence left open by the block before can be at fault.
  [[gnu::target("ssse3")]] void AsciiBlocks(__m128i last) {
    // Non-zero where the last three bytes start a sequence longer than what is left of the block.
    const __m128i last_lead_max = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                static_cast<char>(0xF0 - 1),
                                                static_cast<char>(0xE0 - 1),
                                                static_cast<char>(0xC0 - 1));
    faults = _mm_or_si128(faults, _mm_subs_epu8(previous, last_lead_max));
    previous = last;
  }

  [[gnu::target("ssse3")]] bool Ok() const {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) == 0xFFFF;
  }
};

[[gnu::target("ssse3")]] bool validByLookup(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  const auto load = [p](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
  Check check;
  size_t i = 0;
  // Runs of ASCII are passed over four blocks at a time; the test per four blocks rather than
  // per block keeps its branch predictable where ASCII and other characters alternate.
  for (; i + 64 <= n; i += 64) {
    const __m128i a = load(i), b = load(i + 16), c = load(i + 32), d = load(i + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      check.AsciiBlocks(d);
      continue;
    }
    check.Block(a);
    check.Block(b);
    check.Block(c);
    check.Block(d);
  }
  for (; i + 16 <= n; i += 16) check.Block(load(i));
  // The rest, followed by zeros: a sequence cut by the end meets a byte that does not continue it.
  // From a text of a block or more, the last block is loaded and its bytes shifted into place;
  // a copy through memory would cost a library call and a stalled load.
  const size_t rest = n - i;
  __m128i last;
  if (n >= 16) {
    // Shuffle control from a sliding window: byte j takes byte 16 - rest + j, or zero past rest.
    static constexpr uint8_t kWindow[32] = {0,    1,    2,    3,    4,    5,    6,    7,
                                            8,    9,    10,   11,   12,   13,   14,   15,
                                            0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                            0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWindow + 16 - rest));
    last = _mm_shuffle_epi8(load(n - 16), control);
  } else {
    alignas(16) char copy[16] = {};
    std::memcpy(copy, p + i, rest);
    last = _mm_load_si128(reinterpret_cast<const __m128i*>(copy));
  }
  check.Block(last);
  return check.Ok();
}

}  // namespace lookup

using Validator = bool (*)(std::string_view);

Validator pickValidator() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? lookup::validByLookup : validBySequence;
}

#endif

}  // namespace

bool Valid(std::string_view s) {
#if defined(__x86_64__)
  static const Validator valid = pickValidator();
  return valid(s);
#else
  return validBySequence(s);
#endif
}

}  // namespace qel::utf8
