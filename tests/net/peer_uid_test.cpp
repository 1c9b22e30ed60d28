// Who holds the other end of a loopback connection: the decision on the
// rows kernels give (through a table: Debian 12's 6.1 and newer ones, this
// user, root and others, without being root), the kernel's own answers for
// real connections over IPv4, IPv6 and IPv4-mapped ends, and real programs
// of another user.
#include "net/peer_uid.hpp"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "net/tcp.hpp"
#include "testkit/sockets/owner_table.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using net::SocketRow;

namespace {

constexpr std::uint8_t kEstablished = 1, kFinWait1 = 4, kFinWait2 = 5, kTimeWait = 6, kNewSynRecv = 12;
constexpr std::uint32_t kUser = 1000, kRoot = 0, kNobody = 65534;

template <class F>
bool eventually(F cond, std::chrono::milliseconds patience = 20s) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A real connection over loopback, accepted or not.
struct Pair {
  net::TcpListenerPtr ln;
  net::TcpConnPtr client, server;
  explicit Pair(const Addr& listenOn, const Addr& dialTo = {}, bool accept = true) {
    auto l = net::listenTcp(listenOn);
    EXPECT_TRUE(l) << l.error().message();
    ln = *l;
    Addr to = dialTo.valid() ? dialTo : ln->addr();
    to.port = ln->addr().port;
    auto c = net::dialTcp(to, std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(c) << c.error().message();
    client = *c;
    if (accept) take();
  }
  void take() {
    auto s = ln->accept();
    ASSERT_TRUE(s) << s.error().message();
    server = *s;
  }
};

}  // namespace

// The decision on every kind of row: an owner counts only where the kernel
// names the socket's file; this user and root are trusted.
TEST(PeerUid, TheDecisionOnTheRowsKernelsGive) {
  Pair p(Addr(IP::loopbackV4(), 0));  // real ends; the table says whose they are
  const base::Result<SocketRow> gone = base::fail(base::Code::NotFound, "no socket");
  const base::Result<SocketRow> broken = base::fail(base::Code::Other, "socket diagnostics: permission denied");
  struct Case {
    const char* what;
    std::uint32_t user;
    base::Result<SocketRow> row;
    const char* refusal;  // nullptr: carried
  } cases[] = {
      {"a client of this user", kUser, SocketRow{kUser, 51, kEstablished}, nullptr},
      {"a client of root", kUser, SocketRow{kRoot, 51, kEstablished}, nullptr},
      {"a root viewer's own client", kRoot, SocketRow{kRoot, 51, kEstablished}, nullptr},
      {"a client of another user", kUser, SocketRow{kNobody, 51, kEstablished}, "peer socket belongs to uid 65534"},
      {"a client of another user, root viewer", kRoot, SocketRow{kNobody, 51, kEstablished},
       "peer socket belongs to uid 65534"},
      {"a client still open after shutting down its side", kUser, SocketRow{kUser, 51, kFinWait1}, nullptr},
      // Written and closed at once: 6.1 shows uid 0, later kernels the
      // creator; neither names a file.
      {"a closed client as 6.1 shows it, root viewer", kRoot, SocketRow{kRoot, 0, kFinWait1},
       "owner of the peer socket not known: no program holds it (FIN_WAIT1)"},
      {"a closed client as 6.1 shows it", kUser, SocketRow{kRoot, 0, kFinWait1},
       "owner of the peer socket not known: no program holds it (FIN_WAIT1)"},
      {"a closed client as 6.17 shows it", kUser, SocketRow{kUser, 0, kFinWait1},
       "owner of the peer socket not known: no program holds it (FIN_WAIT1)"},
      {"a client in TIME_WAIT", kRoot, SocketRow{kRoot, 0, kTimeWait},
       "owner of the peer socket not known: no program holds it (TIME_WAIT)"},
      {"no such socket", kUser, gone, "owner of the peer socket: no socket"},
      {"a lookup that failed", kRoot, broken, "owner of the peer socket: socket diagnostics: permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::OwnerTable t([&](const Addr& local, const Addr& remote, int) {
      // The client's own row is asked for: its end first.
      EXPECT_EQ(local, p.client->localAddr());
      EXPECT_EQ(remote, p.client->remoteAddr());
      return c.row;
    }, c.user);
    auto st = net::checkClientIsOurs(*p.server, t);
    EXPECT_EQ(st.has_value(), c.refusal == nullptr) << (st ? "" : st.error().message());
    if (!st && c.refusal) {
      EXPECT_EQ(st.error().code(), base::Code::Refused);
      EXPECT_EQ(st.error().message(), c.refusal);
    }
  }
}

// A listener's program takes a connection a moment after the kernel made
// it; until then 6.1 shows its socket as root's, later kernels as the
// listener's, and neither names a file. The check waits for the file.
TEST(PeerUid, TheListenersSocketCountsOnceAcceptedAndNeverBefore) {
  Pair p(Addr(IP::loopbackV4(), 0));
  struct Case {
    const char* what;
    std::uint32_t user;
    int early;       // answers before the program accepts
    SocketRow earlyRow, accepted;
    base::Code code;  // Other: believed
    const char* message;
  } cases[] = {
      {"this user's Host, 6.1", kUser, 3, {kRoot, 0, kEstablished}, {kUser, 71, kEstablished}, base::Code::Other, ""},
      {"this user's Host, newer kernel", kUser, 3, {kUser, 0, kEstablished}, {kUser, 71, kEstablished},
       base::Code::Other, ""},
      {"this user's Host still a request socket", kUser, 2, {kRoot, 0, kNewSynRecv}, {kUser, 71, kEstablished},
       base::Code::Other, ""},
      {"a Host run as root", kUser, 0, {}, {kRoot, 71, kEstablished}, base::Code::Other, ""},
      // A root Home must not take 6.1's uid 0 for root's.
      {"another user's listener, root Home, 6.1", kRoot, 3, {kRoot, 0, kEstablished}, {kNobody, 71, kEstablished},
       base::Code::Refused, "peer socket belongs to uid 65534"},
      {"another user's listener, 6.1", kUser, 3, {kRoot, 0, kEstablished}, {kNobody, 71, kEstablished},
       base::Code::Refused, "peer socket belongs to uid 65534"},
      {"never accepted, root Home, 6.1", kRoot, 1 << 30, {kRoot, 0, kEstablished}, {}, base::Code::Timeout,
       "owner of the peer socket not known: the listening program did not take the connection in time "
       "(ESTABLISHED)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> answers{0};
    testkit::OwnerTable t([&](const Addr& local, const Addr& remote, int asked) -> base::Result<SocketRow> {
      EXPECT_EQ(local, p.client->remoteAddr());
      EXPECT_EQ(remote, p.client->localAddr());
      ++answers;
      return asked < c.early ? c.earlyRow : c.accepted;
    }, c.user);
    auto st = net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + (c.early > 100 ? 60ms : 20s), t);
    ASSERT_EQ(st.has_value(), c.code == base::Code::Other) << (st ? "" : st.error().message());
    if (!st) {
      EXPECT_EQ(st.error().code(), c.code);
      EXPECT_EQ(st.error().message(), c.message);
    }
    // Decided on the first answer that names a file, and not before it.
    if (c.early < 100) {
      EXPECT_EQ(answers.load(), c.early + 1);
    }
  }
  // A lookup that fails says so, and is no verdict on another user.
  testkit::OwnerTable broken([](const Addr&, const Addr&, int) -> base::Result<SocketRow> {
    return base::fail(base::Code::Other, "socket diagnostics: permission denied");
  });
  auto st = net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 20s, broken);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Other);
  EXPECT_EQ(st.error().message(), "owner of the peer socket: socket diagnostics: permission denied");
}

// The kernel's own answers for this process's connections over each kind
// of loopback end, also for a listener that has not accepted yet.
TEST(PeerUid, OwnConnectionsOverEveryKindOfLoopbackEnd) {
  struct Case {
    const char* what;
    Addr listen, dial;
  } cases[] = {
      {"IPv4", Addr(IP::loopbackV4(), 0), {}},
      {"IPv6", Addr(IP::loopbackV6(), 0), {}},
      {"IPv4 to a dual-stack listener (mapped ends)", Addr(IP::anyV6(), 0), Addr(IP::loopbackV4(), 0)},
  };
  const auto me = static_cast<std::uint32_t>(geteuid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p(c.listen, c.dial, false);
    // Not accepted yet: the socket has no file, on every kernel.
    auto waiting = net::kernelSocketOwners().find(p.client->remoteAddr(), p.client->localAddr());
    ASSERT_TRUE(waiting) << waiting.error().message();
    EXPECT_EQ(waiting->inode, 0u);
    auto early = net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 30ms);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code(), base::Code::Timeout) << early.error().message();
    // The same as the Home meets it: accepted while the check waits.
    std::atomic<int> asked{0};
    testkit::OwnerTable counting([&](const Addr& l, const Addr& r, int) {
      ++asked;
      return net::kernelSocketOwners().find(l, r);
    });
    std::atomic<bool> done{false};
    base::Status during;
    std::thread check([&] {
      during = net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 20s, counting);
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return asked.load() >= 3; }));
    EXPECT_FALSE(done.load()) << "believed before the listener's program took the connection";
    p.take();
    check.join();
    EXPECT_TRUE(during) << during.error().message();

    for (auto [conn, peer] : {std::pair{p.server, p.client}, std::pair{p.client, p.server}}) {
      auto row = net::kernelSocketOwners().find(peer->localAddr(), peer->remoteAddr());
      ASSERT_TRUE(row) << row.error().message();
      EXPECT_EQ(row->uid, me);
      EXPECT_NE(row->inode, 0u);
      EXPECT_EQ(row->state, kEstablished);
    }
    EXPECT_TRUE(net::checkClientIsOurs(*p.server));
    EXPECT_TRUE(net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 20s));
  }
  // Ends that no socket has, also where a listener sits on the port (the
  // kernel then answers with the listener, which is not the socket asked for).
  Pair p(Addr(IP::loopbackV4(), 0));
  auto none = net::kernelSocketOwners().find(p.ln->addr(), Addr(IP::loopbackV4(), 1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), base::Code::NotFound) << none.error().message();
  auto none6 = net::kernelSocketOwners().find(Addr(IP::loopbackV6(), 1), Addr(IP::loopbackV6(), 2));
  ASSERT_FALSE(none6);
  EXPECT_EQ(none6.error().code(), base::Code::NotFound) << none6.error().message();
}

// While a listener's program accepts, Debian 12's kernel may find neither
// the request socket nor the accepted one and answer with the listener,
// which is not the socket asked for. As long as this end is still there,
// that is no verdict: the check looks again and decides once the program
// took the connection. A kernel without TCP socket diagnostics finds no
// socket at all, this end included: the check says so, not "no socket".
TEST(PeerUid, AListenerAnswerWhileTheHostAcceptsIsLookedAtAgain) {
  Pair p(Addr(IP::loopbackV4(), 0));
  const Addr hostEnd = p.client->remoteAddr(), ownEnd = p.client->localAddr();
  struct Case {
    const char* what;
    std::uint32_t user;
    int listenerAnswers;  // before the accepted socket shows
    bool ownFound;        // this end's own row
    SocketRow accepted;
    base::Code code;  // Other: believed
    const char* message;
    net::ownerCheckFault fault;
  } cases[] = {
      {"this user's Host, 6.1 mid-accept", kUser, 3, true, {kUser, 71, kEstablished}, base::Code::Other, "",
       net::ownerCheckFault::none},
      {"a root Host, 6.1 mid-accept", kUser, 1, true, {kRoot, 71, kEstablished}, base::Code::Other, "",
       net::ownerCheckFault::none},
      {"another user's listener, 6.1 mid-accept", kUser, 2, true, {kNobody, 71, kEstablished}, base::Code::Refused,
       "peer socket belongs to uid 65534", net::ownerCheckFault::none},
      {"found neither way until the deadline", kUser, 1 << 30, true, {}, base::Code::Timeout,
       "owner of the peer socket not known: the listening program did not take the connection in time (not found "
       "yet)",
       net::ownerCheckFault::none},
      {"a kernel without TCP socket diagnostics", kUser, 1 << 30, false, {}, base::Code::Other,
       "owner of the peer socket: socket diagnostics missing: the kernel has no TCP socket diagnostics (inet_diag, "
       "tcp_diag)",
       net::ownerCheckFault::missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> hostAsked{0};
    testkit::OwnerTable t([&](const Addr& local, const Addr& remote, int asked) -> base::Result<SocketRow> {
      if (local == hostEnd && remote == ownEnd) {
        ++hostAsked;
        return asked < c.listenerAnswers ? testkit::listenerAnswer(local, remote) : c.accepted;
      }
      EXPECT_EQ(local, ownEnd);
      EXPECT_EQ(remote, hostEnd);
      if (!c.ownFound) return testkit::noDiagnostics(local, remote);
      return SocketRow{c.user, 70, kEstablished};
    }, c.user);
    const bool late = c.listenerAnswers > 100;
    const auto t0 = std::chrono::steady_clock::now();
    auto st = net::checkListenerIsOurs(*p.client, t0 + (late ? 80ms : 20s), t);
    ASSERT_EQ(st.has_value(), c.code == base::Code::Other && c.fault == net::ownerCheckFault::none)
        << (st ? "" : st.error().message());
    if (!st) {
      EXPECT_EQ(st.error().code(), c.code);
      EXPECT_EQ(st.error().message(), c.message);
      EXPECT_EQ(net::ownerCheckFaultOf(st.error()), c.fault);
    }
    if (!late) {
      EXPECT_EQ(hostAsked.load(), c.listenerAnswers + 1) << "decided on the first row of the accepted socket";
    }
    if (!c.ownFound) {
      EXPECT_EQ(hostAsked.load(), 1) << "a kernel that cannot see is not asked again";
    }
  }
  // The kernel's own words for ends no connection has where a listener sits
  // on the port: what the table above gives for 6.1's answer mid-accept.
  auto none = net::kernelSocketOwners().find(p.ln->addr(), Addr(IP::loopbackV4(), 1));
  ASSERT_FALSE(none);
  auto seam = testkit::listenerAnswer(p.ln->addr(), Addr(IP::loopbackV4(), 1));
  EXPECT_EQ(none.error(), seam.error());
}

// A listener's program that takes the connection and closes it at once: its
// socket then has no file and never will. Said at once, not after waiting
// the whole deadline for an owner that cannot come.
TEST(PeerUid, AListenerThatTakesAndClosesIsSaidAtOnce) {
  // As the kernel shows it: the Host's end in FIN_WAIT2 once this end took
  // its FIN; 6.1 shows uid 0.
  for (std::uint8_t state : {kFinWait1, kFinWait2, kTimeWait}) {
    Pair p(Addr(IP::loopbackV4(), 0));
    testkit::OwnerTable t([&](const Addr&, const Addr&, int) -> base::Result<SocketRow> {
      return SocketRow{kRoot, 0, state};
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto st = net::checkListenerIsOurs(*p.client, t0 + 20s, t);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), base::Code::Eof) << st.error().message();
    EXPECT_TRUE(st.error().message().starts_with(
        "owner of the peer socket not known: the listening program closed the connection at once ("))
        << st.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(t.asked(), 1);
  }
  // For real: the listener's program accepts and closes.
  Pair p(Addr(IP::loopbackV4(), 0));
  (void)p.server->close();
  p.server.reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto st = net::checkListenerIsOurs(*p.client, t0 + 20s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Eof) << st.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

namespace {

// Runs fn on a thread of its own on which a seccomp filter answers every
// netlink socket() with err, as a container's profile or a service's
// address-family restriction does. The filter binds that thread only.
template <class F>
void withNetlinkDenied(int err, F fn) {
  std::thread th([&] {
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog), 0) << std::strerror(errno);
    fn();
  });
  th.join();
}

}  // namespace

// Where the system forbids the question, no socket's owner can be told:
// that is said as such (not as no socket, and not as another user's),
// for every errno such a filter gives.
TEST(PeerUid, ACheckThatCannotRunSaysWhy) {
  Pair p(Addr(IP::loopbackV4(), 0));
  struct Case {
    int err;
    const char* text;
  } cases[] = {{EPERM, "operation not permitted"},
               {EACCES, "permission denied"},
               {EAFNOSUPPORT, "address family not supported by protocol"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    withNetlinkDenied(c.err, [&] {
      auto row = net::kernelSocketOwners().find(p.client->remoteAddr(), p.client->localAddr());
      ASSERT_FALSE(row);
      EXPECT_EQ(row.error().code(), base::Code::Other);
      EXPECT_EQ(row.error().message(), std::string("socket diagnostics not allowed here: ") + c.text);
      EXPECT_EQ(net::ownerCheckFaultOf(row.error()), net::ownerCheckFault::denied);
      auto st = net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 20s);
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().code(), base::Code::Refused) << "no verdict on another user";
      EXPECT_EQ(net::ownerCheckFaultOf(st.error()), net::ownerCheckFault::denied) << st.error().message();
      auto client = net::checkClientIsOurs(*p.server);
      ASSERT_FALSE(client) << "an owner that cannot be told is not trusted";
      EXPECT_EQ(net::ownerCheckFaultOf(client.error()), net::ownerCheckFault::denied);
    });
    // The same through the seam.
    testkit::OwnerTable t([&](const Addr&, const Addr&, int) { return testkit::netlinkDenied(c.err); });
    auto st = net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 20s, t);
    ASSERT_FALSE(st);
    EXPECT_EQ(net::ownerCheckFaultOf(st.error()), net::ownerCheckFault::denied) << st.error().message();
    EXPECT_EQ(t.asked(), 1);
  }
  // The thread's filter went with it.
  EXPECT_TRUE(net::checkListenerIsOurs(*p.client, std::chrono::steady_clock::now() + 20s));
}

namespace {

// A child process running as nobody (uid 65534) that connects to `port`
// (and, with closeAtOnce, writes a line and closes) or listens and accepts,
// writes its own port to the pipe and waits to be killed.
pid_t asNobody(bool listen, std::uint16_t port, int (&fds)[2], bool closeAtOnce = false) {
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(fds[1]);
    return pid;
  }
  close(fds[0]);
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::uint16_t mine = 0;
  if (listen) {
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) _exit(3);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    mine = ntohs(a.sin_port);
    if (write(fds[1], &mine, sizeof mine) != sizeof mine) _exit(5);
    for (;;) (void)accept(s, nullptr, nullptr);  // holds what it accepts
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(4);
  if (closeAtOnce && (write(s, "X\n", 2) != 2 || close(s) != 0)) _exit(6);
  if (write(fds[1], &mine, sizeof mine) != sizeof mine) _exit(5);
  for (;;) pause();
}

struct child {
  pid_t pid = -1;
  int fds[2] = {-1, -1};
  std::uint16_t said = 0;
  child(bool listen, std::uint16_t port, bool closeAtOnce = false) {
    pid = asNobody(listen, port, fds, closeAtOnce);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(read(fds[0], &said, sizeof said), ssize_t(sizeof said));
  }
  ~child() {
    kill(pid, SIGKILL);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
  }
};

}  // namespace

TEST(PeerUid, AnotherUsersSocketIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // Another user's client of our listener: while it holds its socket, and
  // once it wrote and closed (its row then names no file: FIN_WAIT, uid 0
  // on 6.1), which a root viewer must not take for its own.
  for (bool closeAtOnce : {false, true}) {
    SCOPED_TRACE(closeAtOnce ? "written and closed at once" : "held");
    auto l = net::listenTcp(Addr(IP::loopbackV4(), 0));
    ASSERT_TRUE(l);
    child other(false, (*l)->addr().port, closeAtOnce);
    auto s = (*l)->accept();
    ASSERT_TRUE(s);
    auto st = net::checkClientIsOurs(**s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), base::Code::Refused);
    if (closeAtOnce)
      EXPECT_TRUE(st.error().message().starts_with("owner of the peer socket not known: no program holds it ("))
          << st.error().message();
    else
      EXPECT_EQ(st.error().message(), "peer socket belongs to uid 65534");
    (void)(*s)->close();
  }
  // Another user's listener that we dial: refused once it has accepted.
  child other(true, 0);
  auto c = net::dialTcp(Addr(IP::loopbackV4(), other.said), std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(c) << c.error().message();
  auto st = net::checkListenerIsOurs(**c, std::chrono::steady_clock::now() + 20s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Refused);
  EXPECT_EQ(st.error().message(), "peer socket belongs to uid 65534");
}
