/*
 * Reads and writes the manifest's JSON fields and holds the cryptographic checks on it. A hex key
 * is decoded once into a PublicKey, signatureValid() rebuilds the signed text from the parsed
 * fields and verifies it with OpenSSL, and sha256Hex() gives the digest to compare with the signed
 * one.
 */
#include "selfupdate/manifest.hpp"

#include "base/json.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace selfupdate {

void to_json(base::JsonWriter& w, const Manifest& m) {
  w.put("version", m.Version);
  w.put("url", m.URL);
  w.put("sha256", m.SHA256);
  w.put("sig", m.Sig);
}

void from_json(base::JsonReader& r, Manifest& m) {
  r.get("version", m.Version);
  r.get("url", m.URL);
  r.get("sha256", m.SHA256);
  r.get("sig", m.Sig);
}

// Version, URL and digest joined by single newlines, with none at the end; the 2 reserved bytes
// are those newlines. The signer must build exactly the same bytes, so changing a field or the
// order invalidates existing signatures.
std::string SignedMessage(const Manifest& m) {
  std::string out;
  out.reserve(m.Version.size() + m.URL.size() + m.SHA256.size() + 2);
  out.append(m.Version).append("\n").append(m.URL).append("\n").append(m.SHA256);
  return out;
}

std::optional<PublicKey> decodePublicKey(std::string_view hex) {
  auto raw = base::hexDecode(hex);
  // The length is checked before the copy, since k has a fixed size and a longer input would run
  // past it.
  if (!raw || raw->size() != PublicKey{}.size()) return std::nullopt;
  PublicKey k{};
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

bool signatureValid(const Manifest& m, const PublicKey& key) {
  auto sig = base::base64Decode(m.Sig);
  // An Ed25519 signature is exactly 64 bytes.
  if (!sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return false;
  // Ed25519 signs the message itself, so no digest is named.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  std::string msg = SignedMessage(m);
  // Only 1 means verified: a mismatch gives 0 and other errors may be negative, which a plain
  // truth test would accept.
  return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(msg.data()),
                          msg.size()) == 1;
}

std::string sha256Hex(base::ByteView data) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return base::hexEncode(base::ByteView(digest, sizeof digest));
}

}  // namespace selfupdate
