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

// How the owner of one socket is asked. The kernel answers for real; tests
// put in the answers of other kernels (6.1 gives uid 0 for a socket that no
// file holds) and other users without being root.
class SocketOwners {
 public:
  virtual ~SocketOwners() = default;
  // The socket of this network namespace whose own end is `local` and whose
  // peer is `remote`: NotFound when there is none (also where the kernel
  // answers with the listener on local's port instead); another error when
  // the kernel could not be asked (see ownerCheckFaultOf).
  virtual base::Result<SocketRow> find(const Addr& local, const Addr& remote) = 0;
  // The user this process runs as.
  virtual std::uint32_t thisUser() const;
};

// Why no socket's owner can be asked at all, as opposed to a lookup that
// found no such socket: the system forbids the question (a container's
// seccomp profile, a service's address-family restriction, a security
// module), or the kernel has no TCP socket diagnostics (inet_diag and
// tcp_diag not built or not loaded; it then answers every lookup as if no
// socket had those ends).
enum class ownerCheckFault { none, denied, missing };
// The fault an error of a lookup or a check carries, wherever it was
// wrapped since.
ownerCheckFault ownerCheckFaultOf(const base::Error& e);
// The errors of the two faults: err is the errno of the refusal.
base::Error diagnosticsDenied(int err);
base::Error diagnosticsMissing();

// The kernel's TCP states a check looks at.
inline constexpr std::uint8_t kTcpEstablished = 1, kTcpSynRecv = 3, kTcpClose = 7, kTcpCloseWait = 8,
                              kTcpNewSynRecv = 12;

// A socket that a listener made and no program has taken yet: no file holds
// it, and nobody has closed it on that side.
bool waitingToBeTaken(const SocketRow& row);

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG): one exact lookup by
// the connection's two ends, whose cost does not grow with the sockets of
// the machine. IPv4, IPv6 and IPv4-mapped ends alike.
SocketOwners& kernelSocketOwners();

// For a connection this process accepted: succeeds when the client's socket
// belongs to this user or root. Otherwise Refused, with why: "peer socket
// belongs to uid N", or the reason the owner is not known (a client that
// already closed its socket, a socket that is gone, a lookup that failed):
// an owner that cannot be named is not trusted.
base::Status checkClientIsOurs(const TcpConn& conn, SocketOwners& owners = kernelSocketOwners());

// For a connection this process dialled: succeeds when the socket that the
// listener made for it belongs to this user or root. Until the listening
// program has accepted the connection that socket has no owner yet, so the
// check looks again until it has one or the deadline passes (Timeout: the
// program did not take the connection; it could not have answered either).
// While the program accepts, a kernel may for a moment find neither the
// request socket nor the accepted one (6.1 removes the one before it adds
// the other, and under SYN cookies there is no request socket at all): as
// long as this end is still there, that too is looked at again.
// A socket of another user: Refused, "peer socket belongs to uid N". A
// socket that the program took and closed at once: Eof, said at once. A
// lookup that cannot run at all: an error whose ownerCheckFaultOf says why;
// a kernel that finds neither end of a connection this process holds open
// has no TCP socket diagnostics. Another failed lookup, or a connection
// that is gone: that error.
base::Status checkListenerIsOurs(const TcpConn& conn, base::TimePoint deadline,
                                 SocketOwners& owners = kernelSocketOwners());

}  // namespace net
