/*
 * Carries whole messages over a WebSocket link on a byte stream. Reading takes frame after frame,
 * handles pings, pongs and closes on the way and joins fragments; the fragment state outlives a
 * call and has no lock, so only one thread at a time may read. Writers meet in writeLocked under
 * wmu_, and a write with its own deadline puts the shared one back afterwards. Reader, CloseSend
 * and Close all go through claimClose, so just one of them sends the close frame.
 */
#include "ws/conn.hpp"

#include <chrono>

#include "base/scope.hpp"
#include "net/socket.hpp"

namespace ws {

namespace {

base::Bytes closePayload(int code) {
  base::Bytes p(2);
  base::putU16BE(p.data(), static_cast<std::uint16_t>(code));
  return p;
}

base::TimePoint in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

}  // namespace

Conn::Conn(net::StreamPtr conn, std::unique_ptr<net::BufReader> br, bool isServer)
    : conn_(std::move(conn)),
      br_(std::move(br)),
      isServer_(isServer),
      writeDeadline_(net::noDeadline.time_since_epoch().count()) {
  // A reader handed in is kept, because bytes it has already buffered would be missing from a new
  // one.
  if (!br_) br_ = std::make_unique<net::BufReader>(conn_, 4096);
  // Runs inside ReadMessage, so the five seconds also bound how long a pong can hold up reading.
  pingHandler_ = [this](std::string_view payload) {
    return WriteControl(PongMessage, base::asBytes(payload), in(std::chrono::seconds(5)));
  };
  pongHandler_ = [](std::string_view) { return base::Status{}; };
}

ConnPtr newConn(net::StreamPtr conn, std::unique_ptr<net::BufReader> br, bool isServer) {
  return std::make_shared<Conn>(std::move(conn), std::move(br), isServer);
}

void Conn::SetPingHandler(ControlHandler h) {
  // An empty handler leaves the current one in place, since ReadMessage calls it without checking.
  if (!h) return;
  std::lock_guard lk(handlerMu_);
  pingHandler_ = std::move(h);
}

void Conn::SetPongHandler(ControlHandler h) {
  if (!h) return;
  std::lock_guard lk(handlerMu_);
  pongHandler_ = std::move(h);
}

// True for the first caller only. The claim stands even when the write after it fails, so it is
// not tried again.
bool Conn::claimClose() {
  std::lock_guard lk(closeMu_);
  if (closeSent_) return false;
  closeSent_ = true;
  return true;
}

void Conn::sendClose(int code) {
  if (claimClose()) (void)WriteControl(CloseMessage, closePayload(code), in(std::chrono::seconds(1)));
}

Conn::Arriving Conn::arriving() const {
  std::lock_guard lk(arrivingMu_);
  return arriving_;
}

base::Result<Message> Conn::ReadMessage() {
  // A message is arriving from its first bytes until this read returns.
  auto noted = base::defer([this] {
    std::lock_guard lk(arrivingMu_);
    arriving_ = Arriving{};
  });
  const PayloadWatch watch = [this](int opcode, std::uint8_t first) {
    Arriving a{opcode, first, std::chrono::steady_clock::now()};
    // A continuation is of the message its first frame began.
    if (opcode == ContinuationFrame) {
      a.type = fragOpcode_;
      // After an empty first fragment there is no earlier byte, and the continuation's own first
      // byte stands.
      if (!fragBuf_.empty()) a.first = fragBuf_[0];
    }
    std::lock_guard lk(arrivingMu_);
    arriving_ = a;
  };
  for (;;) {
    auto f = readFrame(*br_, isServer_, readLimit_.load(), watch);
    if (!f) return base::fail(f.error());
    switch (f->opcode) {
      case CloseMessage: {
        CloseError ce{CloseNoStatusReceived, ""};
        if (f->payload.size() >= 2) {
          ce.Code = base::getU16BE(f->payload.data());
          ce.Text.assign(f->payload.begin() + 2, f->payload.end());
        }
        // The reply is a normal closure whatever code came; the peer's code reaches the caller in
        // the error.
        sendClose(CloseNormalClosure);
        return base::fail(ce.error());
      }
      case PingMessage:
      case PongMessage: {
        // Copied under the lock but called outside it, so a handler may replace itself without
        // deadlock.
        ControlHandler h;
        {
          std::lock_guard lk(handlerMu_);
          h = f->opcode == PingMessage ? pingHandler_ : pongHandler_;
        }
        if (auto st = h(base::asString(f->payload)); !st) return base::fail(st.error());
        // Skips the checks below, where a ping's own fin would pass off the fragments gathered so
        // far as a finished message.
        continue;
      }
      case TextMessage:
      case BinaryMessage:
        if (fragOpcode_ != 0) {
          return base::fail(base::Code::Invalid, "ws: new data frame while a message is still fragmented");
        }
        if (f->fin) return Message{f->opcode, std::move(f->payload)};
        fragOpcode_ = f->opcode;
        fragBuf_ = std::move(f->payload);
        break;
      default:  // continuation
        if (fragOpcode_ == 0) return base::fail(base::Code::Invalid, "ws: continuation frame with nothing to continue");
        fragBuf_.insert(fragBuf_.end(), f->payload.begin(), f->payload.end());
        break;
    }
    // The limit holds for the joined fragments too: with 100, fragments of 60 and 50 bytes fail at
    // 110. Zero or less sets no limit here.
    std::int64_t limit = readLimit_.load();
    if (limit > 0 && fragBuf_.size() > static_cast<std::uint64_t>(limit)) {
      sendClose(CloseMessageTooBig);
      return base::fail(limitError{static_cast<std::int64_t>(fragBuf_.size()), limit}.error());
    }
    if (f->fin) {
      Message m{fragOpcode_, std::move(fragBuf_)};
      fragOpcode_ = 0;
      fragBuf_.clear();
      return m;
    }
  }
}

base::Status Conn::SetWriteDeadline(base::TimePoint t) {
  // A zero time point means no deadline. The stored value is what restoreWriteDeadline sets again.
  if (t == base::TimePoint{}) t = net::noDeadline;
  writeDeadline_.store(t.time_since_epoch().count());
  return conn_->setWriteDeadline(t);
}

void Conn::restoreWriteDeadline() {
  (void)conn_->setWriteDeadline(base::TimePoint(base::TimePoint::duration(writeDeadline_.load())));
}

// The caller holds wmu_, so two writers' frames cannot mix. A client masks each frame with a fresh
// key, as the protocol demands; a server sends unmasked.
base::Status Conn::writeLocked(int opcode, base::ByteView data) {
  if (isServer_) return writeFrame(*conn_, true, opcode, data, nullptr);
  MaskKey key;
  base::randomBytes(key);
  return writeFrame(*conn_, true, opcode, data, &key);
}

base::Status Conn::WriteMessage(int messageType, base::ByteView data) {
  std::lock_guard lk(wmu_);
  return writeLocked(messageType, data);
}

base::Status Conn::WriteMessage(int messageType, base::ByteView data, base::TimePoint deadline) {
  std::lock_guard lk(wmu_);
  if (auto st = conn_->setWriteDeadline(deadline); !st) return st;
  auto st = writeLocked(messageType, data);
  restoreWriteDeadline();
  return st;
}

base::Status Conn::WriteControl(int opcode, base::ByteView data, base::TimePoint deadline) {
  if (data.size() > 125) return base::fail(base::Code::Invalid, "ws: control frame over 125 bytes");
  bool bounded = !net::isNoDeadline(deadline);
  std::unique_lock lk(wmu_, std::defer_lock);
  // A writer stuck on a peer that does not read must not hold a close or a
  // pong up past its deadline.
  if (!bounded) {
    lk.lock();
  } else if (!lk.try_lock_until(deadline)) {
    return base::fail(net::timeoutError("write"));
  }
  // One point in time bounds both waits: three of five seconds spent on the lock leave two for the
  // write.
  if (bounded) {
    if (auto st = conn_->setWriteDeadline(deadline); !st) return st;
  }
  auto st = writeLocked(opcode, data);
  // Whatever deadline a writer had set before the control frame holds again.
  if (bounded) restoreWriteDeadline();
  return st;
}

base::Status Conn::CloseSend() {
  if (!claimClose()) return base::fail(base::Code::Closed, "ws: a close frame went out already");
  return WriteControl(CloseMessage, closePayload(CloseNormalClosure), in(std::chrono::seconds(1)));
}

base::Status Conn::Close() {
  (void)CloseSend();
  // The stream is closed whether or not the close frame went out.
  return conn_->close();
}

}  // namespace ws
