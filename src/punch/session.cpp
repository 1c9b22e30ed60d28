#include "punch/session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/span_text.hpp"
#include "dbg/quiet.hpp"
#include "rudp/packet.hpp"

namespace punch {

namespace {

using namespace std::chrono_literals;

// The peer endpoint, written by the reader on a rebind and read by the
// connection's pump on every send.
struct PeerBox {
  std::mutex mu;
  net::Addr peer;
  net::Addr get() {
    std::lock_guard lk(mu);
    return peer;
  }
  void set(const net::Addr& a) {
    std::lock_guard lk(mu);
    peer = a;
  }
};

base::Duration roundTo(base::Duration d, base::Duration unit) {
  auto n = (d + unit / 2) / unit;
  return n * unit;
}

void reader(std::weak_ptr<rudp::Conn> weak, net::UdpConnPtr socket, std::shared_ptr<PeerBox> box,
            base::Clock* clock, std::function<void(std::string_view)> log) {
  net::Addr peer = box->get();
  std::uint16_t port = peer.port;
  auto lastAccepted = clock->now();
  base::Duration largestGap{};
  int ignored = 0;
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    auto d = socket->readFrom(buf);
    if (!d) {
      if (auto c = weak.lock()) c->Close();
      return;
    }
    base::ByteView data(buf.data(), d->n);
    if (d->from.ip != peer.ip || !rudp::Plausible(data)) continue;
    auto now = clock->now();
    if (d->from.port == port) {
      largestGap = std::max(largestGap, now - lastAccepted);
    } else {
      auto quiet = now - lastAccepted;
      if (quiet < rebindQuiet(largestGap)) {
        ++ignored;
        continue;
      }
      log(fmt::format("punch: peer NAT rebind adopted {}\u2192{} after {} quiet ({} packets from other ports ignored)",
                      port, d->from.port, base::spanText(roundTo(quiet, 100ms)), ignored));
      peer = d->from;
      box->set(peer);
      port = peer.port;
      ignored = 0;
    }
    auto c = weak.lock();
    if (!c) return;
    c->Deliver(data);
    lastAccepted = now;
  }
}

}  // namespace

base::Duration rebindQuiet(base::Duration largestGap) {
  return std::clamp<base::Duration>(2 * largestGap, 2s, 12s);
}

rudp::ConnPtr NewSession(net::UdpConnPtr socket, const net::Addr& peer, SessionOptions options) {
  auto* clock = options.clock ? options.clock : &base::systemClock();
  auto log = options.log ? options.log : [](std::string_view line) { dbg::Quiet("{}", line); };
  // Room for a whole window arriving at once (the kernel caps the request).
  socket->control([](int fd) {
    int size = 2 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  });
  auto box = std::make_shared<PeerBox>();
  box->set(peer);
  auto conn = rudp::New(
      [socket, box](base::ByteView d) { return socket->writeTo(d, box->get()); }, kSessionTick, kSessionIdleKill,
      kSessionKeepalive, rudp::Options{.clock = clock, .log = log});
  // The closer releases the socket once the connection has ended, which also
  // wakes the reader.
  std::thread([done = conn->Done(), socket] {
    done.wait();
    socket->close();
  }).detach();
  std::thread(reader, std::weak_ptr<rudp::Conn>(conn), socket, box, clock, log).detach();
  return conn;
}

}  // namespace punch
