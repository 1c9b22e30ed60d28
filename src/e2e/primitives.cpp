#include "e2e/primitives.hpp"

#include "base/scope.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace e2e {

namespace {

std::string sslReason() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The primitives below cannot fail for valid sizes; if OpenSSL still refuses,
// continuing would hand out predictable or empty key material.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "e2e: %s: %s\n", what, sslReason().c_str());
  std::abort();
}

EVP_KDF* fetchKdf(const char* name) {
  EVP_KDF* k = EVP_KDF_fetch(nullptr, name, nullptr);
  if (!k) fatal(name);
  return k;
}

EVP_KDF* hkdfAlgo() {
  static EVP_KDF* k = fetchKdf("HKDF");
  return k;
}

struct KdfCtx {
  EVP_KDF_CTX* p;
  explicit KdfCtx(EVP_KDF* k) : p(EVP_KDF_CTX_new(k)) {}
  ~KdfCtx() { EVP_KDF_CTX_free(p); }
};

}  // namespace

Digest sha256(base::ByteView data) {
  Digest out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1 || n != out.size())
    fatal("sha256");
  return out;
}

Digest mac(base::ByteView key, base::ByteView data) {
  Digest out{};
  unsigned int n = 0;
  // HMAC wants a non-null key pointer even for an empty key.
  static const std::uint8_t empty = 0;
  const std::uint8_t* k = key.empty() ? &empty : key.data();
  if (!HMAC(EVP_sha256(), k, int(key.size()), data.data(), data.size(), out.data(), &n) || n != out.size())
    fatal("hmac");
  return out;
}

base::Bytes hkdf(base::ByteView ikm, std::string_view info, std::size_t n) {
  base::Bytes out(n);
  KdfCtx ctx(hkdfAlgo());
  if (!ctx.p) fatal("hkdf");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.p, out.data(), out.size(), params) != 1) fatal("hkdf");
  return out;
}

// Iterations between two looks at the stop token (a power of two): about
// a quarter of a millisecond of a core.
constexpr int kStopCheckEvery = 1024;

// PBKDF2 by its definition (RFC 8018, 5.2) over the digest's own blocks:
// the HMAC's inner and outer states after the padded key are made once and
// copied for each iteration, so the loop neither allocates nor rehashes the
// key. OpenSSL's KDF duplicates its digest contexts on the heap twice per
// iteration; with the allocator instrumented (the sanitizer builds) one
// stretch of 200,000 iterations then took 1.6 s of a core instead of 0.05,
// and a busy machine missed the handshake's deadline.
base::Result<base::Bytes> pbkdf2(base::ByteView password, base::ByteView salt, int iterations, std::size_t n,
                                 std::stop_token stop) {
  if (iterations < 1) return base::fail("e2e: pbkdf2: the iteration count must be at least 1");
  if (n == 0 || n > std::size_t(0xffffffff) * SHA256_DIGEST_LENGTH)
    return base::fail("e2e: pbkdf2: the output length is out of range");
// The block functions are the only ones that copy a digest's state without
// the heap; OpenSSL 3 keeps them, marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::uint8_t key[SHA256_CBLOCK] = {};
  if (password.size() > sizeof key)
    SHA256(password.data(), password.size(), key);
  else if (!password.empty())
    std::memcpy(key, password.data(), password.size());
  std::uint8_t pad[SHA256_CBLOCK];
  SHA256_CTX inner, outer, c;
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, sizeof pad);
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, sizeof pad);
  std::uint8_t u[SHA256_DIGEST_LENGTH], t[SHA256_DIGEST_LENGTH];
  auto clean = base::defer([&] {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&c, sizeof c);
  });
  base::Bytes out(n);
  std::size_t at = 0;
  for (std::uint32_t block = 1; at < n; ++block) {
    const std::uint8_t index[4] = {std::uint8_t(block >> 24), std::uint8_t(block >> 16), std::uint8_t(block >> 8),
                                   std::uint8_t(block)};
    c = inner;
    SHA256_Update(&c, salt.data(), salt.size());
    SHA256_Update(&c, index, sizeof index);
    SHA256_Final(u, &c);
    c = outer;
    SHA256_Update(&c, u, sizeof u);
    SHA256_Final(u, &c);
    std::memcpy(t, u, sizeof t);
    for (int i = 1; i < iterations; ++i) {
      if ((i & (kStopCheckEvery - 1)) == 0 && stop.stop_requested())
        return base::fail(base::Code::Canceled, "e2e: the key stretch was stopped");
      c = inner;
      SHA256_Update(&c, u, sizeof u);
      SHA256_Final(u, &c);
      c = outer;
      SHA256_Update(&c, u, sizeof u);
      SHA256_Final(u, &c);
      for (std::size_t j = 0; j < sizeof t; ++j) t[j] ^= u[j];
    }
    const std::size_t take = std::min(n - at, sizeof t);
    std::memcpy(out.data() + at, t, take);
    at += take;
  }
#pragma GCC diagnostic pop
  return out;
}

bool constantTimeEqual(base::ByteView a, base::ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace e2e
