#include "net/peer_uid.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "net/tcp.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;

namespace {

// Rows as the kernel writes them: a listener, a live connection both ways
// (127.0.0.1:8080 <-> 127.0.0.1:40000), one in TIME_WAIT shown as uid 0.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
    "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
    "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 13 1\n"
    "   3: 0100007F:9C41 0100007F:1F90 06 00000000:00000000 03:00000100 00000000     0        0 0 3\n"
    "   4: garbage\n";
// ::1 port 9150 <-> ::1 port 50000, and an IPv4 client seen as mapped.
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:23BE 00000000000000000000000001000000:C350 01 "
    "00000000:00000000 00:00000000 00000000   500        0 21 1\n"
    "   1: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:23BE 01 "
    "00000000:00000000 00:00000000 00000000   501        0 22 1\n";

Addr v4(std::uint16_t port) { return Addr(IP::loopbackV4(), port); }
Addr v6(std::uint16_t port) { return Addr(IP::loopbackV6(), port); }

}  // namespace

TEST(PeerUid, ReadsTheKernelTables) {
  auto t4 = net::parseProcNetTcp(kTcp, false);
  ASSERT_EQ(t4.size(), 2u);  // no listener, no TIME_WAIT, no torn row
  EXPECT_EQ(t4[0].local, v4(40000));
  EXPECT_EQ(t4[0].remote, v4(8080));
  EXPECT_EQ(t4[0].uid, 1001u);
  auto t6 = net::parseProcNetTcp(kTcp6, true);
  ASSERT_EQ(t6.size(), 2u);
  EXPECT_EQ(t6[0].local, v6(9150));
  EXPECT_EQ(t6[1].local, v4(50001));  // mapped reads as IPv4

  struct Case {
    const char* what;
    Addr local, remote;
    std::uint32_t user;
    bool ok;
    const char* why;
  } cases[] = {
      // Our accepted socket is 8080 <- 40000: the client row is 40000 -> 8080, uid 1001.
      {"client of ours", v4(8080), v4(40000), 1001, true, ""},
      {"client of another user", v4(8080), v4(40000), 1000, false, "peer socket belongs to uid 1001"},
      // We dialled 8080 from 40000: the accepted end belongs to the listener's owner.
      {"listener's owner", v4(40000), v4(8080), 1000, true, ""},
      {"closed peer in TIME_WAIT", v4(8080), v4(40001), 0, false, "owner of the peer socket: no socket"},
      {"unknown connection", v4(1), v4(2), 0, false, "owner of the peer socket: no socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = net::checkPeerIsUser(t4, c.local, c.remote, c.user);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!st) {
      EXPECT_EQ(st.error().code(), base::Code::Refused);
      EXPECT_EQ(st.error().message().rfind(c.why, 0), 0u) << st.error().message();
    }
  }
  EXPECT_TRUE(net::checkPeerIsUser(t6, v6(50000), v6(9150), 500));
}

TEST(PeerUid, OwnConnectionsOverBothLoopbacks) {
  for (IP ip : {IP::loopbackV4(), IP::loopbackV6()}) {
    SCOPED_TRACE(ip.toString());
    auto l = net::listenTcp(Addr(ip, 0));
    ASSERT_TRUE(l) << l.error().message();
    auto c = net::dialTcp((*l)->addr(), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(c) << c.error().message();
    auto s = (*l)->accept();
    ASSERT_TRUE(s);
    EXPECT_TRUE(net::checkPeerIsThisUser(**s));
    EXPECT_TRUE(net::checkPeerIsThisUser(**c));
    EXPECT_EQ(net::peerSocketUid(**s).value_or(~0u), geteuid());
  }
}

namespace {

// A child process running as nobody (uid 65534) that either connects to
// `port` or listens, writes its own port to the pipe and waits to be killed.
pid_t asNobody(bool listen, std::uint16_t port, int (&fds)[2]) {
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
  } else if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    _exit(4);
  }
  if (write(fds[1], &mine, sizeof mine) != sizeof mine) _exit(5);
  // Holds its socket until the test kills it.
  for (;;) pause();
}

}  // namespace

TEST(PeerUid, AnotherUsersSocketIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // Another user's client of our listener.
  {
    auto l = net::listenTcp(v4(0));
    ASSERT_TRUE(l);
    int fds[2];
    pid_t pid = asNobody(false, (*l)->addr().port, fds);
    ASSERT_GT(pid, 0);
    std::uint16_t ignored;
    ASSERT_EQ(read(fds[0], &ignored, sizeof ignored), ssize_t(sizeof ignored));
    auto s = (*l)->accept();
    ASSERT_TRUE(s);
    auto st = net::checkPeerIsThisUser(**s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "peer socket belongs to uid 65534");
    (*s)->close();
    kill(pid, SIGKILL);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
  }
  // Another user's listener that we dial.
  {
    int fds[2];
    pid_t pid = asNobody(true, 0, fds);
    ASSERT_GT(pid, 0);
    std::uint16_t port = 0;
    ASSERT_EQ(read(fds[0], &port, sizeof port), ssize_t(sizeof port));
    auto c = net::dialTcp(v4(port), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(net::peerSocketUid(**c).value_or(0), 65534u);
    EXPECT_FALSE(net::checkPeerIsThisUser(**c));
    kill(pid, SIGKILL);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
  }
}
