#pragma once
// Doubles of the relay server's two UDP reflectors: each answers
// "QEVPUNCH?" with "QEVPUNCH " and the public endpoint it saw the request
// come from. What they answer can be scripted, to look like a cone,
// symmetric, blocked or unknown NAT without one, or to misbehave (answer from
// another port, send junk). The address and ports are parameters; the
// defaults are the relay's own ports on the loopback.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "net/addr.hpp"
#include "testkit/udp/raw_socket.hpp"

namespace testkit::udp {

inline constexpr std::uint16_t kReflectorPort = 9153;  // the second one listens on the next port

class Reflector {
 public:
  struct Reply {
    std::string text;
    bool fromOtherPort = false;  // sent from a socket on another port of the same address
  };
  // What to answer the n-th request (from 1) from `from`; nullopt: nothing.
  using Script = std::function<std::optional<Reply>(const net::Addr& from, int n)>;

  // The answer a real reflector gives: the source it saw.
  static Reply truthful(const net::Addr& from);

  static base::Result<std::unique_ptr<Reflector>> start(const net::Addr& bind, Script script = {});
  ~Reflector();
  Reflector(const Reflector&) = delete;
  Reflector& operator=(const Reflector&) = delete;

  net::Addr addr() const { return sock_->local(); }
  int requests() const { return requests_.load(); }
  void setScript(Script script);
  void stop();

 private:
  Reflector(RawSocketPtr sock, RawSocketPtr other, Script script);
  void run();

  RawSocketPtr sock_, other_;
  mutable std::mutex mu_;
  Script script_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  Waker waker_;
  std::thread th_;
};

// How the pair answers a client that has no NAT of its own in front.
enum class NatLook {
  Truthful,   // both tell the source they saw (what a NatBox in front then makes of it)
  Cone,       // the same endpoint from both
  Symmetric,  // the second reports another port
  Blocked,    // neither answers
  Unknown,    // only the first answers
};

struct ReflectorPair {
  std::unique_ptr<Reflector> first, second;
  net::Addr addr() const { return first->addr(); }
  // On ip at port and port + 1 (defaults: the loopback, 9153 and 9154);
  // port 0 takes any free pair of neighbouring ports.
  static base::Result<ReflectorPair> start(net::IP ip = net::IP::loopbackV4(), std::uint16_t port = kReflectorPort,
                                           NatLook look = NatLook::Truthful);
  void setLook(NatLook look);
};

}  // namespace testkit::udp
