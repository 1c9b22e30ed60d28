#pragma once
// Opening a UDP path to a peer by simultaneous probing: both ends send
// punch probes to each other, answer every probe they get, and the path is
// open once an end has seen both a probe and an answer from the peer. The
// peer's NAT may answer from another port than the one probed; the path is
// bound to the port that answered.
//
// What these return is an address that answered, nothing more: anyone who
// can reach the socket can send a probe. AwaitPeer in particular takes the
// first probe from any source. The session runs its key exchange on the new
// link before anything else, and that is what keeps an impostor out.
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"

namespace punch {

struct PunchOptions {
  // The peer has already probed this socket and been answered (AwaitPeer
  // did it): an answer from the peer's address completes the pair. A peer
  // that stops probing once its own pair is complete, as Punch does, sends
  // the waiting side no second probe.
  bool peerProbed = false;
};

// Probes `peer` every 100 ms (and the port it last heard the peer's address
// from, when that differs) until a probe and an answer have come from the
// peer's address; returns the source of the datagram that completed the pair.
// Error: "punch to %s timed out".
base::Result<net::Addr> Punch(net::UdpConn& socket, const net::Addr& peer, base::Duration timeout,
                              PunchOptions options = {});

// Punch toward several candidates at once; one candidate is exactly Punch.
// Errors: "punch: no peer candidates", "punch to %d candidates timed out".
base::Result<net::Addr> PunchMulti(net::UdpConn& socket, const std::vector<net::Addr>& candidates,
                                   base::Duration timeout);

// Waits for the first punch probe from anywhere, answers it and returns its
// source (unauthenticated, see above). Error: "no peer probe within %s".
base::Result<net::Addr> AwaitPeer(net::UdpConn& socket, base::Duration timeout);

}  // namespace punch
