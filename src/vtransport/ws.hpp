#pragma once
// The session transport over a WebSocket link: one session message is one
// binary WebSocket message. Text messages are the relay's own words; the
// only one a session cares about is its notice that the host went away.
#include <cstdint>
#include <memory>

#include "vtransport/transport.hpp"
#include "ws/conn.hpp"

namespace vtransport {

// The largest session message a WebSocket transport accepts: a whole
// clipboard picture in one control message fits, and a peer cannot make
// the reader collect more.
inline constexpr std::int64_t kWSReadLimit = std::int64_t(64) << 20;  // 67,108,864

// How long one message may take to leave before the write fails.
inline constexpr std::chrono::seconds kWSWriteTimeout{30};

// Carries session messages over one WebSocket connection.
class WS : public Transport, public Flusher {
 public:
  explicit WS(ws::ConnPtr c) : ws(std::move(c)) {}

  base::Status Close() override;
  // Closes the network connection itself, without a close frame, so a
  // writer stuck on a peer that stopped reading fails at once.
  base::Status Abort() override;
  // Sends the close frame (unless one went out already) and nothing more.
  bool CloseSend() override;
  base::Result<base::Bytes> ReadMsg() override;
  base::Status SetReadDeadline(base::TimePoint t) override;
  // For the next `count` binary messages the connection reads no message
  // longer than kLimitedTextRoom (or maxBytes, when longer), and a binary
  // one longer than maxBytes fails its read; then kWSReadLimit again.
  void LimitReads(std::size_t count, std::size_t maxBytes) override;
  base::Status WriteMsg(base::ByteView msg) override;
  // A WebSocket write has left once WriteMsg returns: nothing to wait for.
  void Flush(base::Duration limit) override;
  Flusher* flusher() override { return this; }
  // The binary message partly read (text messages are the relay's words).
  Arrival arriving() const override;

  const ws::ConnPtr ws;
  // How long one message may take to leave (shorter in tests).
  base::Duration writeTimeout = kWSWriteTimeout;

 private:
  std::size_t limitedReads_ = 0;  // reader only
  std::size_t limitBytes_ = 0;
};

// While reads are limited, the room left for the relay's text messages
// (its notice that the host went offline), which are no session messages.
inline constexpr std::int64_t kLimitedTextRoom = 1024;

// Wraps the connection with its read limit set to kWSReadLimit.
std::shared_ptr<WS> NewWS(ws::ConnPtr c);

// The error ReadMsg gives when the relay reports the host gone.
inline constexpr std::string_view kHostWentOffline = "host went offline";

}  // namespace vtransport
