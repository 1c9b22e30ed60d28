#pragma once
// The update manifest that the update server publishes, the bytes its
// Ed25519 signature covers, and the check of that signature against the
// update public key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json_fwd.hpp"

namespace selfupdate {

// Names the newest published build: its version ("3.0.39"), where its
// program file is downloaded, the file's SHA-256 as 64 hexadecimal digits,
// and the standard Base64 form of a 64-byte Ed25519 signature over the
// other three.
struct Manifest {
  std::string Version;
  std::string URL;
  std::string SHA256;
  std::string Sig;
};

// JSON members "version", "url", "sha256", "sig" (read without regard to
// letter case; unknown members are ignored).
void to_json(base::JsonWriter& w, const Manifest& m);
void from_json(base::JsonReader& r, Manifest& m);

using PublicKey = std::array<std::uint8_t, 32>;

// What the signature covers: Version, a line feed, URL, a line feed,
// SHA256, with no line feed at the end.
std::string SignedMessage(const Manifest& m);

// The update public key from its 64 hexadecimal digits; nullopt when the
// text is not hexadecimal or not 32 bytes long.
std::optional<PublicKey> decodePublicKey(std::string_view hex);

// Whether Sig decodes from standard Base64 to a plain Ed25519 signature of
// SignedMessage(m) under key.
bool signatureValid(const Manifest& m, const PublicKey& key);

// The SHA-256 of data as 64 lower-case hexadecimal digits.
std::string sha256Hex(base::ByteView data);

}  // namespace selfupdate
