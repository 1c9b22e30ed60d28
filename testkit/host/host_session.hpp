#pragma once
// One session as the host component serves it, over any message link (a
// direct WebSocket, a relayed pipe, a punched path): the key exchange in the
// host role, then a read loop that opens every record and hands it to the
// handler registered for its channel. By default control messages are
// queued for the test (and "viewerinfo" is answered with "consent", chat
// lines are sent back), and the payloads of the other channels are queued
// per channel. Tests and later doubles (screen, sound, tunnels, files)
// register their own handlers; everything the host sends goes through one
// write lock, sealed, as the real host does.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "e2e/aead.hpp"
#include "e2e/handshake.hpp"
#include "vtransport/transport.hpp"
#include "wire/msg.hpp"

namespace testkit {

// What the viewer asked for on "/stream" (empty for a session that came
// another way, such as through the relay).
struct StreamRequest {
  std::string target;                        // path and query as sent
  std::map<std::string, std::string> query;  // decoded members
  std::string member(const std::string& name) const;
};

// How a host session behaves; copied into each session when it starts.
struct SessionScript {
  // The end-to-end key; empty: the built-in default.
  std::string key;
  // Upgrade secrets of earlier links by fingerprint, for 'U'.
  std::function<std::optional<base::Bytes>(std::string_view fingerprint)> upgradeSecretFor;
  // Wait this long before each handshake answer (a slow host).
  base::Duration handshakeDelay{};
  // Never answer the handshake (a host that went quiet).
  bool silentHandshake = false;
  // Bound of the host's own wait for the viewer's handshake messages.
  base::Duration handshakeTimeout = e2e::kHandshakeTimeout;
  // The "consent" state sent after "viewerinfo"; empty: none.
  std::string consent = "accepted";
  // Sent before "consent" when set.
  std::optional<wire::Msg> hostinfo;
  // Send every "chat" back with fromHost false.
  bool echoChat = true;
};

class HostSession : public std::enable_shared_from_this<HostSession> {
 public:
  using ChannelHandler = std::function<void(HostSession&, base::ByteView payload)>;
  using CtrlHandler = std::function<void(HostSession&, const wire::Msg&)>;

  HostSession(vtransport::TransportPtr link, SessionScript script, StreamRequest req = {});
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Runs the handshake and then the read loop on a thread of its own.
  void start();

  // Handlers, registered before start or from a handler. A channel handler
  // replaces the default queueing of that channel (channel 2 included: its
  // handler then sees the raw JSON); a control handler runs for one kind
  // after the message was queued.
  void onChannel(std::uint8_t channel, ChannelHandler h);
  void onCtrl(const std::string& kind, CtrlHandler h);
  // Watches every control message, before its handler (or the default
  // handling) runs; it replaces nothing.
  void watchCtrl(CtrlHandler h);

  // The handshake: true once it finished (well or not) within wait.
  bool waitHandshake(base::Duration wait) const;
  // Its failure, when it failed.
  std::optional<base::Error> handshakeError() const;
  bool keyed() const;
  std::string fingerprint() const;
  base::Bytes upgradeSecret() const;
  bool upgraded() const;
  std::string presentedFingerprint() const;

  // The end of the session: true once the read loop ended within wait.
  bool waitEnded(base::Duration wait) const;
  // Why the read loop ended (or the handshake failed).
  std::optional<base::Error> endError() const;
  bool ended() const;

  // Control messages received, oldest first. These records leave out a data
  // text over 64 KiB (handlers and watchers get every message whole).
  std::optional<wire::Msg> nextCtrl(base::Duration wait);
  // Skips control messages until one of kind arrives.
  std::optional<wire::Msg> waitCtrl(const std::string& kind, base::Duration wait);
  // All control messages received so far (also those taken by nextCtrl).
  std::vector<wire::Msg> ctrlSeen() const;
  // Payloads received on a channel without a handler of its own (for the
  // file channel: the whole payload, 'j' or 'b' first), oldest first.
  std::optional<base::Bytes> nextPayload(std::uint8_t channel, base::Duration wait);
  // Messages received that were not sealed records of channels 1 to 5 (after
  // the handshake: channel 0, 6 and above).
  int ignoredMessages() const;

  // Sending, sealed, through the session's write lock.
  base::Status send(std::uint8_t channel, base::ByteView payload);
  // The payload head followed by body, sealed as one record without first
  // being joined.
  base::Status send(std::uint8_t channel, base::ByteView head, base::ByteView body);
  base::Status sendCtrl(const wire::Msg& m);
  base::Status sendFileMeta(const wire::Msg& m);  // 'j' + JSON on channel 3
  base::Status sendFileData(base::ByteView data);  // 'b' + data on channel 3

  // For tests of the viewer's checks: the whole message a send of payload
  // on channel would write (the record counter advances), and a write of
  // any bytes straight onto the link.
  base::Result<base::Bytes> sealedMessage(std::uint8_t channel, base::ByteView payload);
  base::Status writeRaw(base::ByteView msg);

  // Closes the link politely (a WebSocket close frame), or drops it.
  void close();
  void abort();

  const StreamRequest& request() const { return req_; }
  const vtransport::TransportPtr& link() const { return link_; }

 private:
  void loop();
  base::Status handshake();
  void dispatch(std::uint8_t channel, base::ByteView payload);
  void defaultCtrl(const wire::Msg& m);
  void finish(const base::Error& why);

  const vtransport::TransportPtr link_;
  const SessionScript script_;
  const StreamRequest req_;
  std::thread thread_;
  base::Signal stop_;  // wakes a scripted delay

  std::mutex writeMu_;
  std::optional<e2e::Sealer> sealer_;
  base::Bytes sealScratch_;  // under writeMu_; see send()
  std::optional<e2e::Opener> opener_;  // loop thread only

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::uint8_t, ChannelHandler> channelHandlers_;
  std::map<std::string, CtrlHandler> ctrlHandlers_;
  std::vector<CtrlHandler> ctrlWatchers_;
  bool handshakeDone_ = false;
  std::optional<base::Error> handshakeError_;
  bool keyed_ = false;
  std::string fingerprint_;
  base::Bytes upgradeSecret_;
  bool upgraded_ = false;
  std::string presented_;
  bool ended_ = false;
  std::optional<base::Error> endError_;
  std::deque<wire::Msg> ctrlQueue_;
  std::vector<wire::Msg> ctrlSeen_;
  std::map<std::uint8_t, std::deque<base::Bytes>> payloads_;
  int ignored_ = 0;
};

using HostSessionPtr = std::shared_ptr<HostSession>;

}  // namespace testkit
