#pragma once
// The session transport over a reliable UDP connection (a punched path):
// the connection already carries whole messages in order, so this only maps
// the operations and adds the wait for the goodbye to be acknowledged.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/clock.hpp"
#include "rudp/conn.hpp"
#include "rudp/packet.hpp"
#include "vtransport/transport.hpp"

namespace vtransport {

// How often Flush looks whether everything sent has been acknowledged.
inline constexpr std::chrono::milliseconds kRUDPFlushPoll{10};

class RUDP : public Transport, public Flusher {
 public:
  // clock: the time source of Flush's wait; the system clock when null.
  explicit RUDP(rudp::ConnPtr c, base::Clock* clock = nullptr) : C(std::move(c)), clock_(clock) {}

  // Ends the connection; never waits (nor flushes).
  base::Status Close() override { return C->Close(); }
  base::Result<base::Bytes> ReadMsg() override { return C->ReadMessage(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return C->SetReadDeadline(t); }
  void LimitReads(std::size_t count, std::size_t maxBytes) override {
    C->LimitReads(count, std::uint32_t(std::min<std::size_t>(maxBytes, rudp::kMaxMessage)));
  }
  base::Status WriteMsg(base::ByteView msg) override { return C->SendMessage(msg); }
  // Waits until the peer has acknowledged everything sent, the connection
  // has ended, or limit has passed, looking every 10 ms.
  void Flush(base::Duration limit) override;
  Flusher* flusher() override { return this; }
  Arrival arriving() const override {
    const auto a = C->arriving();
    return Arrival{a.first, a.last};
  }

  const rudp::ConnPtr C;

 private:
  base::Clock* clock_;
};

}  // namespace vtransport
