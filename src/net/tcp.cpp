/*
 * Opens, accepts and runs TCP connections on top of Socket, which supplies the waiting, deadlines
 * and wake-ups. Dialling narrows in three steps: "host:port" text is split, the host is resolved,
 * and its addresses are tried in turn by the form that takes a single address, which connects
 * without blocking and waits for writability. Listening binds once, and accept() wraps each new
 * descriptor in a Socket of its own. Connections and listeners own their Socket, so the descriptor
 * goes with them.
 */
#include "net/tcp.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "net/resolve.hpp"

namespace net {

namespace {

std::optional<Addr> sockName(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (r != 0) return std::nullopt;
  return Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

base::Status setIntOpt(Socket& s, int level, int name, int value, std::string_view op) {
  auto u = s.use();
  if (!u) return base::fail(closedError(op));
  if (::setsockopt(u.fd(), level, name, &value, sizeof value) != 0) return base::fail(ioError(op, errno));
  return {};
}

}  // namespace

base::Result<std::size_t> TcpConn::read(std::span<std::uint8_t> buf) {
  // A recv into an empty buffer can return 0, which would pass for the end of the stream below.
  if (buf.empty()) return std::size_t{0};
  auto n = s_->io(Socket::Dir::Read, "read", [&](int fd) { return ::recv(fd, buf.data(), buf.size(), 0); });
  if (n && *n == 0) return base::fail(eofError("read"));
  return n;
}

base::Result<std::size_t> TcpConn::write(base::ByteView data) {
  if (data.empty()) return std::size_t{0};
  // MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of SIGPIPE, which by
  // default ends the process.
  return s_->io(Socket::Dir::Write, "write",
                [&](int fd) { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
}

base::Status TcpConn::close() { return s_->close(); }

base::Status TcpConn::setReadDeadline(base::TimePoint t) {
  s_->setDeadline(Socket::Dir::Read, t);
  return {};
}

base::Status TcpConn::setWriteDeadline(base::TimePoint t) {
  s_->setDeadline(Socket::Dir::Write, t);
  return {};
}

base::Status TcpConn::closeWrite() {
  auto u = s_->use();
  if (!u) return base::fail(closedError("close write"));
  // The descriptor stays open, so reading can go on.
  if (::shutdown(u.fd(), SHUT_WR) != 0) return base::fail(ioError("close write", errno));
  return {};
}

base::Status TcpConn::setNoDelay(bool on) { return setIntOpt(*s_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, "nodelay"); }

std::uint8_t TcpConn::tcpState() const {
  Socket::Use u = s_->use();
  if (!u) return 0;
  tcp_info info{};
  socklen_t n = sizeof info;
  // The kernel sets n to the bytes it filled in; tcpi_state is the first of them, so one is
  // enough.
  if (::getsockopt(u.fd(), IPPROTO_TCP, TCP_INFO, &info, &n) != 0 || n < 1) return 0;
  return info.tcpi_state;
}

base::Result<TcpConnPtr> dialTcp(const Addr& to, base::TimePoint deadline) {
  std::string what = "dial tcp " + to.toString();
  auto fail = [&](const base::Error& e) {
    return base::fail(e.code(), what + ": " + e.message());
  };
  if (!to.valid()) return base::fail(base::Code::Invalid, what + ": invalid address");
  auto sock = Socket::open(to.family(), SOCK_STREAM);
  if (!sock) return base::fail(sock.error().wrap(what));
  Socket& s = **sock;
  std::optional<Addr> local;
  {
    auto u = s.use();
    sockaddr_storage ss;
    unsigned len = to.toSockaddr(ss, to.family());
    int r = ::connect(u.fd(), reinterpret_cast<sockaddr*>(&ss), len);
    // EINPROGRESS and EINTR both leave the connect running in the kernel, so it is waited for, not
    // called again.
    if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
      return fail(base::errnoError("", errno));
    }
    if (r != 0) {
      // A finished connect shows as writable, so the write deadline bounds the dial.
      s.setDeadline(Socket::Dir::Write, deadline);
      if (auto st = s.waitReady(Socket::Dir::Write, "dial"); !st) {
        if (st.error().timeout()) return base::fail(base::Code::Timeout, what + ": i/o timeout");
        return fail(st.error());
      }
      // Writable says that the connect ended, not how; SO_ERROR holds the outcome, 0 for success.
      int err = 0;
      socklen_t elen = sizeof err;
      if (::getsockopt(u.fd(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
      if (err != 0) return fail(base::errnoError("", err));
      // Left in place, the dial's deadline would cut off later writes.
      s.setDeadline(Socket::Dir::Write, noDeadline);
    }
    // Asked after the connect, as the kernel has picked the local address and port by then.
    local = sockName(u.fd(), false);
    int one = 1;
    ::setsockopt(u.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return std::make_shared<TcpConn>(std::move(*sock), local.value_or(Addr()), to);
}

base::Result<TcpConnPtr> dialTcp(std::string_view host, std::uint16_t port, base::TimePoint deadline) {
  std::string_view bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  // resolve() drops what follows "%" in a literal, so a zoned address goes around it, to
  // Addr::parse with its text whole.
  if (bare.find('%') != std::string_view::npos) {
    auto a = Addr::parse(joinHostPort(bare, port));
    if (!a) return base::fail(a.error().wrap("dial tcp"));
    return dialTcp(*a, deadline);
  }
  auto ips = resolve(bare, deadline);
  if (!ips) return base::fail(ips.error().wrap("dial tcp"));
  std::optional<base::Error> first;
  for (std::size_t i = 0; i < ips->size(); ++i) {
    base::TimePoint attempt = deadline;
    if (!isNoDeadline(deadline)) {
      // Each address gets an equal share of the time left, but at least 2 s
      // (never past the deadline), so one silent address cannot use it all.
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto left = deadline - now;
      auto share = left / static_cast<long>(ips->size() - i);
      // With 9 s left and three addresses the first gets 3 s. With 3 s left, its share of 1 s is
      // raised to 2 s; with 1 s left, the floor is min(1, 2) = 1 s, the whole rest.
      share = std::max<base::Duration>(share, std::min<base::Duration>(left, std::chrono::seconds(2)));
      attempt = now + share;
    }
    auto c = dialTcp(Addr((*ips)[i], port), attempt);
    if (c) return c;
    // The first failure is the one reported, as it belongs to the address the resolver prefers.
    if (!first) first = c.error();
  }
  // No attempt was made: the deadline had passed before the first one.
  if (!first) return base::fail(base::Code::Timeout, "dial tcp " + joinHostPort(bare, port) + ": i/o timeout");
  return base::fail(*first);
}

base::Result<TcpConnPtr> dialTcp(std::string_view address, base::TimePoint deadline) {
  auto hp = splitHostPort(address);
  if (!hp) return base::fail(hp.error().wrap("dial tcp"));
  auto port = parsePort(hp->second);
  if (!port) return base::fail(base::Code::Invalid, "dial tcp " + std::string(address) + ": invalid port");
  return dialTcp(hp->first, *port, deadline);
}

base::Result<TcpConnPtr> TcpListener::accept() {
  int nfd = -1;
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto r = s_->io(Socket::Dir::Read, "accept", [&](int fd) -> ssize_t {
    // accept4 overwrites len, so it is set again on every try.
    len = sizeof ss;
    nfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // io() takes the result as a count, so success gives 0 and the descriptor leaves through nfd.
    return nfd < 0 ? -1 : 0;
  });
  if (!r) return base::fail(r.error());
  auto remote = Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  // For a listener on a wildcard address this tells which local address the peer reached.
  auto local = sockName(nfd, false);
  int one = 1;
  ::setsockopt(nfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto sock = Socket::adopt(nfd, ss.ss_family);
  // adopt() has already closed nfd on failure.
  if (!sock) return base::fail(sock.error());
  return std::make_shared<TcpConn>(std::move(*sock), local.value_or(Addr()), remote.value_or(Addr()));
}

base::Status TcpListener::setDeadline(base::TimePoint t) {
  // accept() waits in the read direction, so that deadline bounds it.
  s_->setDeadline(Socket::Dir::Read, t);
  return {};
}

base::Status TcpListener::close() { return s_->close(); }

base::Result<TcpListenerPtr> listenTcp(const Addr& local, const ListenOptions& opts) {
  std::string what = "listen tcp " + local.toString();
  if (!local.valid()) return base::fail(base::Code::Invalid, what + ": invalid address");
  int fam = local.family();
  auto sock = Socket::open(fam, SOCK_STREAM);
  if (!sock) return base::fail(sock.error().wrap(what));
  Addr bound = local;
  {
    auto u = (*sock)->use();
    int one = 1;
    // The options are set before bind(), which is where they take effect.
    if (opts.reuseAddr) ::setsockopt(u.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fam == AF_INET6) {
      // Set either way, since the system-wide default can differ.
      int v6 = opts.v6Only ? 1 : 0;
      ::setsockopt(u.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6, sizeof v6);
    }
    sockaddr_storage ss;
    unsigned len = local.toSockaddr(ss, fam);
    if (::bind(u.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      return base::fail(base::errnoError(what, errno));
    }
    if (::listen(u.fd(), opts.backlog) != 0) return base::fail(base::errnoError(what, errno));
    // For port 0 the kernel has chosen a port by now; local would still say 0.
    bound = sockName(u.fd(), false).value_or(local);
  }
  return std::make_shared<TcpListener>(std::move(*sock), bound);
}

}  // namespace net
