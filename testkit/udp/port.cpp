/*
 * Wraps a bound UDP socket as a Port whose close() only sets a flag, which sends check and waiting
 * receives notice between short polls.
 */
#include "testkit/udp/port.hpp"

#include <algorithm>
#include <atomic>

#include "testkit/udp/raw_socket.hpp"

namespace testkit::udp {

namespace {

class PlainPort final : public Port {
 public:
  explicit PlainPort(RawSocketPtr s) : s_(std::move(s)) {}
  bool sendTo(base::ByteView data, const net::Addr& to) override { return !closed_ && s_->sendTo(data, to); }
  std::optional<std::pair<net::Addr, base::Bytes>> recv(std::chrono::milliseconds wait) override {
    // Short polls, so close() is noticed quickly.
    auto until = std::chrono::steady_clock::now() + wait;
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // Each poll lasts at most 20 ms, so a wait of 50 ms takes about three. A wait of 0 still
      // polls once before the deadline ends the loop.
      if (auto d = s_->recvWait(static_cast<int>(std::clamp<long>(left.count(), 0, 20)))) return d;
      if (std::chrono::steady_clock::now() >= until) break;
    }
    return std::nullopt;
  }
  net::Addr local() const override { return s_->local(); }
  // The socket stays held by s_ until the port is destroyed.
  void close() override { closed_ = true; }

 private:
  RawSocketPtr s_;
  std::atomic<bool> closed_{false};
};

}  // namespace

base::Result<PortPtr> plainPort(const net::Addr& local) {
  auto s = RawSocket::bind(local);
  if (!s) return base::fail(s.error());
  return std::make_shared<PlainPort>(*s);
}

}  // namespace testkit::udp
