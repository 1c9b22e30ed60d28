#include "e2e/spake2.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "base/tasks.hpp"
#include "base/scope.hpp"
#include "e2e/primitives.hpp"
#include "e2e/settings.hpp"

namespace e2e {

namespace {

base::Bytes scalarBytes(const BIGNUM* b) {
  base::Bytes out(kScalarSize);
  if (BN_bn2binpad(b, out.data(), int(out.size())) != int(kScalarSize)) {
    std::fprintf(stderr, "e2e: scalar out of range\n");
    std::abort();
  }
  return out;
}

// A scalar in [1, n) from 32 big-endian bytes; none when outside.
BnPtr scalarFrom(base::ByteView be) {
  if (be.size() != kScalarSize) return nullptr;
  BnPtr b = newBn();
  if (!BN_bin2bn(be.data(), int(be.size()), b.get())) throw std::bad_alloc();
  if (BN_is_zero(b.get()) || BN_cmp(b.get(), groupOrder()) >= 0) return nullptr;
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}

// x·G + w·blind, uncompressed.
base::Bytes blindedMessage(const BIGNUM* x, const BIGNUM* w, const EC_POINT* blind) {
  BnCtxPtr ctx = newBnCtx();
  PointPtr p = newPoint();
  if (EC_POINT_mul(p256(), p.get(), x, blind, w, ctx.get()) != 1) throw std::bad_alloc();
  return encodePoint(p.get(), ctx.get());
}

void appendField(base::Bytes& tt, base::ByteView field) {
  std::uint8_t len[8];
  base::putU64LE(len, field.size());
  tt.insert(tt.end(), len, len + 8);
  tt.insert(tt.end(), field.begin(), field.end());
}

}  // namespace

// ---- password scalar and transcript ----

namespace {

// PBKDF2 of the password reduced to a scalar. The stretch ends early when
// the task it runs on is asked to stop (the program's end, a dial called
// off): a loaded machine takes seconds for it.
base::Result<base::Bytes> stretchedScalar(std::string_view password, base::ByteView salt) {
  auto stretched = pbkdf2(base::asBytes(password), salt, kPBKDF2Iterations, kScalarSize, base::taskStopToken());
  if (!stretched) {
    if (stretched.error().code() == base::Code::Canceled) return std::unexpected(stretched.error());
    // Cannot happen with these parameters; a guessable w would be worse
    // than stopping.
    std::fprintf(stderr, "%s\n", stretched.error().what());
    std::abort();
  }
  auto clean = base::defer([&] { wipe(*stretched); });
  return reduceScalar(*stretched);
}

// The stretch is the dearest step of an exchange by far (hundreds of
// milliseconds of one core, seconds on a busy machine), and the same key
// is stretched again on every reconnect, and by both ends when a host runs
// in the same process. Results are kept for the few keys in use, found by a
// MAC of the key under the salt, so nothing in the table reads as a key.
class ScalarCache {
 public:
  std::optional<base::Bytes> find(const Digest& id) {
    std::lock_guard lk(mu_);
    for (const auto& e : entries_)
      if (constantTimeEqual(e.id, id)) return e.scalar;
    return std::nullopt;
  }
  void put(const Digest& id, const base::Bytes& scalar) {
    std::lock_guard lk(mu_);
    for (const auto& e : entries_)
      if (constantTimeEqual(e.id, id)) return;
    if (entries_.size() >= kEntries) {
      wipe(entries_.front().scalar);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({id, scalar});
  }

 private:
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    Digest id;
    base::Bytes scalar;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

ScalarCache& scalarCache() {
  static auto* c = new ScalarCache;  // kept to the end: exchanges may run on other threads then
  return *c;
}

}  // namespace

base::Result<base::Bytes> passwordScalar(std::string_view password, base::ByteView salt) {
  const Digest id = mac(salt, base::asBytes(password));
  if (auto hit = scalarCache().find(id)) return std::move(*hit);
  auto w = stretchedScalar(password, salt);
  if (w) scalarCache().put(id, *w);
  return w;
}


base::Bytes reduceScalar(base::ByteView be32) {
  BnPtr w = newBn();
  BnCtxPtr ctx = newBnCtx();
  if (!BN_bin2bn(be32.data(), int(be32.size()), w.get()) || BN_nnmod(w.get(), w.get(), groupOrder(), ctx.get()) != 1)
    throw std::bad_alloc();
  if (BN_is_zero(w.get())) BN_one(w.get());
  return scalarBytes(w.get());
}

base::Bytes transcriptWith(std::string_view idA, std::string_view idB, base::ByteView pA, base::ByteView pB,
                           base::ByteView K, base::ByteView w) {
  base::Bytes tt;
  tt.reserve(6 * 8 + idA.size() + idB.size() + pA.size() + pB.size() + K.size() + w.size());
  appendField(tt, base::asBytes(idA));
  appendField(tt, base::asBytes(idB));
  appendField(tt, pA);
  appendField(tt, pB);
  appendField(tt, K);
  appendField(tt, w);
  return tt;
}

base::Bytes transcript(base::ByteView pA, base::ByteView pB, base::ByteView K, base::ByteView w) {
  return transcriptWith(kViewerIdentity, kHostIdentity, pA, pB, K, w);
}

// ---- Party ----

base::Result<Party> New(Role role, std::string_view password, base::ByteView salt) {
  if (role != RoleViewer && role != RoleHost) return base::fail(base::Code::Invalid, "e2e: unknown role");
  auto scalar = passwordScalar(password, salt);
  if (!scalar) return std::unexpected(scalar.error());
  base::Bytes wb = std::move(*scalar);
  auto clean = base::defer([&] { wipe(wb); });
  BnPtr w = scalarFrom(wb);  // always in [1, n) by construction

  BnPtr x = newBn();
  if (BN_priv_rand_range_ex(x.get(), groupOrder(), 0, nullptr) != 1) {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "unknown failure";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    return base::fail(std::string("e2e: random: ") + buf);
  }
  if (BN_is_zero(x.get())) BN_one(x.get());
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);

  Party p;
  p.role_ = role;
  p.msg_ = blindedMessage(x.get(), w.get(), role == RoleViewer ? pointM() : pointN());
  p.w_ = std::move(w);
  p.x_ = std::move(x);
  return p;
}

base::Result<Party> newPartyWithScalars(Role role, base::ByteView w, base::ByteView x) {
  if (role != RoleViewer && role != RoleHost) return base::fail(base::Code::Invalid, "e2e: unknown role");
  BnPtr wb = scalarFrom(w), xb = scalarFrom(x);
  if (!wb || !xb) return base::fail(base::Code::Invalid, "e2e: scalar out of range");
  Party p;
  p.role_ = role;
  p.msg_ = blindedMessage(xb.get(), wb.get(), role == RoleViewer ? pointM() : pointN());
  p.w_ = std::move(wb);
  p.x_ = std::move(xb);
  return p;
}

base::Bytes Party::passwordScalarBytes() const { return scalarBytes(w_.get()); }

base::Result<base::Bytes> Party::sharedPoint(base::ByteView peerMsg) const {
  auto peer = decodePeerPoint(peerMsg);
  if (!peer) return base::fail(peer.error());
  const EC_POINT* blind = role_ == RoleViewer ? pointN() : pointM();
  BnCtxPtr ctx = newBnCtx();
  PointPtr t = newPoint();
  // t = peer − w·P, then K = x·t.
  if (EC_POINT_mul(p256(), t.get(), nullptr, blind, w_.get(), ctx.get()) != 1 ||
      EC_POINT_invert(p256(), t.get(), ctx.get()) != 1 ||
      EC_POINT_add(p256(), t.get(), peer->get(), t.get(), ctx.get()) != 1)
    throw std::bad_alloc();
  PointPtr k = newPoint();
  if (EC_POINT_mul(p256(), k.get(), nullptr, t.get(), x_.get(), ctx.get()) != 1) throw std::bad_alloc();
  // A peer that knows w can send w·P and force K to the identity, which
  // has no encoding and would make the key independent of our secret.
  if (EC_POINT_is_at_infinity(p256(), k.get()))
    return base::fail(base::Code::Invalid, "e2e: invalid peer point");
  return encodePoint(k.get(), ctx.get());
}

base::Result<Session> Party::Derive(base::ByteView peerMsg) const {
  auto K = sharedPoint(peerMsg);
  if (!K) return base::fail(K.error());
  base::Bytes w = passwordScalarBytes();
  base::Bytes tt = role_ == RoleViewer ? transcript(msg_, peerMsg, *K, w) : transcript(peerMsg, msg_, *K, w);
  auto clean = base::defer([&] {
    wipe(w);
    wipe(tt);
    wipe(*K);
  });

  Digest h = sha256(tt);
  base::ByteView ka(h.data() + 16, 16);
  base::Bytes kcA = hkdf(ka, kConfirmLabelA, 32);
  base::Bytes kcB = hkdf(ka, kConfirmLabelB, 32);
  Digest cA = mac(kcA, tt);
  Digest cB = mac(kcB, tt);
  wipe(kcA);
  wipe(kcB);

  Session s;
  s.role_ = role_;
  std::copy(h.begin(), h.begin() + 16, s.ke_.begin());
  wipe(h);
  if (role_ == RoleViewer) {
    s.confirmOut_ = cA;
    s.confirmIn_ = cB;
  } else {
    s.confirmOut_ = cB;
    s.confirmIn_ = cA;
  }
  return s;
}

// ---- Session ----

Session::~Session() {
  wipe(ke_);
  wipe(confirmOut_);
  wipe(confirmIn_);
}

base::Status Session::Verify(base::ByteView c) const {
  if (!constantTimeEqual(c, confirmIn_))
    return base::fail(base::Code::Refused, "e2e: key confirmation failed (wrong key or tampering)");
  return {};
}

Session::DirectionKeys Session::Keys() const {
  base::Bytes hv = hkdf(ke_, kHostToViewerLabel, kKeySize);
  base::Bytes vh = hkdf(ke_, kViewerToHostLabel, kKeySize);
  if (role_ == RoleViewer) return {std::move(vh), std::move(hv)};
  return {std::move(hv), std::move(vh)};
}

std::string Session::Fingerprint() const {
  base::Bytes fp = hkdf(ke_, kFingerprintLabel, 4);
  std::string hex = base::hexEncode(fp);
  return hex.substr(0, 4) + "-" + hex.substr(4);
}

base::Bytes Session::UpgradeSecret() const { return hkdf(ke_, kUpgradeLabel, 32); }

}  // namespace e2e
