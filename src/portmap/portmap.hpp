#pragma once
// Asks the network's gateway to forward an external port to a local port of
// this machine, so that a host can reach the viewer's punch socket directly.
// Three protocols are tried in a fixed order: UPnP IGD, NAT-PMP, then PCP.
// Mappings are never renewed or deleted: each lives for the lease the caller
// asked for and then lapses on the gateway.
//
// Every address, port and time this package fixes is a member of Settings,
// whose defaults are the real ones; the process-wide settings can be replaced
// (tests point them at loopback doubles), and every entry point also has a
// form that takes Settings explicitly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/interfaces.hpp"

namespace portmap {

// The transport protocol of a mapping: 1 is UDP, every other value TCP.
using Proto = int;
inline constexpr Proto UDP = 1;
inline constexpr Proto TCP = 2;

// One mapping. ExternalIP may be unset (invalid), meaning unknown.
struct Result {
  net::IP ExternalIP;
  int ExternalPort = 0;
};

struct Settings {
  // Where search datagrams go (the SSDP multicast group).
  net::Addr ssdpGroup{net::IP::v4(239, 255, 255, 250), 1900};
  // How long a gateway search listens for answers (Map's search and Prewarm's).
  base::Duration searchWait = std::chrono::seconds(3);
  // How long a finished search serves later mappings.
  base::Duration cacheTTL = std::chrono::seconds(120);
  // Time limits of the description GET and of each SOAP request.
  base::Duration describeTimeout = std::chrono::seconds(4);
  base::Duration soapTimeout = std::chrono::seconds(5);
  // NAT-PMP and PCP: the gateway's port, the wait for each answer and the
  // number of sends.
  std::uint16_t pmpPort = 5351;
  base::Duration pmpReadTimeout = std::chrono::milliseconds(1500);
  int pmpSends = 3;
  // The NAT-PMP and PCP gateways to ask; unset: guessed from the interfaces.
  std::optional<std::vector<net::IP>> gateways;
  // The machine's interfaces (for the gateway guesses); empty: net::interfaces.
  std::function<base::Result<std::vector<net::Interface>>()> interfaces;
  // Ages the gateway cache; null: the system clock.
  base::Clock* clock = nullptr;
  // Bounds of one Map, so that a crowded or hostile network cannot hold a
  // caller for long: at most maxGateways UPnP gateways are tried, a search
  // keeps at most locationsPerDevice description URLs of any one answering
  // machine, and the whole attempt, all three protocols, ends after
  // mapBudget (the steps not reached fail with "port mapping ran out of
  // time").
  std::size_t maxGateways = 3;
  std::size_t locationsPerDevice = 2;
  base::Duration mapBudget = std::chrono::seconds(15);
  // The end of the attempt under way: Map sets it from mapBudget, and every
  // wait of its steps ends there at the latest. Callers leave it.
  base::TimePoint until = base::TimePoint::max();
};

// The process-wide settings that Map, MapTimeout and Prewarm use.
void setSettings(const Settings& s);
Settings settings();

// Maps external traffic to local port `port` for `lease` seconds: UPnP, then
// NAT-PMP, then PCP; the first success wins. When all fail: "port mapping
// failed (upnp: ...; natpmp: ...; pcp: ...)". Never takes much longer than
// mapBudget; a UPnP gateway whose description could not be used is dropped
// from the remembered search, so the next Map does not wait on it again.
base::Result<Result> Map(Proto proto, std::uint16_t port, std::uint32_t lease);
base::Result<Result> Map(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease);

// Map bounded by timeout: on time-out "port mapping timed out (backgrounded)"
// and the mapping goes on in the background; its late result is dropped, but
// what it did stays done (a mapping on the gateway, a filled gateway cache).
base::Result<Result> MapTimeout(Proto proto, std::uint16_t port, std::uint32_t lease, base::Duration timeout);
base::Result<Result> MapTimeout(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease,
                                base::Duration timeout);

// Starts a background gateway search whose result fills the cache; returns at once.
void Prewarm();
void Prewarm(const Settings& s);

// False for an unset, unspecified, loopback, private (10/8, 172.16/12,
// 192.168/16, fc00::/7), link-local unicast or multicast address, any other
// address that is not global unicast, and the shared space 100.64.0.0/10.
bool GloballyRoutable(const net::IP& ip);

// For tests: the number of Prewarm and MapTimeout tasks still running, and a
// way to empty the gateway cache.
int backgroundTasks();
void resetGatewayCache();

}  // namespace portmap
