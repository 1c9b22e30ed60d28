#pragma once
// Where the signalling and relay service is and how long the viewer waits
// for it. Every address, port, key and limit the client uses is here, so a
// test points the client at a double on loopback; the defaults are the
// values every copy of the program ships with.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "net/tls.hpp"
#include "relay/token.hpp"

namespace relay {

struct Settings {
  // The two built-in endpoints, tried in this order when no list is set: a
  // plain WebSocket endpoint at the service's IPv4 address on port 9151 and
  // a secure one at its domain.
  std::string plainEndpoint = "ws://198.51.100.17:9151/ws";
  std::string secureEndpoint = "wss://relay.vyr-remote.example/relay";
  // Shared with the service; tokens are signed with it.
  std::string tokenKey = std::string(DefaultTokenKey);
  // UDP port of the reflector beside an endpoint's address.
  std::uint16_t reflectorPort = 9153;

  base::Duration dialTimeout = std::chrono::seconds(10);      // one WebSocket dial, all of it
  base::Duration lookupTimeout = std::chrono::seconds(4);     // the "candidates" answer
  base::Duration viewerTimeout = std::chrono::seconds(20);    // "ready" or a refusal
  base::Duration probeTimeout = std::chrono::seconds(8);      // the "probe" answer
  base::Duration watchFirstTimeout = std::chrono::seconds(8); // first presence or ping
  base::Duration watchIdleTimeout = std::chrono::seconds(90); // later presence or ping
  base::Duration pongTimeout = std::chrono::seconds(5);       // writing a watch's pong
  base::Duration resolveTimeout = std::chrono::seconds(5);    // a reflector's host name

  // Largest message a signalling connection accepts: the answers are small
  // JSON objects, so a service that sends more is cut off rather than
  // trusted with the viewer's memory.
  std::int64_t signalReadLimit = 1 << 20;
  // Largest message of a relayed session (room for a file chunk many times).
  std::int64_t sessionReadLimit = std::int64_t(64) << 20;

  // TLS settings for secure endpoints; absent: the system's CAs.
  std::optional<net::TlsConfig> tls;
  // Wall time of tokens; nullptr: the system clock.
  base::Clock* clock = nullptr;
};

}  // namespace relay
