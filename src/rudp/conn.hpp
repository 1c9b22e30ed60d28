#pragma once
// One reliable, ordered, message-oriented connection to one peer over an
// unreliable datagram path. It knows nothing of sockets: it is given a
// function that sends one datagram, and its owner hands it every datagram
// that arrives (Deliver). All protocol state belongs to one background task
// per connection, the pump; the public operations only hand work to it.
//
// There is no handshake and no closing packet. A connection ends on Close,
// when nothing has arrived for the idle limit, or when the incoming stream
// is impossible; the peer notices through its own idle limit. The link is
// not authenticated: whoever can put datagrams on the path can speak on it,
// which is why a session runs its key exchange first on every new link.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"

namespace rudp {

// Sends one datagram to the peer; its error is ignored (loss is made good
// by retransmission).
using SendFunc = std::function<base::Status(base::ByteView datagram)>;
// Sends a run of datagrams to the peer, in order (a few system calls for
// many datagrams); like SendFunc, a datagram it cannot send is simply lost.
using SendBatchFunc = std::function<void(std::span<const base::ByteView> datagrams)>;

struct Options {
  // The time source of the pump's ticker, time-outs and read deadlines;
  // the system clock when null. With a FakeClock the timers move only when
  // the test advances it.
  base::Clock* clock = nullptr;
  // First sequence number of both directions. Both ends must agree; the
  // protocol starts at 0 and tests start near the wrap.
  std::uint32_t firstSeq = 0;
  // Receives the line written when the connection dies; the quiet log when
  // empty.
  std::function<void(std::string_view line)> log{};
  // When given, the pump hands each step's datagrams over in one run here,
  // in the order it made them, in place of calling the send function once
  // per datagram.
  SendBatchFunc sendBatch{};
};

// Counts of what the pump sent, for diagnostics and benchmarks.
struct Stats {
  std::uint64_t dataSent = 0;
  std::uint64_t retransmits = 0;
  std::uint64_t acksSent = 0;
  std::uint64_t pingsSent = 0;
};

class Conn {
 public:
  struct Core;
  explicit Conn(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Dropping the connection closes it.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Queues a copy of the message, waiting while 64 messages wait for the
  // pump; "rudp: connection closed" once the connection has ended. A message
  // over 64 MiB, which the peer would take for a broken stream, is refused
  // with "rudp: message too large" and nothing is sent.
  base::Status SendMessage(base::ByteView message);
  // The oldest whole message, waiting for one. Errors: "rudp: connection
  // closed" once the connection has ended and every complete message was
  // read, "rudp: read deadline exceeded".
  base::Result<base::Bytes> ReadMessage();
  // Applies to ReadMessage calls that start after it; the zero time point
  // (or net::noDeadline) removes it.
  base::Status SetReadDeadline(base::TimePoint t);
  // The next `count` messages read may be at most `bytes` long: a longer
  // one ends the connection as soon as its length arrives (before anything
  // of it is kept), or, when it had arrived already, fails its read.
  void LimitReads(std::size_t count, std::uint32_t bytes);
  // The message partly received right now: its first byte (-1 when none
  // is, or its first byte is still missing) and when fresh bytes of the
  // stream last came while it was unfinished, on the connection's clock.
  struct Arriving {
    int first = -1;
    base::TimePoint last{};
  };
  Arriving arriving() const;
  // Bytes handed to SendMessage (with their 4-byte length) not yet
  // acknowledged by the peer.
  std::uint64_t Buffered() const;
  // Asks the pump to end; does not wait and does not flush. Later calls do
  // nothing.
  base::Status Close();
  // Whether the pump has ended.
  bool Closed() const;
  // Fires when the pump has ended; the owner then releases the socket.
  base::Signal Done() const;
  // Hands one received datagram over without waiting: a copy is queued, or
  // the datagram is dropped when 256 wait or the connection has ended.
  void Deliver(base::ByteView datagram);
  // Deliver for a run of datagrams, in order, with one hand-over: each is
  // queued while fewer than 256 wait, the rest dropped.
  void DeliverMany(std::span<const base::ByteView> datagrams);

  Stats stats() const;

 private:
  std::shared_ptr<Core> core_;
};

using ConnPtr = std::shared_ptr<Conn>;

// Starts a connection and its pump. tick: period of the timers;
// idleKill: the connection ends after longer than this with nothing
// received; keepalive: a PING goes out after this long with nothing to send.
ConnPtr New(SendFunc send, base::Duration tick, base::Duration idleKill, base::Duration keepalive,
            Options options = {});

}  // namespace rudp
