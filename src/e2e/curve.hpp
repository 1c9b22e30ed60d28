#pragma once
// The P-256 group with the two fixed blinding points M and N of the key
// exchange, and the point encodings the exchange puts on the wire. The
// objects are made once per process and only read afterwards, so any thread
// may use them.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace e2e {

struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

inline constexpr std::size_t kPointSize = 65;   // 0x04, X, Y
inline constexpr std::size_t kScalarSize = 32;  // big-endian, zero-padded

// RFC 9382's points for P-256, compressed.
inline constexpr std::string_view kHexM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
inline constexpr std::string_view kHexN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

const EC_GROUP* p256();
const BIGNUM* groupOrder();
const EC_POINT* pointM();
const EC_POINT* pointN();

// A constant point from its hex encoding; the errors are
// "e2e: bad constant point hex" and "e2e: constant point not on curve".
base::Result<PointPtr> parsePoint(std::string_view hex);
// parsePoint for the built-in constants: a bad constant stops the process.
PointPtr mustPoint(std::string_view hex);

// A peer's point from exactly 65 bytes of uncompressed encoding; anything
// else (compressed or hybrid forms, wrong length, coordinates outside the
// field, a point off the curve) gives "e2e: invalid peer point".
base::Result<PointPtr> decodePeerPoint(base::ByteView enc);
// The uncompressed encoding of a finite point (65 bytes).
base::Bytes encodePoint(const EC_POINT* p, BN_CTX* ctx);

BnCtxPtr newBnCtx();
PointPtr newPoint();
BnPtr newBn();

}  // namespace e2e
