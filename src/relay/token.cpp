/*
 * Builds a token by signing target, expiry and role together and returning expiry, role and mac;
 * the target is left out of the result, so whoever checks the token must supply it.
 */
#include "relay/token.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "base/bytes.hpp"

namespace relay {

std::string makeToken(std::string_view key, std::string_view target, std::string_view role, std::int64_t unixNow) {
  // With unixNow 1000 the expiry is "8200", 7200 seconds later.
  std::string expiry = std::to_string(unixNow + TokenLifetime.count());
  std::string signed_;
  signed_.reserve(target.size() + expiry.size() + role.size() + 2);
  signed_.append(target).append(".").append(expiry).append(".").append(role);

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int macLen = 0;
  // An empty key is a valid HMAC key; OpenSSL only needs a non-null pointer.
  static const unsigned char kNone = 0;
  const void* keyPtr = key.empty() ? static_cast<const void*>(&kNone) : key.data();
  HMAC(EVP_sha256(), keyPtr, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(signed_.data()),
       signed_.size(), mac.data(), &macLen);

  std::string out;
  // Room for two dots and 64 digits: 32 mac bytes at two each.
  out.reserve(expiry.size() + role.size() + 2 + 64);
  out.append(expiry).append(".").append(role).append(".");
  out.append(base::hexEncode(base::ByteView(mac.data(), macLen)));
  return out;
}

}  // namespace relay
