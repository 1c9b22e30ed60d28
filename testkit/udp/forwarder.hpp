#pragma once
// An in-process UDP forwarder between clients and one target, with the
// damage of a real path and the port rewriting of a NAT. A client sends to
// the forwarder's face; its datagrams reach the target from a mapping
// socket of that client's own (so the target sees a rewritten source
// port), and the target's datagrams to that mapping come back to the client
// from the face. rebind() gives a client a new mapping, as a NAT that
// forgot it would. Loopback only.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "net/addr.hpp"
#include "testkit/udp/impairment.hpp"
#include "testkit/udp/raw_socket.hpp"

namespace testkit::udp {

class Forwarder {
 public:
  struct Options {
    net::IP face = net::IP::loopbackV4();    // the address clients send to
    net::IP mapped = net::IP::loopbackV4();  // the address the target sees clients at
    Impairment toTarget{};
    Impairment toClient{};
    std::uint64_t seed = 1;
    // Mappings take datagrams from the target only, as a port-restricted
    // NAT does; others are dropped.
    bool onlyFromTarget = true;
  };
  struct Counts {
    std::uint64_t received = 0;   // datagrams taken in, both ways
    std::uint64_t delivered = 0;  // copies sent on
    std::uint64_t refused = 0;    // from strangers, to mappings
  };

  static base::Result<std::unique_ptr<Forwarder>> start(const net::Addr& target, Options options);
  static base::Result<std::unique_ptr<Forwarder>> start(const net::Addr& target) { return start(target, Options{}); }
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  net::Addr face() const { return face_->local(); }
  // Where the target sees the client, once the client has sent something.
  std::optional<net::Addr> mappingOf(const net::Addr& client) const;
  // The client's next datagrams leave from a new mapping; the old one is
  // dropped with whatever reaches it from now on.
  base::Status rebind(const net::Addr& client);
  // Changes the damage from now on (datagrams already planned keep theirs).
  void setImpairment(Impairment toTarget, Impairment toClient);
  Counts counts() const;
  void stop();

 private:
  Forwarder(net::Addr target, Options o, RawSocketPtr face);
  void runUp();
  void runDown();
  // A copy due at once, sent after the lock is let go.
  struct Now {
    RawSocketPtr from;
    net::Addr to;
    std::shared_ptr<const base::Bytes> data;
  };
  void forward(ImpairedPath& path, const RawSocketPtr& from, const net::Addr& to, base::Bytes data,
               std::vector<Now>& now);
  static void sendNow(std::vector<Now>& now);

  net::Addr target_;
  Options opts_;
  RawSocketPtr face_;
  Waker upWaker_, downWaker_;
  mutable std::mutex mu_;
  std::map<net::Addr, RawSocketPtr> byClient_;
  std::map<int, net::Addr> clientOfFd_;
  ImpairedPath up_, down_;  // under mu_
  Counts counts_;           // under mu_
  std::atomic<bool> stop_{false};
  DelayLine line_;
  // One thread per direction, so data one way and its acknowledgements the
  // other way do not queue behind each other.
  std::thread up_th_, down_th_;
};

}  // namespace testkit::udp
