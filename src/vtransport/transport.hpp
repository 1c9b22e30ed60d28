#pragma once
// The ordered message link under a session client: whole messages in order,
// a read deadline, and close. Implemented over a WebSocket connection and
// over the reliable UDP connection; the key exchange runs straight on it.
#include <memory>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "e2e/handshake.hpp"

namespace vtransport {

// Optional: a transport that can wait until what it wrote has left.
class Flusher {
 public:
  virtual ~Flusher() = default;
  // Waits at most `limit` for written messages to be delivered.
  virtual void Flush(base::Duration limit) = 0;
};

// What a transport knows of a message that is still arriving: the message's
// first byte (a session's channel byte, which travels in the clear before
// the sealed rest) and when bytes of it last came in, on the transport's own
// clock. A long message on a slow link is seen to be coming long before it
// can be read.
struct Arrival {
  int first = -1;          // -1: no message is partly in, or its first byte has not come yet
  base::TimePoint last{};  // when bytes of it last arrived; zero with first -1
  bool operator==(const Arrival&) const = default;
};

class Transport : public e2e::HandshakeLink {
 public:
  // Ends the link; wakes a reader blocked in ReadMsg. Safe from any thread,
  // more than once. A transport may say goodbye on the wire first (a
  // WebSocket close frame), which can wait a short while behind a writer.
  virtual base::Status Close() = 0;
  // Ends the link at once, without waiting for anything: a read or write
  // blocked in the transport fails straight away. For an owner that has
  // seen a write get stuck and must not queue behind it. Close() may still
  // be called afterwards.
  virtual base::Status Abort() { return Close(); }
  // Says on the wire that this side is done (a WebSocket close frame) and
  // leaves the link open: the peer answers with its own close once it has
  // read everything before, and the reader sees the link end. A link closed
  // while the peer's messages wait unread on it is reset, and a peer that
  // fails its reads on that may lose this side's last messages. True when
  // the peer will answer so; false when the transport has no such word.
  // Close() ends the rest.
  virtual bool CloseSend() { return false; }
  // ReadMsg (one reader), WriteMsg (callers serialise), SetReadDeadline
  // (zero time point clears) come from HandshakeLink.

  // The Flusher side of this transport, when it has one.
  virtual Flusher* flusher() { return nullptr; }
  // The message partly received right now, as far as the transport can
  // tell; safe from any thread while another reads. By default nothing is
  // known: a whole message is seen only once it has arrived.
  virtual Arrival arriving() const { return {}; }
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace vtransport
