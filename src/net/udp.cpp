/*
 * Sends and receives UDP datagrams singly or in batches. Most single transfers go through
 * Socket::io, which is given the system call as a lambda, while option calls and batch sends work
 * on the descriptor from Socket::use. Batch reads may get several datagrams in one slot, and batch
 * sends pack equal-sized ones into segmented messages; coalesced_ and noSegmenting_ remember what
 * the system accepted. listenUdp makes the bound socket, and dialUdp builds on it by calling
 * connect. mu_ guards the two stored addresses, which connect may change while others read them.
 */
#include "net/udp.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "net/batch.hpp"

namespace net {

namespace {

// Option calls do not wait, so they take the descriptor straight from use() instead of io. An
// empty use() is reported as a closed socket, under the name given in op.
base::Status setOpt(Socket& s, int level, int name, const void* v, socklen_t len, std::string_view op) {
  auto u = s.use();
  if (!u) return base::fail(closedError(op));
  if (::setsockopt(u.fd(), level, name, v, len) != 0) return base::fail(ioError(op, errno));
  return {};
}

base::Status setInt(Socket& s, int level, int name, int v, std::string_view op) {
  return setOpt(s, level, name, &v, sizeof v, op);
}

// What recvfrom gave: n bytes (cut to the buffer) from the address in ss.
Datagram datagramOf(std::size_t n, std::size_t cap, const sockaddr_storage& ss, socklen_t len) {
  Datagram d;
  d.n = std::min(n, cap);
  if (auto a = Addr::fromSockaddr(reinterpret_cast<const sockaddr*>(&ss), len)) d.from = *a;
  return d;
}

}  // namespace

base::Result<Datagram> UdpConn::readFrom(std::span<std::uint8_t> buf) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto n = s_->io(Socket::Dir::Read, "readfrom", [&](int fd) {
    // recvfrom overwrites len with the size of the address it stored, so a repeated call must
    // start from the full size again.
    len = sizeof ss;
    return ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
  });
  if (!n) return base::fail(n.error());
  return datagramOf(*n, buf.size(), ss, len);
}

std::optional<Datagram> UdpConn::readQueued(std::span<std::uint8_t> buf) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ssize_t n = -1;
  {
    auto u = s_->use();
    if (!u) return std::nullopt;
    do {
      len = sizeof ss;
      n = ::recvfrom(u.fd(), buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    } while (n < 0 && errno == EINTR);
  }
  // An empty queue and a real error look the same to the caller. A datagram of zero bytes is
  // neither: it gives a Datagram with n = 0.
  if (n < 0) return std::nullopt;
  return datagramOf(static_cast<std::size_t>(n), buf.size(), ss, len);
}

base::Status UdpConn::writeTo(base::ByteView data, const Addr& to) {
  sockaddr_storage ss;
  unsigned len = to.toSockaddr(ss, s_->family());
  // Zero means the destination has no form in this socket's family, such as an IPv6 address on an
  // IPv4 socket.
  if (len == 0) {
    return base::fail(base::Code::Invalid, "net: writeto " + to.toString() + ": address family not supported by socket");
  }
  auto n = s_->io(Socket::Dir::Write, "writeto", [&](int fd) {
    return ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
  });
  if (!n) return base::fail(n.error());
  return {};
}

base::Result<std::size_t> UdpConn::readManyFrom(std::span<Slot> slots) {
  constexpr std::size_t kMax = 64;
  std::size_t want = std::min(slots.size(), kMax);
  if (want == 0) return std::size_t{0};
  // Read once, so that the headers set up below and the results parsed afterwards agree, even if
  // coalesceReads runs on another thread in between.
  const bool coalesced = coalesced_.load(std::memory_order_relaxed);
  std::array<mmsghdr, kMax> msgs;
  std::array<iovec, kMax> iov;
  std::array<sockaddr_storage, kMax> from;
  std::array<CoalescedControl, kMax> ctl;
  auto n = s_->io(Socket::Dir::Read, "readfrom", [&](int fd) {
    // The headers are rebuilt inside the lambda because recvmmsg writes the name length, control
    // length and flags back into them; a second attempt must not start from those values.
    for (std::size_t i = 0; i < want; ++i) {
      iov[i] = {slots[i].buf.data(), slots[i].buf.size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      if (coalesced) ctl[i].attach(msgs[i].msg_hdr);
    }
    // MSG_DONTWAIT makes the call take what is queued and return. Without it, a batch of 64 slots
    // with 3 datagrams waiting could block until the other 61 arrived.
    return static_cast<ssize_t>(::recvmmsg(fd, msgs.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr));
  });
  if (!n) return base::fail(n.error());
  for (std::size_t i = 0; i < *n; ++i) {
    auto& d = slots[i].d;
    d = {};
    d.n = std::min<std::size_t>(msgs[i].msg_len, slots[i].buf.size());
    if (auto a = Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&from[i]), msgs[i].msg_hdr.msg_namelen)) d.from = *a;
    if (!coalesced) continue;
    // Stays 0 when the system attached no segment size, which marks a single datagram. With a size
    // of 1200 and a truncated run of 5000 bytes, 5000 % 1200 = 200 bytes are dropped below and
    // 4800 remain, four whole datagrams.
    d.seg = coalescedSegment(msgs[i].msg_hdr);
    // A run cut by a short slot keeps its whole datagrams; the cut one is
    // lost, as a datagram on the path may be, never passed on in part.
    if (d.seg > 0 && (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) d.n -= d.n % d.seg;
  }
  return *n;
}

// Call it on a header that recvmmsg has filled in, since the walk relies on the control length the
// system wrote. The value is copied out with memcpy because control data need not be aligned for
// an int. A zero or negative size is ignored.
std::size_t coalescedSegment(msghdr& m) {
  std::size_t seg = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int v = 0;
      std::memcpy(&v, CMSG_DATA(c), sizeof v);
      if (v > 0) seg = static_cast<std::size_t>(v);
    }
  }
  return seg;
}

// The flag is set after the system has accepted the option, so a refusal leaves readManyFrom in
// its plain mode. Repeated calls return early without another system call.
bool UdpConn::coalesceReads() {
  if (coalesced_.load(std::memory_order_relaxed)) return true;
  if (!setInt(*s_, SOL_UDP, UDP_GRO, 1, "coalesce reads")) return false;
  coalesced_.store(true, std::memory_order_relaxed);
  return true;
}

// Coalescing is tried first because the answer decides the layout: 16 slots of 65,536 bytes (1
// MiB) or, with the default plainSlot, 64 of 2048 (128 KiB). The slots point into block and are
// valid as long as it lives.
ReadSlots::ReadSlots(UdpConn& socket, std::size_t plainSlot) {
  const bool coalesced = socket.coalesceReads();
  const std::size_t n = coalesced ? kCoalescedSlots : kPlainSlots;
  const std::size_t size = coalesced ? UdpConn::kCoalescedMax : plainSlot;
  block.reset(new std::uint8_t[n * size]);
  slots.resize(n);
  for (std::size_t i = 0; i < n; ++i) slots[i].buf = std::span(block.get() + i * size, size);
}

// Fills message headers from datagrams[first, end) and returns how many it made, stopping early
// when headers or iovecs run out; the caller learns from carried how far it got. With segment set,
// a message takes a run of equal sizes plus one shorter datagram at its end. Sizes 1200, 1200,
// 1200, 700, 1200 give two messages, limits permitting: the first covers four datagrams (4300
// bytes), the second covers one.
std::size_t SendRun::pack(std::span<const base::ByteView> datagrams, std::size_t first, std::size_t end, bool segment,
                          sockaddr_storage& to, socklen_t toLen) {
  std::size_t m = 0, v = 0, i = first;
  while (i < end && m < kMsgs && v < kIov) {
    const std::size_t size = datagrams[i].size();
    std::size_t k = 1;
    // An empty datagram travels alone, as a segment size of 0 could not mark where it begins or
    // ends.
    if (segment && size > 0) {
      while (i + k < end && k < kSeg && v + k < kIov && (k + 1) * size <= kSegBytes && datagrams[i + k].size() == size) {
        ++k;
      }
      // A shorter one may close the run.
      if (k > 1 && i + k < end && k < kSeg && v + k < kIov && datagrams[i + k].size() > 0 &&
          datagrams[i + k].size() < size && k * size + datagrams[i + k].size() <= kSegBytes) {
        ++k;
      }
    }
    for (std::size_t j = 0; j < k; ++j) {
      auto d = datagrams[i + j];
      iov_[v + j] = {const_cast<std::uint8_t*>(d.data()), d.size()};
    }
    msgs_[m] = {};
    // The headers point at the caller's address and at arrays inside this object, so both must
    // stay in place until sendmmsg returns.
    msgs_[m].msg_hdr.msg_name = &to;
    msgs_[m].msg_hdr.msg_namelen = toLen;
    msgs_[m].msg_hdr.msg_iov = &iov_[v];
    msgs_[m].msg_hdr.msg_iovlen = k;
    // The system cuts the joined bytes every size bytes and gives the last piece what is left.
    // That is why a shorter datagram can end a run but not stand inside it.
    if (k > 1) {
      msgs_[m].msg_hdr.msg_control = ctl_[m].b;
      msgs_[m].msg_hdr.msg_controllen = sizeof ctl_[m].b;
      cmsghdr* c = CMSG_FIRSTHDR(&msgs_[m].msg_hdr);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      auto seg = static_cast<std::uint16_t>(size);
      std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
    }
    covers_[m] = k;
    ++m;
    v += k;
    i += k;
  }
  return m;
}

// sendmmsg counts messages while callers count datagrams. With covers_ of 4 and 1, r = 1 gives 4
// and r = 2 gives 5.
std::size_t SendRun::carried(int r) const {
  std::size_t n = 0;
  for (int j = 0; j < r; ++j) n += covers_[static_cast<std::size_t>(j)];
  return n;
}

base::Result<std::size_t> UdpConn::writeManyTo(std::span<const base::ByteView> datagrams, const Addr& to) {
  sockaddr_storage ss;
  unsigned len = to.toSockaddr(ss, s_->family());
  if (len == 0) {
    return base::fail(base::Code::Invalid, "net: writeto " + to.toString() + ": address family not supported by socket");
  }
  auto u = s_->use();
  if (!u) return base::fail(closedError("writeto"));
  SendRun run;
  return sendInOrder(
      datagrams.size(),
      [&](std::size_t first, std::size_t count) -> ssize_t {
        // A passed deadline is reported by the wait.
        if (s_->expired(Socket::Dir::Write)) {
          errno = EAGAIN;
          return -1;
        }
        // Looked up for each attempt, so a refusal noted below already applies to the retry.
        const bool segment = !noSegmenting_.load(std::memory_order_relaxed);
        const std::size_t m = run.pack(datagrams, first, first + count, segment, ss, len);
        int r = ::sendmmsg(u.fd(), run.msgs(), static_cast<unsigned>(m), MSG_NOSIGNAL);
        if (r > 0) return static_cast<ssize_t>(run.carried(r));
        int err = errno;
        // sendmmsg fails as a whole when its first message fails, so the error concerns segmenting
        // only if that message covers more than one datagram. A full buffer or a signal says
        // nothing about segmenting and must not switch it off for the rest of this socket's life.
        if (r < 0 && run.covers(0) > 1 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
          // The system (or the device on the way) will not segment: send
          // datagram by datagram from now on, starting with these again.
          noSegmenting_.store(true, std::memory_order_relaxed);
          errno = EINTR;
          return -1;
        }
        errno = err;
        return r;
      },
      [&] { return s_->waitReady(Socket::Dir::Write, "writeto"); });
}

base::Status UdpConn::connect(const Addr& peer) {
  sockaddr_storage ss;
  unsigned len = peer.toSockaddr(ss, s_->family());
  if (len == 0) {
    return base::fail(base::Code::Invalid, "net: connect " + peer.toString() + ": address family not supported by socket");
  }
  auto u = s_->use();
  if (!u) return base::fail(closedError("connect"));
  if (::connect(u.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return base::fail(ioError("connect", errno));
  // Connecting makes the system pick a concrete source address, so one bound to the wildcard is
  // looked up again. If the lookup fails, local_ keeps its earlier value.
  sockaddr_storage ls{};
  socklen_t llen = sizeof ls;
  std::lock_guard lk(mu_);
  if (::getsockname(u.fd(), reinterpret_cast<sockaddr*>(&ls), &llen) == 0) {
    if (auto a = Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ls), llen)) local_ = *a;
  }
  remote_ = peer;
  return {};
}

// A result of 0 is an empty datagram, not the end of a stream. What does not fit in buf is lost.
base::Result<std::size_t> UdpConn::read(std::span<std::uint8_t> buf) {
  return s_->io(Socket::Dir::Read, "read", [&](int fd) { return ::recv(fd, buf.data(), buf.size(), 0); });
}

// Needs an earlier connect, since send names no destination.
base::Status UdpConn::write(base::ByteView data) {
  auto n = s_->io(Socket::Dir::Write, "write",
                  [&](int fd) { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
  if (!n) return base::fail(n.error());
  return {};
}

base::Status UdpConn::setReadDeadline(base::TimePoint t) {
  s_->setDeadline(Socket::Dir::Read, t);
  return {};
}

base::Status UdpConn::setWriteDeadline(base::TimePoint t) {
  s_->setDeadline(Socket::Dir::Write, t);
  return {};
}

base::Status UdpConn::setDeadline(base::TimePoint t) {
  s_->setDeadline(Socket::Dir::Read, t);
  s_->setDeadline(Socket::Dir::Write, t);
  return {};
}

base::Status UdpConn::close() { return s_->close(); }

// Returns a copy made under the lock, because connect may replace the address on another thread.
Addr UdpConn::localAddr() const {
  std::lock_guard lk(mu_);
  return local_;
}

std::optional<Addr> UdpConn::remoteAddr() const {
  std::lock_guard lk(mu_);
  return remote_;
}

base::Status UdpConn::setBroadcast(bool on) { return setInt(*s_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, "broadcast"); }

// The group's family must equal the socket's: an IPv4 group is refused on an IPv6 socket, even a
// dual-stack one.
base::Status UdpConn::joinGroup(const IP& group, unsigned ifIndex) {
  if (!group.isMulticast()) return base::fail(base::Code::Invalid, "net: join group " + group.toString() + ": not multicast");
  if (group.is4() && s_->family() == AF_INET) {
    ip_mreqn mr{};
    auto b = group.bytes4();
    std::memcpy(&mr.imr_multiaddr, b.data(), 4);
    mr.imr_ifindex = static_cast<int>(ifIndex);
    return setOpt(*s_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof mr, "join group");
  }
  if (group.is6() && s_->family() == AF_INET6) {
    ipv6_mreq mr{};
    std::memcpy(&mr.ipv6mr_multiaddr, group.bytes16().data(), 16);
    mr.ipv6mr_interface = ifIndex;
    return setOpt(*s_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof mr, "join group");
  }
  return base::fail(base::Code::Invalid, "net: join group " + group.toString() + ": address family not supported by socket");
}

// The two families keep this setting under different levels and option names. The range of hops is
// left to the system, whose refusal comes back as the error.
base::Status UdpConn::setMulticastTtl(int hops) {
  if (s_->family() == AF_INET6) return setInt(*s_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops, "multicast ttl");
  return setInt(*s_, IPPROTO_IP, IP_MULTICAST_TTL, hops, "multicast ttl");
}

base::Status UdpConn::setMulticastLoopback(bool on) {
  if (s_->family() == AF_INET6) return setInt(*s_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on ? 1 : 0, "multicast loop");
  return setInt(*s_, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0, "multicast loop");
}

// errno is read right after f returns, so f must not disturb it between its failing call and its
// return.
base::Status UdpConn::control(const std::function<int(int fd)>& f) {
  auto u = s_->use();
  if (!u) return base::fail(closedError("control"));
  if (f(u.fd()) != 0) return base::fail(ioError("control", errno));
  return {};
}

base::Result<UdpConnPtr> listenUdp(const Addr& local, const UdpOptions& opts) {
  std::string what = "listen udp " + local.toString();
  if (!local.valid()) return base::fail(base::Code::Invalid, what + ": invalid address");
  int fam = local.family();
  auto sock = Socket::open(fam, SOCK_DGRAM);
  if (!sock) return base::fail(sock.error().wrap(what));
  // Starts as the requested address and is replaced by what the system reports after bind. With
  // port 0 that is how the caller learns the port it was given.
  Addr bound = local;
  {
    auto u = (*sock)->use();
    int one = 1;
    if (opts.reuseAddr) ::setsockopt(u.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (opts.broadcast) ::setsockopt(u.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Set in both cases so that the system-wide default does not decide, and before bind, after
    // which the mode can no longer be changed.
    if (fam == AF_INET6) {
      int v6 = opts.v6Only ? 1 : 0;
      ::setsockopt(u.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6, sizeof v6);
    }
    sockaddr_storage ss;
    unsigned len = local.toSockaddr(ss, fam);
    if (::bind(u.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return base::fail(base::errnoError(what, errno));
    sockaddr_storage ls{};
    socklen_t llen = sizeof ls;
    if (::getsockname(u.fd(), reinterpret_cast<sockaddr*>(&ls), &llen) == 0) {
      if (auto a = Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ls), llen)) bound = *a;
    }
  }
  return std::make_shared<UdpConn>(std::move(*sock), bound);
}

base::Result<UdpConnPtr> dialUdp(const Addr& peer) {
  IP any = peer.ip.is4() ? IP::anyV4() : IP::anyV6();
  // Port 0 lets the system choose a free port. The wildcard address is replaced in local_ once
  // connect has fixed the route to the peer.
  auto c = listenUdp(Addr(any, 0), UdpOptions{.v6Only = peer.ip.is6()});
  if (!c) return base::fail(c.error().wrap("dial udp " + peer.toString()));
  if (auto st = (*c)->connect(peer); !st) return base::fail(st.error().wrap("dial udp " + peer.toString()));
  return c;
}

}  // namespace net
