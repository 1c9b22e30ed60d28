#include "punch/session.hpp"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/span_text.hpp"
#include "base/tasks.hpp"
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
  pthread_setname_np(pthread_self(), "punch-read");
  net::Addr peer = box->get();
  std::uint16_t port = peer.port;
  auto lastAccepted = clock->now();
  base::Duration largestGap{};
  int ignored = 0;
  // Datagrams are read in runs (as many as wait) and handed over in one
  // go; each is still judged on its own, in arrival order. Where the
  // system coalesces runs of one length, a slot holds a whole run.
  net::ReadSlots buffers(*socket);
  auto& slots = buffers.slots;
  std::vector<base::ByteView> accepted;
  for (;;) {
    auto got = socket->readManyFrom(slots);
    if (!got) {
      if (auto c = weak.lock()) c->Close();
      return;
    }
    auto now = clock->now();
    accepted.clear();
    for (std::size_t i = 0; i < *got; ++i) net::eachDatagram(slots[i].buf.data(), slots[i].d, [&](base::ByteView data) {
      const auto& d = slots[i].d;
      if (d.from.ip != peer.ip || !rudp::Plausible(data)) return;
      if (d.from.port == port) {
        largestGap = std::max(largestGap, now - lastAccepted);
      } else {
        auto quiet = now - lastAccepted;
        if (quiet < rebindQuiet(largestGap)) {
          ++ignored;
          return;
        }
        log(fmt::format("punch: peer NAT rebind adopted {}\u2192{} after {} quiet ({} packets from other ports ignored)",
                        port, d.from.port, base::spanText(roundTo(quiet, 100ms)), ignored));
        peer = d.from;
        box->set(peer);
        port = peer.port;
        ignored = 0;
      }
      accepted.push_back(data);
      lastAccepted = now;
    });
    if (accepted.empty()) continue;
    auto c = weak.lock();
    if (!c) return;
    c->DeliverMany(accepted);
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
      kSessionKeepalive,
      rudp::Options{.clock = clock,
                    .log = log,
                    .sendBatch = [socket, box](std::span<const base::ByteView> run) {
                      (void)socket->writeManyTo(run, box->get());
                    }});
  // The closer releases the socket once the connection has ended (the end
  // of the program ends it too), which also wakes the reader.
  base::spawn("punched path closer", [done = conn->Done(), socket] {
    done.wait();
    socket->close();
  });
  base::spawn("punched path reader", [conn = std::weak_ptr<rudp::Conn>(conn), socket, box, clock, log] {
    reader(conn, socket, box, clock, log);
  });
  return conn;
}

}  // namespace punch
