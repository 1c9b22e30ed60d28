#pragma once
// A plain non-blocking UDP socket for the doubles, which serve many sockets
// from one thread with poll() and so work below net::UdpConn on purpose:
// a fault in our own socket layer cannot hide behind shared code.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"

namespace testkit::udp {

class RawSocket {
 public:
  // Binds to local (port 0: a free port).
  static base::Result<std::shared_ptr<RawSocket>> bind(const net::Addr& local);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  const net::Addr& local() const { return local_; }
  // One datagram; false when the system refused it.
  bool sendTo(base::ByteView data, const net::Addr& to) const;
  // Several datagrams to one destination, in order, a few system calls for
  // the run; returns how many the system took.
  std::size_t sendMany(std::span<const base::ByteView> data, const net::Addr& to) const;
  // Lets runs of one length sent segmented arrive as one buffer where the
  // system allows it; recvMany takes them apart (recv would not: only for
  // sockets read with recvMany). Refused, they arrive one by one.
  void coalesceReads() const;
  // Waiting datagrams from up to `max` receive buffers, in arrival order,
  // without waiting; appended to `out`. Returns how many.
  std::size_t recvMany(std::vector<std::pair<net::Addr, base::Bytes>>& out, std::size_t max) const;
  // The next waiting datagram, without waiting.
  std::optional<std::pair<net::Addr, base::Bytes>> recv() const;
  // Waits up to `ms` milliseconds for a datagram.
  std::optional<std::pair<net::Addr, base::Bytes>> recvWait(int ms) const;

 private:
  RawSocket(int fd, int family, net::Addr local) : fd_(fd), family_(family), local_(local) {}
  int fd_;
  int family_;
  net::Addr local_;
  mutable std::atomic<bool> noSegmenting_{false};
};

using RawSocketPtr = std::shared_ptr<RawSocket>;

// Wakes a poll() loop from another thread.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }
  void wake() const;
  void drain() const;

 private:
  int fd_;
};

}  // namespace testkit::udp
