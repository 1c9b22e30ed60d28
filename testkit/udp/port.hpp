#pragma once
// A datagram endpoint of a test double: a plain loopback socket, or a
// socket behind a NatBox. The host-side punch counterpart speaks through it,
// so the same code runs with or without a NAT in front.
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"

namespace testkit::udp {

class Port {
 public:
  virtual ~Port() = default;
  // One datagram to `to`; false when it could not be sent.
  virtual bool sendTo(base::ByteView data, const net::Addr& to) = 0;
  // The next datagram and its source, waiting at most `wait`.
  virtual std::optional<std::pair<net::Addr, base::Bytes>> recv(std::chrono::milliseconds wait) = 0;
  // The port's own address (behind a NAT: its inside address).
  virtual net::Addr local() const = 0;
  // Later sends fail and receives return nothing.
  virtual void close() = 0;
};

using PortPtr = std::shared_ptr<Port>;

// A plain UDP socket on ip (port 0: a free one).
base::Result<PortPtr> plainPort(const net::Addr& local = net::Addr(net::IP::loopbackV4(), 0));

}  // namespace testkit::udp
