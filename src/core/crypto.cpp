#include "core/crypto.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hex.h"

namespace qel::crypto {
namespace {

// libgcrypt must be initialised exactly once, before any other call, by the program rather than by
// a library; every entry point of this module passes through here first.
void ensureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      // The linked library is older than the headers we were built with: nothing below is safe.
      std::abort();
    }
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

}  // namespace qel::crypto
