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

// One answer of the kernel: the row and the two ends it names.
struct diagAnswer {
  SocketRow row;
  Addr src, dst;
};

// Asks the kernel for the socket whose own end is `local` and whose peer is
// `remote`: the kernel answers with that socket, or where there is none
// with the listener on local's port, if any.
std::expected<diagAnswer, LookupFailure> askKernel(const Addr& local, const Addr& remote) {
  if (!local.valid() || !remote.valid() || local.ip.is4() != remote.ip.is4())
    return cannotAsk(EINVAL, "socket diagnostics: ends of two address families");
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    const int err = errno;
    return cannotAsk(err, base::errnoError("socket diagnostics", err).message());
  }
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
  if (sent != static_cast<ssize_t>(sizeof req)) {
    const int err = sent < 0 ? errno : EIO;
    return cannotAsk(err, base::errnoError("socket diagnostics: ask", err).message());
  }

  alignas(nlmsghdr) std::array<char, 8192> buf;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      return cannotAsk(err, base::errnoError("socket diagnostics: answer", err).message());
    }
    const auto size = static_cast<std::size_t>(n);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf.data() + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;  // a torn message
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != seq) continue;  // not the answer to this question
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return cannotAsk(EPROTO, "socket diagnostics: a short error");
        const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        // Also what a kernel without inet_diag or tcp_diag answers: the
        // checks tell the two apart by a socket they know is there.
        if (err == ENOENT)
          return noSuchSocket(fmt::format("no socket {} -> {}", local.toString(), remote.toString()));
        return cannotAsk(err, base::errnoError("socket diagnostics", err).message());
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return cannotAsk(EPROTO, "socket diagnostics: a short answer");
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return diagAnswer{SocketRow{m->idiag_uid, m->idiag_inode, m->idiag_state},
                        addrOf(m->idiag_family, m->id.idiag_src, m->id.idiag_sport),
                        addrOf(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport)};
    }
  }
}

class kernelOwners final : public SocketOwners {
 public:
  SocketLookup find(const Addr& local, const Addr& remote) override {
    auto a = askKernel(local, remote);
    if (!a) return std::unexpected(std::move(a.error()));
    // Where no connection has these ends the kernel answers with the
    // listener on the port, if any: only the socket asked for counts.
    if (!sameEnd(a->src, local) || !sameEnd(a->dst, remote))
      return noSuchSocket(fmt::format("no socket {} -> {} (the kernel answered with the listener)", local.toString(),
                                      remote.toString()));
    return a->row;
  }

  SocketLookup listener(const Addr& at) override {
    // A peer end that no connection can have (port 0): the kernel answers
    // with the listener that takes connections made to `at`.
    const Addr nobody(at.ip.is4() ? IP::loopbackV4() : IP::loopbackV6(), 0);
    auto a = askKernel(at, nobody);
    if (!a) return std::unexpected(std::move(a.error()));
    if (a->row.state != kTcpListen || a->src.port != at.port)
      return noSuchSocket(fmt::format("no listener on {}", at.toString()));
    return a->row;
  }
};

bool trusted(std::uint32_t uid, std::uint32_t me) { return uid == me || uid == 0; }

// The owner of the peer's socket as the kernel gives it: its row has the two
// ends the other way round.
SocketLookup peerRow(const TcpConn& conn, SocketOwners& owners) { return owners.find(conn.remoteAddr(), conn.localAddr()); }

PeerCheck outcome(peerIs is, std::string detail) {
  PeerCheck c;
  c.is = is;
  c.detail = std::move(detail);
  return c;
}

PeerCheck unchecked(const LookupFailure& f) {
  PeerCheck c = outcome(peerIs::cannotCheck, f.text);
  c.err = f.err;
  return c;
}

PeerCheck another(std::uint32_t uid) {
  PeerCheck c = outcome(peerIs::anotherUser, {});
  c.uid = uid;
  return c;
}

// A listener's program whose connection's socket names no owner: the
// listening socket, which a file always holds, tells whose program it is.
// The outcome becomes another user's where it is; it never becomes ours,
// since what was talked to is the connection and not the listener.
PeerCheck byListener(PeerCheck c, const TcpConn& conn, SocketOwners& owners, std::uint32_t me) {
  auto l = owners.listener(conn.remoteAddr());
  if (!l || l->inode == 0) return c;
  c.listener = l->inode;
  if (trusted(l->uid, me)) return c;
  PeerCheck a = another(l->uid);
  a.listener = l->inode;
  a.queued = c.queued;
  a.detail = "the listening socket's";
  return a;
}

}  // namespace

std::unexpected<LookupFailure> noSuchSocket(std::string text) {
  return std::unexpected(LookupFailure{true, 0, std::move(text)});
}

std::unexpected<LookupFailure> cannotAsk(int err, std::string text) {
  return std::unexpected(LookupFailure{false, err, std::move(text)});
}

checkFault checkFaultOf(int err) {
  if (err == EPERM || err == EACCES || err == EAFNOSUPPORT) return checkFault::denied;
  if (err == EPROTONOSUPPORT || err == ENOENT) return checkFault::missing;
  return checkFault::failed;
}

std::string errnoName(int err) {
  if (const char* n = ::strerrorname_np(err)) return n;
  return fmt::format("errno {}", err);
}

std::string PeerCheck::text() const {
  switch (is) {
    case peerIs::ours: return "the peer socket is this user's or root's";
    case peerIs::anotherUser:
      return detail.empty() ? fmt::format("peer socket belongs to uid {}", uid)
                            : fmt::format("peer socket belongs to uid {} ({})", uid, detail);
    case peerIs::closedAtOnce: return "owner of the peer socket not known: " + detail;
    case peerIs::neverTaken:
      return fmt::format("owner of the peer socket not known: the listening program did not take the connection in "
                         "time ({})",
                         detail);
    case peerIs::gone: return fmt::format("owner of the peer socket: {}", detail);
    case peerIs::cannotCheck: return fmt::format("owner of the peer socket cannot be asked ({}): {}", errnoName(err), detail);
  }
  return {};
}

bool waitingToBeTaken(const SocketRow& row) {
  return row.inode == 0 && (row.state == kTcpEstablished || row.state == kTcpSynRecv || row.state == kTcpNewSynRecv ||
                            row.state == kTcpCloseWait);
}

SocketOwners& kernelSocketOwners() {
  static kernelOwners k;
  return k;
}

PeerCheck checkClient(const TcpConn& conn, SocketOwners& owners) {
  const std::uint32_t me = owners.thisUser();
  auto row = peerRow(conn, owners);
  if (!row && !row.error().asked) return unchecked(row.error());
  // Gone already: its program closed it, and the kernel let it go.
  if (!row) return outcome(peerIs::closedAtOnce, row.error().text);
  // A client's socket loses its file only when its program closed it: who
  // that was, the kernel no longer says.
  if (row->inode == 0) return outcome(peerIs::closedAtOnce, "no program holds it (" + stateName(row->state) + ")");
  if (!trusted(row->uid, me)) return another(row->uid);
  return outcome(peerIs::ours, {});
}

PeerCheck checkListener(const TcpConn& conn, base::TimePoint deadline, SocketOwners& owners) {
  // A program that listens takes a connection some moments after the
  // kernel made it; until then the socket has no owner. Looked at again
  // after short pauses that grow.
  const std::uint32_t me = owners.thisUser();
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    std::string seen;  // what the last look found, for the time-out
    bool queued = false;
    auto row = peerRow(conn, owners);
    if (!row && !row.error().asked) return unchecked(row.error());
    if (!row) {
      // The peer's socket between the request socket and the accepted one,
      // a connection that is gone, or a kernel that sees no TCP socket at
      // all: this end, which this process holds, tells which.
      auto own = owners.find(conn.localAddr(), conn.remoteAddr());
      if (!own && !own.error().asked) return unchecked(own.error());
      if (!own) {
        const std::uint8_t mine = conn.tcpState();
        if (mine != 0 && mine != kTcpClose)
          return unchecked(LookupFailure{false, ENOENT,
                                         "socket diagnostics missing: the kernel has no TCP socket diagnostics "
                                         "(inet_diag, tcp_diag)"});
        return outcome(peerIs::gone, row.error().text);
      }
      seen = "not found yet";
    } else if (row->inode != 0) {
      if (!trusted(row->uid, me)) return another(row->uid);
      PeerCheck c = outcome(peerIs::ours, {});
      if (auto l = owners.listener(conn.remoteAddr()); l) c.listener = l->inode;
      return c;
    } else if (!waitingToBeTaken(*row)) {
      // Taken and closed already: waiting would not give it an owner.
      return byListener(outcome(peerIs::closedAtOnce, "the listening program closed the connection at once (" +
                                                          stateName(row->state) + ")"),
                        conn, owners, me);
    } else {
      seen = stateName(row->state);
      queued = true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      PeerCheck c = outcome(peerIs::neverTaken, seen);
      c.queued = queued;
      return byListener(std::move(c), conn, owners, me);
    }
    std::this_thread::sleep_for(std::min<base::Duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace net
