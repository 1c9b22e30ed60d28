#pragma once
// Who owns the other end of a TCP connection on this machine. A listener on
// loopback is reachable by every local user, and a port on loopback can be
// taken by any of them first, so code that hands out a service or a secret
// over loopback asks whose socket sits at the other end before it talks.
//
// The kernel knows a socket's owner only while a file holds the socket: a
// connection still waiting in its listener's queue has no file yet, and one
// whose program closed it has none any more. For such a socket kernels
// before 6.17 give uid 0 (as if root held it) and later ones the uid that
// made it, so an answer counts only where the kernel also names the
// socket's inode. The owners trusted are the user this process runs as and
// root, who may do anything on the machine anyway (a Host installed as a
// system service runs as root).
#include <cstdint>
#include <expected>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"

namespace net {

class TcpConn;

// What the kernel says of one TCP socket.
struct SocketRow {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;  // 0: no file holds the socket; its owner is not known
  std::uint8_t state = 0;   // the kernel's TCP state number (1 established, 4 FIN_WAIT1, …)
};

// Why a lookup gave no row: the kernel has no socket with those ends, or
// the kernel could not be asked at all. Any failure to put the question or
// to read its answer is the second kind, whatever its errno: the system
// forbade it (a container's seccomp profile, a service's address-family
// restriction, a security module), the kernel has no TCP socket
// diagnostics, or the question failed in another way.
struct LookupFailure {
  bool asked = true;  // false: the kernel could not be asked
  int err = 0;        // the errno of a question that could not be asked
  std::string text;   // in the kernel's words, for the logs
};
using SocketLookup = std::expected<SocketRow, LookupFailure>;
// The two kinds of failure.
std::unexpected<LookupFailure> noSuchSocket(std::string text);
std::unexpected<LookupFailure> cannotAsk(int err, std::string text);

// How the owner of one socket is asked. The kernel answers for real; tests
// put in the answers of other kernels (6.1 gives uid 0 for a socket that no
// file holds) and other users without being root.
class SocketOwners {
 public:
  virtual ~SocketOwners() = default;
  // The socket of this network namespace whose own end is `local` and whose
  // peer is `remote` (also where the kernel answers with the listener on
  // local's port instead, there is none).
  virtual SocketLookup find(const Addr& local, const Addr& remote) = 0;
  // The listening socket that takes the connections made to `at`.
  virtual SocketLookup listener(const Addr& at) = 0;
  // The user this process runs as.
  virtual std::uint32_t thisUser() const;
};

// Why the kernel could not be asked, in three kinds the user is told apart:
// the system forbids the question (EPERM, EACCES, EAFNOSUPPORT); the kernel
// has no TCP socket diagnostics (EPROTONOSUPPORT for the netlink family,
// ENOENT where inet_diag or tcp_diag is not loaded); any other errno.
enum class checkFault { denied, missing, failed };
checkFault checkFaultOf(int err);
// The errno's symbolic name ("EINVAL"), or its number where it has none.
std::string errnoName(int err);

// The kernel's TCP states a check looks at.
inline constexpr std::uint8_t kTcpEstablished = 1, kTcpSynRecv = 3, kTcpClose = 7, kTcpCloseWait = 8,
                              kTcpListen = 10, kTcpNewSynRecv = 12;

// A socket that a listener made and no program has taken yet: no file holds
// it, and nobody has closed it on that side.
bool waitingToBeTaken(const SocketRow& row);

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG): one exact lookup by
// the connection's two ends, whose cost does not grow with the sockets of
// the machine. IPv4, IPv6 and IPv4-mapped ends alike.
SocketOwners& kernelSocketOwners();

// What the check of the program at the other end of a loopback connection
// found.
enum class peerIs {
  ours,          // a program of this user, or root's
  anotherUser,   // a program of another user (uid)
  closedAtOnce,  // a program that closed its end before its owner could be named (a listener's program
                 // that takes connections and closes them at once; a client that wrote and closed)
  neverTaken,    // the listening program did not take the connection by the deadline
  gone,          // no socket has the other end: nothing listens there any more, or the connection is gone
  cannotCheck,   // the kernel could not be asked (err)
};

struct PeerCheck {
  peerIs is = peerIs::gone;
  std::uint32_t uid = 0;       // anotherUser: the owner
  int err = 0;                 // cannotCheck: the errno of the question that could not be asked
  std::uint64_t listener = 0;  // a listener's check: the inode of the listening socket where it was looked
                               // up (ours, closedAtOnce, neverTaken); 0: not known
  bool queued = false;         // a listener's check: the connection still waits in the listener's queue
  std::string detail;          // the kernel's words (a state, an error), for the logs
  bool ours() const { return is == peerIs::ours; }
  // One line for the logs: "peer socket belongs to uid 65534", …
  std::string text() const;
};

// For a connection this process accepted: ours when the client's socket
// belongs to this user or root. A client that already closed its socket
// (no file holds it, or it is gone) has no owner the kernel can name: it is
// not trusted, and said apart from another user's.
PeerCheck checkClient(const TcpConn& conn, SocketOwners& owners = kernelSocketOwners());

// For a connection this process dialled: ours when the socket that the
// listener made for it belongs to this user or root. Until the listening
// program has accepted the connection that socket has no owner yet, so the
// check looks again until it has one or the deadline passes (neverTaken:
// the program did not take the connection; it could not have answered
// either). While the program accepts, a kernel may for a moment find
// neither the request socket nor the accepted one (6.1 removes the one
// before it adds the other, and under SYN cookies there is no request
// socket at all): as long as this end is still there, that too is looked
// at again. A socket that the program took and closed at once: closedAtOnce,
// said at once. Where the connection's own socket names no owner
// (closedAtOnce, neverTaken), the listening socket, which a file always
// holds, tells whose program listens: another user's makes the outcome
// anotherUser (queued tells that the connection still waits in that
// program's queue). A kernel that finds neither end of a connection this
// process holds open has no TCP socket diagnostics: cannotCheck, ENOENT.
PeerCheck checkListener(const TcpConn& conn, base::TimePoint deadline, SocketOwners& owners = kernelSocketOwners());

}  // namespace net
