#pragma once
// The password-authenticated key exchange (SPAKE2 over P-256, RFC 9382) and
// the key schedule on top of it: from the shared password both ends derive
// confirmations, the two record keys, a fingerprint users can compare and the
// secret that keys the next link of the same session.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "e2e/curve.hpp"

namespace e2e {

// Viewer = party A (blinded with M), host = party B (blinded with N).
enum Role : int { RoleViewer = 0, RoleHost = 1 };

inline constexpr std::size_t kConfirmSize = 32;
inline constexpr std::size_t kKeySize = 32;

class Session;

// One side of one exchange. Holds the password scalar and the ephemeral
// scalar; serves exactly one exchange. Safe to read from several threads.
class Party {
 public:
  Party(Party&&) noexcept = default;
  Party& operator=(Party&&) noexcept = default;
  ~Party() = default;

  Role role() const { return role_; }
  // Own message: x·G + w·M (viewer) or x·G + w·N (host), 65 bytes uncompressed.
  const base::Bytes& Message() const { return msg_; }
  // Completes the exchange with the peer's message.
  base::Result<Session> Derive(base::ByteView peerMsg) const;

  // The shared point K = x·(peer − w·P), uncompressed. Refuses a peer point
  // that is invalid and a K that is the point at infinity.
  base::Result<base::Bytes> sharedPoint(base::ByteView peerMsg) const;
  // w as 32 bytes big-endian.
  base::Bytes passwordScalarBytes() const;

 private:
  friend base::Result<Party> New(Role, std::string_view, base::ByteView);
  friend base::Result<Party> newPartyWithScalars(Role, base::ByteView, base::ByteView);
  Party() = default;

  Role role_ = RoleViewer;
  BnPtr w_, x_;
  base::Bytes msg_;
};

// The result of one exchange: the shared key material and the two
// confirmations. Immutable; safe to read from several threads.
class Session {
 public:
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session();

  Role role() const { return role_; }
  // Own confirmation, 32 bytes.
  base::ByteView Confirmation() const { return confirmOut_; }
  // Checks the peer's confirmation in constant time:
  // "e2e: key confirmation failed (wrong key or tampering)".
  base::Status Verify(base::ByteView peerConfirmation) const;

  struct DirectionKeys {
    base::Bytes send, receive;  // 32 bytes each
  };
  DirectionKeys Keys() const;
  // Four HKDF bytes as "xxxx-xxxx" in lower-case hex.
  std::string Fingerprint() const;
  // 32 bytes that key the handshake of the session's next link.
  base::Bytes UpgradeSecret() const;

 private:
  friend class Party;
  Session() = default;

  Role role_ = RoleViewer;
  std::array<std::uint8_t, 16> ke_{};
  std::array<std::uint8_t, kConfirmSize> confirmOut_{};
  std::array<std::uint8_t, kConfirmSize> confirmIn_{};
};

// Starts an exchange: w from the password, a fresh random x, the own message.
base::Result<Party> New(Role role, std::string_view password, base::ByteView salt);

// As New, with both scalars given (32 bytes big-endian each, in [1, n)); for
// known-answer tests.
base::Result<Party> newPartyWithScalars(Role role, base::ByteView w, base::ByteView x);

// PBKDF2-HMAC-SHA256 (200,000 iterations) of the password, reduced modulo the
// group order, 0 taken as 1; 32 bytes big-endian. Fails (Canceled) only when
// the calling task is asked to stop during the stretch.
base::Result<base::Bytes> passwordScalar(std::string_view password, base::ByteView salt);
// The reduction step of passwordScalar: 32 big-endian bytes modulo n, 0 as 1.
base::Bytes reduceScalar(base::ByteView be32);

// RFC 9382 transcript with this system's identities (viewer A, host B).
base::Bytes transcript(base::ByteView pA, base::ByteView pB, base::ByteView K, base::ByteView w);
// The same with any identities.
base::Bytes transcriptWith(std::string_view idA, std::string_view idB, base::ByteView pA, base::ByteView pB,
                           base::ByteView K, base::ByteView w);

}  // namespace e2e
