#pragma once
// Sealed records: AES-256-GCM with a 12-byte nonce of four zero bytes and a
// 64-bit big-endian record counter, the ciphertext and the 16-byte tag.
// A Sealer numbers the records of one direction of one link from 0; an
// Opener accepts exactly the next number and nothing else, so a record that
// is replayed, reordered, dropped or moved between links does not open.
//
// Threads: neither class locks. All sealing for a link happens under the
// sender's write lock (so counters follow the wire order); an Opener belongs
// to the link's single reader.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace e2e {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kRecordOverhead = kNonceSize + kTagSize;  // 28

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const;
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// An AES-256-GCM context keyed once; "e2e: key must be 32 bytes" otherwise.
base::Result<CipherCtxPtr> newGCM(base::ByteView key, bool encrypt);

// Seals the records of one sending direction.
class Sealer {
 public:
  Sealer(Sealer&&) noexcept = default;
  Sealer& operator=(Sealer&&) noexcept = default;

  // The record for plaintext with additional data ad, in a new buffer of
  // 12 + n + 16 bytes.
  base::Result<base::Bytes> Seal(base::ByteView plaintext, base::ByteView ad);
  // Appends the record to out (one allocation at most), so a caller can put
  // its own header in front and write the whole message at once.
  base::Status sealAppend(base::ByteView plaintext, base::ByteView ad, base::Bytes& out);
  // The same for the plaintext head followed by body, sealed as one record
  // without first joining them into a buffer of their own.
  base::Status sealAppend(base::ByteView head, base::ByteView body, base::ByteView ad, base::Bytes& out);
  // Writes the record into out, which must hold plaintext.size() + 28 bytes
  // and must not overlap the plaintext. Allocates nothing.
  base::Status sealInto(base::ByteView plaintext, base::ByteView ad, std::span<std::uint8_t> out);
  base::Status sealInto(base::ByteView head, base::ByteView body, base::ByteView ad, std::span<std::uint8_t> out);

  // The counter the next record will carry.
  std::uint64_t counter() const { return ctr_; }

 private:
  friend base::Result<Sealer> NewSealer(base::ByteView key);
  Sealer() = default;

  CipherCtxPtr aead_;
  std::uint64_t ctr_ = 0;
};

// Opens the records of one receiving direction.
class Opener {
 public:
  Opener(Opener&&) noexcept = default;
  Opener& operator=(Opener&&) noexcept = default;

  // The plaintext of the record, or: "e2e: short ciphertext" (under 28
  // bytes), "e2e: malformed record nonce", "e2e: record out of sequence
  // (counter %d, expected %d)", "e2e: message authentication failed".
  // A failed record leaves the expected counter where it was.
  base::Result<base::Bytes> Open(base::ByteView record, base::ByteView ad);
  // Opens in place: on success the plaintext is record[12, 12 + n) and the
  // returned span points there. Allocates nothing. On failure the bytes of
  // record are unspecified and must not be used.
  base::Result<std::span<std::uint8_t>> openInPlace(std::span<std::uint8_t> record, base::ByteView ad);

  // The counter the next record must carry.
  std::uint64_t expected() const { return next_; }

 private:
  friend base::Result<Opener> NewOpener(base::ByteView key);
  Opener() = default;

  base::Status checkHeader(base::ByteView record) const;
  base::Status decrypt(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t n, const std::uint8_t* tag,
                       base::ByteView ad, std::uint8_t* out);

  CipherCtxPtr aead_;
  std::uint64_t next_ = 0;
};

base::Result<Sealer> NewSealer(base::ByteView key);
base::Result<Opener> NewOpener(base::ByteView key);

}  // namespace e2e
