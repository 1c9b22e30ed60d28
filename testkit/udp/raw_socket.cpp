#include "testkit/udp/raw_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <cstring>

#include "net/batch.hpp"
#include "net/udp.hpp"

namespace testkit::udp {

base::Result<std::shared_ptr<RawSocket>> RawSocket::bind(const net::Addr& local) {
  int fam = local.family();
  int fd = ::socket(fam, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(base::errnoError("testkit udp socket", errno));
  // A simulated path must not add losses of its own when a window's worth
  // of datagrams arrives at once.
  int buf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  sockaddr_storage ss{};
  unsigned len = local.toSockaddr(ss, fam);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return base::fail(base::errnoError("testkit udp bind " + local.toString(), err));
  }
  sockaddr_storage ls{};
  socklen_t llen = sizeof ls;
  net::Addr bound = local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ls), &llen) == 0) {
    if (auto a = net::Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ls), llen)) bound = *a;
  }
  return std::shared_ptr<RawSocket>(new RawSocket(fd, fam, bound));
}

RawSocket::~RawSocket() { ::close(fd_); }

bool RawSocket::sendTo(base::ByteView data, const net::Addr& to) const {
  sockaddr_storage ss{};
  unsigned len = to.toSockaddr(ss, family_);
  if (len == 0) return false;
  return ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len) >= 0;
}

std::size_t RawSocket::sendMany(std::span<const base::ByteView> data, const net::Addr& to) const {
  sockaddr_storage ss{};
  unsigned len = to.toSockaddr(ss, family_);
  if (len == 0) return 0;
  net::SendRun run;
  std::size_t sent = 0;
  while (!data.empty()) {
    const bool segment = !noSegmenting_.load(std::memory_order_relaxed);
    const std::size_t m = run.pack(data, 0, data.size(), segment, ss, len);
    int r = ::sendmmsg(fd_, run.msgs(), static_cast<unsigned>(m), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && run.covers(0) > 1) {
      noSegmenting_.store(true, std::memory_order_relaxed);
      continue;
    }
    // A datagram the system refuses (or a full buffer) is lost, as it
    // would be on a real path.
    std::size_t took = 0;
    if (r > 0) {
      took = run.carried(r);
      sent += took;
    } else {
      took = 1;
    }
    data = data.subspan(took);
  }
  return sent;
}

std::size_t RawSocket::recvMany(std::vector<std::pair<net::Addr, base::Bytes>>& out, std::size_t max) const {
  constexpr std::size_t kMax = 64;
  // Room for the longest datagram in every slot, as recv() has. Left
  // unfilled, so only the pages datagrams land on are ever touched.
  constexpr std::size_t kSlot = 65536;
  thread_local std::unique_ptr<std::uint8_t[]> bufs(new std::uint8_t[kMax * kSlot]);
  std::array<mmsghdr, kMax> msgs;
  std::array<iovec, kMax> iov;
  std::array<sockaddr_storage, kMax> from;
  std::array<net::CoalescedControl, kMax> ctl;
  max = std::min(max, kMax);
  for (std::size_t i = 0; i < max; ++i) {
    iov[i] = {bufs.get() + i * kSlot, kSlot};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    ctl[i].attach(msgs[i].msg_hdr);
  }
  int r = ::recvmmsg(fd_, msgs.data(), static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
  if (r <= 0) return 0;
  std::size_t n = 0;
  for (int i = 0; i < r; ++i) {
    auto a = net::Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&from[i]), msgs[i].msg_hdr.msg_namelen);
    if (!a) continue;
    net::Datagram d{.n = std::min<std::size_t>(msgs[i].msg_len, kSlot), .from = *a,
                    .seg = net::coalescedSegment(msgs[i].msg_hdr)};
    net::eachDatagram(bufs.get() + static_cast<std::size_t>(i) * kSlot, d, [&](base::ByteView b) {
      out.emplace_back(*a, base::Bytes(b.begin(), b.end()));
      ++n;
    });
  }
  return n;
}

void RawSocket::coalesceReads() const {
  int one = 1;
  (void)::setsockopt(fd_, SOL_UDP, UDP_GRO, &one, sizeof one);
}

std::optional<std::pair<net::Addr, base::Bytes>> RawSocket::recv() const {
  // Read into one buffer per thread and keep only the datagram's bytes: a
  // fresh zeroed 64 KiB per datagram made the doubles the slowest part of
  // every path they carry, and a delayed copy held all of it.
  // On the heap: a thread-local array would be reserved on every thread's
  // stack in every program that links the doubles.
  constexpr std::size_t kMax = 65536;
  thread_local std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kMax]);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ssize_t n = ::recvfrom(fd_, buf.get(), kMax, 0, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n < 0) return std::nullopt;
  auto from = net::Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  if (!from) return std::nullopt;
  return std::make_pair(*from, base::Bytes(buf.get(), buf.get() + n));
}

std::optional<std::pair<net::Addr, base::Bytes>> RawSocket::recvWait(int ms) const {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return std::nullopt;
  return recv();
}

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}
void Waker::wake() const {
  std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}
void Waker::drain() const {
  std::uint64_t v;
  (void)!::read(fd_, &v, sizeof v);
}

}  // namespace testkit::udp
