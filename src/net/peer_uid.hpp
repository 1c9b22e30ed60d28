#pragma once
// Who owns the other end of a TCP connection on this machine. A listener on
// loopback is reachable by every local user, and a port on loopback can be
// taken by any of them first, so code that hands out a service or a secret
// over loopback asks whose socket sits at the other end before it talks.
// The kernel's socket tables (/proc/net/tcp and tcp6) carry each socket's
// owner; an accepted socket keeps the owner of the listener that made it.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "net/addr.hpp"

namespace net {

class TcpConn;

// One live socket of the table.
struct TcpSocketEntry {
  Addr local, remote;
  std::uint32_t uid = 0;
};

// The rows of /proc/net/tcp (v6 false) or /proc/net/tcp6 (v6 true). Rows that
// do not parse, listeners, and closing sockets that the kernel no longer
// ties to an owner (TIME_WAIT and CLOSE, shown as uid 0) are left out.
std::vector<TcpSocketEntry> parseProcNetTcp(std::string_view text, bool v6);

// The owner of the socket whose own end is `local` and whose peer is `remote`
// among the entries; NotFound when none is.
base::Result<std::uint32_t> socketOwner(std::span<const TcpSocketEntry> table, const Addr& local,
                                        const Addr& remote);

// The owner of the socket at the other end of a connection whose ends are
// local and remote, read from this network namespace's tables: the client's
// owner for a connection we accepted, the listener's for one we dialled.
base::Result<std::uint32_t> peerSocketUid(const Addr& local, const Addr& remote);
base::Result<std::uint32_t> peerSocketUid(const TcpConn& conn);

// Succeeds when the other end of conn belongs to the user this process runs
// as. Otherwise Refused: "peer socket belongs to uid N", or the reason the
// owner could not be told (which also refuses: an owner we cannot name is
// not ours).
base::Status checkPeerIsThisUser(const TcpConn& conn);
// The same against a given table and user, for tests of the decision.
base::Status checkPeerIsUser(std::span<const TcpSocketEntry> table, const Addr& local, const Addr& remote,
                             std::uint32_t uid);

}  // namespace net
