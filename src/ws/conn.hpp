#pragma once
// One WebSocket connection: whole messages over a byte stream (TCP or TLS).
// One thread reads; any number write, each frame kept whole by a write lock;
// control frames met while reading are answered inside ReadMessage.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/bufreader.hpp"
#include "net/stream.hpp"
#include "ws/closeerror.hpp"
#include "ws/frame.hpp"
#include "ws/writelock.hpp"

namespace ws {

// The read limit a connection starts with: room for the largest session
// message (131072 data bytes plus framing and sealing) many times over,
// while a peer cannot make a reader collect an unbounded message.
inline constexpr std::int64_t DefaultReadLimit = 4 << 20;

struct Message {
  int type = 0;  // TextMessage or BinaryMessage
  base::Bytes data;
};

using ControlHandler = std::function<base::Status(std::string_view payload)>;

class Conn {
 public:
  Conn(net::StreamPtr conn, std::unique_ptr<net::BufReader> br, bool isServer);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The next whole data message. After an error the connection is not to be
  // read again. A close from the peer gives a CloseError (see CloseError::from).
  base::Result<Message> ReadMessage();
  // One unfragmented message, bounded by the deadline last set with
  // SetWriteDeadline.
  base::Status WriteMessage(int messageType, base::ByteView data);
  // One unfragmented message whose write must end by deadline. The deadline
  // is set under the write lock, so no other frame written in between (a
  // pong, a close) can move or clear it; afterwards the connection's own
  // write deadline applies again.
  base::Status WriteMessage(int messageType, base::ByteView data, base::TimePoint deadline);
  // One control frame; deadline bounds the wait for the write lock and the
  // write (noDeadline or TimePoint{}: none). The connection's own write
  // deadline applies again afterwards.
  base::Status WriteControl(int opcode, base::ByteView data, base::TimePoint deadline);
  // Sends one close frame (1000) unless one went out already, then closes
  // the stream, which wakes a blocked reader.
  base::Status Close();
  // Sends one close frame (1000), within a second, unless one went out
  // already, and leaves the stream open: the peer answers with its close,
  // which ends the reader's ReadMessage. An error when it could not be sent.
  base::Status CloseSend();

  // The data message partly read right now: its type (TextMessage or
  // BinaryMessage; 0 when none is), its first byte and when bytes of it
  // last came in (steady clock). Safe from any thread while one reads.
  struct Arriving {
    int type = 0;
    int first = -1;
    base::TimePoint last{};
  };
  Arriving arriving() const;

  // Largest message accepted, in bytes; 0 or less: no limit.
  void SetReadLimit(std::int64_t limit) { readLimit_.store(limit); }
  std::int64_t ReadLimit() const { return readLimit_.load(); }
  base::Status SetReadDeadline(base::TimePoint t) { return conn_->setReadDeadline(t); }
  // The write deadline of the connection: it bounds every later write that
  // brings no deadline of its own, and stays until it is set again.
  base::Status SetWriteDeadline(base::TimePoint t);
  // An empty handler leaves the current one.
  void SetPingHandler(ControlHandler h);
  void SetPongHandler(ControlHandler h);
  net::Addr LocalAddr() const { return conn_->localAddr(); }
  net::Addr RemoteAddr() const { return conn_->remoteAddr(); }
  const net::StreamPtr& UnderlyingConn() const { return conn_; }

 private:
  // Marks the close frame sent; true for the one call that may send it.
  bool claimClose();
  // Writes one frame under the write lock (held by the caller).
  base::Status writeLocked(int opcode, base::ByteView data);
  // Puts the connection's own write deadline back on the stream after a
  // write that used a deadline of its own (write lock held).
  void restoreWriteDeadline();
  void sendClose(int code);

  net::StreamPtr conn_;
  std::unique_ptr<net::BufReader> br_;
  bool isServer_;
  WriteLock wmu_;
  // The deadline SetWriteDeadline gave, as nanoseconds of the steady clock
  // (noDeadline when none).
  std::atomic<base::TimePoint::rep> writeDeadline_;
  std::atomic<std::int64_t> readLimit_{DefaultReadLimit};
  int fragOpcode_ = 0;
  base::Bytes fragBuf_;
  mutable std::mutex arrivingMu_;
  Arriving arriving_;  // under arrivingMu_
  std::mutex handlerMu_;
  ControlHandler pingHandler_;
  ControlHandler pongHandler_;
  bool closeSent_ = false;
  std::mutex closeMu_;
};

using ConnPtr = std::shared_ptr<Conn>;

// A connection over conn; with no reader given it makes a 4096-byte one.
ConnPtr newConn(net::StreamPtr conn, std::unique_ptr<net::BufReader> br, bool isServer);

}  // namespace ws
