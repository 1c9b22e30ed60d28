#pragma once
// A NAT in front of test ports, in process and on loopback: ports opened
// here send through public sockets of the box (on its own loopback address,
// 127.0.0.2 by default), so whoever they talk to sees the box's mapped
// endpoints, and datagrams to a mapping are let in by the box's filtering
// rule. Mapping per port (a cone) or per port and destination (symmetric),
// ports handed out in sequence or at random, plus the damage of a path.
// rebind() makes the box forget a port's mappings, as a NAT does after a
// restart or a time-out.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "net/addr.hpp"
#include "testkit/udp/impairment.hpp"
#include "testkit/udp/port.hpp"
#include "testkit/udp/raw_socket.hpp"

namespace testkit::udp {

class NatBox {
 public:
  enum class Mapping { EndpointIndependent, AddressAndPortDependent };
  enum class Filtering { Open, AddressRestricted, AddressAndPortRestricted };
  struct Options {
    net::IP publicIP = net::IP::v4(127, 0, 0, 2);
    Mapping mapping = Mapping::EndpointIndependent;
    Filtering filtering = Filtering::AddressAndPortRestricted;
    // New mappings take the next free port numbers in turn (as many
    // symmetric NATs do); otherwise the system picks them.
    bool sequentialPorts = false;
    Impairment outbound{};
    Impairment inbound{};
    std::uint64_t seed = 1;
  };

  static base::Result<std::unique_ptr<NatBox>> start(Options options);
  ~NatBox();
  NatBox(const NatBox&) = delete;
  NatBox& operator=(const NatBox&) = delete;

  // A new port behind the box.
  PortPtr open();
  // Forgets the port's mappings: its next datagrams leave from new ports.
  void rebind(const Port& port);
  // The public endpoints the port currently has.
  std::vector<net::Addr> mappings(const Port& port) const;
  const net::IP& publicIP() const { return opts_.publicIP; }
  void stop();

 private:
  class Inside;
  struct Mapping_ {
    int inside;
    RawSocketPtr pub;
    std::vector<net::Addr> sentTo;  // destinations the inside port used through it
  };

  explicit NatBox(Options o);
  void outbound(int inside, base::ByteView data, const net::Addr& to);
  RawSocketPtr allocate();  // under mu_
  void run();

  Options opts_;
  mutable std::mutex mu_;
  std::map<std::pair<int, net::Addr>, std::shared_ptr<Mapping_>> maps_;
  std::map<int, std::weak_ptr<Inside>> insides_;
  int nextInside_ = 1;
  int nextPort_;
  ImpairedPath out_, in_;
  Waker waker_;
  std::atomic<bool> stop_{false};
  DelayLine line_;
  std::thread th_;
};

}  // namespace testkit::udp
