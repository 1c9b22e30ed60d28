#include "net/peer_uid.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/scope.hpp"
#include "net/tcp.hpp"

namespace net {

std::uint32_t SocketOwners::thisUser() const { return static_cast<std::uint32_t>(::geteuid()); }

namespace {

// The kernel's names of the states a peer's socket is seen in, for the logs.
std::string stateName(std::uint8_t s) {
  static constexpr std::array<const char*, 13> kNames = {
      "?",         "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2", "TIME_WAIT",
      "CLOSE",     "CLOSE_WAIT",  "LAST_ACK",   "LISTEN",   "CLOSING",   "NEW_SYN_RECV"};
  return s < kNames.size() ? kNames[s] : fmt::format("state {}", s);
}

// How long one question to the kernel may take: it answers at once, but an
// accept loop must never hang on it.
constexpr timeval kAnswerWait{1, 0};

void putAddr(const IP& ip, __be32 (&out)[4]) {
  if (ip.is4()) {
    const auto b = ip.bytes4();
    std::memcpy(&out[0], b.data(), 4);
  } else {
    std::memcpy(out, ip.bytes16().data(), 16);
  }
}

Addr addrOf(std::uint8_t family, const __be32 (&a)[4], __be16 port) {
  std::array<std::uint8_t, 16> b{};
  if (family == AF_INET) {
    std::array<std::uint8_t, 4> v4{};
    std::memcpy(v4.data(), &a[0], 4);
    return Addr(IP::v4(v4), ntohs(port));
  }
  std::memcpy(b.data(), a, 16);
  return Addr(IP::v6(b), ntohs(port));  // an IPv4-mapped end reads as IPv4
}

bool sameEnd(const Addr& a, const Addr& b) { return a.ip == b.ip && a.port == b.port; }

constexpr std::string_view kDenied = "socket diagnostics not allowed here";
constexpr std::string_view kMissing = "socket diagnostics missing";

// A refusal of the question itself, by the system rather than for one
// socket: a seccomp filter or an address-family restriction on the netlink
// socket, a security module on the message.
bool deniedErrno(int err) { return err == EPERM || err == EACCES || err == EAFNOSUPPORT; }

class kernelOwners final : public SocketOwners {
 public:
  base::Result<SocketRow> find(const Addr& local, const Addr& remote) override {
    if (!local.valid() || !remote.valid() || local.ip.is4() != remote.ip.is4())
      return base::fail(base::Code::Invalid, "socket diagnostics: ends of two address families");
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0 && errno == EPROTONOSUPPORT) return base::fail(diagnosticsMissing());
    if (fd < 0 && deniedErrno(errno)) return base::fail(diagnosticsDenied(errno));
    if (fd < 0) return base::fail(base::errnoError("socket diagnostics", errno));
    auto closer = base::defer([fd] { ::close(fd); });
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);

    // One exact question: no dump, so the kernel looks the pair of ends up
    // in its hash of connections instead of walking every socket.
    static std::atomic<std::uint32_t> seqs{1};
    const std::uint32_t seq = seqs.fetch_add(1);
    struct {
      nlmsghdr h;
      inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.h.nlmsg_seq = seq;
    req.r.sdiag_family = local.ip.is4() ? AF_INET : AF_INET6;
    req.r.sdiag_protocol = IPPROTO_TCP;
    req.r.idiag_states = ~0u;
    req.r.id.idiag_sport = htons(local.port);
    req.r.id.idiag_dport = htons(remote.port);
    putAddr(local.ip, req.r.id.idiag_src);
    putAddr(remote.ip, req.r.id.idiag_dst);
    req.r.id.idiag_cookie[0] = req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && deniedErrno(errno)) return base::fail(diagnosticsDenied(errno));
    if (sent != static_cast<ssize_t>(sizeof req))
      return base::fail(base::errnoError("socket diagnostics: ask", sent < 0 ? errno : EIO));

    alignas(nlmsghdr) std::array<char, 8192> buf;
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail(base::errnoError("socket diagnostics: answer", errno));
      const auto size = static_cast<std::size_t>(n);
      for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
        auto* h = reinterpret_cast<nlmsghdr*>(buf.data() + at);
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;  // a torn message
        at += NLMSG_ALIGN(h->nlmsg_len);
        if (h->nlmsg_seq != seq) continue;  // not the answer to this question
        if (h->nlmsg_type == NLMSG_ERROR) {
          if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
            return base::fail(base::Code::Invalid, "socket diagnostics: a short error");
          const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
          // Also what a kernel without inet_diag or tcp_diag answers: the
          // checks tell the two apart by a socket they know is there.
          if (err == ENOENT) return notFound(local, remote);
          if (deniedErrno(err)) return base::fail(diagnosticsDenied(err));
          return base::fail(base::errnoError("socket diagnostics", err));
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          return base::fail(base::Code::Invalid, "socket diagnostics: a short answer");
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Where no connection has these ends the kernel answers with the
        // listener on the port, if any: only the socket asked for counts.
        if (!sameEnd(addrOf(m->idiag_family, m->id.idiag_src, m->id.idiag_sport), local) ||
            !sameEnd(addrOf(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport), remote))
          return listenerAnswered(local, remote);
        return SocketRow{m->idiag_uid, m->idiag_inode, m->idiag_state};
      }
    }
  }

 private:
  static base::Result<SocketRow> notFound(const Addr& local, const Addr& remote) {
    return base::fail(base::Code::NotFound, fmt::format("no socket {} -> {}", local.toString(), remote.toString()));
  }
  static base::Result<SocketRow> listenerAnswered(const Addr& local, const Addr& remote) {
    return base::fail(base::Code::NotFound, fmt::format("no socket {} -> {} (the kernel answered with the listener)",
                                                        local.toString(), remote.toString()));
  }
};

bool trusted(std::uint32_t uid, std::uint32_t me) { return uid == me || uid == 0; }

// The owner of the peer's socket as the kernel gives it: its row has the two
// ends the other way round.
base::Result<SocketRow> peerRow(const TcpConn& conn, SocketOwners& owners) {
  return owners.find(conn.remoteAddr(), conn.localAddr());
}

}  // namespace

ownerCheckFault ownerCheckFaultOf(const base::Error& e) {
  if (e.message().find(kDenied) != std::string::npos) return ownerCheckFault::denied;
  if (e.message().find(kMissing) != std::string::npos) return ownerCheckFault::missing;
  return ownerCheckFault::none;
}

// Not Refused: that is the verdict on another user's socket, and this is
// no verdict on anybody.
base::Error diagnosticsDenied(int err) {
  return base::Error(base::Code::Other, base::errnoError(kDenied, err).message());
}

base::Error diagnosticsMissing() {
  return base::Error(base::Code::Other,
                     std::string(kMissing) + ": the kernel has no TCP socket diagnostics (inet_diag, tcp_diag)");
}

bool waitingToBeTaken(const SocketRow& row) {
  return row.inode == 0 && (row.state == kTcpEstablished || row.state == kTcpSynRecv || row.state == kTcpNewSynRecv ||
                            row.state == kTcpCloseWait);
}

SocketOwners& kernelSocketOwners() {
  static kernelOwners k;
  return k;
}

base::Status checkClientIsOurs(const TcpConn& conn, SocketOwners& owners) {
  const std::uint32_t me = owners.thisUser();
  auto row = peerRow(conn, owners);
  if (!row) return base::fail(base::Code::Refused, "owner of the peer socket: " + row.error().message());
  // A client's socket loses its file only when its program closed it: who
  // that was, the kernel no longer says.
  if (row->inode == 0)
    return base::fail(base::Code::Refused, fmt::format("owner of the peer socket not known: no program holds it ({})",
                                                       stateName(row->state)));
  if (!trusted(row->uid, me))
    return base::fail(base::Code::Refused, fmt::format("peer socket belongs to uid {}", row->uid));
  return {};
}

base::Status checkListenerIsOurs(const TcpConn& conn, base::TimePoint deadline, SocketOwners& owners) {
  // A program that listens takes a connection some moments after the
  // kernel made it; until then the socket has no owner. Looked at again
  // after short pauses that grow.
  const std::uint32_t me = owners.thisUser();
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    std::string seen;  // what the last look found, for the time-out
    auto row = peerRow(conn, owners);
    if (!row && !row.error().is(base::Code::NotFound)) return base::fail(row.error().wrap("owner of the peer socket"));
    if (!row) {
      // The peer's socket between the request socket and the accepted one,
      // a connection that is gone, or a kernel that sees no TCP socket at
      // all: this end, which this process holds, tells which.
      auto own = owners.find(conn.localAddr(), conn.remoteAddr());
      if (!own && !own.error().is(base::Code::NotFound))
        return base::fail(own.error().wrap("owner of the peer socket"));
      if (!own) {
        const std::uint8_t mine = conn.tcpState();
        if (mine != 0 && mine != kTcpClose) return base::fail(diagnosticsMissing().wrap("owner of the peer socket"));
        return base::fail(row.error().wrap("owner of the peer socket"));
      }
      seen = "not found yet";
    } else if (row->inode != 0) {
      if (!trusted(row->uid, me))
        return base::fail(base::Code::Refused, fmt::format("peer socket belongs to uid {}", row->uid));
      return {};
    } else if (!waitingToBeTaken(*row)) {
      // Taken and closed already: waiting would not give it an owner.
      return base::fail(base::Code::Eof,
                        fmt::format("owner of the peer socket not known: the listening program closed the "
                                    "connection at once ({})",
                                    stateName(row->state)));
    } else {
      seen = stateName(row->state);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return base::fail(base::Code::Timeout,
                        fmt::format("owner of the peer socket not known: the listening program did not take the "
                                    "connection in time ({})",
                                    seen));
    std::this_thread::sleep_for(std::min<base::Duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace net
