#pragma once
// The punched paths of a session: a forward hole punch toward the host's
// candidates, a reverse dial (the host is asked through the relay to punch
// toward us while we wait for its probe), a punch between global IPv6
// addresses and the birthday punch for hard NATs. Each coordinates with the
// host over one relay connection of its own, punches, and gives a client
// whose transport is reliable UDP over the punched socket, or nothing. The
// key exchange on the new link is the caller's job and must come before
// anything else: whoever answered a probe is not yet known to be the host.
//
// Also the re-try of the path kind remembered for a host (stickyDial) and
// this machine's and the host's NAT kinds (natTypes, detectMyNAT).
//
// Every address, port and limit comes from punchSettings, whose defaults are
// the program's own; tests point them at doubles on the loopback.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "portmap/portmap.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/paths/dialers.hpp"

namespace relay {
class Client;
}

namespace viewerapp {

class App;

// Path kinds of the punched links.
inline constexpr std::string_view kHolePunch = "hole-punch";
inline constexpr std::string_view kReverse = "reverse";
inline constexpr std::string_view kIPv6Punch = "IPv6-punch";
inline constexpr std::string_view kBirthdayPunch = "birthday-punch";
inline constexpr std::string_view kLANSuffix = " (LAN)";

struct punchSettings {
  // The relay client for the requests; its built-in plain endpoint gives the
  // UDP reflector. Null: the process's client.
  relay::Client* relay = nullptr;

  base::Duration reflexive = std::chrono::seconds(5);           // this socket's public endpoint
  base::Duration mapLimit = std::chrono::milliseconds(1500);    // forward punch: the gateway mapping
  std::uint32_t mapLease = 120;                                 // seconds
  base::Duration answer = std::chrono::seconds(12);             // the host's "punch-ans"
  base::Duration punch = std::chrono::seconds(8);               // forward, reverse and IPv6 punches
  base::Duration awaitPeer = std::chrono::seconds(10);          // reverse dial: the host's first probe
  int birthdaySockets = 24;                                     // at most
  int birthdayPredict = 64;                                     // predicted ports after the observed ones
  base::Duration birthdayReflexive = std::chrono::seconds(3);   // per socket
  base::Duration birthdayPunch = std::chrono::seconds(10);
  base::Duration natTimeout = std::chrono::seconds(5);          // this machine's NAT type

  // This machine's global IPv6 addresses; empty: punch::GlobalIPv6s.
  std::function<std::vector<std::string>()> globalIPv6s;
  // This machine's IPv4 addresses offered as candidates; empty: punch::LANv4.
  std::function<std::vector<std::string>()> lanV4;
  // A UDP mapping of a local port on the gateway, with a time limit or
  // without; empty: portmap::MapTimeout and portmap::Map.
  std::function<base::Result<portmap::Result>(std::uint16_t port, std::uint32_t lease,
                                              std::optional<base::Duration> limit)>
      mapPort;
};

// The kind with " (LAN)" appended when the host's punched endpoint has a
// private (10/8, 172.16/12, 192.168/16, fc00::/7) or link-local unicast
// (169.254/16, fe80::/10) address.
std::string punchKind(const net::Addr& endpoint, std::string_view base);
// Closes every socket of the list.
void closeUDPs(const std::vector<net::UdpConnPtr>& sockets);

// The session's roads to a punched path, with the settings they use.
class punchPaths {
 public:
  explicit punchPaths(punchSettings s = {});

  // Each returns a client with only its transport, reverse flag and path
  // kind set, or nothing; every failure is silent and closes what the
  // attempt opened. They block for their whole run (seconds) and hold the
  // model's lock only to copy its device ID and control flag.
  clientPtr tryPunch(App& a, std::string_view id) const;
  clientPtr tryReverseDial(App& a, std::string_view id) const;
  clientPtr tryPunchIPv6(App& a, std::string_view id) const;
  clientPtr tryPunchBirthday(App& a, std::string_view id) const;

  // The remembered path kind of the ID dialled again, with its status text;
  // nothing for a direct or empty kind.
  clientPtr stickyDial(App& a, std::string_view id, const pathStatusFunc& status) const;

  // This machine's NAT kind against the relay's reflectors ("cone",
  // "symmetric", "blocked"; "unknown" when there is no reflector).
  std::string detectMyNAT() const;
  // (host kind, own kind): the own kind measured once per model and kept;
  // the host's from the relay's lookup, asked again while it is empty.
  std::pair<std::string, std::string> natTypes(App& a, std::string_view id) const;

  bool haveIPv6() const;
  const punchSettings& settings() const { return s_; }

 private:
  relay::Client& relayClient() const;
  punchSettings s_;
};

}  // namespace viewerapp
