#include "core/crypto.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hex.h"

namespace qel::crypto {
namespace {

// libgcrypt's own notes (the Windows entropy gatherer, for one, tells about disk statistics it
// cannot read) would reach standard error; this program speaks only through its own messages.
void dropLibraryLog(void*, int, const char*, va_list) {}

// libgcrypt must be initialised exactly once, before any other call, by the program rather than by
// a library; every entry point of this module passes through here first.
void ensureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      // The linked library is older than the headers we were built with: nothing below is safe.
      std::abort();
    }
    gcry_set_log_handler(dropLibraryLog, nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

gcry_md_hd_t openMd(int algo, unsigned flags) {
  ensureInitialised();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, algo, flags) != 0) std::abort();  // only fails when out of memory
  return h;
}

}  // namespace

Digest Sha256(std::string_view data) {
  ensureInitialised();
  Digest d;
  gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), data.data(), data.size());
  return d;
}

std::string Sha256Hex(std::string_view data) { return DigestHex(Sha256(data)); }

std::string DigestHex(const Digest& d) { return HexEncode(std::span<const uint8_t>(d)); }

Sha256Hasher::Sha256Hasher() : ctx_(openMd(GCRY_MD_SHA256, 0)) {}

Sha256Hasher::~Sha256Hasher() { gcry_md_close(static_cast<gcry_md_hd_t>(ctx_)); }

void Sha256Hasher::Update(std::string_view data) {
  gcry_md_write(static_cast<gcry_md_hd_t>(ctx_), data.data(), data.size());
}

Digest Sha256Hasher::Final() {
  auto h = static_cast<gcry_md_hd_t>(ctx_);
  Digest d;
  std::memcpy(d.data(), gcry_md_read(h, GCRY_MD_SHA256), d.size());
  gcry_md_reset(h);  // a hasher used again starts from empty rather than misbehaving
  return d;
}

Digest HmacSha256(std::string_view key, std::string_view data) {
  gcry_md_hd_t h = openMd(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
  // A zero-length key is valid HMAC (it is padded with zeros like any short key); pass a
  // non-null pointer so the library never sees (nullptr, 0).
  static const char kEmpty = 0;
  if (gcry_md_setkey(h, key.empty() ? &kEmpty : key.data(), key.size()) != 0) std::abort();
  gcry_md_write(h, data.data(), data.size());
  Digest d;
  std::memcpy(d.data(), gcry_md_read(h, GCRY_MD_SHA256), d.size());
  gcry_md_close(h);
  return d;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned sink = diff;
  return sink == 0;
}

std::string RandomBytes(size_t n) {
  ensureInitialised();
  std::string out(n, '\0');
  if (n > 0) gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
  return out;
}

void Wipe(void* p, size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  // The empty assembly statement claims to read the memory, so the stores above must happen.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

namespace {

// The library takes buffer lengths as int.
constexpr size_t kMaxSexpBytes = 0x7fffffff;

// Owns one S-expression and releases it on every path.
struct Sexp {
  gcry_sexp_t s = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s); }
};

Error gcryError(std::string_view what, gcry_error_t err) {
  return Error(std::string(what) + ": " + gcry_strerror(err));
}

// Copies the data of the token named name (the element after it) into exactly 32 bytes.
bool read32(gcry_sexp_t list, const char* name, char* out) {
  Sexp token;
  token.s = gcry_sexp_find_token(list, name, 0);
  if (token.s == nullptr) return false;
  size_t n = 0;
  const char* data = gcry_sexp_nth_data(token.s, 1, &n);
  if (data == nullptr || n > 32) return false;
  // The library keeps these as fixed 32-byte strings; a shorter one would have lost leading zeros.
  std::memset(out, 0, 32 - n);
  std::memcpy(out + (32 - n), data, n);
  return true;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr uint8_t kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                     0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                     0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0x10};

// S < L: the library accepts S + kL for any k, which would make signatures malleable.
bool isCanonicalScalar(std::string_view s) {
  for (int i = 31; i >= 0; --i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b != kGroupOrder[i]) return b < kGroupOrder[i];
  }
  return false;  // equal to L
}

}  // namespace

Result<std::string> Ed25519PublicKey(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) return Fail(Error("ed25519 seed must be 32 bytes"));
  ensureInitialised();
  Sexp key;
  if (auto err = gcry_sexp_build(&key.s, nullptr,
                                 "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                                 static_cast<int>(seed.size()), seed.data())) {
    return Fail(gcryError("ed25519 key", err));
  }
  gcry_ctx_t ctx = nullptr;
  if (auto err = gcry_mpi_ec_new(&ctx, key.s, nullptr)) return Fail(gcryError("ed25519 key", err));
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  std::string out;
  unsigned int bits = 0;
  const void* data = q ? gcry_mpi_get_opaque(q, &bits) : nullptr;
  if (data != nullptr && bits == 8 * kEd25519PublicKeySize) {
    out.assign(static_cast<const char*>(data), kEd25519PublicKeySize);
  }
  gcry_mpi_release(q);
  gcry_ctx_release(ctx);
  if (out.empty()) return Fail(Error("ed25519 key: public point unavailable"));
  return out;
}

Result<std::string> Ed25519Sign(std::string_view privateKey, std::string_view message) {
  if (privateKey.size() != kEd25519PrivateKeySize) {
    return Fail(Error("ed25519 private key must be 64 bytes"));
  }
  if (message.size() > kMaxSexpBytes) return Fail(Error("ed25519 sign: message too long"));
  ensureInitialised();
  Sexp key, data, sig;
  if (auto err = gcry_sexp_build(&key.s, nullptr,
                                 "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))", 32,
                                 privateKey.data() + 32, 32, privateKey.data())) {
    return Fail(gcryError("ed25519 sign", err));
  }
  if (auto err = gcry_sexp_build(&data.s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                                 static_cast<int>(message.size()), message.data())) {
    return Fail(gcryError("ed25519 sign", err));
  }
  if (auto err = gcry_pk_sign(&sig.s, data.s, key.s)) return Fail(gcryError("ed25519 sign", err));
  std::string out(kEd25519SignatureSize, '\0');
  if (!read32(sig.s, "r", out.data()) || !read32(sig.s, "s", out.data() + 32)) {
    return Fail(Error("ed25519 sign: malformed signature from library"));
  }
  return out;
}

bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  if (message.size() > kMaxSexpBytes || !isCanonicalScalar(signature.substr(32))) return false;
  // libgcrypt aborts the process on a zero S; no honest signature has one.
  if (signature.substr(32).find_first_not_of('\0') == std::string_view::npos) return false;
  ensureInitialised();
  Sexp key, data, sig;
  if (gcry_sexp_build(&key.s, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32,
                      publicKey.data()) != 0 ||
      gcry_sexp_build(&data.s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_sexp_build(&sig.s, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.s, data.s, key.s) == 0;
}

Xof::Xof(Kind kind)
    : algo_(kind == kShake128 ? GCRY_MD_SHAKE128 : GCRY_MD_SHAKE256), ctx_(openMd(algo_, 0)) {}

Xof::~Xof() { gcry_md_close(static_cast<gcry_md_hd_t>(ctx_)); }

void Xof::Absorb(const void* data, size_t n) {
  gcry_md_write(static_cast<gcry_md_hd_t>(ctx_), data, n);
}

void Xof::Squeeze(void* out, size_t n) {
  if (gcry_md_extract(static_cast<gcry_md_hd_t>(ctx_), algo_, out, n) != 0) std::abort();
}

void Xof::Reset() { gcry_md_reset(static_cast<gcry_md_hd_t>(ctx_)); }

}  // namespace qel::crypto
