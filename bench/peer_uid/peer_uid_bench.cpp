// Whose the other end of one loopback connection is, as a route asks for
// each connection it accepts and the Home for each request, with 100,000
// other sockets on the machine: helper processes hold 50,000 loopback
// connections (both ends each), the way another local user could. The
// lookup asks the kernel for the one connection, so its cost must not grow
// with them.
//
// Goal: under 1 ms a lookup with the 100,000 sockets there, and the same
// answer as with none. For comparison the bench also times a read of the
// kernel's whole tables (/proc/net/tcp and tcp6), which grows with them.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/peer_uid.hpp"
#include "net/tcp.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kOtherSockets = 100000;
constexpr int kLookups = 5000;

struct timing {
  double meanUs = 0, p99Us = 0, maxUs = 0;
  net::SocketRow row{};
  bool ok = true;
  std::string error;
};

// kLookups lookups of the client's row, as a route's accept makes them.
timing timeLookups(const net::TcpConn& server) {
  timing t;
  std::vector<double> us;
  us.reserve(kLookups);
  for (int i = 0; i < kLookups; ++i) {
    const auto t0 = Clock::now();
    auto row = net::kernelSocketOwners().find(server.remoteAddr(), server.localAddr());
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!row) {
      t.ok = false;
      t.error = row.error().text;
      return t;
    }
    if (i == 0) t.row = *row;
    if (row->uid != t.row.uid || row->inode != t.row.inode || row->state != t.row.state) t.ok = false;
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  t.meanUs = sum / double(us.size());
  t.p99Us = us[us.size() * 99 / 100];
  t.maxUs = us.back();
  return t;
}

double readWholeTablesMs(std::size_t& rows) {
  const auto t0 = Clock::now();
  rows = 0;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    rows += std::size_t(std::count(text.begin(), text.end(), '\n'));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A helper process that holds `pairs` loopback connections from its own
// source address, says how many it made, and closes them (with a reset, so
// nothing lingers in TIME_WAIT) once its pipe from the bench ends.
// inherited: the bench's ends of the pipes of the helpers made before, which
// this one must not hold (each helper ends when its own pipe ends).
pid_t holder(int index, int pairs, int& readyFd, int& stopFd, const std::vector<int>& inherited) {
  int ready[2], stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    close(stop[0]);
    readyFd = ready[0];
    stopFd = stop[1];
    return pid;
  }
  close(ready[0]);
  close(stop[1]);
  for (int fd : inherited) close(fd);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  const int ln = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(ln, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ln, 4096) != 0 ||
      getsockname(ln, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    _exit(2);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(0x7f000000u | std::uint32_t(10 + index));  // 127.0.0.(10+index)
  std::vector<int> fds;
  fds.reserve(std::size_t(pairs) * 2);
  int made = 0;
  for (; made < pairs; ++made) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) break;
    const int one = 1;
    setsockopt(c, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (bind(c, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(c);
      break;
    }
    const int s = accept(ln, nullptr, nullptr);
    if (s < 0) {
      close(c);
      break;
    }
    fds.push_back(c);
    fds.push_back(s);
  }
  close(ln);
  if (write(ready[1], &made, sizeof made) != sizeof made) _exit(3);
  char b;
  while (read(stop[0], &b, 1) > 0) {
  }
  const linger reset{1, 0};
  for (int fd : fds) setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  _exit(0);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  if (!l) {
    std::fprintf(stderr, "listen: %s\n", l.error().message().c_str());
    return 1;
  }
  auto client = net::dialTcp((*l)->addr(), Clock::now() + 10s);
  auto server = client ? (*l)->accept() : base::Result<net::TcpConnPtr>(base::fail("no client"));
  if (!client || !server) {
    std::fprintf(stderr, "no loopback connection\n");
    return 1;
  }

  std::size_t rowsBefore = 0;
  const double wholeBefore = readWholeTablesMs(rowsBefore);
  const timing before = timeLookups(**server);
  std::printf("with %zu rows in the tables: lookup mean %.1f us, p99 %.1f us, max %.1f us; whole tables read in %.2f ms\n",
              rowsBefore, before.meanUs, before.p99Us, before.maxUs, wholeBefore);

  // The other sockets, in processes of their own (each within its
  // descriptor limit).
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  const int perHolder = int(std::min<rlim_t>(lim.rlim_max, 1 << 20) - 64) / 2;
  struct child {
    pid_t pid;
    int ready, stop, pairs;
  };
  std::vector<child> holders;
  const auto made0 = Clock::now();
  for (int left = kOtherSockets / 2, i = 0; left > 0; ++i) {
    const int pairs = std::min(left, perHolder);
    std::vector<int> inherited;
    for (const auto& h : holders) inherited.insert(inherited.end(), {h.ready, h.stop});
    child c{};
    c.pid = holder(i, pairs, c.ready, c.stop, inherited);
    if (c.pid < 0) break;
    holders.push_back(c);
    left -= pairs;
  }
  int sockets = 0;
  for (auto& c : holders) {
    int made = 0;
    if (read(c.ready, &made, sizeof made) == sizeof made) sockets += 2 * made;
  }
  const double makeS = std::chrono::duration<double>(Clock::now() - made0).count();

  std::size_t rowsAfter = 0;
  const double wholeAfter = readWholeTablesMs(rowsAfter);
  const timing after = timeLookups(**server);
  std::printf("with %d other sockets (%zu rows, made in %.1f s): lookup mean %.1f us, p99 %.1f us, max %.1f us; "
              "whole tables read in %.2f ms\n",
              sockets, rowsAfter, makeS, after.meanUs, after.p99Us, after.maxUs, wholeAfter);

  for (auto& c : holders) {
    close(c.stop);
    close(c.ready);
  }
  for (auto& c : holders) waitpid(c.pid, nullptr, 0);

  const bool same = before.ok && after.ok && before.row.uid == after.row.uid && before.row.inode == after.row.inode &&
                    before.row.state == after.row.state;
  if (!before.ok || !after.ok)
    std::printf("lookup failed: %s\n", (before.ok ? after.error : before.error).c_str());
  const bool met = sockets >= kOtherSockets && same && after.p99Us < 1000;
  std::printf("owner lookup of one connection with %d other sockets: p99 %.1f us, mean %.1f us, answer uid %u inode %llu "
              "%s as with none (goal: under 1 ms a lookup with 100000 other sockets, the same answer as with none): %s\n",
              sockets, after.p99Us, after.meanUs, after.row.uid, static_cast<unsigned long long>(after.row.inode),
              same ? "the same" : "NOT the same", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
