#pragma once
// The key exchange as it runs over a link: channel-0 messages (0x00, tag,
// data) carry the two SPAKE2 messages and the two confirmations, and on a
// link that replaces an earlier one of the same session the viewer first
// names that link by its fingerprint ('U'). On the wire a fresh handshake is
// A, B, a, b and an upgraded one U, A, B, a, b.
//
// Both roles live here: the viewer's (handshakeE2E, handshakeUpgrade) and the
// host's (handshakeHost), so the far end of a test speaks the same protocol.
// A handshake owns the link while it runs: nobody else may read or write it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "e2e/aead.hpp"

namespace e2e {

// What a handshake needs of a link: whole messages in order and a read
// deadline. A session transport can implement this directly.
class HandshakeLink {
 public:
  virtual ~HandshakeLink() = default;
  // The next whole message.
  virtual base::Result<base::Bytes> ReadMsg() = 0;
  // One whole message.
  virtual base::Status WriteMsg(base::ByteView msg) = 0;
  // Reads after t fail with a time-out; the zero time point clears it.
  virtual base::Status SetReadDeadline(base::TimePoint t) = 0;
  // The next `count` messages read may be at most `maxBytes` long, and a
  // link that can refuses a longer one before it holds it (after them its
  // own limit applies again). A link that cannot leaves it to the reader.
  virtual void LimitReads(std::size_t count, std::size_t maxBytes) {
    (void)count;
    (void)maxBytes;
  }
};

// Handshake tags.
inline constexpr std::uint8_t kTagViewerMsg = 'A';
inline constexpr std::uint8_t kTagHostMsg = 'B';
inline constexpr std::uint8_t kTagViewerConfirm = 'a';
inline constexpr std::uint8_t kTagHostConfirm = 'b';
inline constexpr std::uint8_t kTagUpgrade = 'U';

inline constexpr std::chrono::seconds kHandshakeTimeout{15};

// The longest handshake message: channel, tag and a 65-byte point.
inline constexpr std::size_t kMaxHandshakeMessage = 2 + 65;

struct HandshakeOptions {
  base::Clock* clock = nullptr;  // the system clock when none
  base::Duration timeout = kHandshakeTimeout;
};

struct HSMessage {
  std::uint8_t tag = 0;
  base::Bytes data;
};

// One handshake message straight from the link. A read error comes back as
// it is; a message longer than kMaxHandshakeMessage is refused (TooLarge),
// and one that is not (0x00, tag, …) gives "e2e: malformed handshake frame
// (host may not support encryption)".
base::Result<HSMessage> readHS(HandshakeLink& link);
// Writes 0x00, tag, data as one message.
base::Status writeHS(HandshakeLink& link, std::uint8_t tag, base::ByteView data);

// What a finished handshake gives the link: the record sealing of both
// directions, the fingerprint users compare ("xxxx-xxxx") and the secret that
// keys the next link of the session.
struct LinkKeys {
  Sealer sealer;
  Opener opener;
  std::string e2eFingerprint;
  base::Bytes upgradeSecret;  // 32 bytes
};

// Viewer: the full exchange with the end-to-end key text.
base::Result<LinkKeys> handshakeE2E(HandshakeLink& link, std::string_view key, const HandshakeOptions& opt = {});

// Viewer: the exchange on a link that replaces an earlier one, keyed by that
// link's upgrade secret and named by its fingerprint. Without either it fails
// with "e2e: upgrade has no session credential to present" and writes nothing.
base::Result<LinkKeys> handshakeUpgrade(HandshakeLink& link, base::ByteView secret, std::string_view fingerprint,
                                        const HandshakeOptions& opt = {});

// Host: what the host answers with.
struct HostCredentials {
  std::string key;  // the end-to-end key for a fresh exchange
  // The upgrade secret of the earlier link with this fingerprint, or none
  // when the host knows no such link.
  std::function<std::optional<base::Bytes>(std::string_view fingerprint)> upgradeSecretFor;
};

struct HostHandshake {
  LinkKeys keys;
  bool upgraded = false;       // the viewer presented an earlier link
  std::string presented;       // that link's fingerprint
};

// Host: answers A with B and a with b (after 'U' on an upgraded link). It
// sends its confirmation before it checks the viewer's, so a wrong key shows
// as "e2e: key confirmation failed (wrong key or tampering)" on both ends.
base::Result<HostHandshake> handshakeHost(HandshakeLink& link, const HostCredentials& cred,
                                          const HandshakeOptions& opt = {});

// The tag as a quoted character literal for error texts: 'b', '\x00',
// '\u0080', 'é' (printable characters as they are, the rest escaped).
std::string quoteTag(std::uint8_t tag);

}  // namespace e2e
