#pragma once
// The host's candidate addresses as a lookup reports them. Apart from the
// other signalling messages (relay/messages.hpp) so that the many files that
// only pass candidates on need nothing else of the protocol.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace relay {

// The answer of a lookup. Addresses that the service reports are only ever
// used as IP addresses, so entries that are not IP literals are dropped and
// a port outside 0..65535 reads as 0: nothing the service sends can reshape
// a URL that the addresses are later put into. Texts lose control characters.
struct Candidates {
  bool Online = false;
  std::string Reflexive;          // public IP as the service sees it, no port
  std::vector<std::string> LAN;   // LAN IP addresses
  std::vector<std::string> IP6;   // global IPv6 addresses
  int Port = 0;                   // TCP port for direct links
  int Mapped = 0;                 // external port mapped on the host's gateway, 0 when none
  std::string Nat;                // "cone", "symmetric", "blocked" or "unknown"
  std::string Version;            // the host component's version
  bool SamePublic = false;        // viewer and host share a public IP address
  std::string Reason;             // why the host is not online

  bool operator==(const Candidates&) const = default;
};

// Reads the candidate members of an answer (names in any letter case,
// unknown members ignored). Fails when a member has the wrong type.
base::Result<Candidates> decodeCandidates(const base::Json& answer);

}  // namespace relay
