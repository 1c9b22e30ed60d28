#pragma once
// One live link between the viewer and a host: a client owns the transport,
// runs the end-to-end handshake on it, then seals everything it sends and
// opens everything it reads. A single read loop splits the incoming messages
// by their channel byte and hands each to the session's callback for that
// channel; every sender goes through one write lock, so records are sealed
// in the order they go on the wire.
//
// Nothing travels in the clear on the session's channels: until a handshake
// has succeeded, send refuses channels 1 to 5 and the read loop ends on the
// first message that arrives on one of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "e2e/aead.hpp"
#include "e2e/handshake.hpp"
#include "wire/keep.hpp"
#include "vtransport/transport.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// Channel numbers of a session message (its first byte).
inline constexpr std::uint8_t chHandshake = 0;
inline constexpr std::uint8_t chScreen = 1;
inline constexpr std::uint8_t chControl = 2;
inline constexpr std::uint8_t chFile = 3;
inline constexpr std::uint8_t chSound = 4;
inline constexpr std::uint8_t chTunnel = 5;

// First byte of a file-channel payload: 'j' is the JSON of a transfer
// message, anything else marks data ('b' is what the viewer sends).
inline constexpr std::uint8_t fileMetaByte = 'j';
inline constexpr std::uint8_t fileDataByte = 'b';

// How long farewell waits for the goodbye to leave, and then for the
// transport to deliver it.
inline constexpr std::chrono::milliseconds farewellSendWait{100};
inline constexpr std::chrono::milliseconds farewellFlushWait{250};
// The wait for the goodbye while the program ends (within the 900 ms the
// end gives the sessions' ends, the flush included).
inline constexpr std::chrono::milliseconds farewellEndWait{550};
// How long the link stays open after the goodbye for the host to answer
// with its own close, which says it has read the goodbye; longer while the
// program ends, within the end's 3 s, for a host given little CPU.
inline constexpr std::chrono::milliseconds farewellCloseWait{250};
inline constexpr std::chrono::milliseconds farewellEndCloseWait{1000};

class client : public std::enable_shared_from_this<client> {
 public:
  // A client for a fresh link; the dialer sets pathKind and reverse when it
  // knows them. Clients live in shared pointers (farewell's goodbye task
  // keeps its client alive).
  static std::shared_ptr<client> make(vtransport::TransportPtr tr, std::string pathKind = {}, bool reverse = false);

  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Callbacks, set by the session before run starts and not changed after.
  // They run on the read task, one at a time, in arrival order. A callback
  // that is not set drops its channel's messages.
  // Each control message as its JSON, in the buffer it was read into, not
  // yet read: how a message is read depends on its kind, which the session
  // knows and the link does not. The callback may move the text out to
  // read it elsewhere (a big one is read away from this task, which also
  // answers the link's pings).
  std::function<void(wire::MsgText& json)> onCtrl;
  std::function<void(bool meta, base::ByteView data)> onFile;
  std::function<void(base::ByteView frame)> onFrame;
  std::function<void(base::ByteView frame)> onAudio;
  std::function<void(base::ByteView frame)> onTunnel;
  std::function<void(const base::Error& why)> onClose;  // once, when run ends

  // Set by the dialer before the client is handed on.
  bool reverse = false;   // made by reverse dialling
  std::string pathKind;   // "public-IP", "LAN", "hole-punch", …; empty on the relay

  // The full key exchange with the end-to-end key text. On success the
  // client holds its sealing keys, fingerprint and upgrade secret. Runs
  // before run and before anybody sends.
  base::Status handshakeE2E(std::string_view key, const e2e::HandshakeOptions& opt = {});
  // The exchange of a link that replaces an earlier one of the session,
  // keyed by that link's upgrade secret and named by its fingerprint.
  base::Status handshakeUpgrade(base::ByteView secret, std::string_view fingerprint,
                                const e2e::HandshakeOptions& opt = {});

  // Takes the keys of an exchange that has run (both handshakes end here;
  // a far end in the same process may hand in keys of its own making).
  // An error is returned as it is and leaves the client unsealed.
  base::Status adoptKeys(base::Result<e2e::LinkKeys> keys);

  // The read loop: returns when the transport fails or a message is refused
  // (it does not open, or arrives unsealed), after reporting the cause to
  // onClose. Does not close the transport, unless the task it runs on is
  // asked to stop (the program's end): then it breaks the link to end,
  // unless a goodbye is under way, which closes it soon after.
  void run();

  // The only writer after the handshake: channel byte, then the payload
  // sealed with the channel byte as additional data, in one message.
  base::Status send(std::uint8_t channel, base::ByteView payload);
  // A control message as JSON on channel 2; a message that cannot be
  // encoded is not sent.
  base::Status sendCtrl(const wire::Msg& m);
  // 'j' and the JSON of a transfer message on channel 3.
  base::Status sendFileMeta(const wire::Msg& m);
  // 'b' and the data on channel 3.
  base::Status sendFileChunk(base::ByteView data);
  // One tunnel frame on channel 5.
  base::Status sendTunnel(base::ByteView frame);

  // The polite end of the session: the messages of first (the ups of what
  // the host holds down for this viewer), then "bye" with the reason, all
  // waited for at most 100 ms (and 250 ms for the transport to deliver
  // them); then, while the read loop runs, the link is closed on the wire
  // and the host's own close waited for (farewellCloseWait), what it still
  // sends read and dropped, and then the link is closed. A goodbye stuck
  // behind a blocked write does not hold the caller: the link is broken
  // under it instead.
  void farewell(std::string_view reason, std::vector<wire::Msg> first = {});
  // The wait for the goodbye (farewellSendWait). It counts from the spawn of
  // the goodbye's task, which a machine busy enough starts later than that:
  // a test of the goodbye's delivery, rather than of the bound, gives more.
  void setFarewellSendWait(std::chrono::milliseconds d) { farewellWait_ = d; }
  // The wait for the host's close after the goodbye (farewellCloseWait).
  void setFarewellCloseWait(std::chrono::milliseconds d) { closeWait_ = d; }
  // Closes the transport; the read loop then ends and reports.
  void close();

  // After a successful handshake: the fingerprint users compare
  // ("xxxx-xxxx") and the secret for the next link's handshake. Empty
  // before.
  std::string e2eFingerprint() const;
  base::Bytes upgradeSecret() const;
  // Whether a handshake has given this link its keys.
  bool sealed() const;
  // Whether the read loop ended on a record that did not open (tampered,
  // replayed, out of order): the far end's messages failed their integrity
  // check, which no new link to the same end is likely to mend.
  bool recordRefused() const { return recordRefused_.load(); }

  const vtransport::TransportPtr& transport() const { return tr_; }

 private:
  explicit client(vtransport::TransportPtr tr) : tr_(std::move(tr)) {}
  // One received message: refused (the loop ends with the error) or handed on.
  base::Status deliver(base::Bytes& msg);
  base::Status sendTagged(std::uint8_t channel, std::uint8_t tag, base::ByteView body);
  // Seals head + body as one record on channel and writes it, under writeMu_.
  base::Status sendParts(std::uint8_t channel, base::ByteView head, base::ByteView body);

  const vtransport::TransportPtr tr_;
  std::chrono::milliseconds farewellWait_ = farewellSendWait;
  std::chrono::milliseconds closeWait_ = farewellCloseWait;
  // Set once a goodbye is under way: it ends the link itself, in bounded
  // time, and the program's end does not break the link under it.
  std::atomic<bool> farewellStarted_{false};
  // The read loop runs (from its start); it has ended, or the goodbye's
  // wait for that was called off (a stop of the task that waits).
  std::atomic<bool> reading_{false};
  base::Signal readEnded_;

  std::mutex writeMu_;
  std::optional<e2e::Sealer> sealer_;  // under writeMu_
  // The message being written, kept between messages so that a stream of
  // file chunks reuses one buffer instead of a fresh large one per record.
  base::Bytes sendBuf_;  // under writeMu_
  std::optional<e2e::Opener> opener_;  // read task only (set before run)

  mutable std::mutex infoMu_;
  bool keyed_ = false;
  std::atomic<bool> recordRefused_{false};
  std::string fingerprint_;
  base::Bytes upgradeSecret_;
};

using clientPtr = std::shared_ptr<client>;

}  // namespace viewerapp
