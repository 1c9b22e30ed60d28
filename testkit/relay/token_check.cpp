/*
 * Splits a token at its first two dots, checks the form of expiry and role, recomputes the HMAC
 * and compares it, and looks at the clock last. The first check that fails fills in reason and
 * returns, so a token that is both forged and out of date is reported as a bad signature.
 */
#include "testkit/relay/token_check.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace testkit {

TokenVerdict checkRelayToken(std::string_view key, std::string_view target, std::string_view token,
                             std::int64_t unixNow) {
  TokenVerdict v;
  auto d1 = token.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos) {
    v.reason = "not three parts";
    return v;
  }
  std::string_view expiry = token.substr(0, d1), role = token.substr(d1 + 1, d2 - d1 - 1), mac = token.substr(d2 + 1);
  // At most 18 digits keep the value below 10^18, which fits a long long, so std::stoll below
  // cannot throw.
  if (expiry.empty() || expiry.size() > 18 || expiry.find_first_not_of("0123456789") != std::string_view::npos) {
    v.reason = "bad expiry";
    return v;
  }
  if (role != "view" && role != "control") {
    v.reason = "bad role";
    return v;
  }
  std::string msg = std::string(target) + "." + std::string(expiry) + "." + std::string(role);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  std::string k(key);
  HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &outLen);
  std::string want;
  char hex[3];
  for (unsigned i = 0; i < outLen; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", out[i]);
    want += hex;
  }
  // CRYPTO_memcmp reads want.size() bytes from both sides, so the lengths must be equal before it
  // is called.
  if (mac.size() != want.size() || CRYPTO_memcmp(mac.data(), want.data(), want.size()) != 0) {
    v.reason = "bad signature";
    return v;
  }
  if (std::stoll(std::string(expiry)) <= unixNow) {
    v.reason = "expired";
    return v;
  }
  v.valid = true;
  v.role = std::string(role);
  return v;
}

}  // namespace testkit
