/*
 * Answers probe datagrams from a background thread, with the source address it saw or with
 * whatever a script returns. The thread polls its socket together with a waker, so stop() can
 * interrupt the wait, and a mutex guards the script that callers may swap meanwhile. A pair puts
 * two such reflectors on neighbouring ports and expresses each NAT look as a choice of scripts.
 */
#include "testkit/udp/reflector.hpp"

#include <poll.h>

namespace testkit::udp {

Reflector::Reply Reflector::truthful(const net::Addr& from) { return Reply{"QEVPUNCH " + from.toString()}; }

base::Result<std::unique_ptr<Reflector>> Reflector::start(const net::Addr& bind, Script script) {
  auto s = RawSocket::bind(bind);
  if (!s) return base::fail(s.error());
  // Nothing reads this socket; it is there to send the replies marked fromOtherPort.
  auto other = RawSocket::bind(net::Addr(bind.ip, 0));
  if (!other) return base::fail(other.error());
  return std::unique_ptr<Reflector>(new Reflector(*s, *other, std::move(script)));
}

Reflector::Reflector(RawSocketPtr sock, RawSocketPtr other, Script script)
    : sock_(std::move(sock)), other_(std::move(other)), script_(std::move(script)) {
  th_ = std::thread([this] { run(); });
}

Reflector::~Reflector() { stop(); }

void Reflector::stop() {
  // The flag goes first, so the woken thread finds it set. A second call finds no thread to join.
  stop_ = true;
  waker_.wake();
  if (th_.joinable()) th_.join();
}

void Reflector::setScript(Script script) {
  std::lock_guard lk(mu_);
  script_ = std::move(script);
}

void Reflector::run() {
  while (!stop_) {
    pollfd fds[2] = {{waker_.fd(), POLLIN, 0}, {sock_->fd(), POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    if (fds[0].revents) waker_.drain();
    if (!(fds[1].revents & POLLIN)) continue;
    while (auto d = sock_->recv()) {
      if (base::asString(d->second) != "QEVPUNCH?") continue;
      int n = ++requests_;
      std::optional<Reply> r;
      {
        // The script runs under mu_, so it must not call setScript() on its own reflector: that
        // would deadlock.
        std::lock_guard lk(mu_);
        r = script_ ? script_(d->first, n) : std::optional<Reply>(truthful(d->first));
      }
      if (r) (r->fromOtherPort ? other_ : sock_)->sendTo(base::asBytes(r->text), d->first);
    }
  }
}

base::Result<ReflectorPair> ReflectorPair::start(net::IP ip, std::uint16_t port, NatLook look) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t p = port;
    if (p == 0) {
      // A free port whose neighbour is free too.
      auto probe = RawSocket::bind(net::Addr(ip, 0));
      if (!probe) return base::fail(probe.error());
      // The probe's socket closes at the end of this block, which frees p for the first reflector;
      // losing the port in between costs one attempt.
      p = (*probe)->local().port;
      // 65535 + 1 would wrap to 0, which asks for any port.
      if (p == 65535) continue;
    }
    auto first = Reflector::start(net::Addr(ip, p));
    if (!first) {
      // A fixed port would be the same on the next attempt, so its failure is final.
      if (port != 0) return base::fail(first.error());
      continue;
    }
    auto second = Reflector::start(net::Addr(ip, static_cast<std::uint16_t>(p + 1)));
    if (!second) {
      if (port != 0) return base::fail(second.error());
      continue;
    }
    ReflectorPair pair{std::move(*first), std::move(*second)};
    pair.setLook(look);
    return pair;
  }
  return base::fail("testkit: no free pair of reflector ports");
}

void ReflectorPair::setLook(NatLook look) {
  using R = Reflector::Reply;
  switch (look) {
    case NatLook::Truthful:
    case NatLook::Cone:
      first->setScript({});
      second->setScript({});
      break;
    case NatLook::Symmetric:
      first->setScript({});
      second->setScript([](const net::Addr& from, int) {
        net::Addr other = from;
        // A request from port 50000 is told 50001; 65535 becomes 1024, as the next number is no
        // port.
        other.port = static_cast<std::uint16_t>(from.port == 65535 ? 1024 : from.port + 1);
        return std::optional<R>(Reflector::truthful(other));
      });
      break;
    case NatLook::Blocked:
      first->setScript([](const net::Addr&, int) { return std::optional<R>(); });
      second->setScript([](const net::Addr&, int) { return std::optional<R>(); });
      break;
    case NatLook::Unknown:
      first->setScript({});
      second->setScript([](const net::Addr&, int) { return std::optional<R>(); });
      break;
  }
}

}  // namespace testkit::udp
