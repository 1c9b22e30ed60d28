#pragma once
// The host's side of the punch exchanges, for the host double and the
// tests: probe back toward the viewer's endpoints and answer its probes
// (forward punch and reverse dial), take the host role of the birthday
// punch with its own rank, and run a reliable-UDP connection in the host
// role over the path that opened. It is written apart from package punch,
// over the Port abstraction, so each side tests the other and a NatBox can
// stand in front of the host.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/addr.hpp"
#include "rudp/conn.hpp"
#include "testkit/udp/port.hpp"

namespace testkit::udp {

struct HostPunchScript {
  bool probe = true;   // send probes (false: only answer, as a half-open peer)
  bool answer = true;  // answer probes
  // Probe every 100 ms until done (false: one round only, as a host whose
  // later probes were lost on the way; what the viewer then hears from us
  // does not depend on how quickly it answers).
  bool probeAgain = true;
  // After completing, one more probe to the viewer: a viewer that waited
  // for our first probe (a reverse dial) and now punches back needs a probe
  // after its own, and we stop probing once our pair is complete.
  bool trailingProbe = true;
};
struct HostBirthdayRole {
  std::optional<std::uint64_t> rank{};  // random when empty
  bool acknowledge = true;              // send WINACK when adopting
  bool announce = true;                 // send WIN for an own proposal
};
struct HostBirthdayOutcome {
  std::size_t port = 0;  // index into the ports
  net::Addr peer;
  std::string how;  // "self", "peer", "peer-outranked-ours" or "unacknowledged"
};

class HostPunch {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // The port's public endpoint as the reflector reports it.
  static base::Result<net::Addr> reflexive(Port& port, const net::Addr& reflector, Duration timeout);

  // The endpoints the host offers in its punch answer: each port's public
  // endpoint and, with `predict`, the 64 ports after the highest when they
  // lie close together.
  static std::vector<net::Addr> offer(const std::vector<PortPtr>& ports, const net::Addr& reflector, bool predict,
                                      Duration timeout = std::chrono::seconds(2));

  // Probes every candidate every 100 ms and answers every probe from the
  // candidates' addresses; done once a probe and an answer came from one
  // source, which is returned. Serves the forward punch and the reverse
  // dial alike.
  static base::Result<net::Addr> punch(Port& port, const std::vector<net::Addr>& candidates, Duration timeout,
                                       HostPunchScript script = {});

  // The host role of the birthday punch over several ports, with its own
  // rank: probes every candidate from every port every 80 ms until a pair
  // completes, proposes the first, announces it ("WIN", every 50 ms for
  // 700 ms) and adopts a higher-ranked announcement of the viewer's
  // (acknowledged with "WINACK" four times).
  static base::Result<HostBirthdayOutcome> birthday(const std::vector<PortPtr>& ports,
                                                    const std::vector<net::Addr>& candidates, Duration timeout,
                                                    HostBirthdayRole role = {});

  // A reliable-UDP connection in the host role with the viewer at `peer`
  // over the port, which it owns from now on (closed when it ends).
  static rudp::ConnPtr session(PortPtr port, const net::Addr& peer);
};

}  // namespace testkit::udp
