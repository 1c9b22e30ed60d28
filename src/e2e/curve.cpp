/*
 * Supplies the P-256 group, the two fixed points and allocation helpers for curve arithmetic, and
 * converts points to and from bytes. A built-in constant that fails to load ends the process,
 * while a bad point from a peer comes back as an error the caller can handle. The group and the
 * fixed points are created on first use and then shared.
 */
#include "e2e/curve.hpp"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace e2e {

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

const EC_GROUP* group() {
  static const EC_GROUP* g = [] {
    EC_GROUP* x = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!x) die("e2e: P-256 is not available");
    return x;
  }();
  return g;
}

struct Blinding {
  PointPtr M, N;
};

const Blinding& blinding() {
  // Decoded once and kept for the life of the process: every exchange reads
  // them and nothing changes them.
  static const Blinding* b = new Blinding{mustPoint(kHexM), mustPoint(kHexN)};
  return *b;
}

}  // namespace

const EC_GROUP* p256() { return group(); }
const BIGNUM* groupOrder() { return EC_GROUP_get0_order(group()); }
const EC_POINT* pointM() { return blinding().M.get(); }
const EC_POINT* pointN() { return blinding().N.get(); }

BnCtxPtr newBnCtx() {
  // The secure variant draws its numbers from OpenSSL's secure heap when the program has set one
  // up, and from ordinary memory otherwise. newBn follows the same rule.
  BnCtxPtr c(BN_CTX_secure_new());
  if (!c) throw std::bad_alloc();
  return c;
}

PointPtr newPoint() {
  PointPtr p(EC_POINT_new(p256()));
  if (!p) throw std::bad_alloc();
  return p;
}

BnPtr newBn() {
  BnPtr b(BN_secure_new());
  if (!b) throw std::bad_alloc();
  return b;
}

base::Result<PointPtr> parsePoint(std::string_view hex) {
  auto raw = base::hexDecode(hex);
  if (!raw || raw->empty()) return base::fail(base::Code::Invalid, "e2e: bad constant point hex");
  const EC_GROUP* g = group();
  PointPtr p(EC_POINT_new(g));
  if (!p) throw std::bad_alloc();
  // An ordinary context is enough here, because the constants being decoded are public.
  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) throw std::bad_alloc();
  if (EC_POINT_oct2point(g, p.get(), raw->data(), raw->size(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(g, p.get()) || EC_POINT_is_on_curve(g, p.get(), ctx.get()) != 1) {
    return base::fail(base::Code::Invalid, "e2e: constant point not on curve");
  }
  return p;
}

PointPtr mustPoint(std::string_view hex) {
  auto p = parsePoint(hex);
  if (!p) die(p.error().message());
  return std::move(*p);
}

base::Result<PointPtr> decodePeerPoint(base::ByteView enc) {
  auto bad = [] { return base::fail(base::Code::Invalid, "e2e: invalid peer point"); };
  // The length alone would not do: a hybrid encoding also has 65 bytes but starts with 0x06 or
  // 0x07, and oct2point would accept it.
  if (enc.size() != kPointSize || enc[0] != 0x04) return bad();
  PointPtr p = newPoint();
  BnCtxPtr ctx = newBnCtx();
  // oct2point refuses coordinates outside the field and points off the
  // curve; the explicit test below keeps that true whatever the library does.
  if (EC_POINT_oct2point(p256(), p.get(), enc.data(), enc.size(), ctx.get()) != 1) {
    ERR_clear_error();
    return bad();
  }
  if (EC_POINT_is_at_infinity(p256(), p.get()) || EC_POINT_is_on_curve(p256(), p.get(), ctx.get()) != 1) return bad();
  return p;
}

base::Bytes encodePoint(const EC_POINT* p, BN_CTX* ctx) {
  base::Bytes out(kPointSize);
  size_t n = EC_POINT_point2oct(p256(), p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx);
  // The point at infinity encodes to a single byte, so passing one stops the process here instead
  // of returning a malformed encoding.
  if (n != kPointSize) die("e2e: point encoding failed");
  return out;
}

}  // namespace e2e
