#pragma once
// TCP connections and listeners over IPv4 and IPv6, with deadlines that
// another thread may change and a close() that wakes blocked calls.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/socket.hpp"
#include "net/stream.hpp"

namespace net {

// One TCP connection. Any thread may read while another writes; close()
// from a third wakes both.
class TcpConn : public Stream {
 public:
  TcpConn(std::unique_ptr<Socket> s, Addr local, Addr remote)
      : s_(std::move(s)), local_(local), remote_(remote) {}

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  base::Result<std::size_t> write(base::ByteView data) override;
  base::Status close() override;
  base::Status setReadDeadline(base::TimePoint t) override;
  base::Status setWriteDeadline(base::TimePoint t) override;
  Addr localAddr() const override { return local_; }
  Addr remoteAddr() const override { return remote_; }

  // Ends our sending direction; the peer reads the end of the stream.
  base::Status closeWrite();
  base::Status setNoDelay(bool on);
  // The kernel's TCP state of this end (1 established, 7 closed, …); 0
  // once closed here or when the kernel does not say.
  std::uint8_t tcpState() const;
  Socket& socket() { return *s_; }

 private:
  std::unique_ptr<Socket> s_;
  Addr local_, remote_;
};

using TcpConnPtr = std::shared_ptr<TcpConn>;

// Connects to one address; the deadline bounds the whole connect.
// Errors read "dial tcp <addr>: <why>".
base::Result<TcpConnPtr> dialTcp(const Addr& to, base::TimePoint deadline);
// Resolves host and tries its addresses in order until one answers, sharing
// the time left between the addresses still to try.
base::Result<TcpConnPtr> dialTcp(std::string_view host, std::uint16_t port, base::TimePoint deadline);
// The same for "host:port" ("[v6]:port").
base::Result<TcpConnPtr> dialTcp(std::string_view address, base::TimePoint deadline);

struct ListenOptions {
  bool reuseAddr = true;
  // For an IPv6 listener: accept only IPv6 (false: also IPv4, as mapped).
  bool v6Only = false;
  int backlog = 128;
};

// Accepts TCP connections; close() wakes a blocked accept.
class TcpListener {
 public:
  TcpListener(std::unique_ptr<Socket> s, Addr addr) : s_(std::move(s)), addr_(addr) {}

  base::Result<TcpConnPtr> accept();
  // Bounds accept(); noDeadline clears it.
  base::Status setDeadline(base::TimePoint t);
  base::Status close();
  Addr addr() const { return addr_; }
  Socket& socket() { return *s_; }

 private:
  std::unique_ptr<Socket> s_;
  Addr addr_;
};

using TcpListenerPtr = std::shared_ptr<TcpListener>;

// Listens on local (port 0 picks a free port; addr() tells which).
base::Result<TcpListenerPtr> listenTcp(const Addr& local, const ListenOptions& opts = {});

}  // namespace net
