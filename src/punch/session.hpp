#pragma once
// A reliable-UDP connection over a punched socket. The socket belongs to
// the connection from then on: one reader task takes every datagram, keeps
// those from the peer's address that look like packets and hands them over;
// the socket is closed when the connection ends.
//
// The peer's NAT may move it to another port. Datagrams from a new port of
// the peer's address are ignored while the current port is merely quiet
// (twice the longest gap seen, 2 to 12 s); once it has been silent that
// long, the new port is adopted and replies go there.
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "rudp/conn.hpp"

namespace punch {

inline constexpr auto kSessionTick = std::chrono::milliseconds(25);
inline constexpr auto kSessionIdleKill = std::chrono::seconds(30);
inline constexpr auto kSessionKeepalive = std::chrono::seconds(8);

struct SessionOptions {
  // Time of the rebind rule and of the connection's timers; the system
  // clock when null.
  base::Clock* clock = nullptr;
  // Receives the quiet-log lines of the session and its connection; the
  // quiet log when empty.
  std::function<void(std::string_view line)> log{};
};

rudp::ConnPtr NewSession(net::UdpConnPtr socket, const net::Addr& peer, SessionOptions options = {});

// The quiet span before a new port of the peer is adopted.
base::Duration rebindQuiet(base::Duration largestGap);

}  // namespace punch
