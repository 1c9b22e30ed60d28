/*
 * Binds a UDP socket and answers discovery requests on a thread of its own, which starts only once
 * the socket and address are set. The mutex guards the scripted replies and the askers, which
 * tests touch while the loop runs.
 */
#include "testkit/lan/lan_peer.hpp"

#include <stdexcept>

namespace testkit {

LanPeer::LanPeer(net::Addr bind) {
  net::UdpOptions o;
  o.reuseAddr = true;
  o.broadcast = true;
  auto s = net::listenUdp(bind, o);
  if (!s) throw std::runtime_error("lan peer: " + s.error().message());
  sock_ = *s;
  addr_ = sock_->localAddr();
  t_ = std::thread([this] { loop(); });
}

// Closing the socket makes the loop's read end with Closed, its only way out; the join would
// otherwise hang.
LanPeer::~LanPeer() {
  (void)sock_->close();
  if (t_.joinable()) t_.join();
}

std::string LanPeer::reply(const std::string& id, const std::string& name, int port, const std::string& version,
                           const std::string& ip) {
  return "QEV1!{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"ip\":\"" + ip + "\",\"port\":" +
         std::to_string(port) + ",\"version\":\"" + version + "\"}";
}

void LanPeer::setReplies(std::vector<LanReply> r) {
  std::lock_guard lk(mu_);
  replies_ = std::move(r);
}

std::vector<net::Addr> LanPeer::askers() const {
  std::lock_guard lk(mu_);
  return askers_;
}

void LanPeer::loop() {
  std::uint8_t buf[2048];
  for (;;) {
    auto d = sock_->readFrom(buf);
    if (!d) {
      if (d.error().is(base::Code::Closed)) return;
      continue;
    }
    // The whole datagram must match: "QEV1?x" is neither recorded nor answered.
    if (std::string_view(reinterpret_cast<const char*>(buf), d->n) != "QEV1?") continue;
    std::vector<LanReply> out;
    {
      std::lock_guard lk(mu_);
      // Recorded before any answer goes out, so a test holding a reply already finds its sender in
      // askers().
      askers_.push_back(d->from);
      out = replies_;
    }
    for (const auto& r : out) {
      if (!r.from) {
        (void)sock_->writeTo(base::asBytes(r.bytes), d->from);
        continue;
      }
      if (auto s = net::listenUdp(*r.from)) {
        (void)(*s)->writeTo(base::asBytes(r.bytes), d->from);
        (void)(*s)->close();
      }
    }
  }
}

}  // namespace testkit
