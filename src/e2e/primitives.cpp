#include "e2e/primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstdlib>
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

EVP_KDF* pbkdf2Algo() {
  static EVP_KDF* k = fetchKdf("PBKDF2");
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

base::Result<base::Bytes> pbkdf2(base::ByteView password, base::ByteView salt, int iterations, std::size_t n) {
  base::Bytes out(n);
  KdfCtx ctx(pbkdf2Algo());
  if (!ctx.p) return base::fail("e2e: pbkdf2: " + sslReason());
  char digest[] = "SHA256";
  uint64_t iter = uint64_t(iterations);
  int noChecks = 1;  // the caller chooses the parameters; no SP 800-132 floor
  static const std::uint8_t empty = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<std::uint8_t*>(password.empty() ? &empty : password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &noChecks),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.p, out.data(), out.size(), params) != 1) return base::fail("e2e: pbkdf2: " + sslReason());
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
