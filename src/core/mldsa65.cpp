#include "core/mldsa65.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "core/crypto.h"

namespace qel::mldsa65 {
namespace {

// Parameters of the ML-DSA-65 set.
constexpr int32_t kQ = 8380417;
constexpr int kN = 256;
constexpr int kD = 13;
constexpr int kK = 6;  // rows of A
constexpr int kL = 5;  // columns of A
constexpr int32_t kEta = 4;
constexpr int kTau = 49;
constexpr int32_t kBeta = kTau * kEta;
constexpr int32_t kGamma1 = 1 << 19;
constexpr int32_t kGamma2 = (kQ - 1) / 32;
constexpr int kOmega = 55;
constexpr size_t kCTildeSize = 48;  // lambda / 4 bytes

constexpr size_t kT1PolyBytes = 320;  // 10 bits per coefficient
constexpr size_t kEtaPolyBytes = 128;  // 4 bits
constexpr size_t kT0PolyBytes = 416;   // 13 bits
constexpr size_t kZPolyBytes = 640;    // 20 bits
constexpr size_t kW1PolyBytes = 128;   // 4 bits
constexpr size_t kShake128Rate = 168;
constexpr size_t kShake256Rate = 136;

static_assert(32 + kK * kT1PolyBytes == kPublicKeySize);
static_assert(128 + (kK + kL) * kEtaPolyBytes + kK * kT0PolyBytes == kPrivateKeySize);
static_assert(kCTildeSize + kL * kZPolyBytes + kOmega + kK == kSignatureSize);

// ---------------------------------------------------------------------------------------------
// Arithmetic modulo q. Coefficients are int32_t; products go through Montgomery reduction with
// R = 2^32. Nothing below branches on or indexes memory by coefficient values.

constexpr uint32_t inverseModR(uint32_t a) {
  uint32_t x = a;  // Newton iteration: each step doubles the number of correct low bits
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}
constexpr int32_t kQInv = static_cast<int32_t>(inverseModR(kQ));  // q^-1 mod 2^32
static_assert(static_cast<uint32_t>(kQ) * static_cast<uint32_t>(kQInv) == 1);

constexpr int64_t powMod(int64_t base, int64_t exp) {
  int64_t r = 1;
  base %= kQ;
  while (exp > 0) {
    if (exp & 1) r = r * base % kQ;
    base = base * base % kQ;
    exp >>= 1;
  }
  return r;
}
constexpr int64_t kR = (int64_t{1} << 32) % kQ;  // 2^32 mod q

constexpr int32_t centeredConst(int64_t a) {
  a %= kQ;
  if (a < 0) a += kQ;
  return static_cast<int32_t>(a > kQ / 2 ? a - kQ : a);
}

// a * 2^-32 mod q for |a| < 2^31 * q; the result lies in (-q, q).
inline int32_t montReduce(int64_t a) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(kQInv));
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}
inline int32_t montMul(int32_t a, int32_t b) {
  return montReduce(static_cast<int64_t>(a) * b);
}

// A representative of a mod q in about (-6.3e6, 6.3e6), for |a| < 2^31 - 2^22.
inline int32_t reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}
// Adds q when a is negative.
inline int32_t addQIfNegative(int32_t a) { return a + ((a >> 31) & kQ); }
// The representative in [0, q).
inline int32_t freeze(int32_t a) { return addQIfNegative(reduce32(a)); }
// The representative in (-(q-1)/2, (q-1)/2].
inline int32_t centered(int32_t a) {
  a = freeze(a);
  return a - (((kQ - 1) / 2 - a) >> 31 & kQ);
}
inline int32_t absValue(int32_t a) {
  const int32_t sign = a >> 31;
  return (a ^ sign) - sign;
}

// zeta^brv8(i) * 2^32 mod q, zeta = 1753 being a 512th root of unity.
constexpr std::array<int32_t, kN> makeZetas() {
  std::array<int32_t, kN> z{};
  for (int i = 0; i < kN; ++i) {
    int rev = 0;
    for (int b = 0; b < 8; ++b) rev |= ((i >> b) & 1) << (7 - b);
    z[i] = centeredConst(powMod(1753, rev) * kR);
  }
  return z;
}
constexpr std::array<int32_t, kN> kZetas = makeZetas();
// 256^-1 * 2^64 mod q: undoes the transform's factor 256 and the 2^-32 of the pointwise products.
constexpr int32_t kInverseNttFactor = centeredConst(powMod(256, kQ - 2) * kR % kQ * kR);

struct Poly {
  int32_t c[kN];
};
template <size_t n>
using PolyVec = std::array<Poly, n>;
using VecL = PolyVec<kL>;
using VecK = PolyVec<kK>;
using Matrix = std::array<VecL, kK>;

// The transform kernels below are written once and compiled twice: for the baseline instruction
// set and, where the processor has it, for AVX2, which lets the compiler vectorise the butterfly
// and pointwise loops. The choice is made once, at run time.

// In place; input |a| < q, output |a| < 9q, in bit-reversed order.
[[gnu::always_inline]] inline void nttKernel(Poly& p) {
  int32_t* a = p.c;
  int m = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int32_t zeta = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        const int32_t t = montMul(zeta, a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// In place, multiplied by 2^32 on the way so that a product of two transforms comes back exact;
// input |a| < q, output |a| < q.
[[gnu::always_inline]] inline void inverseNttKernel(Poly& p) {
  int32_t* a = p.c;
  int m = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int32_t zeta = -kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = montMul(zeta, t - a[j + len]);
      }
    }
  }
  for (int j = 0; j < kN; ++j) a[j] = montMul(kInverseNttFactor, a[j]);
}

// out = sum_j a[j] o b[j], each coefficient reduced to below q.
[[gnu::always_inline]] inline void dotKernel(const VecL& a, const VecL& b, Poly& out) {
  for (int i = 0; i < kN; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < kL; ++j) sum += montMul(a[j].c[i], b[j].c[i]);
    out.c[i] = reduce32(sum);
  }
}

// out = a o b, each coefficient in (-q, q).
[[gnu::always_inline]] inline void pointwiseKernel(const Poly& a, const Poly& b, Poly& out) {
  for (int i = 0; i < kN; ++i) out.c[i] = montMul(a.c[i], b.c[i]);
}

void nttBaseline(Poly& p) { nttKernel(p); }
void inverseNttBaseline(Poly& p) { inverseNttKernel(p); }
void dotBaseline(const VecL& a, const VecL& b, Poly& out) { dotKernel(a, b, out); }
void pointwiseBaseline(const Poly& a, const Poly& b, Poly& out) { pointwiseKernel(a, b, out); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void nttAvx2(Poly& p) { nttKernel(p); }
[[gnu::target("avx2")]] void inverseNttAvx2(Poly& p) { inverseNttKernel(p); }
[[gnu::target("avx2")]] void dotAvx2(const VecL& a, const VecL& b, Poly& out) {
  dotKernel(a, b, out);
}
[[gnu::target("avx2")]] void pointwiseAvx2(const Poly& a, const Poly& b, Poly& out) {
  pointwiseKernel(a, b, out);
}
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#define QEL_MLDSA_DISPATCH(name, ...) (kHaveAvx2 ? name##Avx2 : name##Baseline)(__VA_ARGS__)
#else
#define QEL_MLDSA_DISPATCH(name, ...) name##Baseline(__VA_ARGS__)
#endif

void ntt(Poly& p) { QEL_MLDSA_DISPATCH(ntt, p); }
void inverseNtt(Poly& p) { QEL_MLDSA_DISPATCH(inverseNtt, p); }
void dot(const VecL& a, const VecL& b, Poly& out) { QEL_MLDSA_DISPATCH(dot, a, b, out); }
void pointwise(const Poly& a, const Poly& b, Poly& out) {
  QEL_MLDSA_DISPATCH(pointwise, a, b, out);
}

template <size_t n>
void nttAll(PolyVec<n>& v) {
  for (auto& p : v) ntt(p);
}

// out = NTT^-1(sum_j a[j] o b[j]), each coefficient in (-q, q).
void dotInverse(const VecL& a, const VecL& b, Poly& out) {
  dot(a, b, out);
  inverseNtt(out);
}

// out = NTT^-1(a o b) with each coefficient centred: the exact small product when |a*b| < q/2.
void productCentered(const Poly& a, const Poly& b, Poly& out) {
  pointwise(a, b, out);
  inverseNtt(out);
  for (int i = 0; i < kN; ++i) out.c[i] = centered(out.c[i]);
}

// ---------------------------------------------------------------------------------------------
// Rounding.

struct Split {
  int32_t high, low;
};

// r in [0, q): r = high * 2*gamma2 + low with low in (-gamma2, gamma2], and the one wrap-around
// case folded to high 0. The division by a constant compiles to a multiplication.
inline Split decompose(int32_t r) {
  int32_t high = static_cast<int32_t>(static_cast<uint32_t>(r + kGamma2 - 1) /
                                      static_cast<uint32_t>(2 * kGamma2));
  int32_t low = r - high * 2 * kGamma2;
  const int32_t wrapped = -(high >> 4);  // all ones exactly when high == 16
  high &= ~wrapped;
  low += wrapped;
  return {high, low};
}

inline int32_t highBits(int32_t r) { return decompose(r).high; }

// Verification only, on public values.
inline int32_t useHint(bool hint, int32_t r) {
  const Split s = decompose(r);
  if (!hint) return s.high;
  return s.low > 0 ? (s.high + 1) & 15 : (s.high - 1) & 15;
}

// ---------------------------------------------------------------------------------------------
// Bit packing: values already shifted to [0, 2^bits), packed little-endian.

void packBits(const int32_t* values, int count, int bits, uint8_t* out) {
  uint64_t acc = 0;
  int have = 0;
  for (int i = 0; i < count; ++i) {
    acc |= static_cast<uint64_t>(static_cast<uint32_t>(values[i])) << have;
    have += bits;
    while (have >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      have -= 8;
    }
  }
}

void unpackBits(const uint8_t* in, int count, int bits, int32_t* values) {
  uint64_t acc = 0;
  int have = 0;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  for (int i = 0; i < count; ++i) {
    while (have < bits) {
      acc |= static_cast<uint64_t>(*in++) << have;
      have += 8;
    }
    values[i] = static_cast<int32_t>(acc & mask);
    acc >>= bits;
    have -= bits;
  }
}

// Packs offset - c for every coefficient (the signed encodings store that difference).
void packOffset(const Poly& p, int32_t offset, int bits, uint8_t* out) {
  Poly t;
  for (int i = 0; i < kN; ++i) t.c[i] = offset - p.c[i];
  packBits(t.c, kN, bits, out);
  crypto::Wipe(&t, sizeof t);
}

void unpackOffset(const uint8_t* in, int32_t offset, int bits, Poly& p) {
  unpackBits(in, kN, bits, p.c);
  for (int i = 0; i < kN; ++i) p.c[i] = offset - p.c[i];
}

// ---------------------------------------------------------------------------------------------
// Sampling from SHAKE. A block-buffered reader keeps the number of library calls small.

template <size_t kRate, size_t kFirstBlocks>
class XofReader {
 public:
  explicit XofReader(crypto::Xof& xof) : xof_(xof) {
    xof_.Squeeze(buf_, sizeof buf_);
    len_ = sizeof buf_;
  }
  ~XofReader() { crypto::Wipe(buf_, sizeof buf_); }
  // The next n bytes; n divides kRate, so a request never straddles a refill.
  const uint8_t* Take(size_t n) {
    if (pos_ + n > len_) {
      xof_.Squeeze(buf_, kRate);
      pos_ = 0;
      len_ = kRate;
    }
    const uint8_t* p = buf_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  crypto::Xof& xof_;
  uint8_t buf_[kRate * kFirstBlocks];
  size_t pos_ = 0;
  size_t len_ = 0;
};

void absorbSeed(crypto::Xof& xof, const uint8_t* seed, size_t n, const uint8_t* suffix,
                size_t suffixLen) {
  xof.Reset();
  xof.Absorb(seed, n);
  xof.Absorb(suffix, suffixLen);
}

// A uniform polynomial in the transform domain from rho and the two index bytes.
void rejectionSampleNtt(crypto::Xof& shake128, const uint8_t rho[32], uint8_t column, uint8_t row,
                        Poly& out) {
  const uint8_t suffix[2] = {column, row};
  absorbSeed(shake128, rho, 32, suffix, 2);
  XofReader<kShake128Rate, 5> reader(shake128);
  int n = 0;
  while (n < kN) {
    const uint8_t* b = reader.Take(3);
    const int32_t z = static_cast<int32_t>(b[0]) | static_cast<int32_t>(b[1]) << 8 |
                      static_cast<int32_t>(b[2] & 0x7f) << 16;
    if (z < kQ) out.c[n++] = z;
  }
}

// A polynomial with coefficients in [-eta, eta] from the secret seed and a 16-bit index. Each
// nibble below 9 is kept; the store is unconditional and only the count moves, so the work per
// byte does not depend on the nibbles' values.
void rejectionSampleBounded(crypto::Xof& shake256, const uint8_t seed[64], uint16_t index,
                            Poly& out) {
  const uint8_t suffix[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
  absorbSeed(shake256, seed, 64, suffix, 2);
  XofReader<kShake256Rate, 2> reader(shake256);
  int32_t kept[kN + 2];  // room for the two stores past the last needed coefficient
  int n = 0;
  while (n < kN) {
    const uint8_t* block = reader.Take(kShake256Rate / 8);  // 17 bytes per round
    for (size_t i = 0; i < kShake256Rate / 8 && n < kN; ++i) {
      const int32_t lo = block[i] & 15;
      const int32_t hi = block[i] >> 4;
      kept[n] = kEta - lo;
      n += static_cast<int>(static_cast<uint32_t>(lo - 9) >> 31);
      kept[n] = kEta - hi;
      n += static_cast<int>(static_cast<uint32_t>(hi - 9) >> 31);
    }
  }
  std::memcpy(out.c, kept, sizeof out.c);
  crypto::Wipe(kept, sizeof kept);
}

void expandA(crypto::Xof& shake128, const uint8_t rho[32], Matrix& a) {
  for (int r = 0; r < kK; ++r) {
    for (int s = 0; s < kL; ++s) {
      rejectionSampleNtt(shake128, rho, static_cast<uint8_t>(s), static_cast<uint8_t>(r), a[r][s]);
    }
  }
}

void expandMask(crypto::Xof& shake256, const uint8_t rhoPrime[64], int kappa, VecL& y) {
  uint8_t buf[kZPolyBytes];
  for (int r = 0; r < kL; ++r) {
    const int index = kappa + r;
    const uint8_t suffix[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    absorbSeed(shake256, rhoPrime, 64, suffix, 2);
    shake256.Squeeze(buf, sizeof buf);
    unpackOffset(buf, kGamma1, 20, y[r]);
  }
  crypto::Wipe(buf, sizeof buf);
}

// The challenge: tau coefficients of +-1, the rest zero. Works on public data only.
void sampleInBall(crypto::Xof& shake256, const uint8_t* cTilde, Poly& c) {
  shake256.Reset();
  shake256.Absorb(cTilde, kCTildeSize);
  XofReader<kShake256Rate, 1> reader(shake256);
  uint64_t signs = 0;
  const uint8_t* s = reader.Take(8);
  for (int i = 0; i < 8; ++i) signs |= static_cast<uint64_t>(s[i]) << (8 * i);
  std::memset(c.c, 0, sizeof c.c);
  for (int i = kN - kTau; i < kN; ++i) {
    int j;
    do {
      j = *reader.Take(1);
    } while (j > i);
    c.c[i] = c.c[j];
    c.c[j] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
}

void shake256Into(crypto::Xof& shake256, std::initializer_list<std::string_view> parts,
                  uint8_t* out, size_t n) {
  shake256.Reset();
  for (auto part : parts) shake256.Absorb(part);
  shake256.Squeeze(out, n);
}

std::string_view view(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

void encodeW1(const VecK& w1, uint8_t out[kK * kW1PolyBytes]) {
  for (int i = 0; i < kK; ++i) packBits(w1[i].c, kN, 4, out + i * kW1PolyBytes);
}

// The domain prefix of the external interface: 0, the context length, the context.
std::string framePrefix(std::string_view context) {
  std::string prefix;
  prefix += '\0';
  prefix += static_cast<char>(context.size());
  prefix += context;
  return prefix;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Key state. Everything is kept in the form the operations need, computed once per key.

struct PublicState {
  uint8_t rho[32];
  uint8_t tr[64];
  Matrix a;     // transform domain
  VecK t1Ntt;   // NTT(t1 * 2^d)
};

struct PrivateState {
  uint8_t rho[32];
  uint8_t key[32];
  uint8_t tr[64];
  Matrix a;
  VecL s1Ntt;  // transformed already: key generation needs it too
  VecK s2;     // transformed by each signing, which keeps key generation light
  VecK t0;
  uint8_t encoded[kPrivateKeySize];
  ~PrivateState() { crypto::Wipe(this, sizeof *this); }
};

namespace {

Mu computeMu(crypto::Xof& shake256, const uint8_t tr[64], std::string_view prefix,
             std::string_view message) {
  Mu mu;
  shake256Into(shake256, {view(tr, 64), prefix, message}, mu.data(), mu.size());
  return mu;
}

void encodeSignature(const uint8_t* cTilde, const VecL& z, const VecK& hint, uint8_t* out) {
  std::memcpy(out, cTilde, kCTildeSize);
  uint8_t* p = out + kCTildeSize;
  for (int i = 0; i < kL; ++i) packOffset(z[i], kGamma1, 20, p + i * kZPolyBytes);
  p += kL * kZPolyBytes;
  std::memset(p, 0, kOmega + kK);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (hint[i].c[j] != 0) p[index++] = static_cast<uint8_t>(j);
    }
    p[kOmega + i] = static_cast<uint8_t>(index);
  }
}

// False for hints that are not in their one canonical encoding.
bool decodeHints(const uint8_t* p, VecK& hint) {
  for (auto& poly : hint) std::memset(poly.c, 0, sizeof poly.c);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int end = p[kOmega + i];
    if (end < index || end > kOmega) return false;
    const int first = index;
    for (; index < end; ++index) {
      if (index > first && p[index - 1] >= p[index]) return false;
      hint[i].c[p[index]] = 1;
    }
  }
  for (int i = index; i < kOmega; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// OR of (|c| >= bound) over a vector, without an early exit.
template <size_t n>
int32_t exceeds(const PolyVec<n>& v, int32_t bound) {
  int32_t bad = 0;
  for (const auto& p : v) {
    for (int i = 0; i < kN; ++i) bad |= (bound - 1 - absValue(p.c[i])) >> 31;
  }
  return bad & 1;
}

// The working storage of one signing attempt, wiped when signing ends.
struct SignScratch {
  uint8_t rhoPrimePrime[64];
  VecL y, yNtt, z;
  VecK s2Ntt, t0Ntt;
  VecK w, w1, wMinusCs2, lowBits, ct0, hint;
  Poly c, cNtt, product;
  uint8_t w1Encoded[kK * kW1PolyBytes];
  uint8_t cTilde[kCTildeSize];
  ~SignScratch() { crypto::Wipe(this, sizeof *this); }
};

std::string signWithMu(const PrivateState& sk, const Mu& mu, const Randomness& rnd) {
  crypto::Xof shake256(crypto::Xof::kShake256);
  // Every member is written before it is read, so the storage is not zeroed first.
  std::unique_ptr<SignScratch> scratch(new SignScratch);
  SignScratch& s = *scratch;
  s.s2Ntt = sk.s2;
  nttAll(s.s2Ntt);
  s.t0Ntt = sk.t0;
  nttAll(s.t0Ntt);
  shake256Into(shake256, {view(sk.key, 32), view(rnd.data(), 32), view(mu.data(), 64)},
               s.rhoPrimePrime, 64);

  for (int kappa = 0;; kappa += kL) {
    expandMask(shake256, s.rhoPrimePrime, kappa, s.y);
    s.yNtt = s.y;
    nttAll(s.yNtt);
    for (int i = 0; i < kK; ++i) {
      dotInverse(sk.a[i], s.yNtt, s.w[i]);
      for (int j = 0; j < kN; ++j) {
        s.w[i].c[j] = freeze(s.w[i].c[j]);
        s.w1[i].c[j] = highBits(s.w[i].c[j]);
      }
    }
    encodeW1(s.w1, s.w1Encoded);
    shake256Into(shake256, {view(mu.data(), 64), view(s.w1Encoded, sizeof s.w1Encoded)},
                 s.cTilde, kCTildeSize);
    sampleInBall(shake256, s.cTilde, s.c);
    s.cNtt = s.c;
    ntt(s.cNtt);

    for (int i = 0; i < kL; ++i) {
      productCentered(s.cNtt, sk.s1Ntt[i], s.product);
      for (int j = 0; j < kN; ++j) s.z[i].c[j] = s.y[i].c[j] + s.product.c[j];
    }
    for (int i = 0; i < kK; ++i) {
      productCentered(s.cNtt, s.s2Ntt[i], s.product);
      for (int j = 0; j < kN; ++j) {
        s.wMinusCs2[i].c[j] = freeze(s.w[i].c[j] - s.product.c[j]);
        s.lowBits[i].c[j] = decompose(s.wMinusCs2[i].c[j]).low;
      }
    }
    if (exceeds(s.z, kGamma1 - kBeta) | exceeds(s.lowBits, kGamma2 - kBeta)) continue;

    for (int i = 0; i < kK; ++i) productCentered(s.cNtt, s.t0Ntt[i], s.ct0[i]);
    if (exceeds(s.ct0, kGamma2)) continue;
    int32_t ones = 0;
    for (int i = 0; i < kK; ++i) {
      for (int j = 0; j < kN; ++j) {
        const int32_t withCt0 = freeze(s.wMinusCs2[i].c[j] + s.ct0[i].c[j]);
        const int32_t differs = highBits(withCt0) ^ highBits(s.wMinusCs2[i].c[j]);
        s.hint[i].c[j] = (differs | -differs) >> 31 & 1;  // 1 when the high parts differ
        ones += s.hint[i].c[j];
      }
    }
    if (ones > kOmega) continue;

    std::string sig(kSignatureSize, '\0');
    encodeSignature(s.cTilde, s.z, s.hint, reinterpret_cast<uint8_t*>(sig.data()));
    return sig;
  }
}

bool verifyWithMu(const PublicState& pk, const Mu& mu, std::string_view signature) {
  if (signature.size() != kSignatureSize) return false;
  const auto* sig = reinterpret_cast<const uint8_t*>(signature.data());
  auto scratch = std::make_unique<std::pair<VecL, VecK>>();
  VecL& z = scratch->first;
  VecK& hint = scratch->second;
  for (int i = 0; i < kL; ++i) unpackOffset(sig + kCTildeSize + i * kZPolyBytes, kGamma1, 20, z[i]);
  if (!decodeHints(sig + kCTildeSize + kL * kZPolyBytes, hint)) return false;
  if (exceeds(z, kGamma1 - kBeta)) return false;

  crypto::Xof shake256(crypto::Xof::kShake256);
  Poly c;
  sampleInBall(shake256, sig, c);
  ntt(c);
  nttAll(z);

  VecK w1;
  Poly ct1;
  for (int i = 0; i < kK; ++i) {
    Poly& w = w1[i];
    dot(pk.a[i], z, w);
    pointwise(c, pk.t1Ntt[i], ct1);
    for (int j = 0; j < kN; ++j) w.c[j] = reduce32(w.c[j] - ct1.c[j]);
    inverseNtt(w);
    for (int j = 0; j < kN; ++j) w.c[j] = useHint(hint[i].c[j] != 0, freeze(w.c[j]));
  }
  uint8_t w1Encoded[kK * kW1PolyBytes];
  encodeW1(w1, w1Encoded);
  uint8_t cTilde[kCTildeSize];
  shake256Into(shake256, {view(mu.data(), 64), view(w1Encoded, sizeof w1Encoded)}, cTilde,
               kCTildeSize);
  return std::memcmp(cTilde, sig, kCTildeSize) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public key.

Result<PublicKey> PublicKey::Parse(std::string_view encoded) {
  if (encoded.size() != kPublicKeySize) {
    return Fail(Error("invalid ML-DSA-65 public key: " + std::to_string(encoded.size()) +
                      " bytes, want " + std::to_string(kPublicKeySize)));
  }
  auto state = std::make_shared<PublicState>();
  const auto* in = reinterpret_cast<const uint8_t*>(encoded.data());
  std::memcpy(state->rho, in, 32);
  for (int i = 0; i < kK; ++i) {
    Poly& t = state->t1Ntt[i];
    unpackBits(in + 32 + i * kT1PolyBytes, kN, 10, t.c);
    for (int j = 0; j < kN; ++j) t.c[j] <<= kD;  // at most (2^10 - 1) * 2^13 = q - 1
    ntt(t);
  }
  crypto::Xof shake128(crypto::Xof::kShake128);
  crypto::Xof shake256(crypto::Xof::kShake256);
  expandA(shake128, state->rho, state->a);
  shake256Into(shake256, {encoded}, state->tr, sizeof state->tr);
  PublicKey key;
  key.bytes_ = std::string(encoded);
  key.state_ = std::move(state);
  return key;
}

bool PublicKey::Verify(std::string_view message, std::string_view signature) const {
  return Verify(message, {}, signature);
}

bool PublicKey::Verify(std::string_view message, std::string_view context,
                       std::string_view signature) const {
  if (context.size() > kMaxContextSize || !state_) return false;
  crypto::Xof shake256(crypto::Xof::kShake256);
  return verifyWithMu(*state_, computeMu(shake256, state_->tr, framePrefix(context), message),
                      signature);
}

bool PublicKey::VerifyInternal(std::string_view messagePrime, std::string_view signature) const {
  if (!state_) return false;
  crypto::Xof shake256(crypto::Xof::kShake256);
  return verifyWithMu(*state_, computeMu(shake256, state_->tr, {}, messagePrime), signature);
}

bool PublicKey::VerifyMu(const Mu& mu, std::string_view signature) const {
  return state_ && verifyWithMu(*state_, mu, signature);
}

// ---------------------------------------------------------------------------------------------
// Private key.

namespace {

// Key generation's temporaries, all secret.
struct KeyGenScratch {
  uint8_t expanded[128];  // rho || rho' || K
  VecL s1;
  VecK s2, t, t1, t0;
  ~KeyGenScratch() { crypto::Wipe(this, sizeof *this); }
};

}  // namespace

Result<PrivateKey> PrivateKey::FromSeed(std::string_view seed) {
  if (seed.size() != kSeedSize) return Fail(Error("ML-DSA-65 seed must be 32 bytes"));
  crypto::Xof shake128(crypto::Xof::kShake128);
  crypto::Xof shake256(crypto::Xof::kShake256);
  // Every member of both is written before it is read, so neither is zeroed first.
  std::shared_ptr<PrivateState> state(new PrivateState);
  std::unique_ptr<KeyGenScratch> scratch(new KeyGenScratch);
  KeyGenScratch& s = *scratch;

  const char dims[2] = {static_cast<char>(kK), static_cast<char>(kL)};
  shake256Into(shake256, {seed, std::string_view(dims, 2)}, s.expanded, sizeof s.expanded);
  const uint8_t* rho = s.expanded;
  const uint8_t* rhoPrime = s.expanded + 32;
  std::memcpy(state->rho, rho, 32);
  std::memcpy(state->key, s.expanded + 96, 32);

  expandA(shake128, state->rho, state->a);
  for (int r = 0; r < kL; ++r) {
    rejectionSampleBounded(shake256, rhoPrime, static_cast<uint16_t>(r), s.s1[r]);
  }
  for (int r = 0; r < kK; ++r) {
    rejectionSampleBounded(shake256, rhoPrime, static_cast<uint16_t>(kL + r), s.s2[r]);
  }
  state->s1Ntt = s.s1;
  nttAll(state->s1Ntt);
  state->s2 = s.s2;

  for (int i = 0; i < kK; ++i) {
    dotInverse(state->a[i], state->s1Ntt, s.t[i]);
    for (int j = 0; j < kN; ++j) {
      const int32_t t = freeze(s.t[i].c[j] + s.s2[i].c[j]);
      s.t1[i].c[j] = (t + (1 << (kD - 1)) - 1) >> kD;
      s.t0[i].c[j] = t - (s.t1[i].c[j] << kD);
    }
  }
  state->t0 = s.t0;

  PrivateKey key;
  key.publicKey_.assign(kPublicKeySize, '\0');
  auto* pk = reinterpret_cast<uint8_t*>(key.publicKey_.data());
  std::memcpy(pk, state->rho, 32);
  for (int i = 0; i < kK; ++i) packBits(s.t1[i].c, kN, 10, pk + 32 + i * kT1PolyBytes);
  shake256Into(shake256, {key.publicKey_}, state->tr, sizeof state->tr);

  uint8_t* out = state->encoded;
  std::memcpy(out, state->rho, 32);
  std::memcpy(out + 32, state->key, 32);
  std::memcpy(out + 64, state->tr, 64);
  out += 128;
  for (int i = 0; i < kL; ++i, out += kEtaPolyBytes) packOffset(s.s1[i], kEta, 4, out);
  for (int i = 0; i < kK; ++i, out += kEtaPolyBytes) packOffset(s.s2[i], kEta, 4, out);
  for (int i = 0; i < kK; ++i, out += kT0PolyBytes) packOffset(s.t0[i], 1 << (kD - 1), 13, out);

  key.state_ = std::move(state);
  return key;
}

std::string PrivateKey::PrivateKeyBytes() const {
  if (!state_) return {};
  return std::string(view(state_->encoded, kPrivateKeySize));
}

std::string PrivateKey::Sign(std::string_view message) const {
  if (!state_) return {};
  crypto::Xof shake256(crypto::Xof::kShake256);
  return signWithMu(*state_, computeMu(shake256, state_->tr, framePrefix({}), message),
                    Randomness{});
}

Result<std::string> PrivateKey::Sign(std::string_view message, std::string_view context,
                                     const Randomness& rnd) const {
  if (context.size() > kMaxContextSize) {
    return Fail(Error("ML-DSA-65 context longer than 255 bytes"));
  }
  if (!state_) return Fail(Error("ML-DSA-65 private key is empty"));
  crypto::Xof shake256(crypto::Xof::kShake256);
  return signWithMu(*state_, computeMu(shake256, state_->tr, framePrefix(context), message), rnd);
}

std::string PrivateKey::SignInternal(std::string_view messagePrime, const Randomness& rnd) const {
  if (!state_) return {};
  crypto::Xof shake256(crypto::Xof::kShake256);
  return signWithMu(*state_, computeMu(shake256, state_->tr, {}, messagePrime), rnd);
}

std::string PrivateKey::SignMu(const Mu& mu, const Randomness& rnd) const {
  if (!state_) return {};
  return signWithMu(*state_, mu, rnd);
}

}  // namespace qel::mldsa65
