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
// names the socket's file; this user and root are trusted; every other
// answer is told apart.
TEST(PeerUid, TheDecisionOnTheRowsKernelsGive) {
  Pair p(Addr(IP::loopbackV4(), 0));  // real ends; the table says whose they are
  const net::SocketLookup gone = net::noSuchSocket("no socket");
  const net::SocketLookup broken = net::cannotAsk(EACCES, "socket diagnostics: permission denied");
  struct Case {
    const char* what;
    std::uint32_t user;
    net::SocketLookup row;
    net::peerIs is;
    const char* text;  // for the logs
  } cases[] = {
      {"a client of this user", kUser, SocketRow{kUser, 51, kEstablished}, net::peerIs::ours,
       "the peer socket is this user's or root's"},
      {"a client of root", kUser, SocketRow{kRoot, 51, kEstablished}, net::peerIs::ours, nullptr},
      {"a root viewer's own client", kRoot, SocketRow{kRoot, 51, kEstablished}, net::peerIs::ours, nullptr},
      {"a client of another user", kUser, SocketRow{kNobody, 51, kEstablished}, net::peerIs::anotherUser,
       "peer socket belongs to uid 65534"},
      {"a client of another user, root viewer", kRoot, SocketRow{kNobody, 51, kEstablished},
       net::peerIs::anotherUser, "peer socket belongs to uid 65534"},
      {"a client still open after shutting down its side", kUser, SocketRow{kUser, 51, kFinWait1}, net::peerIs::ours,
       nullptr},
      // Written and closed at once: 6.1 shows uid 0, later kernels the
      // creator; neither names a file.
      {"a closed client as 6.1 shows it, root viewer", kRoot, SocketRow{kRoot, 0, kFinWait1},
       net::peerIs::closedAtOnce, "owner of the peer socket not known: no program holds it (FIN_WAIT1)"},
      {"a closed client as 6.1 shows it", kUser, SocketRow{kRoot, 0, kFinWait1}, net::peerIs::closedAtOnce, nullptr},
      {"a closed client as 6.17 shows it", kUser, SocketRow{kUser, 0, kFinWait1}, net::peerIs::closedAtOnce, nullptr},
      {"a client in TIME_WAIT", kRoot, SocketRow{kRoot, 0, kTimeWait}, net::peerIs::closedAtOnce,
       "owner of the peer socket not known: no program holds it (TIME_WAIT)"},
      {"a client gone before it was looked at", kUser, gone, net::peerIs::closedAtOnce, nullptr},
      {"a kernel that cannot be asked", kRoot, broken, net::peerIs::cannotCheck,
       "owner of the peer socket cannot be asked (EACCES): socket diagnostics: permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::OwnerTable t([&](const Addr& local, const Addr& remote, int) {
      // The client's own row is asked for: its end first.
      EXPECT_EQ(local, p.client->localAddr());
      EXPECT_EQ(remote, p.client->remoteAddr());
      return c.row;
    }, c.user);
    const net::PeerCheck got = net::checkClient(*p.server, t);
    EXPECT_EQ(got.is, c.is) << got.text();
    EXPECT_EQ(got.ours(), c.is == net::peerIs::ours);
    if (c.is == net::peerIs::anotherUser) {
      EXPECT_EQ(got.uid, kNobody);
    }
    if (c.is == net::peerIs::cannotCheck) {
      EXPECT_EQ(got.err, EACCES);
    }
    if (c.text) {
      EXPECT_EQ(got.text(), c.text);
    }
  }
}

// A listener's program takes a connection a moment after the kernel made
// it; until then 6.1 shows its socket as root's, later kernels as the
// listener's, and neither names a file. The check waits for the file. One
// never taken, or taken and closed at once, names no owner: the listening
// socket then tells whose program it is, which counts only against it.
TEST(PeerUid, TheListenersSocketCountsOnceAcceptedAndNeverBefore) {
  Pair p(Addr(IP::loopbackV4(), 0));
  const net::SocketLookup ownListener = testkit::listeningAs(kUser), rootListener = testkit::listeningAs(kRoot),
                          theirListener = testkit::listeningAs(kNobody),
                          noListener = net::noSuchSocket("no listener");
  struct Case {
    const char* what;
    std::uint32_t user;
    int early;       // answers before the program accepts
    SocketRow earlyRow, accepted;
    net::SocketLookup listener;
    net::peerIs is;
    bool queued;
    const char* text;
  } cases[] = {
      {"this user's Host, 6.1", kUser, 3, {kRoot, 0, kEstablished}, {kUser, 71, kEstablished}, ownListener,
       net::peerIs::ours, false, nullptr},
      {"this user's Host, newer kernel", kUser, 3, {kUser, 0, kEstablished}, {kUser, 71, kEstablished}, ownListener,
       net::peerIs::ours, false, nullptr},
      {"this user's Host still a request socket", kUser, 2, {kRoot, 0, kNewSynRecv}, {kUser, 71, kEstablished},
       ownListener, net::peerIs::ours, false, nullptr},
      {"a Host run as root", kUser, 0, {}, {kRoot, 71, kEstablished}, rootListener, net::peerIs::ours, false, nullptr},
      // A root Home must not take 6.1's uid 0 for root's.
      {"another user's listener, root Home, 6.1", kRoot, 3, {kRoot, 0, kEstablished}, {kNobody, 71, kEstablished},
       theirListener, net::peerIs::anotherUser, false, "peer socket belongs to uid 65534"},
      {"another user's listener, 6.1", kUser, 3, {kRoot, 0, kEstablished}, {kNobody, 71, kEstablished},
       theirListener, net::peerIs::anotherUser, false, "peer socket belongs to uid 65534"},
      {"never accepted, root Home, 6.1", kRoot, 1 << 30, {kRoot, 0, kEstablished}, {}, rootListener,
       net::peerIs::neverTaken, true,
       "owner of the peer socket not known: the listening program did not take the connection in time "
       "(ESTABLISHED)"},
      {"never accepted, the listener not found", kUser, 1 << 30, {kRoot, 0, kEstablished}, {}, noListener,
       net::peerIs::neverTaken, true, nullptr},
      {"never accepted by another user's program", kUser, 1 << 30, {kRoot, 0, kEstablished}, {}, theirListener,
       net::peerIs::anotherUser, true, "peer socket belongs to uid 65534 (the listening socket's)"},
      {"never accepted by another user's program, root Home", kRoot, 1 << 30, {kRoot, 0, kEstablished}, {},
       theirListener, net::peerIs::anotherUser, true, nullptr},
      {"taken and closed by this user's program", kUser, 1 << 30, {kRoot, 0, kFinWait2}, {}, ownListener,
       net::peerIs::closedAtOnce, false,
       "owner of the peer socket not known: the listening program closed the connection at once (FIN_WAIT2)"},
      {"taken and closed by another user's program", kUser, 1 << 30, {kRoot, 0, kFinWait1}, {}, theirListener,
       net::peerIs::anotherUser, false, "peer socket belongs to uid 65534 (the listening socket's)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> answers{0};
    testkit::OwnerTable t(
        [&](const Addr& local, const Addr& remote, int asked) -> net::SocketLookup {
          EXPECT_EQ(local, p.client->remoteAddr());
          EXPECT_EQ(remote, p.client->localAddr());
          ++answers;
          return asked < c.early ? c.earlyRow : c.accepted;
        },
        c.user,
        [&](const Addr& at) {
          EXPECT_EQ(at, p.client->remoteAddr());
          return c.listener;
        });
    const bool waits = c.early > 100 && c.earlyRow.state == kEstablished;
    const net::PeerCheck got =
        net::checkListener(*p.client, std::chrono::steady_clock::now() + (waits ? 60ms : 20s), t);
    EXPECT_EQ(got.is, c.is) << got.text();
    EXPECT_EQ(got.queued, c.queued);
    if (c.text) {
      EXPECT_EQ(got.text(), c.text);
    }
    if (c.is == net::peerIs::anotherUser) {
      EXPECT_EQ(got.uid, kNobody);
    }
    // The listening socket is named where it was found.
    if (c.listener && c.is != net::peerIs::anotherUser) {
      EXPECT_EQ(got.listener, 91u);
    }
    if (!c.listener) {
      EXPECT_EQ(got.listener, 0u);
    }
    // Decided on the first answer that names a file, and not before it.
    if (c.early < 100) {
      EXPECT_EQ(answers.load(), c.early + 1);
    } else if (!waits) {
      EXPECT_EQ(answers.load(), 1) << "a closed socket is said at once";
    }
  }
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
    ASSERT_TRUE(waiting) << waiting.error().text;
    EXPECT_EQ(waiting->inode, 0u);
    const auto early = net::checkListener(*p.client, std::chrono::steady_clock::now() + 30ms);
    EXPECT_EQ(early.is, net::peerIs::neverTaken) << early.text();
    EXPECT_TRUE(early.queued);
    // The listening socket, which a file holds: this user's.
    auto listening = net::kernelSocketOwners().listener(p.client->remoteAddr());
    ASSERT_TRUE(listening) << listening.error().text;
    EXPECT_EQ(listening->uid, me);
    EXPECT_NE(listening->inode, 0u);
    EXPECT_EQ(listening->state, net::kTcpListen);
    EXPECT_EQ(early.listener, listening->inode);
    // The same as the Home meets it: accepted while the check waits.
    std::atomic<int> asked{0};
    testkit::OwnerTable counting([&](const Addr& l, const Addr& r, int) {
      ++asked;
      return net::kernelSocketOwners().find(l, r);
    });
    std::atomic<bool> done{false};
    net::PeerCheck during;
    std::thread check([&] {
      during = net::checkListener(*p.client, std::chrono::steady_clock::now() + 20s, counting);
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return asked.load() >= 3; }));
    EXPECT_FALSE(done.load()) << "believed before the listener's program took the connection";
    p.take();
    check.join();
    EXPECT_TRUE(during.ours()) << during.text();
    EXPECT_EQ(during.listener, listening->inode);

    for (auto [conn, peer] : {std::pair{p.server, p.client}, std::pair{p.client, p.server}}) {
      auto row = net::kernelSocketOwners().find(peer->localAddr(), peer->remoteAddr());
      ASSERT_TRUE(row) << row.error().text;
      EXPECT_EQ(row->uid, me);
      EXPECT_NE(row->inode, 0u);
      EXPECT_EQ(row->state, kEstablished);
    }
    EXPECT_TRUE(net::checkClient(*p.server).ours());
    EXPECT_TRUE(net::checkListener(*p.client, std::chrono::steady_clock::now() + 20s).ours());
  }
  // Ends that no socket has, also where a listener sits on the port (the
  // kernel then answers with the listener, which is not the socket asked for).
  Pair p(Addr(IP::loopbackV4(), 0));
  auto none = net::kernelSocketOwners().find(p.ln->addr(), Addr(IP::loopbackV4(), 1));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().asked) << none.error().text;
  auto none6 = net::kernelSocketOwners().find(Addr(IP::loopbackV6(), 1), Addr(IP::loopbackV6(), 2));
  ASSERT_FALSE(none6);
  EXPECT_TRUE(none6.error().asked) << none6.error().text;
  // A port nothing listens on has no listener.
  const Addr free(IP::loopbackV4(), p.client->localAddr().port);
  auto noListener = net::kernelSocketOwners().listener(free);
  ASSERT_FALSE(noListener);
  EXPECT_TRUE(noListener.error().asked) << noListener.error().text;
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
    net::peerIs is;
    const char* text;  // nullptr: not looked at
  } cases[] = {
      {"this user's Host, 6.1 mid-accept", kUser, 3, true, {kUser, 71, kEstablished}, net::peerIs::ours, nullptr},
      {"a root Host, 6.1 mid-accept", kUser, 1, true, {kRoot, 71, kEstablished}, net::peerIs::ours, nullptr},
      {"another user's listener, 6.1 mid-accept", kUser, 2, true, {kNobody, 71, kEstablished},
       net::peerIs::anotherUser, "peer socket belongs to uid 65534"},
      {"found neither way until the deadline", kUser, 1 << 30, true, {}, net::peerIs::neverTaken,
       "owner of the peer socket not known: the listening program did not take the connection in time (not found "
       "yet)"},
      {"a kernel without TCP socket diagnostics", kUser, 1 << 30, false, {}, net::peerIs::cannotCheck,
       "owner of the peer socket cannot be asked (ENOENT): socket diagnostics missing: the kernel has no TCP socket "
       "diagnostics (inet_diag, tcp_diag)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> hostAsked{0};
    testkit::OwnerTable t([&](const Addr& local, const Addr& remote, int asked) -> net::SocketLookup {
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
    const net::PeerCheck got = net::checkListener(*p.client, t0 + (late ? 80ms : 20s), t);
    EXPECT_EQ(got.is, c.is) << got.text();
    if (c.text) {
      EXPECT_EQ(got.text(), c.text);
    }
    if (c.is == net::peerIs::cannotCheck) {
      EXPECT_EQ(got.err, ENOENT);
      EXPECT_EQ(net::checkFaultOf(got.err), net::checkFault::missing);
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
  EXPECT_EQ(none.error().text, seam.error().text);
  EXPECT_EQ(none.error().asked, seam.error().asked);
}

// A listener's program that takes the connection and closes it at once: its
// socket then has no file and never will. Said at once, not after waiting
// the whole deadline for an owner that cannot come.
TEST(PeerUid, AListenerThatTakesAndClosesIsSaidAtOnce) {
  // As the kernel shows it: the Host's end in FIN_WAIT2 once this end took
  // its FIN; 6.1 shows uid 0.
  for (std::uint8_t state : {kFinWait1, kFinWait2, kTimeWait}) {
    Pair p(Addr(IP::loopbackV4(), 0));
    testkit::OwnerTable t([&](const Addr&, const Addr&, int) -> net::SocketLookup {
      return SocketRow{kRoot, 0, state};
    });
    const auto t0 = std::chrono::steady_clock::now();
    const net::PeerCheck got = net::checkListener(*p.client, t0 + 20s, t);
    EXPECT_EQ(got.is, net::peerIs::closedAtOnce) << got.text();
    EXPECT_TRUE(got.text().starts_with(
        "owner of the peer socket not known: the listening program closed the connection at once ("))
        << got.text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(t.asked(), 1);
  }
  // For real: the listener's program accepts and closes.
  Pair p(Addr(IP::loopbackV4(), 0));
  (void)p.server->close();
  p.server.reset();
  const auto t0 = std::chrono::steady_clock::now();
  const net::PeerCheck got = net::checkListener(*p.client, t0 + 20s);
  EXPECT_EQ(got.is, net::peerIs::closedAtOnce) << got.text();
  EXPECT_NE(got.listener, 0u) << "the listening socket, this user's, is named";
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

// Where the kernel cannot be asked, no socket's owner can be told: that is
// said as such (not as no socket, and not as another user's), with the
// errno, for every errno a filter may give: the system forbids the
// question, the kernel has no socket diagnostics, or any other failure.
TEST(PeerUid, ACheckThatCannotRunSaysWhy) {
  Pair p(Addr(IP::loopbackV4(), 0));
  struct Case {
    int err;
    const char* name;
    net::checkFault fault;
  } cases[] = {{EPERM, "EPERM", net::checkFault::denied},
               {EACCES, "EACCES", net::checkFault::denied},
               {EAFNOSUPPORT, "EAFNOSUPPORT", net::checkFault::denied},
               {EPROTONOSUPPORT, "EPROTONOSUPPORT", net::checkFault::missing},
               {EINVAL, "EINVAL", net::checkFault::failed},
               {ENOSYS, "ENOSYS", net::checkFault::failed},
               {EMFILE, "EMFILE", net::checkFault::failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net::errnoName(c.err), c.name);
    EXPECT_EQ(net::checkFaultOf(c.err), c.fault);
    withNetlinkDenied(c.err, [&] {
      auto row = net::kernelSocketOwners().find(p.client->remoteAddr(), p.client->localAddr());
      ASSERT_FALSE(row);
      EXPECT_FALSE(row.error().asked) << row.error().text;
      EXPECT_EQ(row.error().err, c.err);
      const net::PeerCheck st = net::checkListener(*p.client, std::chrono::steady_clock::now() + 20s);
      EXPECT_EQ(st.is, net::peerIs::cannotCheck) << st.text();
      EXPECT_EQ(st.err, c.err);
      EXPECT_NE(st.text().find(c.name), std::string::npos) << st.text();
      const net::PeerCheck client = net::checkClient(*p.server);
      EXPECT_EQ(client.is, net::peerIs::cannotCheck) << "an owner that cannot be told is not trusted";
      EXPECT_EQ(client.err, c.err);
    });
    // The same through the seam.
    testkit::OwnerTable t([&](const Addr&, const Addr&, int) { return testkit::netlinkDenied(c.err); });
    const net::PeerCheck st = net::checkListener(*p.client, std::chrono::steady_clock::now() + 20s, t);
    EXPECT_EQ(st.is, net::peerIs::cannotCheck) << st.text();
    EXPECT_EQ(st.err, c.err);
    EXPECT_EQ(t.asked(), 1);
  }
  EXPECT_EQ(net::errnoName(4095), "errno 4095");
  // The thread's filter went with it.
  EXPECT_TRUE(net::checkListener(*p.client, std::chrono::steady_clock::now() + 20s).ours());
}

namespace {

// What a child process running as nobody (uid 65534) does with a socket.
enum class nobodyDoes {
  dials,          // connects to the port and holds the connection
  writesCloses,   // connects, writes a line and closes at once
  holds,          // listens and holds what it accepts
  closes,         // listens, and closes each connection it accepts at once
  neverTakes,     // listens and never accepts
};

// Forks that child; it writes its own port (a listener's) to the pipe and
// waits to be killed.
pid_t asNobody(nobodyDoes what, std::uint16_t port, int (&fds)[2]) {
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
  if (what == nobodyDoes::holds || what == nobodyDoes::closes || what == nobodyDoes::neverTakes) {
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) _exit(3);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    mine = ntohs(a.sin_port);
    if (write(fds[1], &mine, sizeof mine) != sizeof mine) _exit(5);
    if (what == nobodyDoes::neverTakes)
      for (;;) pause();
    for (;;) {
      const int c = accept(s, nullptr, nullptr);  // held unless closed at once
      if (c >= 0 && what == nobodyDoes::closes) close(c);
    }
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(4);
  if (what == nobodyDoes::writesCloses && (write(s, "X\n", 2) != 2 || close(s) != 0)) _exit(6);
  if (write(fds[1], &mine, sizeof mine) != sizeof mine) _exit(5);
  for (;;) pause();
}

struct child {
  pid_t pid = -1;
  int fds[2] = {-1, -1};
  std::uint16_t said = 0;
  child(nobodyDoes what, std::uint16_t port) {
    pid = asNobody(what, port, fds);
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

// Real programs of another user: its clients of our listener, and its
// listeners that we dial, whatever they do with the connection.
TEST(PeerUid, AnotherUsersSocketIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // Another user's client of our listener: while it holds its socket, and
  // once it wrote and closed (its row then names no file: FIN_WAIT, uid 0
  // on 6.1), which a root viewer must not take for its own.
  for (auto what : {nobodyDoes::dials, nobodyDoes::writesCloses}) {
    const bool closes = what == nobodyDoes::writesCloses;
    SCOPED_TRACE(closes ? "written and closed at once" : "held");
    auto l = net::listenTcp(Addr(IP::loopbackV4(), 0));
    ASSERT_TRUE(l);
    child other(what, (*l)->addr().port);
    auto s = (*l)->accept();
    ASSERT_TRUE(s);
    const net::PeerCheck st = net::checkClient(**s);
    EXPECT_EQ(st.is, closes ? net::peerIs::closedAtOnce : net::peerIs::anotherUser) << st.text();
    if (!closes) {
      EXPECT_EQ(st.text(), "peer socket belongs to uid 65534");
    }
    (void)(*s)->close();
  }
  // Another user's listener that we dial, whether it holds the connection,
  // closes it at once or never takes it: another user's, and said so as
  // soon as it is known (a closed one at once).
  struct Case {
    const char* what;
    nobodyDoes does;
    bool queued;
  } cases[] = {{"holds", nobodyDoes::holds, false},
               {"closes at once", nobodyDoes::closes, false},
               {"never takes it", nobodyDoes::neverTakes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    child other(c.does, 0);
    auto conn = net::dialTcp(Addr(IP::loopbackV4(), other.said), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(conn) << conn.error().message();
    if (c.does == nobodyDoes::closes) {
      // Once the program closed it: this end reads its end.
      std::uint8_t b[1];
      (void)(*conn)->setReadDeadline(std::chrono::steady_clock::now() + 20s);
      auto n = (*conn)->read(b);
      EXPECT_TRUE(!n || *n == 0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const net::PeerCheck st = net::checkListener(**conn, t0 + (c.queued ? 200ms : 20s));
    EXPECT_EQ(st.is, net::peerIs::anotherUser) << st.text();
    EXPECT_EQ(st.uid, 65534u);
    EXPECT_EQ(st.queued, c.queued);
    if (!c.queued) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    }
  }
}
