#pragma once
// Thin wrappers over OpenSSL for the hash, MAC and key-derivation steps of the
// key exchange, so the protocol code reads as the algorithm and not as EVP
// plumbing. All of them are safe to call from several threads at once.
#include <array>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace e2e {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of data.
Digest sha256(base::ByteView data);

// HMAC-SHA256 of data under key.
Digest mac(base::ByteView key, base::ByteView data);

// HKDF-SHA256 (extract and expand) without a salt, which means the default
// all-zero salt; n output bytes (at most 255 * 32).
base::Bytes hkdf(base::ByteView ikm, std::string_view info, std::size_t n);

// PBKDF2-HMAC-SHA256 with n output bytes. A stop asked for on the token
// ends it within a millisecond or so of a core's work, with a Canceled
// error: a stretch takes a loaded machine seconds.
base::Result<base::Bytes> pbkdf2(base::ByteView password, base::ByteView salt, int iterations, std::size_t n,
                                 std::stop_token stop = {});

// Compares a and b in time that depends only on their lengths.
bool constantTimeEqual(base::ByteView a, base::ByteView b);

// Overwrites a secret in memory in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> secret);

}  // namespace e2e
