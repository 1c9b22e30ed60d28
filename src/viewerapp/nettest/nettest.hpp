#pragma once
// The trial runs of the connectivity test on the network: the health probe
// of one direct endpoint as a test line, and the four path trials that ask
// the host, through the relay, to take part in a forward hole punch, a
// reverse dial, a birthday punch or an IPv6 punch (each request marked as a
// test). Every trial uses sockets and relay connections of its own and
// closes them before it returns, so it can run beside a live session.
//
// Every address, port and time limit the trials use comes from
// netTestSettings, whose defaults are the program's own; tests point them at
// doubles on the loopback and shorten the waits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "portmap/portmap.hpp"
#include "viewerapp/nettest/diag.hpp"
#include "viewerapp/links/healthz.hpp"

namespace relay {
class Client;
}

namespace viewerapp {

// The roads and limits of one connectivity test.
struct netTestSettings {
  // The relay client for the lookup and the test requests; its built-in
  // plain endpoint gives the UDP reflector. Null: the process's client.
  relay::Client* relay = nullptr;

  // The viewer's own version, compared with the host's.
  std::string viewerVersion = "3.0.38";

  base::Duration probeTimeout = std::chrono::seconds(3);        // one health probe
  base::Duration localReflexive = std::chrono::seconds(3);      // this machine's checks: public endpoint
  base::Duration localNATTimeout = std::chrono::seconds(3);     // this machine's checks: NAT type
  base::Duration myNATTimeout = std::chrono::seconds(5);        // this machine's NAT type beside the host's
  base::Duration reflexiveTimeout = std::chrono::seconds(5);    // forward and reverse trials: public endpoint
  base::Duration mapTimeout = std::chrono::milliseconds(1500);  // forward trial: the gateway mapping
  std::uint32_t mapLease = 120;                                 // seconds
  base::Duration answerTimeout = std::chrono::seconds(12);      // the host's "punch-ans"
  base::Duration punchTimeout = std::chrono::seconds(6);        // forward, reverse and IPv6 punches
  base::Duration dialBackTimeout = std::chrono::seconds(10);    // reverse trial: the host's first probe
  int birthdaySockets = 24;                                     // at most
  int birthdayPredict = 64;                                     // predicted ports after the observed ones
  base::Duration birthdayReflexive = std::chrono::seconds(3);   // per socket
  base::Duration birthdayPunch = std::chrono::seconds(8);

  // This machine's global IPv6 addresses; empty function: punch::GlobalIPv6s.
  std::function<std::vector<std::string>()> globalIPv6s;
  // This machine's IPv4 LAN addresses offered as candidates; empty: punch::LANv4.
  std::function<std::vector<std::string>()> lanV4;
  // A UDP mapping of a local port on the gateway, with a time limit or
  // without; empty: portmap::MapTimeout and portmap::Map with the
  // process-wide gateway settings.
  std::function<base::Result<portmap::Result>(std::uint16_t port, std::uint32_t lease,
                                              std::optional<base::Duration> limit)>
      mapPort;
  // This machine's NAT type as text ("cone", "symmetric", "blocked",
  // "unknown"); empty: measured against the relay's reflectors.
  std::function<std::string()> myNAT;
};

// The settings with every empty seam filled with the program's own.
netTestSettings resolved(netTestSettings s);
relay::Client& relayOf(const netTestSettings& s);

// A text of the test in the user's language (T), and a format of it
// translated, then filled with texts in its "%s" places (FillTexts). The
// lines are composed of such pieces, so a line shows translated whole.
std::string testText(std::string_view text);
std::string testText(std::string_view format, std::initializer_list<std::string_view> values);

// The outcome of one path trial.
struct pathResult {
  bool ok = false;
  std::string text;
  bool operator==(const pathResult&) const = default;
};

// Who asks: the viewer's device ID and whether it would ask for control
// (the token's role follows it).
struct pathAsker {
  std::string device;
  bool control = false;
};

// The health probe of one endpoint as a test line, and whether it proved a
// VYR host answering there directly.
struct endpointCheck {
  diagLine line;
  bool direct = false;
};
// Builds the line from a finished probe (the rule of the test's lines).
endpointCheck endpointLine(std::string_view label, std::string_view host, int port, const healthProbe& p);
// The detail of a probe that failed, in the user's words and language:
// "where — " and what the failure means (nothing on the port, no answer in
// time, no route, …), not the link's own text.
std::string probeFailure(std::string_view where, const base::Error& e);
// Probes host and port within the limit and returns the line.
endpointCheck probeEndpoint(std::string_view label, std::string_view host, int port, base::Duration limit);

// This machine's NAT type measured against the relay's reflectors: "cone",
// "symmetric", "blocked", or "unknown" when no reflector address can be had.
std::string measureMyNAT(const netTestSettings& s);

// The four trials. The settings must be resolved.
pathResult testPunchPath(const netTestSettings& s, std::string_view id, const pathAsker& who);
pathResult testReversePath(const netTestSettings& s, std::string_view id, const pathAsker& who);
pathResult testBirthdayPath(const netTestSettings& s, std::string_view id, const pathAsker& who);
pathResult testIPv6PunchPath(const netTestSettings& s, std::string_view id, const pathAsker& who);

}  // namespace viewerapp
