/*
 * Encrypts and decrypts numbered records, each laid out as nonce, ciphertext and tag. newGCM keys
 * one context for a Sealer or an Opener, and that context is reused from record to record with the
 * counter written into the nonce. The sealing overloads end in the four-argument sealInto, which
 * does the encryption; both opening methods run checkHeader and then decrypt. A counter moves on
 * only after its record has succeeded, so records must be opened in the order in which they were
 * sealed.
 */
#include "e2e/aead.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <climits>
#include <cstring>
#include <new>

namespace e2e {

namespace {

const EVP_CIPHER* aes256gcm() {
  // Fetched once: an explicit fetch spares every new context the lookup.
  static EVP_CIPHER* c = [] {
    EVP_CIPHER* f = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    // When the initialiser throws, the static stays uninitialised and the next call tries the
    // fetch again.
    if (!f) throw std::bad_alloc();
    return f;
  }();
  return c;
}

// The largest record EVP takes in one call; far above any message a link
// carries.
constexpr std::size_t kMaxPlaintext = std::size_t(INT_MAX) - kRecordOverhead;

// The counter fills bytes 4 to 11, so counter 1 gives eleven zero bytes followed by 01.
// checkHeader reads the same layout back.
void makeNonce(std::uint8_t* nonce, std::uint64_t ctr) {
  std::memset(nonce, 0, 4);
  base::putU64BE(nonce + 4, ctr);
}

base::Error cryptoError(const char* what) {
  // OpenSSL keeps a per-thread error queue; emptying it stops this failure from showing up in a
  // later, unrelated check.
  ERR_clear_error();
  return base::Error(base::Code::Other, std::string("e2e: ") + what);
}

}  // namespace

void CipherCtxFree::operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }

base::Result<CipherCtxPtr> newGCM(base::ByteView key, bool encrypt) {
  if (key.size() != 32) return base::fail(base::Code::Invalid, "e2e: key must be 32 bytes");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // The key schedule is set up here once; each record then only sets its
  // nonce.
  if (EVP_CipherInit_ex(ctx.get(), aes256gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
    return base::fail(cryptoError("cipher setup failed"));
  return ctx;
}

// ---- Sealer ----

base::Result<Sealer> NewSealer(base::ByteView key) {
  auto ctx = newGCM(key, true);
  if (!ctx) return base::fail(ctx.error());
  Sealer s;
  s.aead_ = std::move(*ctx);
  s.ctr_ = 0;
  return s;
}

base::Status Sealer::sealInto(base::ByteView pt, base::ByteView ad, std::span<std::uint8_t> out) {
  return sealInto({}, pt, ad, out);
}

base::Status Sealer::sealInto(base::ByteView head, base::ByteView body, base::ByteView ad,
                              std::span<std::uint8_t> out) {
  // The order of the tests matters: once head is known to fit, the subtraction cannot wrap, and
  // comparing body with the remainder avoids a sum that could overflow. The limits also keep the
  // int casts below in range.
  if (head.size() > kMaxPlaintext || body.size() > kMaxPlaintext - head.size() || ad.size() > std::size_t(INT_MAX))
    return base::fail(base::Code::TooLarge, "e2e: record too large");
  const std::size_t n = head.size() + body.size();
  if (out.size() < n + kRecordOverhead) return base::fail(base::Code::Invalid, "e2e: seal buffer too small");
  // A counter that wrapped would repeat a nonce under the same key.
  if (ctr_ == UINT64_MAX) return base::fail(base::Code::Closed, "e2e: record counter exhausted");

  // For n = 5 the nonce takes bytes 0 to 11, the ciphertext 12 to 16 and the tag 17 to 32, 33
  // bytes in all.
  std::uint8_t* nonce = out.data();
  std::uint8_t* ct = nonce + kNonceSize;
  std::uint8_t* tag = ct + n;
  makeNonce(nonce, ctr_);

  EVP_CIPHER_CTX* c = aead_.get();
  int len = 0;
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1) return base::fail(cryptoError("seal failed"));
  // A null output pointer tells EVP that these bytes are additional data: authenticated but not
  // encrypted. GCM needs them before any plaintext.
  if (!ad.empty() && EVP_EncryptUpdate(c, nullptr, &len, ad.data(), int(ad.size())) != 1)
    return base::fail(cryptoError("seal failed"));
  // GCM is a stream mode: the two parts encrypt exactly as their join would.
  if (!head.empty() && EVP_EncryptUpdate(c, ct, &len, head.data(), int(head.size())) != 1)
    return base::fail(cryptoError("seal failed"));
  if (!body.empty() && EVP_EncryptUpdate(c, ct + head.size(), &len, body.data(), int(body.size())) != 1)
    return base::fail(cryptoError("seal failed"));
  // GCM writes no further ciphertext here, but the tag can only be fetched once this call has
  // completed it.
  if (EVP_EncryptFinal_ex(c, ct + n, &len) != 1) return base::fail(cryptoError("seal failed"));
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) != 1)
    return base::fail(cryptoError("seal failed"));
  // Advancing only now means that a failed seal leaves no gap in the numbering, which the Opener
  // would reject.
  ++ctr_;
  return {};
}

base::Status Sealer::sealAppend(base::ByteView pt, base::ByteView ad, base::Bytes& out) {
  return sealAppend({}, pt, ad, out);
}

base::Status Sealer::sealAppend(base::ByteView head, base::ByteView pt, base::ByteView ad, base::Bytes& out) {
  std::size_t at = out.size();
  // Checked before the resize below, so the new length is never computed from plaintext sizes that
  // overflow.
  if (head.size() > kMaxPlaintext || pt.size() > kMaxPlaintext - head.size())
    return base::fail(base::Code::TooLarge, "e2e: record too large");
  // The additional data is often the channel byte already at the front of
  // out; growing out would leave it dangling, so keep a copy.
  base::Bytes adCopy;
  // Tests whether a view shares memory with the whole allocation of out, spare capacity included.
  // With one byte used and a capacity of 64, a view of that byte starts before b + 64 and ends at
  // b + 1, past b, so it counts as inside.
  auto inside = [&](base::ByteView v) {
    auto* b = out.data();
    return !v.empty() && b && v.data() < b + out.capacity() && v.data() + v.size() > b;
  };
  if (inside(ad)) {
    adCopy.assign(ad.begin(), ad.end());
    ad = adCopy;
  }
  // Plaintext is refused rather than copied: the resize could free the memory it points to, and
  // the record would be written over it.
  if (inside(head) || inside(pt)) return base::fail(base::Code::Invalid, "e2e: plaintext overlaps the record buffer");
  out.resize(at + head.size() + pt.size() + kRecordOverhead);
  auto st = sealInto(head, pt, ad, std::span<std::uint8_t>(out).subspan(at));
  // Cutting back to the old length removes the partial record and keeps what the caller had
  // already put in front.
  if (!st) out.resize(at);
  return st;
}

base::Result<base::Bytes> Sealer::Seal(base::ByteView pt, base::ByteView ad) {
  base::Bytes out;
  auto st = sealAppend(pt, ad, out);
  if (!st) return base::fail(st.error());
  return out;
}

// ---- Opener ----

base::Result<Opener> NewOpener(base::ByteView key) {
  auto ctx = newGCM(key, false);
  if (!ctx) return base::fail(ctx.error());
  Opener o;
  o.aead_ = std::move(*ctx);
  o.next_ = 0;
  return o;
}

// Runs before any decryption and changes no state. The length test comes first because the reads
// of the nonce bytes rely on it. The counter is not yet authenticated here, but decrypt uses the
// same nonce, so an altered one fails the tag check.
base::Status Opener::checkHeader(base::ByteView record) const {
  if (record.size() < kRecordOverhead) return base::fail(base::Code::Invalid, "e2e: short ciphertext");
  if (record[0] | record[1] | record[2] | record[3])
    return base::fail(base::Code::Invalid, "e2e: malformed record nonce");
  std::uint64_t ctr = base::getU64BE(record.data() + 4);
  // The peer numbers its records from 0 on every link and the link delivers
  // them whole and in order, so anything but the next number is a replay, a
  // reordering or a dropped record.
  if (ctr != next_)
    return base::fail(base::Code::Invalid,
                      fmt::format("e2e: record out of sequence (counter {}, expected {})", ctr, next_));
  if (record.size() - kRecordOverhead > kMaxPlaintext) return base::fail(base::Code::TooLarge, "e2e: record too large");
  return {};
}

// Plaintext reaches out before the tag has been verified, so a caller must not use those bytes
// unless this succeeds. in and out may be the same pointer, as openInPlace passes them.
base::Status Opener::decrypt(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t n, const std::uint8_t* tag,
                             base::ByteView ad, std::uint8_t* out) {
  if (ad.size() > std::size_t(INT_MAX)) return base::fail(base::Code::TooLarge, "e2e: record too large");
  EVP_CIPHER_CTX* c = aead_.get();
  int len = 0;
  std::uint8_t tagCopy[kTagSize];
  // The control call takes a non-const pointer, so it is handed a local copy instead of the
  // caller's record.
  std::memcpy(tagCopy, tag, kTagSize);
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1) return base::fail(cryptoError("open failed"));
  if (!ad.empty() && EVP_DecryptUpdate(c, nullptr, &len, ad.data(), int(ad.size())) != 1)
    return base::fail(cryptoError("open failed"));
  if (n > 0 && EVP_DecryptUpdate(c, out, &len, in, int(n)) != 1) return base::fail(cryptoError("open failed"));
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tagCopy) != 1)
    return base::fail(cryptoError("open failed"));
  // An empty plaintext may come with a null out, since an empty buffer need not have storage;
  // scratch gives the final call a valid pointer then.
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(c, out ? out + n : scratch, &len) != 1) {
    ERR_clear_error();
    return base::fail(base::Code::Invalid, "e2e: message authentication failed");
  }
  // Reached only with a verified tag, so a forged record cannot use up the number that the genuine
  // one needs.
  ++next_;
  return {};
}

base::Result<base::Bytes> Opener::Open(base::ByteView record, base::ByteView ad) {
  if (auto st = checkHeader(record); !st) return base::fail(st.error());
  std::size_t n = record.size() - kRecordOverhead;
  // A record of exactly 28 bytes is valid and gives an empty plaintext, n = 0.
  base::Bytes out(n);
  auto st = decrypt(record.data(), record.data() + kNonceSize, n, record.data() + kNonceSize + n, ad, out.data());
  if (!st) return base::fail(st.error());
  return out;
}

base::Result<std::span<std::uint8_t>> Opener::openInPlace(std::span<std::uint8_t> record, base::ByteView ad) {
  if (auto st = checkHeader(record); !st) return base::fail(st.error());
  std::size_t n = record.size() - kRecordOverhead;
  std::uint8_t* body = record.data() + kNonceSize;
  auto st = decrypt(record.data(), body, n, body + n, ad, body);
  if (!st) return base::fail(st.error());
  return std::span<std::uint8_t>(body, n);
}

}  // namespace e2e
